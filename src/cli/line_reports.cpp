// SPDX-License-Identifier: MIT
#include "cli/line_reports.h"

#include <cstdio>

#include "settings/hex_address.h"

namespace tevla {

namespace {

// Keeps the history of a port's lines and turns it into text: log events and a page of Prometheus
// metrics. In each tick Update comes first and CountPulses second, because the second dates its
// pulses by last_update_ and reports the states in lines_, both set by the first. Their Change and
// Pulse values feed ChangeEvent and PulseEvent, while the totals gather in changes_ and come out
// through MetricsText. The formatting functions only return strings; writing them is left to the
// caller.
double Seconds(const timespec& from, const timespec& to) {
    // The nanosecond part may be negative and the sum is still right: from 1.9 s to 3.1 s is 2 -
    // 0.8 = 1.2.
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

// A JSON string or a Prometheus label value: both escape \ and " and a
// line end the same way; JSON also needs the other control characters.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that the bytes of a UTF-8 name, 0x80 and up, are not taken for negative numbers
    // below 0x20 and escaped one by one.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned{c});
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Three decimals even for whole values, rounded by printf: 1 gives "1.000" and 12.48 gives
// "12.480".
std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string LocalTimestamp(const timespec& realtime) {
    tm local{};
    ::localtime_r(&realtime.tv_sec, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0900"
    char text[64];
    // The sign stays with the hours: "-0330" becomes "-03:30".
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, realtime.tv_nsec / 1000000L, zone,
                  zone + 3);
    return text;
}

std::vector<LineHistory::Change> LineHistory::Update(const LineStates& lines,
                                                     const timespec& monotonic) {
    std::vector<Change> changes;
    // Set on the first call too, so that a CountPulses right after it has a time to date from.
    last_update_ = monotonic;
    // The first call has nothing to compare with. It sets the baseline, and all held times count
    // from this moment.
    if (!started_) {
        started_ = true;
        lines_ = lines;
        since_.fill(monotonic);
        return changes;
    }
    for (Signal s : kAllSignals) {
        // The signal's number is the index here, while changes() looks up the same array by
        // LampIndex, so the two numberings must agree.
        const std::size_t i = static_cast<std::size_t>(s);
        if (lines[s] == lines_[s]) continue;
        // Built before the three lines below overwrite what it reads. A line on since 10.000 and
        // seen off at 22.480 was held 12.480 s; changes_ still at 0 marks it as the line's first
        // change, whose start nobody saw. Turning unreadable, or readable again, is a change like
        // any other.
        changes.push_back(
            {SignalLamp(s), lines_[s], lines[s], Seconds(since_[i], monotonic), changes_[i] == 0});
        lines_[s] = lines[s];
        since_[i] = monotonic;
        ++changes_[i];
    }
    return changes;
}

// Clears the change counts as well as the states, so the totals in the metrics start again from 0.
void LineHistory::Restart() { *this = LineHistory(); }

// `unseen` is indexed by signal, like changes_. A line that also changed visibly in this tick has
// been counted by Update already; this adds only what the lamps missed, so one seen and two unseen
// changes make three.
std::vector<LineHistory::Pulse> LineHistory::CountPulses(
    const std::array<std::uint32_t, kAllSignals.size()>& unseen) {
    std::vector<Pulse> pulses;
    for (Signal s : kAllSignals) {
        const std::size_t i = static_cast<std::size_t>(s);
        if (unseen[i] == 0) continue;
        // The count is no longer 0 after this, so the line's next visible change is reported with
        // an exact held time, not as a lower bound.
        changes_[i] += unseen[i];
        // Back in its state since a moment between the last poll and this
        // one: held from this one.
        since_[i] = last_update_;
        // lines_ already holds this tick's state, which is what "now" in the event means.
        pulses.push_back({SignalLamp(s), unseen[i], lines_[s]});
    }
    return pulses;
}

std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const LineStates& lines) {
    std::string out;
    // One event for each signal, an unreadable one included, so the log starts with a full picture
    // that later changes build on.
    for (Signal s : kAllSignals) {
        const std::string_view lamp = LampName(SignalLamp(s));
        const std::string_view state = LineName(lines[s]);
        if (format == EventFormat::kText) {
            out.append(time).append(" ").append(port).append(" ").append(lamp);
            out.append(" ").append(state).append("\n");
        } else {
            out += "{\"event\":\"state\",\"time\":" + Quoted(time) + ",\"port\":" + Quoted(port) +
                   ",\"line\":" + Quoted(lamp) + ",\"state\":" + Quoted(state) + "}\n";
        }
    }
    return out;
}

std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change) {
    const std::string_view from = LineName(change.from), to = LineName(change.to);
    if (format == EventFormat::kText) {
        std::string out(time);
        out.append(" ").append(port).append(" ").append(LampName(change.lamp)).append(" ");
        out.append(from).append("->").append(to);
        // The old state of a first change began before watching did, so its time is given as a
        // lower bound.
        out += change.held_since_start ? " held >=" : " held ";
        return out + Fixed3(change.held_seconds) + "s\n";
    }
    return "{\"event\":\"change\",\"time\":" + Quoted(time) + ",\"port\":" + Quoted(port) +
           ",\"line\":" + Quoted(LampName(change.lamp)) + ",\"state\":" + Quoted(to) +
           ",\"previous\":" + Quoted(from) + ",\"held_seconds\":" + Fixed3(change.held_seconds) +
           ",\"held_since_start\":" + (change.held_since_start ? "true" : "false") + "}\n";
}

std::string PulseEvent(EventFormat format, std::string_view time, std::string_view port,
                       const LineHistory::Pulse& pulse) {
    const std::string_view lamp = LampName(pulse.lamp), now = LineName(pulse.now);
    const std::string count = std::to_string(pulse.unseen);
    if (format == EventFormat::kText) {
        std::string out(time);
        out.append(" ").append(port).append(" ").append(lamp).append(" pulse: ").append(count);
        out.append(pulse.unseen == 1 ? " change unseen, now " : " changes unseen, now ");
        return out.append(now).append("\n");
    }
    return "{\"event\":\"pulse\",\"time\":" + Quoted(time) + ",\"port\":" + Quoted(port) +
           ",\"line\":" + Quoted(lamp) + ",\"unseen\":" + count + ",\"state\":" + Quoted(now) +
           "}\n";
}

// False only for RS and ER of the built-in port. It speaks of the kind of port, not of the last
// poll: a line that is readable by design may still be unreadable now.
bool ReadableByDesign(PortSelection::Kind kind, Lamp lamp) {
    return !(kind == PortSelection::Kind::kBuiltin && (lamp == Lamp::RS || lamp == Lamp::ER));
}

// The format wants all samples of a metric together under its HELP and TYPE lines, which is why
// the ports are walked once per metric and not once in all. Each port's `history` must point to a
// live LineHistory. With no ports the per-line metrics have headings only, and the poll metrics
// are still written.
std::string MetricsText(const std::vector<PortMetrics>& ports, const PollMetrics& poll) {
    std::string out;
    // The help text is written as it is, so it must hold no line feed and no backslash.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    };
    // Gives, for example, {port="COM1",line="CD"}. These two labels tell the samples of one metric
    // apart, so port names must differ.
    const auto line_labels = [](const PortMetrics& port, Lamp lamp) {
        return "{port=" + Quoted(port.watched.name) + ",line=" + Quoted(LampName(lamp)) + "}";
    };

    family("tevla_port_info", "gauge",
           "The port watched, its I/O base and where its lines are read (always 1).");
    for (const PortMetrics& port : ports) {
        // A port without an I/O base gets an empty address label, which Prometheus treats like a
        // missing one.
        const std::string base =
            port.watched.base ? "0x" + FormatHexAddress(*port.watched.base) : "";
        out += "tevla_port_info{port=" + Quoted(port.watched.name) + ",address=" + Quoted(base) +
               ",source=" + Quoted(port.source) + "} 1\n";
    }
    family("tevla_line_readable", "gauge",
           "Whether the line's state was read at the last poll (1) or could not be (0).");
    for (const PortMetrics& port : ports) {
        for (Signal s : kAllSignals) {
            const bool readable = port.history->lines()[s] != Line::kUnreadable;
            out += "tevla_line_readable" + line_labels(port, SignalLamp(s)) +
                   (readable ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_readable_by_design", "gauge",
           "Whether the port can report the line at all (1), or never can (0: the PC-9800 "
           "built-in port's RS and ER, outputs that cannot be read back).");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            // Two separate reasons give 0: the kind of port, or the line's modem bit set in
            // never_readable, a mask for this one port.
            out += "tevla_line_readable_by_design" + line_labels(port, lamp) +
                   (ReadableByDesign(port.kind, lamp) &&
                            (port.never_readable & TiocmBit(LampSignal(lamp))) == 0
                        ? " 1\n"
                        : " 0\n");
        }
    }
    family("tevla_line_state", "gauge",
           "The line at the last poll: 1 on, 0 off; absent while it cannot be read.");
    for (const PortMetrics& port : ports) {
        for (Signal s : kAllSignals) {
            const Line line = port.history->lines()[s];
            // Left out, not written as 0, which would read as off. tevla_line_readable has a
            // sample for the line either way.
            if (line == Line::kUnreadable) continue;
            out += "tevla_line_state" + line_labels(port, SignalLamp(s)) +
                   (line == Line::kOn ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_changes_total", "counter",
           "Changes of the line's state seen since the program started.");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            // Includes the unseen changes added by CountPulses, so the total can rise while the
            // state looks the same at each poll.
            out += "tevla_line_changes_total" + line_labels(port, lamp) + " " +
                   std::to_string(port.history->changes(lamp)) + "\n";
        }
    }
    family("tevla_polls_total", "counter", "Polls of the ports since the program started.");
    out += "tevla_polls_total " + std::to_string(poll.polls) + "\n";
    family("tevla_last_poll_timestamp_seconds", "gauge",
           "When the last poll read the ports, in seconds since the Unix epoch.");
    char stamp[48];
    // Put together from whole numbers, so no digit is lost in a double. The padding matters:
    // 5000000 ns must give .005, not .5.
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld", static_cast<long long>(poll.last_poll.tv_sec),
                  poll.last_poll.tv_nsec / 1000000L);
    out.append("tevla_last_poll_timestamp_seconds ").append(stamp).append("\n");
    family("tevla_poll_interval_seconds", "gauge", "The time between polls.");
    out += "tevla_poll_interval_seconds " + Fixed3(static_cast<double>(poll.interval_ms) / 1000.0) +
           "\n";

    // The two byte metrics are announced only if at least one port has counts, so no heading
    // stands without a sample.
    bool any_bytes = false;
    for (const PortMetrics& port : ports) any_bytes = any_bytes || port.bytes.has_value();
    if (any_bytes) {
        family("tevla_port_transmitted_bytes_total", "counter",
               "Bytes the port's driver has sent: as the kernel's report counts them, or "
               "for a held port as its driver answers the holder's descriptor (TIOCGICOUNT).");
        for (const PortMetrics& port : ports) {
            // A port without counts gets no sample; a 0 would claim that nothing was sent.
            if (port.bytes) {
                out += "tevla_port_transmitted_bytes_total{port=" + Quoted(port.watched.name) +
                       "} " + std::to_string(port.bytes->tx) + "\n";
            }
        }
        family("tevla_port_received_bytes_total", "counter",
               "Bytes the port's driver has received: as the kernel's report counts them, or "
               "for a held port as its driver answers the holder's descriptor (TIOCGICOUNT).");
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
