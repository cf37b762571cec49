// SPDX-License-Identifier: MIT
#include "held/pulses.h"

#include <algorithm>

#include "lines/registers.h"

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

LineChanges MsrChanges(const LineStates& before, std::uint8_t msr) {
    struct MsrLine {
        Signal line;
        std::uint8_t state, delta;
        LineCount kind;
    };
    constexpr MsrLine kMsrLines[] = {
        {Signal::kCts, reg::kMsrCts, reg::kMsrDeltaCts, LineCount::kChanges},
        {Signal::kDsr, reg::kMsrDsr, reg::kMsrDeltaDsr, LineCount::kChanges},
        {Signal::kDcd, reg::kMsrDcd, reg::kMsrDeltaDcd, LineCount::kChanges},
        {Signal::kRi, reg::kMsrRi, reg::kMsrTrailingRi, LineCount::kTrailingEdges},
    };
    LineChanges result;
    for (const MsrLine& m : kMsrLines) {
        const Line was = before[m.line];
        const Line now = (msr & m.state) != 0 ? Line::kOn : Line::kOff;
        if (!Readable(was)) continue;
        std::uint32_t changes = Seen(was, now);
        if ((msr & m.delta) != 0) {
            // A delta bit is one bit however often the line moved: a
            // changed line changed at least once, an unchanged one twice.
            changes = m.kind == LineCount::kChanges ? std::max<std::uint32_t>(changes, 2 - changes)
                                                    : ChangesOf(m.kind, 1, was, now);
        }
        Add(result, m.line, changes, was, now);
    }
    return result;
}

}  // namespace tevla
