// SPDX-License-Identifier: MIT
#include "held/opened_port.h"

namespace tevla {

// Holds the state of one tty between ticks. Open() and Tick() both hand the worker's answer to
// Take(), which turns it into the sample and keeps lines and counters for the next comparison. The
// driver is looked up from `tty_`, since `tty` has been moved from by then; this relies on `tty_`
// being declared before `driver_`.
OpenedPort::OpenedPort(SerialTty tty, PortOpener& opener)
    : tty_(std::move(tty)), opener_(opener), driver_(LinesOfDriver(tty_)) {}

bool OpenedPort::Open() {
    if (refused_) return false;
    const OpenedAnswer answer = opener_.Open(tty_.rdev);
    refused_ = answer.status == OpenedStatus::kNotTheTty;
    // Held, whether or not its lines could be read at once.
    const bool held =
        answer.status == OpenedStatus::kOk || answer.status == OpenedStatus::kLinesFailed;
    if (!held) {
        sample_ = {};
        sample_.status = answer.status;
        sample_.error = answer.error;
        sample_.worker_end = answer.why;
        return false;
    }
    open_ = true;
    news_ = OpenedNews{answer.speed_zero, answer.hupcl, answer.wait_error};
    clock_.reset();
    last_lines_.reset();
    last_counters_.reset();
    Take(answer);
    return true;
}

void OpenedPort::MayBeHeld(const UnseenHolders& unseen) {
    sample_ = {};
    sample_.status = OpenedStatus::kMayBeHeld;
    sample_.unseen = unseen;
}

OpenedWhy WhyOf(const OpenedSample& sample, const SerialTty& tty) {
    return {.status = sample.status,
            .tty = tty.name,
            .driver = tty.driver,
            .error = sample.error,
            .unseen = sample.unseen,
            .worker_end = sample.worker_end};
}

const OpenedSample& OpenedPort::Tick() {
    // Nothing is asked of the worker while closed; the sample that tells why stays as it was.
    if (!open_) return sample_;
    Take(opener_.Read());
    return sample_;
}

void OpenedPort::Take(const OpenedAnswer& answer) {
    const OpenedStatus before = sample_.status;
    OpenedSample next;
    next.status = answer.status;
    next.error = answer.error;
    next.wait_error = answer.wait_error;
    if (answer.status != OpenedStatus::kOk) {
        next.worker_end = answer.why;
        // One missed deadline is a failed tick; a port that stays silent is not.
        next.transient =
            answer.status == OpenedStatus::kNotAnswering && before != OpenedStatus::kNotAnswering;
        if (answer.status == OpenedStatus::kHungUp || answer.status == OpenedStatus::kEnded) {
            // Closed: by the worker (hung up) or with it (ended).
            open_ = false;
            clock_.reset();
        }
        next.held = open_;
        sample_ = std::move(next);
        return;
    }
    next.held = true;
    next.lines = TiocmLines(answer.tiocm, driver_.reported);
    if (answer.counted) next.counters = answer.read.counters;
    // The waiter's edges need a waiter, and its wake-ups the counters or,
    // where the driver refuses them, their own reads of the lines.
    if (clock_ && clock_->counted() != next.counters.has_value()) clock_.reset();
    if (answer.wait_error == 0) {
        if (!clock_) {
            clock_.emplace(next.lines, next.counters, driver_);
        } else {
            for (const WaitSample& wake : answer.wakes) {
                for (TimedEdge& edge : clock_->Wake(wake)) next.edges.push_back(edge);
            }
            for (TimedEdge& edge : clock_->Tick(answer.read, next.lines, answer.settled)) {
                next.edges.push_back(edge);
            }
        }
        for (Signal s : kAllSignals) {
            if (!clock_->Times(s)) continue;
            next.timed |= TiocmBit(s);
            // Read while a change was counted: the lines may be from before
            // it; the edges, which counted it, are not.
            if (!answer.settled && clock_->counted()) next.lines[s] = clock_->lines()[s];
        }
    } else {
        clock_.reset();
    }
    // The lines not timed change at the tick, as a held port's do.
    if (last_lines_) {
        const bool counted = next.counters && last_counters_;
        LineChanges changes =
            CounterChanges(*last_lines_, counted ? *last_counters_ : LineCounters{}, next.lines,
                           counted ? *next.counters : LineCounters{}, driver_);
        std::erase_if(changes.pulses,
                      [&](const Pulse& pulse) { return (next.timed & TiocmBit(pulse.line)) != 0; });
        next.changes = std::move(changes);
    }
    last_lines_ = next.lines;
    last_counters_ = next.counters;
    sample_ = std::move(next);
}

}  // namespace tevla
