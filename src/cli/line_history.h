// SPDX-License-Identifier: MIT
// What tevla-cli remembers of a watched port's lines from tick to tick: the
// changes its event lines tell and its metrics count.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "lines/line_states.h"
#include "poll/lamp_board.h"

namespace tevla {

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
    // A timed edge of `line` to `to`, seen at `monotonic` since the last
    // Update (a port TEVLA opened): a change of its own, at its own time.
    // Nothing before the first Update.
    std::optional<Change> Edge(Signal line, Line to, const timespec& monotonic);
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

}  // namespace tevla
