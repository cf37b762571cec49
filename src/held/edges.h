// SPDX-License-Identifier: MIT
// Every edge of a port's input lines, timed, while TEVLA holds the port
// itself: a waiter blocks in TIOCMIWAIT and, as soon as it wakes, notes the
// time and the driver's counters (TIOCGICOUNT). The counters, not the
// wake-ups, say what changed: a wake-up may find nothing new (another
// line's change counted at the last one, a spurious wake), and an edge that
// lands between a wake-up and the next wait is not woken for, so it shows
// only in the counters of the next wake-up or of the tick. Each change the
// driver counted is one edge, never two, whenever it is first seen.
//
// The direction of an edge is not in the counters: each counted change
// flips the line from the state it was last known in. The tick's own read
// of the lines, made where no change was counted during it, puts a line
// right again where the two ever disagree (an 8250 counts one change for a
// pulse shorter than its interrupt latency).
#pragma once

#include <ctime>
#include <optional>
#include <vector>

#include "held/driver_lines.h"
#include "lines/line_states.h"

namespace tevla {

// What the waiter noted at one wake-up, or a tick at its read: the
// driver's counters, or where it refuses TIOCGICOUNT the lines read then.
struct WaitSample {
    timespec realtime{};
    timespec monotonic{};
    LineCounters counters;
    std::optional<unsigned> tiocm;  // TIOCM bits, read in place of the counters
};

// One change of one input line, when it was first seen.
struct TimedEdge {
    Signal line;
    Line from, to;
    timespec realtime{};
    timespec monotonic{};
};

class EdgeClock {
public:
    // The lines and counters read as the port was opened; only the lines
    // whose every change `driver` counts are timed. Without counters (the
    // driver waits but refuses TIOCGICOUNT: ch341, pl2303), each wake-up's
    // own read of the lines tells its edges, and the lines its TIOCMIWAIT
    // wakes for are timed. A line that changed and changed back before the
    // wake-up read it shows neither edge then: that pulse is lost, as
    // between two polls.
    EdgeClock(const LineStates& lines, const std::optional<LineCounters>& counters,
              const DriverLines& driver);

    // The edges of one wake-up, in the order of the lamps.
    std::vector<TimedEdge> Wake(const WaitSample& sample);

    // The tick's read: the edges its counters show that no wake-up did, and
    // then the lines as it read them, where `settled` (no change was counted
    // while they were read). Counters behind the known ones were reset: the
    // changes are counted from them on.
    std::vector<TimedEdge> Tick(const WaitSample& sample, const LineStates& lines, bool settled);

    // Whether `line`'s edges are timed here; the others change at the tick.
    bool Times(Signal line) const;
    // Whether the edges come from the counters, not from reads of the lines.
    bool counted() const { return counted_; }
    // The lines as the edges left them.
    const LineStates& lines() const { return lines_; }

private:
    std::vector<TimedEdge> Count(const WaitSample& sample, bool rebase);
    std::vector<TimedEdge> Compare(const WaitSample& sample, const LineStates& lines);

    bool counted_;
    LineStates lines_;
    LineCounters counters_;
    bool timed_[kAllSignals.size()]{};
};

}  // namespace tevla
