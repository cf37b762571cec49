// SPDX-License-Identifier: MIT
#include "poll/tty_reading.h"

namespace tevla {

namespace {

Reading Unreadable(ReadFault why, bool transient) {
    Reading r;
    r.why = std::move(why);
    r.transient = transient;
    return r;
}

// The bytes sent and received, where the driver's counters count them.
std::optional<ByteCounts> BytesOf(const std::optional<LineCounters>& counters,
                                  const DriverLines& driver) {
    if (!counters || !driver.counts_bytes) return std::nullopt;
    return ByteCounts{counters->tx, counters->rx};
}

// The changes between two ticks that the lines now do not show.
void TakeUnseen(Reading& r, const LineChanges& changes) {
    for (const Pulse& pulse : changes.pulses) {
        r.unseen[static_cast<std::size_t>(pulse.line)] = pulse.unseen;
    }
}

// Whether the driver counts a change of a line it reports that went back
// before the next read, and its counters were read.
bool CountsPulses(const DriverLines& driver, bool counters) {
    if (!counters) return false;
    for (Signal s : kAllSignals) {
        if (IsInput(s) && (driver.reported & TiocmBit(s)) != 0 && driver.Counts(s)) return true;
    }
    return false;
}

// What a pulse between two polls leaves, read from a descriptor (the
// holder's, or TEVLA's own without a waiter that times its edges).
BetweenPolls PulsesOf(const DriverLines& driver, bool counters) {
    if (CountsPulses(driver, counters)) return BetweenPolls::kCounted;
    if ((driver.wakes & driver.reported & kTiocmInputs) != 0) return BetweenPolls::kTimedWithOpen;
    return BetweenPolls::kNotSeen;
}

}  // namespace

Reading ChooseTtyReading(const TtyTick& tick) {
    const HeldSample& held = tick.held;
    const bool borrowed = held.fault == HeldFault::kNone;
    const unsigned reported = tick.driver.reported;

    Reading r;
    // Whatever the tick gives: what the driver never reports.
    const SignalSet never_readable = TiocmSignals(kTiocmSix & ~reported);
    if (tick.opened) {
        const OpenedSample& opened = *tick.opened;
        if (opened.status != OpenedStatus::kOk) {
            r = Unreadable(ReadFault::Of(ReadFault::Kind::kOpened, opened.reason),
                           opened.transient);
        } else {
            r.source = LineSource::kOpened;
            r.lines = opened.lines;
            r.bytes = BytesOf(opened.counters, tick.driver);
            r.edges = opened.edges;
            r.timed = TiocmSignals(opened.timed);
            TakeUnseen(r, opened.changes);
            // Its waiter gave up (no TIOCMIWAIT): --open would time nothing more.
            r.between_polls = opened.timed != 0 ? BetweenPolls::kTimed
                              : CountsPulses(tick.driver, opened.counters.has_value())
                                  ? BetweenPolls::kCounted
                                  : BetweenPolls::kNotSeen;
        }
        r.never_readable = never_readable;
        r.driver = tick.tty.driver;
        return r;
    }
    if (tick.kernel) {
        const KernelAnswer& answer = *tick.kernel;
        if (answer.kind == KernelAnswer::Kind::kLines) {
            r.source = LineSource::kKernel;
            r.kernel_tty = tick.tty.report_line;
            r.lines = TiocmLines(answer.port.lines, reported);
            if (answer.port.bytes_known) r.bytes = ByteCounts{answer.port.tx, answer.port.rx};
        } else if (answer.kind == KernelAnswer::Kind::kFailed && !borrowed) {
            // The registers are not read in its place: that is the race the
            // kernel's report is there to avoid.
            r = Unreadable(ReadFault::Of(ReadFault::Kind::kKernelFailed, answer.why), true);
        }
        // Listed without its lines: the holder or the registers, as without it.
    }
    if (r.source == LineSource::kNone && !r.transient && borrowed) {
        r.source = LineSource::kHolder;
        r.lines = held.lines;
        if (!held.bytes_withheld) r.bytes = BytesOf(held.counters, tick.driver);
    }
    if (r.source == LineSource::kNone && !r.transient && tick.registers) {
        if (Reading registers = tick.registers(); registers.source != LineSource::kNone) {
            r = std::move(registers);
        }
    }
    if (r.source == LineSource::kNone && !r.transient) {
        // A scan under way, or one request that missed its deadline, is one
        // failed tick; a port that stays unanswered is not. The kernel's
        // report would have served: why it did not is kept.
        ReadFault why;
        why.kind = ReadFault::Kind::kHeld;
        why.held = WhyOf(held, tick.tty);
        why.kernel_unavailable = tick.kernel_unavailable;
        r = Unreadable(std::move(why), held.transient);
    }
    r.never_readable = never_readable;
    r.driver = tick.tty.driver;
    if (r.source != LineSource::kNone && borrowed) {
        r.holder = held.holder;
        TakeUnseen(r, held.changes);
    }
    // The registers' reading says its own; the kernel's report counts
    // nothing, the holder's counters do where its driver counts.
    if (r.source == LineSource::kKernel || r.source == LineSource::kHolder) {
        r.between_polls = PulsesOf(tick.driver, borrowed && held.counters.has_value());
    }
    return r;
}

}  // namespace tevla
