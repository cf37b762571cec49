// SPDX-License-Identifier: MIT
// What tevla-cli makes of the lamps besides a line of colours: a log of the
// changes of each line (text or JSON Lines) and the Prometheus text
// exposition format, as node_exporter's textfile collector reads it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_states.h"
#include "poll/lamp_board.h"
#include "poll/port_selection.h"
#include "poll/reading.h"

namespace tevla {

// "2026-12-22T06:12:03.512+09:00": local time to the millisecond, with the
// offset from UTC.
std::string LocalTimestamp(const timespec& realtime);

// One watched port's lamps from tick to tick: the changes of its six signal
// lamps and how long each state held (RUN is not a line).
class LineHistory {
public:
    struct Change {
        Lamp lamp;
        Line from, to;
        double held_seconds;  // on the monotonic clock, since the old state was first seen
        // The old state was there when watching began, so it held longer
        // than `held_seconds` by a time nobody saw: a lower bound only.
        bool held_since_start;
    };

    // The lines of this tick, seen at `monotonic`. The first call records
    // them and reports no change.
    std::vector<Change> Update(const LineStates& lines, const timespec& monotonic);
    // Another port is watched: its history starts with the next Update.
    void Restart();

    // A line that changed and changed back between two polls, as the
    // driver's counters or the UART's delta bits tell it.
    struct Pulse {
        Lamp lamp;
        std::uint32_t unseen;  // changes the lamps did not show
        Line now;
    };
    // This tick's unseen changes (Reading::unseen), after Update: counted
    // among the changes, and returned as pulses.
    std::vector<Pulse> CountPulses(const std::array<std::uint32_t, kAllSignals.size()>& unseen);

    bool started() const { return started_; }
    const LineStates& lines() const { return lines_; }
    // Changes seen so far, per signal lamp.
    unsigned long changes(Lamp lamp) const { return changes_[LampIndex(lamp)]; }

private:
    bool started_ = false;
    LineStates lines_;
    std::array<timespec, kAllSignals.size()> since_{};
    timespec last_update_{};
    std::array<unsigned long, kAllSignals.size()> changes_{};
};

enum class EventFormat { kText, kJson };

// The first lines of the log: the state of every signal lamp of `port`.
//   2026-12-22T06:12:03.512+09:00 COM1 CD on
//   {"event":"state","time":"…","port":"COM1","line":"CD","state":"on"}
std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const LineStates& lines);

// One line for a change:
//   2026-12-22T06:12:03.512+09:00 COM1 CD on->off held 12.480s
//   {"event":"change","time":"…","port":"COM1","line":"CD","state":"off",
//    "previous":"on","held_seconds":12.480,"held_since_start":false}
// A first change held its old state at least that long: "held >=1.000s",
// "held_since_start":true.
std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change);

// One line for a pulse:
//   2026-12-22T06:12:03.512+09:00 ttyACM0 DR pulse: 2 changes unseen, now off
//   {"event":"pulse","time":"…","port":"ttyACM0","line":"DR","unseen":2,"state":"off"}
std::string PulseEvent(EventFormat format, std::string_view time, std::string_view port,
                       const LineHistory::Pulse& pulse);

// One port's figures for the metrics file.
struct PortMetrics {
    WatchedPort watched;
    const LineHistory* history;
    std::string_view source;          // SourceLabel() of the last reading
    std::optional<ByteCounts> bytes;  // the driver's byte counters, where it counts them
    // What kind of port it is: which lines its hardware can report at all.
    PortSelection::Kind kind = PortSelection::Kind::kNone;
    // The lines (TIOCM bits) the port's driver never reports (Reading::never_readable).
    unsigned never_readable = 0;
};

// Whether a port of this kind can ever report the lamp's line. The PC-9800
// built-in port's RS and ER are outputs of the 8251A that cannot be read
// back: silver by design, not by a fault.
bool ReadableByDesign(PortSelection::Kind kind, Lamp lamp);

// The poll as a whole, for the metrics file.
struct PollMetrics {
    unsigned long long polls = 0;
    timespec last_poll{};  // CLOCK_REALTIME when the last poll read the ports
    long interval_ms = 0;  // the time between polls
};

// The whole metrics file for one tick.
std::string MetricsText(const std::vector<PortMetrics>& ports, const PollMetrics& poll);

}  // namespace tevla
