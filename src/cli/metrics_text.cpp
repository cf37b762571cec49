// SPDX-License-Identifier: MIT
#include "cli/metrics_text.h"

#include <cstdio>

#include "cli/quoted.h"
#include "settings/hex_address.h"

namespace tevla {

namespace {

// The `how` label of tevla_port_pulses_seen.
std::string_view PulsesLabel(BetweenPolls pulses) {
    // Each enumerator has its own case and there is no default, so a compiler that warns about
    // unhandled enumerators can point out a new one here.
    switch (pulses) {
        case BetweenPolls::kUnknown:
            return "unknown";
        case BetweenPolls::kCounted:
            return "counted";
        case BetweenPolls::kTimed:
            return "timed";
        case BetweenPolls::kTimedWithOpen:
            return "timed_with_open";
        case BetweenPolls::kNotSeen:
            return "not_seen";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown";
}

}  // namespace

// Builds the text family by family, looping over the ports anew for each, because the exposition
// format wants all samples of a metric in one group under its HELP and TYPE lines. Each port's
// `history` is dereferenced unchecked, so it must not be null. With no ports, the headings up to
// the poll figures are still written, without port samples.
std::string MetricsText(const std::vector<PortMetrics>& ports, const PollMetrics& poll) {
    std::string out;
    // `help` is written as it stands, so it must hold no line end or backslash: the format would
    // need those escaped.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    };
    // The families per line share this label set, so a query can match their samples for the same
    // port and line.
    const auto line_labels = [](const PortMetrics& port, Lamp lamp) {
        return "{port=" + Quoted(port.watched.name) + ",line=" + Quoted(LampName(lamp)) + "}";
    };

    family("tevla_port_info", "gauge",
           "The port watched, its I/O base and where its lines are read (always 1).");
    for (const PortMetrics& port : ports) {
        // A port without a known base keeps its sample, with an empty address label.
        const std::string base =
            port.watched.base ? "0x" + FormatHexAddress(*port.watched.base) : "";
        out += "tevla_port_info{port=" + Quoted(port.watched.name) + ",address=" + Quoted(base) +
               ",source=" + Quoted(port.source) + "} 1\n";
    }
    family("tevla_port_absent", "gauge",
           "Whether this machine has no such port (1): no serial tty of that name (a mistyped "
           "name, an adapter unplugged), or no entry for the COM port in its COM table; else 0.");
    for (const PortMetrics& port : ports) {
        out += "tevla_port_absent{port=" + Quoted(port.watched.name) + "}" +
               (port.absent ? " 1\n" : " 0\n");
    }
    family("tevla_line_readable", "gauge",
           "Whether the line's state was read at the last poll (1) or could not be (0).");
    for (const PortMetrics& port : ports) {
        for (Signal s : kAllSignals) {
            // On and off both count as readable; this sample is written in either case, so it
            // explains a gap in tevla_line_state.
            const bool readable = port.history->lines()[s] != Line::kUnreadable;
            out += "tevla_line_readable" + line_labels(port, SignalLamp(s)) +
                   (readable ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_readable_by_design", "gauge",
           "Whether the port can report the line at all (1), or never can (0: the PC-9800 "
           "built-in port's RS and ER, outputs that cannot be read back, or a line the port's "
           "driver does not report).");
    for (const PortMetrics& port : ports) {
        // These are lamps, so each is turned back into its signal to look it up. The set holds the
        // lines that can never be read, hence 0 for a member.
        for (Lamp lamp : kSignalLamps) {
            out += "tevla_line_readable_by_design" + line_labels(port, lamp) +
                   (port.never_readable.has(LampSignal(lamp)) ? " 0\n" : " 1\n");
        }
    }
    family("tevla_port_pulses_seen", "gauge",
           "Whether a line that changes and changes back between two polls is seen on the "
           "port (1: its driver counts each change, or TEVLA times each edge with --open) or "
           "leaves no trace (0), so that no pulse can be told from pulses that cannot be seen; "
           "how: counted, timed, timed_with_open (not now: --open would time them), not_seen, "
           "unknown (nothing was read).");
    for (const PortMetrics& port : ports) {
        // kTimedWithOpen gives 0, since the pulses go unseen as things stand; only its `how` label
        // differs from that of kNotSeen.
        const bool seen =
            port.pulses == BetweenPolls::kCounted || port.pulses == BetweenPolls::kTimed;
        out += "tevla_port_pulses_seen{port=" + Quoted(port.watched.name) +
               ",how=" + Quoted(PulsesLabel(port.pulses)) + (seen ? "} 1\n" : "} 0\n");
    }
    family("tevla_line_state", "gauge",
           "The line at the last poll: 1 on, 0 off; absent while it cannot be read.");
    for (const PortMetrics& port : ports) {
        for (Signal s : kAllSignals) {
            const Line line = port.history->lines()[s];
            // Leaving the sample out keeps an unreadable line from looking like one that is off.
            if (line == Line::kUnreadable) continue;
            out += "tevla_line_state" + line_labels(port, SignalLamp(s)) +
                   (line == Line::kOn ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_changes_total", "counter",
           "Changes of the line's state seen since the program started.");
    for (const PortMetrics& port : ports) {
        // No line is skipped here, so a counter stays in the output while its line cannot be read.
        for (Lamp lamp : kSignalLamps) {
            out += "tevla_line_changes_total" + line_labels(port, lamp) + " " +
                   std::to_string(port.history->changes(lamp)) + "\n";
        }
    }
    family("tevla_polls_total", "counter", "Polls of the ports since the program started.");
    out += "tevla_polls_total " + std::to_string(poll.polls) + "\n";
    family("tevla_last_poll_timestamp_seconds", "gauge",
           "When the last poll read the ports, in seconds since the Unix epoch.");
    // Room for two 64-bit numbers of up to 20 characters each, the point and the closing null: 42
    // bytes at most.
    char stamp[48];
    // The division cuts to whole milliseconds instead of rounding, so the fraction never reaches
    // 1000. The zero padding keeps its place value: 1700000000 s and 5000000 ns give
    // 1700000000.005, not 1700000000.5.
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld", static_cast<long long>(poll.last_poll.tv_sec),
                  poll.last_poll.tv_nsec / 1000000L);
    out.append("tevla_last_poll_timestamp_seconds ").append(stamp).append("\n");
    family("tevla_poll_interval_seconds", "gauge", "The time between polls.");
    // Dividing by 1000.0 keeps the fraction: 250 ms becomes 0.250.
    out += "tevla_poll_interval_seconds " + Fixed3(static_cast<double>(poll.interval_ms) / 1000.0) +
           "\n";

    // The byte families get headings only if at least one port has counters; otherwise both are
    // left out whole.
    bool any_bytes = false;
    for (const PortMetrics& port : ports) any_bytes = any_bytes || port.bytes.has_value();
    if (any_bytes) {
        family("tevla_port_transmitted_bytes_total", "counter",
               "Bytes the port's driver has sent: as the kernel's report counts them, or "
               "for a held or opened port as its driver answers the descriptor (TIOCGICOUNT).");
        for (const PortMetrics& port : ports) {
            // A port without counters gets no sample, as a 0 would claim that nothing was sent.
            if (port.bytes) {
                out += "tevla_port_transmitted_bytes_total{port=" + Quoted(port.watched.name) +
                       "} " + std::to_string(port.bytes->tx) + "\n";
            }
        }
        family("tevla_port_received_bytes_total", "counter",
               "Bytes the port's driver has received: as the kernel's report counts them, or "
               "for a held or opened port as its driver answers the descriptor (TIOCGICOUNT).");
        // A second loop, not a second line in the first, keeps the two families apart.
        for (const PortMetrics& port : ports) {
            if (port.bytes) {
                out += "tevla_port_received_bytes_total{port=" + Quoted(port.watched.name) + "} " +
                       std::to_string(port.bytes->rx) + "\n";
            }
        }
    }
    return out;
}

}  // namespace tevla
