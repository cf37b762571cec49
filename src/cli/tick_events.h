// SPDX-License-Identifier: MIT
// What one poll saw of each watched port, as events with their instants:
// the one source that the event log (--events, --json) and the VCD trace
// (--vcd) are both written from, so that they tell the same changes at the
// same times.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cli/line_history.h"
#include "lines/line_states.h"

namespace tevla {

// One moment on both clocks, read together: the wall clock for the log's
// times, the monotonic clock for durations and the trace.
struct Instant {
    timespec realtime{};
    timespec monotonic{};
};

// A change of one line and when it happened: a timed edge (a port TEVLA
// opened) at the instant it was seen, any other at its poll.
struct TimedChange {
    Instant at;
    LineHistory::Change change;
};

// One watched port's events of one poll.
struct PortTick {
    std::string port;  // its name, as the log gives it: "COM1", "builtin", "card:02D8"
    // The port's history started with this poll (its first, or a switch of
    // port): `states` are its states, and no change is told for them.
    bool started = false;
    LineStates states;  // the lines after this poll
    // In the order seen: the timed edges, then the poll's own changes.
    std::vector<TimedChange> changes;
    // Lines that changed and changed back since the last poll, at the poll.
    std::vector<LineHistory::Pulse> pulses;
};

}  // namespace tevla
