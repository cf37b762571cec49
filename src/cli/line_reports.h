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
//    "previous":"on","held_seconds":12.480}
std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change);

// One port's figures for the metrics file.
struct PortMetrics {
    WatchedPort watched;
    const LineHistory* history;
    std::optional<KernelPort> kernel;  // the kernel's report, when the lines came from it
};

// The whole metrics file for one tick.
std::string MetricsText(const std::vector<PortMetrics>& ports, unsigned long long polls);

}  // namespace tevla
