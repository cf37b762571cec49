#!/bin/sh
# SPDX-License-Identifier: MIT
# The lamps as a screen reader hears them: the window under Xvfb on a
# session bus with the accessibility bus running, read by a pyatspi client
# (atspi_client.py), in Japanese (C, ja_JP) and in English (en_US).
#   atspi_test.sh TEVLA
set -u
tevla=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_session.sh"
for need in Xvfb dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$need" >/dev/null 2>&1 || { echo "FAIL $need is missing (scripts/install-deps --test)"; exit 1; }
done
# Debian's python, which sees Debian's python3-pyatspi.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "FAIL python3-pyatspi is missing"; exit 1; }

start_xvfb
unset AT_SPI_BUS_ADDRESS

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid" 2>"$work/dbus.log"
within 50 test -s "$work/bus.pid" || { echo "FAIL no session bus"; exit 1; }
pids="$pids $(cat "$work/bus.pid")"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids="$pids $!"
within 50 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
    { echo "FAIL the accessibility bus did not start"; exit 1; }
# What a desktop does when the user turns assistive technology on.
dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true

failures=0
# run LOCALE CASE_JSON: the window under that locale, read by the client.
run() {
    locale=$1
    printf 'bios 0x00 0x03F8\nio 0x3FC 0x03   # DTR, RTS\nio 0x3FE 0x70   # CTS, DSR, RI\n' >"$work/machine.sim"
    printf '[types]\nos=1\n' >"$work/TEVLA.INI"
    LANG=$locale LC_ALL= LC_MESSAGES= LANGUAGE= QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$tevla" --sim "$work/machine.sim" --config "$work/TEVLA.INI" >"$work/tevla.log" 2>&1 &
    tevla_pid=$!
    pids="$pids $tevla_pid"
    if ! /usr/bin/python3 "$here/atspi_client.py" "$2"; then
        failures=$((failures + 1))
        echo "  (under LANG=$locale; the program said: $(tr '\n' ' ' <"$work/tevla.log"))"
    fi
    kill "$tevla_pid" 2>/dev/null
    wait "$tevla_pid" 2>/dev/null
}

# The lines before (MCR 0x03, MSR 0x70) and after (MSR 0x80: DCD only).
after_sim='bios 0x00 0x03F8\nio 0x3FC 0x03\nio 0x3FE 0x80\n'
japanese='{"sim": "'$work/machine.sim'", "sim_after": "'$after_sim'",
  "description": "COM1 (03F8)、シミュレーション",
  "before": {"RS": "RS 送信要求 (RTS): オン", "CS": "CS 送信可 (CTS): オン",
             "ER": "ER データ端末レディ (DTR): オン", "DR": "DR データセットレディ (DSR): オン",
             "CD": "CD キャリア検出 (DCD): オフ", "CI": "CI 着信 (RI): 呼び出し中"},
  "after": {"RS": "RS 送信要求 (RTS): オン", "CS": "CS 送信可 (CTS): オフ",
            "ER": "ER データ端末レディ (DTR): オン", "DR": "DR データセットレディ (DSR): オフ",
            "CD": "CD キャリア検出 (DCD): オン", "CI": "CI 着信 (RI): オフ"}}'
english='{"sim": "'$work/machine.sim'", "sim_after": "'$after_sim'",
  "description": "COM1 at 03F8, simulated",
  "before": {"RS": "RS, request to send (RTS): on", "CS": "CS, clear to send (CTS): on",
             "ER": "ER, data terminal ready (DTR): on", "DR": "DR, data set ready (DSR): on",
             "CD": "CD, carrier detect (DCD): off", "CI": "CI, ring indicator (RI): ringing"},
  "after": {"RS": "RS, request to send (RTS): on", "CS": "CS, clear to send (CTS): off",
            "ER": "ER, data terminal ready (DTR): on", "DR": "DR, data set ready (DSR): off",
            "CD": "CD, carrier detect (DCD): on", "CI": "CI, ring indicator (RI): off"}}'
run C "$japanese"
run ja_JP.UTF-8 "$japanese"
run en_US.UTF-8 "$english"

[ "$failures" -eq 0 ] && echo "atspi: the lamps are heard in both languages"
[ "$failures" -eq 0 ]
