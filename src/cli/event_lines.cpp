// SPDX-License-Identifier: MIT
#include "cli/event_lines.h"

#include <cstdio>

#include "cli/quoted.h"

namespace tevla {

// Formats what a poll found as log lines, in text or JSON, each ending in its own newline.
// TickEvents is the entry for a whole tick: it stamps each event through LocalTimestamp and joins
// what StateEvents, ChangeEvent and PulseEvent return. Nothing is kept between calls or written
// out here; the caller gets a string.
std::string LocalTimestamp(const timespec& realtime, bool microseconds) {
    tm local{};
    ::localtime_r(&realtime.tv_sec, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0900"
    char text[64];
    if (microseconds) {
        // The zone is cut in two to put in the colon: from "+0900", %.3s takes "+09" and zone + 3
        // gives "00". The division truncates, so 999999999 ns prints as .999999 and never carries
        // into the next second, which `date` has already fixed.
        std::snprintf(text, sizeof text, "%s.%06ld%.3s:%.2s", date, realtime.tv_nsec / 1000L, zone,
                      zone + 3);
    } else {
        std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, realtime.tv_nsec / 1000000L,
                      zone, zone + 3);
    }
    return text;
}

std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const LineStates& lines) {
    std::string out;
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
    // Text shows both states as from->to; in JSON the new one is "state", as in the other events,
    // and the old one "previous".
    const std::string_view from = LineName(change.from), to = LineName(change.to);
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

// Gives a single state, with no old one beside it, because the lamps showed no change: `unseen`
// counts what happened between polls.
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

// States come first, so that a reader knows where a line stood before its changes follow. The
// result is empty when the history did not start in this tick and there are no changes or pulses.
std::string TickEvents(EventFormat format, const PortTick& tick, const Instant& poll) {
    std::string out;
    if (tick.started) {
        out += StateEvents(format, LocalTimestamp(poll.realtime), tick.port, tick.states);
    }
    for (const TimedChange& timed : tick.changes) {
        // A change carries its own time, which for a timed edge can differ from the poll's.
        out += ChangeEvent(format, LocalTimestamp(timed.at.realtime), tick.port, timed.change);
    }
    for (const LineHistory::Pulse& pulse : tick.pulses) {
        // The moment of an unseen change is not known, so a pulse is stamped with the poll that
        // reported it.
        out += PulseEvent(format, LocalTimestamp(poll.realtime), tick.port, pulse);
    }
    return out;
}

}  // namespace tevla
