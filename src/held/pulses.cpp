// SPDX-License-Identifier: MIT
#include "held/pulses.h"

#include <algorithm>

namespace tevla {

namespace {

constexpr std::uint32_t kResetBeyond = 0x80000000u;

std::uint32_t Seen(Line before, Line now) { return before != now ? 1 : 0; }
std::uint32_t IsOn(Line line) { return line == Line::kOn ? 1 : 0; }

// The changes `count` counted changes of kind `kind` stand for, given the
// states at both polls; never fewer than the lamps showed.
std::uint32_t ChangesOf(LineCount kind, std::uint32_t count, Line before, Line now) {
    const std::uint32_t seen = Seen(before, now);
    std::uint64_t changes = seen;
    switch (kind) {
        case LineCount::kNone:
            break;
        case LineCount::kChanges:
            changes = count;
            break;
        case LineCount::kTrailingEdges:
            // Each trailing edge is one change to off and, unless it is the
            // last change, one back to on: 2t changes, one more if the line
            // ends on, one fewer if it began on.
            changes = 2 * std::uint64_t{count} + IsOn(now);
            changes = changes >= IsOn(before) ? changes - IsOn(before) : 0;
            break;
        case LineCount::kOnReports:
            // Reported on at least once, off at both polls: on and off again.
            if (count > 0 && before == Line::kOff && now == Line::kOff) changes = 2;
            break;
    }
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(changes, seen, 0xFFFFFFFFu));
}

void Add(LineChanges& result, Signal s, std::uint32_t changes, Line before, Line now) {
    result.changes[static_cast<std::size_t>(s)] = changes;
    const std::uint32_t unseen = changes - Seen(before, now);
    if (unseen > 0) result.pulses.push_back({s, unseen, now});
}

bool Readable(Line line) { return line != Line::kUnreadable; }

}  // namespace

LineChanges CounterChanges(const LineStates& before, const LineCounters& counted_before,
                           const LineStates& now, const LineCounters& counted_now,
                           const DriverLines& driver) {
    LineChanges result;
    for (Signal s : kAllSignals) {
        if (!IsInput(s) || !Readable(before[s]) || !Readable(now[s])) continue;
        std::uint32_t count = CounterOf(counted_now, s) - CounterOf(counted_before, s);
        if (count >= kResetBeyond) count = 0;
        Add(result, s, ChangesOf(driver.CountOf(s), count, before[s], now[s]), before[s], now[s]);
    }
    return result;
}

}  // namespace tevla
