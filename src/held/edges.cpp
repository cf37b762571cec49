// SPDX-License-Identifier: MIT
#include "held/edges.h"

namespace tevla {

namespace {

// A counter that went back by more than half its range.
constexpr std::uint32_t kResetBeyond = 0x80000000u;

Line Flipped(Line line) { return line == Line::kOn ? Line::kOff : Line::kOn; }

}  // namespace

EdgeClock::EdgeClock(const LineStates& lines, const std::optional<LineCounters>& counters,
                     const DriverLines& driver)
    : counted_(counters.has_value()), lines_(lines), counters_(counters.value_or(LineCounters{})) {
    for (Signal s : kAllSignals) {
        const bool timed =
            counted_ ? driver.CountOf(s) == LineCount::kChanges : (driver.wakes & TiocmBit(s)) != 0;
        timed_[static_cast<std::size_t>(s)] = IsInput(s) && timed && lines[s] != Line::kUnreadable;
    }
}

bool EdgeClock::Times(Signal line) const { return timed_[static_cast<std::size_t>(line)]; }

std::vector<TimedEdge> EdgeClock::Wake(const WaitSample& sample) {
    if (counted_) return Count(sample, false);
    if (!sample.tiocm) return {};
    return Compare(sample, TiocmLines(*sample.tiocm, kTiocmSix));
}

// Each timed line that the read finds otherwise than it was last known:
// one edge, at the read.
std::vector<TimedEdge> EdgeClock::Compare(const WaitSample& sample, const LineStates& lines) {
    std::vector<TimedEdge> edges;
    for (Signal s : kAllSignals) {
        if (!Times(s) || lines[s] == Line::kUnreadable || lines[s] == lines_[s]) continue;
        edges.push_back({s, lines_[s], lines[s], sample.realtime, sample.monotonic});
        lines_[s] = lines[s];
    }
    return edges;
}

std::vector<TimedEdge> EdgeClock::Count(const WaitSample& sample, bool rebase) {
    std::vector<TimedEdge> edges;
    for (Signal s : kAllSignals) {
        if (!Times(s)) continue;
        // Only input lines are timed: each has its counter.
        std::uint32_t& known = counters_.*CounterField(s);
        const std::uint32_t now = CounterOf(sample.counters, s);
        const std::uint32_t counted = now - known;
        if (counted == 0) continue;
        if (counted >= kResetBeyond) {
            // Behind what is known: a wake-up's is a late sample, seen
            // already; the tick's read, made after every wake-up before it
            // was taken, is behind only where the driver reset its counters,
            // which count from there on.
            if (rebase) known = now;
            continue;
        }
        known = now;
        for (std::uint32_t i = 0; i < counted; ++i) {
            const Line from = lines_[s];
            lines_[s] = Flipped(from);
            edges.push_back({s, from, lines_[s], sample.realtime, sample.monotonic});
        }
    }
    return edges;
}

std::vector<TimedEdge> EdgeClock::Tick(const WaitSample& sample, const LineStates& lines,
                                       bool settled) {
    // An edge that came between a wake-up and the next wait: at the tick.
    if (!counted_) return Compare(sample, lines);
    std::vector<TimedEdge> edges = Count(sample, true);
    if (!settled) return edges;
    for (Signal s : kAllSignals) {
        if (Times(s) && lines[s] != Line::kUnreadable) lines_[s] = lines[s];
    }
    return edges;
}

}  // namespace tevla
