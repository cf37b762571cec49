# SPDX-License-Identifier: MIT
"""The strip as a screen reader meets it, through AT-SPI itself.

    atspi_client.py CASE_JSON

CASE_JSON names the register file the window reads, the names its lamps must
have before and after the file changes, and the window's description. The
client finds the program on the accessibility bus, reads every lamp, rewrites
the register file (atomically, as a new file renamed over the old) and waits
for the change to reach it as an AT-SPI event. Prints one FAIL line per fault.
"""
import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

case = json.loads(sys.argv[1])
failures = []


def fail(message):
    failures.append(message)
    print("FAIL " + message, flush=True)


def find_strip(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != "tevla":
                continue
            for window in app:
                if window is not None and window.name == "TEVLA":
                    return window
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def lamps(window):
    """The lamps by their line's short name, "CD" ... "RUN"."""
    found = {}
    for node in walk(window):
        if node.getRoleName() != "label":
            continue
        head = node.name.split(" ")[0].rstrip(",")
        if head in case["before"] and ": " in node.name:
            found[head] = node
    return found


strip = find_strip(time.monotonic() + 15)
if strip is None:
    print("FAIL no window TEVLA on the accessibility bus")
    sys.exit(1)

# The first poll runs half a second after start: wait for it.
deadline = time.monotonic() + 5
while True:
    got = {k: v.name for k, v in lamps(strip).items()}
    if got == case["before"] or time.monotonic() > deadline:
        break
    time.sleep(0.1)
if got != case["before"]:
    fail("lamps read %s, expected %s" % (got, case["before"]))
for name, node in lamps(strip).items():
    if node.description != node.name.split(": ")[-1]:
        fail("%s: description %r is not its state" % (name, node.description))
if strip.description != case["description"]:
    fail("window description %r, expected %r" % (strip.description, case["description"]))
nameless = [n.getRoleName() for n in walk(strip) if n is not strip and showing(n)
            and n.getRoleName() == "label" and not n.name]
if nameless:
    fail("%d labels without a name in the strip" % len(nameless))

# A change of the lines reaches the reader as an event naming the new state.
heard = []
want = case["after"]


def on_event(event):
    try:
        name = event.source.name
    except Exception:  # an object gone before it could be asked
        return
    heard.append(name)
    if name in want.values() and all(v in heard for v in want.values() if v not in
                                     case["before"].values()):
        pyatspi.Registry.stop()


def change_lines():
    path = case["sim"]
    with open(path + ".new", "w") as f:
        f.write(case["sim_after"])
    os.replace(path + ".new", path)
    return False


def give_up():
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
# The program learns of a new listener through the registry; let that arrive
# before the lines move.
GLib.timeout_add(700, change_lines)
GLib.timeout_add(8000, give_up)
pyatspi.Registry.start()
changed = [v for k, v in want.items() if v != case["before"][k]]
missing = [v for v in changed if v not in heard]
if missing:
    fail("no name-change event for %s (heard %s)" % (missing, heard))
got = {k: v.name for k, v in lamps(strip).items()}
if got != want:
    fail("lamps after the change read %s, expected %s" % (got, want))
sys.exit(1 if failures else 0)
