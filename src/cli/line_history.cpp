// SPDX-License-Identifier: MIT
#include "cli/line_history.h"

#include <algorithm>

namespace tevla {

namespace {

double Seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

}  // namespace

std::vector<LineHistory::Change> LineHistory::Update(const LineStates& lines,
                                                     const timespec& monotonic) {
    std::vector<Change> changes;
    last_update_ = monotonic;
    if (!started_) {
        started_ = true;
        lines_ = lines;
        since_.fill(monotonic);
        return changes;
    }
    for (Signal s : kAllSignals) {
        const std::size_t i = static_cast<std::size_t>(s);
        if (lines[s] == lines_[s]) continue;
        changes.push_back(
            {SignalLamp(s), lines_[s], lines[s], Seconds(since_[i], monotonic), changes_[i] == 0});
        lines_[s] = lines[s];
        since_[i] = monotonic;
        ++changes_[i];
    }
    return changes;
}

std::optional<LineHistory::Change> LineHistory::Edge(Signal line, Line to,
                                                     const timespec& monotonic) {
    if (!started_) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(line);
    // Seen by another process, a moment before this one stamped the last
    // tick: held no time, never a negative one.
    const double held = std::max(0.0, Seconds(since_[i], monotonic));
    Change change{SignalLamp(line), lines_[line], to, held, changes_[i] == 0};
    lines_[line] = to;
    since_[i] = monotonic;
    ++changes_[i];
    return change;
}

void LineHistory::Restart() { *this = LineHistory(); }

std::vector<LineHistory::Pulse> LineHistory::CountPulses(
    const std::array<std::uint32_t, kAllSignals.size()>& unseen) {
    std::vector<Pulse> pulses;
    for (Signal s : kAllSignals) {
        const std::size_t i = static_cast<std::size_t>(s);
        if (unseen[i] == 0) continue;
        changes_[i] += unseen[i];
        // Back in its state since a moment between the last poll and this
        // one: held from this one.
        since_[i] = last_update_;
        pulses.push_back({SignalLamp(s), unseen[i], lines_[s]});
    }
    return pulses;
}

}  // namespace tevla
