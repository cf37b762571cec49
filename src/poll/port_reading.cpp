// SPDX-License-Identifier: MIT
#include "poll/port_reading.h"

namespace tevla {

namespace {

Reading Unreadable(ReadFault why, bool transient) {
    Reading r;
    r.why = std::move(why);
    r.transient = transient;
    return r;
}

// TEVLA's own descriptor gave no lines, and nothing else is read.
Reading Unopened(const OpenedSample& opened, const GatheredTick& tick) {
    ReadFault why = ReadFault::Of(ReadFault::Kind::kOpened);
    why.opened = WhyOf(opened, tick.tty ? *tick.tty : SerialTty{});
    return Unreadable(std::move(why), opened.transient);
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

// TEVLA's own descriptor, where it read the lines.
Reading FromOpened(const OpenedSample& opened, const GatheredTick& tick) {
    Reading r;
    r.source = LineSource::kOpened;
    r.lines = opened.lines;
    if (tick.driver) r.bytes = BytesOf(opened.counters, *tick.driver);
    r.edges = opened.edges;
    r.timed = TiocmSignals(opened.timed);
    TakeUnseen(r, opened.changes);
    // Its waiter gave up (no TIOCMIWAIT): --open would time nothing more.
    r.between_polls = opened.timed != 0 ? BetweenPolls::kTimed
                      : tick.driver && CountsPulses(*tick.driver, opened.counters.has_value())
                          ? BetweenPolls::kCounted
                          : BetweenPolls::kNotSeen;
    return r;
}

// The kernel's report of its UART's lines; RS and ER from the wire where
// TEVLA read the MCR.
Reading FromKernel(const KernelAnswer& answer, const GatheredTick& tick) {
    if (tick.wire && *tick.wire == kUnreadableLines) {
        return Unreadable(ReadFault::Of(ReadFault::Kind::kNoUart), false);
    }
    Reading r;
    r.source = LineSource::kKernel;
    r.kernel_tty = tick.kernel_tty;
    r.lines = TiocmLines(answer.port.lines, tick.reported);
    if (answer.port.bytes_known) r.bytes = ByteCounts{answer.port.tx, answer.port.rx};
    if (tick.wire) {
        r.lines[Signal::kRts] = (*tick.wire)[Signal::kRts];
        r.lines[Signal::kDtr] = (*tick.wire)[Signal::kDtr];
    }
    r.between_polls = BetweenPolls::kNotSeen;  // the report counts no change
    return r;
}

Reading Choose(const GatheredTick& tick) {
    const HeldSample* held = tick.held;
    const bool borrowed = held && held->fault == HeldFault::kNone;
    const OpenedSample* opened = tick.opened;
    // TEVLA's own descriptor comes first: while it holds the port, it alone
    // is read (its waiter has the modem-status interrupt on, so a read of
    // the MSR could take an edge from the driver). Not opened (a process may
    // hold the port unseen, the open failed, it was hung up), the port is
    // read as without --open; only where nothing else serves is that the
    // reason its lamps are silver.
    if (opened && opened->status == OpenedStatus::kOk) return FromOpened(*opened, tick);
    if (opened && opened->held) {
        return Unopened(*opened, tick);
    }
    if (tick.kernel) {
        const KernelAnswer& answer = *tick.kernel;
        if (answer.kind == KernelAnswer::Kind::kLines) return FromKernel(answer, tick);
        // The registers are not read in its place: that is the race the
        // kernel's report is there to avoid. A holder serves, where there is one.
        if (answer.kind == KernelAnswer::Kind::kFailed && !borrowed) {
            ReadFault why = ReadFault::Of(ReadFault::Kind::kKernelFailed);
            why.kernel = answer.why;
            return Unreadable(std::move(why), true);
        }
        // Listed without its lines, or the source ended just now: the
        // holder or the registers, as without it.
    }
    if (borrowed) {
        Reading r;
        r.source = LineSource::kHolder;
        r.lines = held->lines;
        if (!held->bytes_withheld && tick.driver) r.bytes = BytesOf(held->counters, *tick.driver);
        return r;
    }
    Reading registers;
    if (tick.registers) {
        registers = tick.registers();
        // A port with no other source says why its registers gave nothing.
        if (registers.source != LineSource::kNone || (!held && !opened)) return registers;
    }
    if (opened) {
        return Unopened(*opened, tick);
    }
    if (!held) return registers;
    // A scan under way, or one request that missed its deadline, is one
    // failed tick; a port that stays unanswered is not. The kernel's report
    // would have served: why it did not is kept.
    ReadFault why = ReadFault::Of(ReadFault::Kind::kHeld);
    if (tick.tty) why.held = WhyOf(*held, *tick.tty);
    why.kernel = tick.kernel_unavailable;
    return Unreadable(std::move(why), held->transient);
}

}  // namespace

Reading ChooseReading(const GatheredTick& tick) {
    Reading r = Choose(tick);
    // Whatever the tick gives: what the port never reports.
    r.never_readable = TiocmSignals(kTiocmSix & ~tick.reported);
    r.driver = tick.driver_name;
    if (!tick.driver) return r;
    // A serial tty: its holder named, and its pulses taken, whatever gave
    // the lines; the kernel's report counts nothing, the holder's counters
    // do where its driver counts.
    const HeldSample* held = tick.held;
    const bool borrowed = held && held->fault == HeldFault::kNone;
    if (r.source != LineSource::kNone && r.source != LineSource::kOpened && borrowed) {
        r.holder = held->holder;
        TakeUnseen(r, held->changes);
    }
    if (r.source == LineSource::kKernel || r.source == LineSource::kHolder) {
        r.between_polls = PulsesOf(*tick.driver, borrowed && held->counters.has_value());
    }
    return r;
}

}  // namespace tevla
