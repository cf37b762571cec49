// SPDX-License-Identifier: MIT
// The changes of the input lines between two polls, from what the driver
// counted: the lamps show the state at each poll, so a line that changed
// and changed back between two is a pulse the lamps never showed. A
// driver's counters (TIOCGICOUNT) count changes; for a UART read by
// register, its MSR delta bits tell the same (lines/decoders.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "held/driver_lines.h"
#include "lines/line_states.h"

namespace tevla {

// A line that changed more often than the lamps showed.
struct Pulse {
    Signal line;
    std::uint32_t unseen;  // the changes the lamps did not show
    Line now;              // the state at this poll
    bool operator==(const Pulse&) const = default;
};

struct LineChanges {
    // Each input line's changes since the last poll as far as they are
    // known: the counted ones, and at least the one the lamps showed.
    std::array<std::uint32_t, kAllSignals.size()> changes{};
    std::vector<Pulse> pulses;  // in the order of the lamps

    std::uint32_t Of(Signal s) const { return changes[static_cast<std::size_t>(s)]; }
};

// Two successive samples of a port's lines and its driver's counters,
// counted as `driver` counts. The counters wrap as the kernel's do; a
// counter that went back by more than half its range was reset (the port
// was opened afresh, the adapter came back) and counts nothing. A line
// unreadable at either poll has no changes.
LineChanges CounterChanges(const LineStates& before, const LineCounters& counted_before,
                           const LineStates& now, const LineCounters& counted_now,
                           const DriverLines& driver);

}  // namespace tevla
