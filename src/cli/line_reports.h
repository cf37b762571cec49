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

#include "kernel/kernel_report.h"
#include "poll/lamp_board.h"
#include "poll/port_selection.h"
#include "poll/watched_port.h"

namespace tevla {

// A signal lamp's colour as a line state: "on" (lime; red for the ring
// indicator), "off" (green, maroon) or "unreadable" (silver).
std::string_view LineState(LampColour colour);

// "2026-12-22T06:12:03.512+09:00": local time to the millisecond, with the
// offset from UTC.
std::string LocalTimestamp(const timespec& realtime);

// One watched port's lamps from tick to tick: the changes of its six signal
// lamps and how long each state held (RUN is not a line).
class LineHistory {
public:
    struct Change {
        Lamp lamp;
        LampColour from, to;
        double held_seconds;  // on the monotonic clock, since the old state was first seen
        // The old state was there when watching began, so it held longer
        // than `held_seconds` by a time nobody saw: a lower bound only.
        bool held_since_start;
    };

    // The colours of this tick, seen at `monotonic`. The first call records
    // them and reports no change.
    std::vector<Change> Update(const SignalColours& colours, const timespec& monotonic);

    bool started() const { return started_; }
    const SignalColours& colours() const { return colours_; }
    // Changes seen so far, per signal lamp.
    unsigned long changes(Lamp lamp) const { return changes_[SignalIndex(lamp)]; }

private:
    bool started_ = false;
    SignalColours colours_{};
    std::array<timespec, kSignalLamps.size()> since_{};
    std::array<unsigned long, kSignalLamps.size()> changes_{};
};

enum class EventFormat { kText, kJson };

// The first lines of the log: the state of every signal lamp of `port`.
//   2026-12-22T06:12:03.512+09:00 COM1 CD on
//   {"event":"state","time":"…","port":"COM1","line":"CD","state":"on"}
std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const SignalColours& colours);

// One line for a change:
//   2026-12-22T06:12:03.512+09:00 COM1 CD on->off held 12.480s
//   {"event":"change","time":"…","port":"COM1","line":"CD","state":"off",
//    "previous":"on","held_seconds":12.480,"held_since_start":false}
// A first change held its old state at least that long: "held >=1.000s",
// "held_since_start":true.
std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change);

// One port's figures for the metrics file.
struct PortMetrics {
    WatchedPort watched;
    const LineHistory* history;
    std::optional<KernelPort> kernel;  // the kernel's report, when the lines came from it
    // What kind of port it is: which lines its hardware can report at all.
    PortSelection::Kind kind = PortSelection::Kind::kNone;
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
