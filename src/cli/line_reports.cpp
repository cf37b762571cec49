// SPDX-License-Identifier: MIT
#include "cli/line_reports.h"

#include <cstdio>

#include "settings/hex_address.h"

namespace tevla {

namespace {

double Seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

// A JSON string or a Prometheus label value: both escape \ and " and a
// line end the same way; JSON also needs the other control characters.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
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

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string_view LineState(LampColour colour) {
    switch (colour) {
        case LampColour::clLime:
        case LampColour::clRed:
            return "on";
        case LampColour::clGreen:
        case LampColour::clMaroon:
            return "off";
        case LampColour::clSilver:
            break;
    }
    return "unreadable";
}

std::string LocalTimestamp(const timespec& realtime) {
    tm local{};
    ::localtime_r(&realtime.tv_sec, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0900"
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, realtime.tv_nsec / 1000000L, zone,
                  zone + 3);
    return text;
}

std::vector<LineHistory::Change> LineHistory::Update(const SignalColours& colours,
                                                     const timespec& monotonic) {
    std::vector<Change> changes;
    if (!started_) {
        started_ = true;
        colours_ = colours;
        since_.fill(monotonic);
        return changes;
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (colours[i] == colours_[i]) continue;
        changes.push_back({kSignalLamps[i], colours_[i], colours[i], Seconds(since_[i], monotonic),
                           changes_[i] == 0});
        colours_[i] = colours[i];
        since_[i] = monotonic;
        ++changes_[i];
    }
    return changes;
}

std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const SignalColours& colours) {
    std::string out;
    for (Lamp lamp : kSignalLamps) {
        const std::string_view state = LineState(colours[SignalIndex(lamp)]);
        if (format == EventFormat::kText) {
            out.append(time).append(" ").append(port).append(" ").append(LampName(lamp));
            out.append(" ").append(state).append("\n");
        } else {
            out += "{\"event\":\"state\",\"time\":" + Quoted(time) + ",\"port\":" + Quoted(port) +
                   ",\"line\":" + Quoted(LampName(lamp)) + ",\"state\":" + Quoted(state) + "}\n";
        }
    }
    return out;
}

std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change) {
    const std::string_view from = LineState(change.from), to = LineState(change.to);
    if (format == EventFormat::kText) {
        std::string out(time);
        out.append(" ").append(port).append(" ").append(LampName(change.lamp)).append(" ");
        out.append(from).append("->").append(to);
        out += change.held_since_start ? " held >=" : " held ";
        return out + Fixed3(change.held_seconds) + "s\n";
    }
    return "{\"event\":\"change\",\"time\":" + Quoted(time) + ",\"port\":" + Quoted(port) +
           ",\"line\":" + Quoted(LampName(change.lamp)) + ",\"state\":" + Quoted(to) +
           ",\"previous\":" + Quoted(from) + ",\"held_seconds\":" + Fixed3(change.held_seconds) +
           ",\"held_since_start\":" + (change.held_since_start ? "true" : "false") + "}\n";
}

bool ReadableByDesign(PortSelection::Kind kind, Lamp lamp) {
    return !(kind == PortSelection::Kind::kBuiltin && (lamp == Lamp::RS || lamp == Lamp::ER));
}

std::string MetricsText(const std::vector<PortMetrics>& ports, const PollMetrics& poll) {
    std::string out;
    const auto family = [&](const char* name, const char* type, const char* help) {
        out.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    };
    const auto line_labels = [](const PortMetrics& port, Lamp lamp) {
        return "{port=" + Quoted(port.watched.name) + ",line=" + Quoted(LampName(lamp)) + "}";
    };

    family("tevla_port_info", "gauge",
           "The port watched, its I/O base and where its lines are read (always 1).");
    for (const PortMetrics& port : ports) {
        const std::string base =
            port.watched.base ? "0x" + FormatHexAddress(*port.watched.base) : "";
        out += "tevla_port_info{port=" + Quoted(port.watched.name) + ",address=" + Quoted(base) +
               ",source=" + Quoted(LineSourceName(port.watched.source)) + "} 1\n";
    }
    family("tevla_line_readable", "gauge",
           "Whether the line's state was read at the last poll (1) or could not be (0).");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            const bool readable =
                port.history->colours()[SignalIndex(lamp)] != LampColour::clSilver;
            out += "tevla_line_readable" + line_labels(port, lamp) + (readable ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_readable_by_design", "gauge",
           "Whether the port can report the line at all (1), or never can (0: the PC-9800 "
           "built-in port's RS and ER, outputs that cannot be read back).");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            out += "tevla_line_readable_by_design" + line_labels(port, lamp) +
                   (ReadableByDesign(port.kind, lamp) ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_state", "gauge",
           "The line at the last poll: 1 on, 0 off; absent while it cannot be read.");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            const std::string_view state = LineState(port.history->colours()[SignalIndex(lamp)]);
            if (state == "unreadable") continue;
            out += "tevla_line_state" + line_labels(port, lamp) + (state == "on" ? " 1\n" : " 0\n");
        }
    }
    family("tevla_line_changes_total", "counter",
           "Changes of the line's state seen since the program started.");
    for (const PortMetrics& port : ports) {
        for (Lamp lamp : kSignalLamps) {
            out += "tevla_line_changes_total" + line_labels(port, lamp) + " " +
                   std::to_string(port.history->changes(lamp)) + "\n";
        }
    }
    family("tevla_polls_total", "counter", "Polls of the ports since the program started.");
    out += "tevla_polls_total " + std::to_string(poll.polls) + "\n";
    family("tevla_last_poll_timestamp_seconds", "gauge",
           "When the last poll read the ports, in seconds since the Unix epoch.");
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld", static_cast<long long>(poll.last_poll.tv_sec),
                  poll.last_poll.tv_nsec / 1000000L);
    out.append("tevla_last_poll_timestamp_seconds ").append(stamp).append("\n");
    family("tevla_poll_interval_seconds", "gauge", "The time between polls.");
    out += "tevla_poll_interval_seconds " + Fixed3(static_cast<double>(poll.interval_ms) / 1000.0) +
           "\n";

    bool any_kernel = false;
    for (const PortMetrics& port : ports)
        any_kernel = any_kernel || (port.kernel && port.kernel->has_status);
    if (any_kernel) {
        family("tevla_port_transmitted_bytes_total", "counter",
               "Bytes the kernel's driver has sent on the port, as its report counts them.");
        for (const PortMetrics& port : ports) {
            if (port.kernel && port.kernel->has_status) {
                out += "tevla_port_transmitted_bytes_total{port=" + Quoted(port.watched.name) +
                       "} " + std::to_string(port.kernel->tx) + "\n";
            }
        }
        family("tevla_port_received_bytes_total", "counter",
               "Bytes the kernel's driver has received on the port, as its report counts them.");
        for (const PortMetrics& port : ports) {
            if (port.kernel && port.kernel->has_status) {
                out += "tevla_port_received_bytes_total{port=" + Quoted(port.watched.name) + "} " +
                       std::to_string(port.kernel->rx) + "\n";
            }
        }
    }
    return out;
}

}  // namespace tevla
