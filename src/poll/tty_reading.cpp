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

}  // namespace

Reading ChooseTtyReading(const TtyTick& tick) {
    const HeldSample& held = tick.held;
    const bool borrowed = held.fault == HeldFault::kNone;
    const unsigned reported = tick.driver.reported;

    Reading r;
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
            r.timed = opened.timed;
            TakeUnseen(r, opened.changes);
        }
        r.never_readable = kTiocmSix & ~reported;
        return r;
    }
    if (tick.kernel) {
        const KernelAnswer& answer = *tick.kernel;
        if (answer.kind == KernelAnswer::Kind::kLines) {
            r.source = LineSource::kKernel;
            r.kernel_tty = tick.tty.report_line;
            r.lines = TiocmLines(answer.port.lines, reported);
            r.bytes = ByteCounts{answer.port.tx, answer.port.rx};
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
        r = Unreadable({ReadFault::Kind::kHeld, held.reason, held.fault, tick.kernel_unavailable},
                       held.transient);
    }
    r.never_readable = kTiocmSix & ~reported;
    if (r.source != LineSource::kNone && borrowed) {
        r.holder = HolderName(*held.holder);
        TakeUnseen(r, held.changes);
    }
    return r;
}

}  // namespace tevla
