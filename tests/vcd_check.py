#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks a VCD trace of tevla-cli against the --json log of the same run.

vcd_check.py TRACE LOG [--ports P,Q] [--x PORT:LINE]...

Every change in the log is a value change of that port's line to that state
at that time (within 1 ms of it, the trace's time 0 being its $date), every
pulse a mark on the line's _pulse wire from its poll, as long as the header
says or ended sooner by the next, and the trace has no
value change that the log lacks. The first poll's states are the values of
$dumpvars. --x: a line that is x from the start to the end. Prints
"ok: N changes, M pulses, K to x" and exits 0, or says what differs and exits 1.
"""
import datetime
import json
import re
import sys

LINES = {"RS": "RTS", "CS": "CTS", "ER": "DTR", "DR": "DSR", "CD": "DCD", "CI": "RI"}
VALUES = {"on": "1", "off": "0", "unreadable": "x"}


class Fail(Exception):
    pass


def parse_vcd(text):
    """The header's facts and every value change: (time, scope, wire, value)."""
    if text and not text.endswith("\n"):
        raise Fail("the trace ends in the middle of a line: %r" % text[-40:])
    tokens = text.split()
    i = 0
    header = {"scopes": [], "codes": {}}
    scope = None

    def until_end(i):
        words = []
        while tokens[i] != "$end":
            words.append(tokens[i])
            i += 1
        return " ".join(words), i + 1

    while True:
        if i >= len(tokens):
            raise Fail("no $enddefinitions")
        word = tokens[i]
        i += 1
        if word in ("$date", "$version", "$comment", "$timescale"):
            header[word[1:]], i = until_end(i)
        elif word == "$scope":
            _, i = until_end(i)
            scope = tokens[i - 2]
            header["scopes"].append(scope)
        elif word == "$upscope":
            _, i = until_end(i)
            scope = None
        elif word == "$var":
            kind, size, code, name = tokens[i : i + 4]
            if tokens[i + 4] != "$end" or scope is None:
                raise Fail("a malformed $var at token %d" % i)
            if (kind, size) != ("wire", "1"):
                raise Fail("%s.%s is a %s %s, not a 1-bit wire" % (scope, name, kind, size))
            if code in header["codes"]:
                raise Fail("the code %r twice" % code)
            header["codes"][code] = (scope, name)
            i += 5
        elif word == "$enddefinitions":
            _, i = until_end(i)
            break
        else:
            raise Fail("unexpected %r in the header" % word)
    if header.get("timescale", "").replace(" ", "") != "1us":
        raise Fail("timescale %r" % header.get("timescale"))
    initial, changes, time, dumping = {}, [], None, False
    for word in tokens[i:]:
        if word.startswith("#"):
            t = int(word[1:])
            if time is not None and t < time:
                raise Fail("time goes back: #%d after #%d" % (t, time))
            time = t
        elif word == "$dumpvars":
            dumping = True
        elif word == "$end":
            dumping = False
        elif word[0] in "01xz":
            if time is None:
                raise Fail("a value before any time: %r" % word)
            if word[1:] not in header["codes"]:
                raise Fail("an unknown code in %r" % word)
            scope, name = header["codes"][word[1:]]
            if dumping:
                initial[(scope, name)] = word[0]
            else:
                changes.append((time, scope, name, word[0]))
        else:
            raise Fail("unexpected %r after the header" % word)
    if len(initial) != len(header["codes"]):
        raise Fail("$dumpvars gives %d of the %d wires" % (len(initial), len(header["codes"])))
    return header, initial, changes, time


def check(trace_path, log_path, ports, xs):
    header, initial, changes, _ = parse_vcd(open(trace_path).read())
    if ports is not None and header["scopes"] != ports:
        raise Fail("scopes %s, not %s" % (header["scopes"], ports))
    origin = datetime.datetime.fromisoformat(header["date"])
    # How long a mark lasts, as the header says.
    mark_us = int(re.search(r"_pulse: 1 for (\d+) us", header["comment"]).group(1))
    rows = [json.loads(line) for line in open(log_path)]

    def micros(row):
        return (datetime.datetime.fromisoformat(row["time"]) - origin) / datetime.timedelta(
            microseconds=1
        )

    first = [r for r in rows if r["event"] == "state"]
    if not first:
        raise Fail("the log has no states")
    for r in first:
        key = (r["port"], LINES[r["line"]])
        if abs(micros(r)) > 1000:
            raise Fail("the first poll at %s, the trace's $date %s" % (r["time"], header["date"]))
        if initial.get(key) != VALUES[r["state"]]:
            raise Fail("%s %s is %s at the start, %r in the trace" % (*key, r["state"], initial.get(key)))
    left = list(changes)

    def take(t, scope, name, value, what):
        for n, (ct, cs, cn, cv) in enumerate(left):
            if (cs, cn, cv) == (scope, name, value) and abs(ct - t) <= 1000:
                return left.pop(n)
        near = [c for c in left if c[1:3] == (scope, name)][:3]
        raise Fail("%s: no change of %s.%s to %s at %.0f us (within 1 ms); near: %s"
                   % (what, scope, name, value, t, near))

    counts = {"changes": 0, "pulses": 0, "x": 0}
    for r in rows:
        if r["event"] == "change":
            value = VALUES[r["state"]]
            take(micros(r), r["port"], LINES[r["line"]], value, json.dumps(r))
            counts["changes"] += 1
            counts["x"] += value == "x"
        elif r["event"] == "pulse":
            wire = LINES[r["line"]] + "_pulse"
            if abs(micros(r)) <= 1000 and initial.get((r["port"], wire)) == "1":
                mark = (0, r["port"], wire, "1")  # counted by the first poll: up from time 0
            else:
                mark = take(micros(r), r["port"], wire, "1", json.dumps(r))
            # Its end, the wire's next change, before the next poll's mark.
            ends = [c for c in left if c[1:] == (r["port"], wire, "0") and c[0] > mark[0]]
            if not ends or ends[0][0] - mark[0] > mark_us:
                raise Fail("%s: the mark at %d us has no end within %d us" % (json.dumps(r), mark[0], mark_us))
            left.remove(ends[0])
            counts["pulses"] += 1
    if left:
        raise Fail("%d changes in the trace that the log lacks: %s" % (len(left), left[:5]))
    for x in xs:
        port, line = x.split(":")
        if initial.get((port, line)) != "x":
            raise Fail("%s.%s starts %r, not x" % (port, line, initial.get((port, line))))
        # No change of it at all: every change is checked against the log above.
        if any(c[1:3] == (port, line) for c in changes):
            raise Fail("%s.%s changes" % (port, line))
    return counts


def main(argv):
    args = argv[1:]
    paths, ports, xs = [], None, []
    while args:
        a = args.pop(0)
        if a == "--ports":
            ports = args.pop(0).split(",")
        elif a == "--x":
            xs.append(args.pop(0))
        else:
            paths.append(a)
    try:
        counts = check(paths[0], paths[1], ports, xs)
    except Fail as fail:
        print("FAIL: %s" % fail)
        return 1
    print("ok: %(changes)d changes, %(pulses)d pulses, %(x)d to x" % counts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
