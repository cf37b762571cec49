# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced by the QEMU guests' inits that time edges with --open: a gadget's
# edge log beside tevla-cli's events. Uses the init's check, and its
# latency_max_ms, width_error_max_ms and short_pulse_max_ms.

# Every edge the gadget sent beside the event that reported it, line by
# line in order: "edge LAMP N STATE latency MS [width MS held MS error MS]"
# (latency: from the gadget's packet to the event's time; width: the time
# the gadget kept the line changed; held: what the event says), and
# "missing", "extra" or "wrong" lines for edges without their event.
edge_report() {  # EDGE_LOG EVENTS (JSON Lines or text) [PORT]
    awk -v port="${3:-ttyUSB0}" '
        function lamp(name) {
            return name == "CTS" ? "CS" : name == "DSR" ? "DR" : name == "DCD" ? "CD" : name == "RI" ? "CI" : name
        }
        function field(text, name,   value) {
            if (!match(text, "\"" name "\":(\"[^\"]*\"|[^,}]*)")) return ""
            value = substr(text, RSTART + length(name) + 3, RLENGTH - length(name) - 3)
            gsub(/"/, "", value)
            return value
        }
        # "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM" as seconds since midnight, UTC.
        function day_seconds(t,   zone, s) {
            s = substr(t, 12, 2) * 3600 + substr(t, 15, 2) * 60 + substr(t, 18, 6)
            zone = substr(t, 25, 2) * 3600 + substr(t, 28, 2) * 60
            return substr(t, 24, 1) == "-" ? s + zone : s - zone
        }
        FNR == NR {
            if ($1 != "edge" || $4 != "width_us") next
            l = lamp($2)
            k = ++sent[l]
            sent_state[l, k] = $3
            sent_width[l, k] = $5 / 1000
            sent_time[l, k] = $7 - int($7 / 86400) * 86400
            next
        }
        /^\{/ {
            if (field($0, "event") != "change" || field($0, "port") != port) next
            l = field($0, "line")
            k = ++seen[l]
            seen_state[l, k] = field($0, "state")
            seen_time[l, k] = day_seconds(field($0, "time"))
            seen_held[l, k] = field($0, "held_seconds") * 1000
            next
        }
        $2 == port && index($4, "->") {
            l = $3
            k = ++seen[l]
            seen_state[l, k] = substr($4, index($4, "->") + 2)
            seen_time[l, k] = day_seconds($1)
            held = $6
            gsub(/[>=s]/, "", held)
            seen_held[l, k] = held * 1000
        }
        END {
            split("CS DR CI CD", lamps, " ")
            for (i = 1; i <= 4; ++i) {
                l = lamps[i]
                last = sent[l] > seen[l] ? sent[l] : seen[l]
                for (k = 1; k <= last; ++k) {
                    if (k > seen[l]) { print "missing", l, k, sent_state[l, k]; continue }
                    if (k > sent[l]) { print "extra", l, k, seen_state[l, k]; continue }
                    if (seen_state[l, k] != sent_state[l, k]) { print "wrong", l, k, seen_state[l, k]; continue }
                    latency = (seen_time[l, k] - sent_time[l, k]) * 1000
                    if (latency > 43200000) latency -= 86400000
                    if (latency < -43200000) latency += 86400000
                    out = sprintf("edge %s %d %s latency %.1f", l, k, sent_state[l, k], latency)
                    if (k % 2 == 0)
                        out = out sprintf(" width %.1f held %.0f error %.1f", sent_width[l, k],
                                          seen_held[l, k], seen_held[l, k] - sent_width[l, k])
                    print out
                }
            }
            if (seen["RS"] + seen["ER"]) print "extra", "RS/ER", seen["RS"] + seen["ER"]
        }' "$1" "$2"
}
# Checks a report: every edge its event, each soon after the edge, each
# pulse's width told within a few ms; prints the ranges measured. Each
# line's pulses are long and short in turn, the short ones at most
# SHORT_MAX ms as sent.
edge_checks() {  # WHAT REPORT [EDGES SHORT_MAX]
    echo "$1: source -> event, per edge:"
    echo "$2"
    check "$1: every edge an event, none extra" "" "$(echo "$2" | grep -v '^edge ')"
    check "$1: ${3:-16} edges reported" "${3:-16}" "$(echo "$2" | grep -c '^edge ')"
    check "$1: each event at most $latency_max_ms ms after its edge" "" \
        "$(echo "$2" | awk -v max=$latency_max_ms '$1 == "edge" && ($6 < -2 || $6 > max)')"
    check "$1: each pulse's width within $width_error_max_ms ms" "" \
        "$(echo "$2" | awk -v max=$width_error_max_ms '$7 == "width" && ($12 > max || $12 < -max)')"
    check "$1: the gadget's short pulses short" "" \
        "$(echo "$2" | awk -v max="${4:-$short_pulse_max_ms}" '$7 == "width" && $3 % 4 == 0 && $8 > max')"
    echo "$2" | awk '
        $1 == "edge" { n++; if (n == 1 || $6 < lo) lo = $6; if (n == 1 || $6 > hi) hi = $6; sum += $6 }
        $7 == "width" {
            w = $3 % 4 == 2 ? "long" : "short"
            m[w]++; s[w] += $8
            e = $12 < 0 ? -$12 : $12
            if (e > worst[w]) worst[w] = e
        }
        END {
            printf "latency source -> event: %.1f to %.1f ms, mean %.1f ms over %d edges (the tick: 500 ms)\n", lo, hi, sum / n, n
            for (w in m)
                printf "%s pulses (mean width %.1f ms): width told within %.1f ms (%.0f%% of the width)\n", w, s[w] / m[w], worst[w], 100 * worst[w] / (s[w] / m[w])
        }'
}
