// SPDX-License-Identifier: MIT
#include "poll/signal_monitor.h"

#include <cstdio>

#include "kernel/kernel_report.h"
#include "lines/decoders.h"
#include "lines/registers.h"
#include "poll/tty_reading.h"

namespace tevla {

namespace {

// How often a tty that is absent, or whose holder cannot be read, is
// looked for again: once a second at the poll's pace.
constexpr int kTicksBetweenLooks = 1000 / kPollIntervalMs;

Reading Unreadable(ReadFault::Kind kind, std::string detail = {}) {
    Reading r;
    r.why.kind = kind;
    r.why.detail = std::move(detail);
    return r;
}

// A register read that gave nothing: refused, and why (the claimant
// named, and the kernel's ttySN where the claimed range is its UART's), or
// the ports cannot be read at all.
Reading NotRead(const PortIo& io, const KernelLines* kernel) {
    std::optional<PortRefusal> refused = io.LastRefusal();
    if (!refused) return Unreadable(ReadFault::Kind::kPortsUnreadable);
    if (refused->why == PortRefusal::Why::kClaimed && kernel) {
        if (const auto tty = kernel->Owner(refused->first)) refused->kernel_tty = *tty;
    }
    Reading r = Unreadable(ReadFault::Kind::kPortRefused);
    r.why.refused = std::move(refused);
    return r;
}

}  // namespace

SignalMonitor::SignalMonitor(const PortSettings& settings, LineSources& sources, LampBoard& board,
                             NewsReporter report)
    : settings_(settings), sources_(sources), board_(board), report_(std::move(report)) {}

void SignalMonitor::WatchTty(std::string name) {
    tty_name_ = std::move(name);
    tty_.reset();
    held_.reset();
    opened_.reset();
    ticks_to_look_ = 0;
}

void SignalMonitor::WatchTty(const SerialTty& tty) {
    WatchTty(tty.name);
    Found(tty);
    ticks_to_look_ = kTicksBetweenLooks;  // as if just looked for
}

void SignalMonitor::Found(const SerialTty& tty) {
    tty_ = tty;
    held_ = std::make_unique<HeldPort>(tty, sources_.paths.proc, &std::chrono::steady_clock::now,
                                       sources_.paths.dev, sources_.add_watch);
    opened_.reset();
    told_opens_nothing_ = told_also_held_ = told_not_timed_ = false;
    if (sources_.own_processes) held_->LeaveOut(sources_.own_processes());
    if (const auto opener = sources_.openers.find(tty.name); opener != sources_.openers.end()) {
        opened_ = std::make_unique<OpenedPort>(tty, *opener->second);
    }
}

PortSelection SignalMonitor::Selection() const {
    if (tty_name_.empty()) return SelectPort(settings_);
    PortSelection selection;
    selection.kind = PortSelection::Kind::kTty;
    selection.tty = tty_name_;
    return selection;
}

void SignalMonitor::PollTick() {
    sources_.BeginTick();
    PollLamps();
}

void SignalMonitor::PollLamps() {
    run_phase_ = run_phase_ == 0 ? 1 : 0;
    board_.set(Lamp::RUN, LineColour(run_phase_ == 1));

    const PortSelection selection = Selection();
    ReportSelection(selection.problem);
    if (std::string name = PortName(selection); name != port_name_) {
        // Another port: its history starts now.
        port_name_ = std::move(name);
        sourced_ = false;
    }
    Reading now;
    switch (selection.kind) {
        case PortSelection::Kind::kTty:
            now = ReadTty();
            break;
        case PortSelection::Kind::kBuiltin:
            now = ReadBuiltinPort();
            break;
        case PortSelection::Kind::kCard:
            now = ReadUartPort(selection.card_base);
            now.port.kind = WatchedPort::Kind::kCard;
            now.port.base = selection.card_base;
            break;
        case PortSelection::Kind::kCom:
            now = ReadComPort(selection.com);
            break;
        case PortSelection::Kind::kUnusable:
            now = Unreadable(ReadFault::Kind::kSelection, selection.problem);
            break;
        case PortSelection::Kind::kNone:
            // No reader runs: the signal lamps keep their lines.
            reading_.port = {};
            reading_.source = LineSource::kNone;
            reading_.why = {};
            reading_.bytes.reset();
            reading_.kernel_tty.reset();
            reading_.unseen = {};
            reading_.never_readable = {};
            reading_.holder.reset();
            reading_.between_polls = BetweenPolls::kUnknown;
            reading_.driver.clear();
            return;
    }
    now.port.name = port_name_;
    ReportSourceChange(now);
    ReportPulsesNotSeen(now);
    reading_ = std::move(now);
    board_.setLines(reading_.lines);
}

// A serial tty by its kernel name, looked for again every second while it
// is absent or nobody's descriptor can be read: an adapter may have been
// plugged in, or unplugged and another come back under its name (another
// device number or driver), whose holders are other processes.
void SignalMonitor::FindTty() {
    const bool holder_read = held_ && held_->sample().fault == HeldFault::kNone;
    const bool held_here = opened_ && opened_->open();
    // The kernel's report of the UART it drives lists the line by its
    // number: were the tty gone, the report would say so first.
    const bool kernel_read = tty_ && reading_.source == LineSource::kKernel;
    if (holder_read || held_here || kernel_read || --ticks_to_look_ > 0) return;
    ticks_to_look_ = kTicksBetweenLooks;
    // A tty that is there is looked at alone (unplugged, or another device
    // under its name); only an absent one needs the machine's list, for the
    // names near it.
    std::optional<SerialTty> named;
    if (tty_) named = SerialTtyNamed(sources_.paths.tty_class, tty_name_);
    const SerialTty* tty = named ? &*named : nullptr;
    if (!tty) {
        const std::vector<SerialTty>& ttys = sources_.ttys.Ttys(sources_.paths.tty_class);
        tty = FindSerialTty(ttys, tty_name_);
        near_names_ = tty ? std::vector<std::string>{} : NearTtyNames(tty_name_, ttys);
    }
    if (!tty) {
        tty_.reset();
        held_.reset();
        opened_.reset();
    } else if (!tty_ || tty->rdev != tty_->rdev || tty->driver != tty_->driver) {
        Found(*tty);
    }
}

namespace {

// --trace-io: what the holder answered.
void TraceHeld(std::FILE* out, const SerialTty& tty, const HeldSample& held) {
    if (!out || !held.holder) return;
    if (held.fault == HeldFault::kNone) {
        const LineCounters c = held.counters.value_or(LineCounters{});
        std::fprintf(out, "held %s pid %d -> %s cts:%u dsr:%u rng:%u dcd:%u\n", tty.name.c_str(),
                     int(held.holder->pid), KernelLineNames(LinesTiocm(held.lines)).c_str(), c.cts,
                     c.dsr, c.rng, c.dcd);
    } else {
        std::fprintf(out, "held %s pid %d -> unreadable: %.*s (errno %d)\n", tty.name.c_str(),
                     int(held.holder->pid), int(HeldFaultName(held.fault).size()),
                     HeldFaultName(held.fault).data(), held.error);
    }
}

// --trace-io: what the tty TEVLA opened answered, and its wake-ups.
void TraceOpened(std::FILE* out, const SerialTty& tty, const OpenedSample* opened) {
    if (!out || !opened) return;
    if (opened->status != OpenedStatus::kOk) {
        std::fprintf(out, "opened %s -> unreadable: %s\n", tty.name.c_str(),
                     opened->reason.c_str());
        return;
    }
    const LineCounters c = opened->counters.value_or(LineCounters{});
    std::fprintf(out, "opened %s -> %s cts:%u dsr:%u rng:%u dcd:%u edges:%zu\n", tty.name.c_str(),
                 KernelLineNames(LinesTiocm(opened->lines)).c_str(), c.cts, c.dsr, c.rng, c.dcd,
                 opened->edges.size());
}

}  // namespace

Reading SignalMonitor::ReadTty() {
    FindTty();
    if (!tty_) {
        Reading r = Unreadable(ReadFault::Kind::kNoSuchTty);
        r.why.near = near_names_;
        r.port.kind = WatchedPort::Kind::kTty;
        return r;
    }
    const SerialTty& tty = *tty_;
    const HeldSample& held = held_->Tick(sources_.borrow);
    TraceHeld(sources_.trace, tty, held);

    std::optional<std::uint16_t> base;
    if (tty.io_base && *tty.io_base <= 0xFFFF) base = static_cast<std::uint16_t>(*tty.io_base);
    TtyTick tick{tty, held_->driver_lines(), std::nullopt, {}, held, {}, TickOpened(held)};
    TraceOpened(sources_.trace, tty, tick.opened);
    if (KernelLines* kernel = sources_.kernel; kernel && tty.in_serial_report) {
        if (kernel->available()) tick.kernel = kernel->Line(tty.report_line);
        // Asked after the request: the report may have ended with it.
        if (!kernel->available()) tick.kernel_unavailable = kernel->why_unavailable();
    }
    // Beside its driver, as for a COM port: said once.
    if (base) tick.registers = [this, base] { return ReadUartPort(*base); };
    Reading r = ChooseTtyReading(tick);
    r.port.kind = WatchedPort::Kind::kTty;
    r.port.base = base;
    return r;
}

// --open: the tty is opened once nobody holds it, and held from then on;
// while somebody does, or may (a process TEVLA cannot look into), nothing
// is opened. Each is said once.
const OpenedSample* SignalMonitor::TickOpened(const HeldSample& held) {
    if (!opened_) return nullptr;
    PortNews news;
    news.port = port_name_;
    if (held.holder) news.holder = HolderName(*held.holder);
    const auto tell = [this, &news](PortNews::Kind kind, bool& told) {
        if (told) return;
        told = true;
        news.kind = kind;
        if (report_) report_(news);
    };
    if (opened_->open()) {
        const OpenedSample& sample = opened_->Tick();
        if (held.fault == HeldFault::kNone) tell(PortNews::Kind::kAlsoHeld, told_also_held_);
        // Known only once its waiter has tried.
        if (sample.wait_error != 0 && !(opened_->news() && opened_->news()->wait_error != 0)) {
            news.opened.wait_error = sample.wait_error;
            tell(PortNews::Kind::kNotTimed, told_not_timed_);
        }
        return &sample;
    }
    if (held.fault != HeldFault::kNotHeld || held.transient) {
        // Somebody holds it (or may: the scan is under way): its lines come
        // through the holder, as without --open.
        if (held.holder) {
            if (held.fault == HeldFault::kNone) news.now = LineSource::kHolder;
            tell(PortNews::Kind::kOpensNothing, told_opens_nothing_);
        }
        return nullptr;
    }
    // Nobody TEVLA can see holds it; one it cannot see may (or one outside
    // its pid namespace), and opening would raise the lines under that
    // program: nothing is opened then.
    if (held.hidden > 0 || !held.sees_every_process) {
        opened_->MayBeHeld(held.could_see_more);
    } else if (opened_->Open()) {
        news.opened = *opened_->news();
        bool told = false;  // at each open: each raises the lines again
        tell(PortNews::Kind::kOpened, told);
        told_not_timed_ = news.opened.wait_error != 0;
    }
    return &opened_->sample();
}

Reading SignalMonitor::ReadBuiltinPort() {
    PortIo& io = *sources_.io;
    const auto status = io.ReadPortByte(reg::kPc98UsartStatus);
    const auto port_b = status ? io.ReadPortByte(reg::kPc98SystemPortB) : std::nullopt;
    Reading r = port_b ? Reading{} : NotRead(io, sources_.kernel);
    if (port_b) {
        r.lines = BuiltinLines(*status, *port_b);
        r.source = LineSource::kRegisters;
    }
    r.port.kind = WatchedPort::Kind::kBuiltin;
    r.never_readable = kBuiltinNeverReadable;
    // The 8251A and port B keep no record of a change: a pulse between two
    // polls leaves nothing.
    if (port_b) r.between_polls = BetweenPolls::kNotSeen;
    return r;
}

Reading SignalMonitor::ReadComPort(int com) {
    const auto base = sources_.io->ReadBiosWord(reg::BiosComEntry(com));
    Reading r;
    if (!base || *base == reg::kBiosNoPort) {
        // What is wrong is the port's address, which the watching line says.
        r.why.kind = ReadFault::Kind::kNoAddress;
        r.port.com_address_unreadable = !base;
    } else {
        r = ReadUartPort(*base);
        r.port.base = *base;
    }
    r.port.kind = WatchedPort::Kind::kCom;
    return r;
}

Reading SignalMonitor::ReadUartPort(std::uint16_t base) {
    PortIo& io = *sources_.io;
    KernelLines* kernel = sources_.kernel;
    // Reading the MCR changes nothing, and it is the wire's own truth: the
    // presence test and RS and ER come from it wherever it can be read.
    const auto mcr = io.ReadUartRegister(base, reg::kUartMcr);
    // A refused MCR of the kernel's own UART is no matter: its report
    // serves it whole.
    Reading not_read = mcr ? Reading{} : NotRead(io, kernel);
    const std::optional<int> owner = kernel ? kernel->Owner(base) : std::nullopt;
    if (owner && kernel->available()) {
        // Reading the MSR clears its delta bits, and the kernel's driver
        // learns of line changes from them alone: a read between an edge and
        // its interrupt would hide the edge from it. The kernel reads them
        // for us under its port lock.
        const KernelAnswer answer = kernel->Port(base);
        if (answer.kind == KernelAnswer::Kind::kLines) {
            Reading r;
            r.source = LineSource::kKernel;
            r.kernel_tty = *owner;
            if (answer.port.bytes_known) r.bytes = ByteCounts{answer.port.tx, answer.port.rx};
            r.lines = answer.port.States();
            r.between_polls = BetweenPolls::kNotSeen;  // the report counts no change
            if (mcr) {
                const LineStates wire = UartLines(*mcr, 0);
                if (wire == kUnreadableLines) return Unreadable(ReadFault::Kind::kNoUart);
                r.lines[Signal::kRts] = wire[Signal::kRts];
                r.lines[Signal::kDtr] = wire[Signal::kDtr];
            }
            return r;
        }
        if (answer.kind == KernelAnswer::Kind::kFailed) {
            // The MSR is not read in its place: that is the race the
            // kernel's report is there to avoid.
            Reading r = Unreadable(ReadFault::Kind::kKernelFailed, answer.why);
            r.kernel_tty = *owner;
            r.transient = true;
            return r;
        }
        // Listed without its lines, or the source ended just now: the
        // registers, as without it.
    }
    if (!mcr) return not_read;
    const auto msr = io.ReadUartRegister(base, reg::kUartMsr);
    if (!msr) return NotRead(io, kernel);
    Reading r;
    r.lines = UartLines(*mcr, *msr);
    if (r.lines == kUnreadableLines) return Unreadable(ReadFault::Kind::kNoUart);
    r.source = LineSource::kRegisters;
    r.between_polls = BetweenPolls::kCounted;
    // TEVLA alone reads the MSR of a UART no driver owns, so its delta bits
    // tell of every change since the last tick of this port, even one that
    // went back.
    if (sourced_ && reading_.source == LineSource::kRegisters) {
        r.unseen = UnseenChanges(reading_.lines, r.lines, UartDeltaBits(*msr));
    }
    if (owner) WarnOfMsrRead(base, *owner);
    return r;
}

void SignalMonitor::WarnOfMsrRead(std::uint16_t base, int tty) {
    if (!msr_warned_.insert(base).second || !report_) return;
    PortNews news;
    news.kind = PortNews::Kind::kMsrRead;
    news.port = port_name_;
    news.base = base;
    news.kernel_tty = tty;
    if (const KernelLines* kernel = sources_.kernel; kernel && kernel->ended()) {
        news.kernel_ended = kernel->why_unavailable();
    }
    report_(news);
}

// Said once per port read through a descriptor, where it is its driver's
// doing: a user must know that no pulse event is no proof that no pulse
// came. (The kernel's report and the PC-9800 built-in port say it in
// --list and the metrics.)
void SignalMonitor::ReportPulsesNotSeen(const Reading& now) {
    if (now.source != LineSource::kHolder && now.source != LineSource::kOpened) return;
    if (now.between_polls != BetweenPolls::kNotSeen &&
        now.between_polls != BetweenPolls::kTimedWithOpen) {
        return;
    }
    if (!pulses_told_.insert(port_name_).second || !report_) return;
    PortNews news;
    news.kind = PortNews::Kind::kPulsesNotSeen;
    news.port = port_name_;
    news.now = now.source;
    news.pulses = now.between_polls;
    news.driver = now.driver;
    report_(news);
}

void SignalMonitor::ReportSelection(const std::string& problem) {
    if (problem == last_problem_) return;
    last_problem_ = problem;
    if (problem.empty() || !report_) return;
    PortNews news;
    news.why = ReadFault::Of(ReadFault::Kind::kSelection, problem);
    report_(news);
}

void SignalMonitor::ReportSourceChange(const Reading& now) {
    // A source that failed this once is a failed tick, not a new source.
    if (now.transient) return;
    const bool changed = sourced_ && now.source != last_source_;
    // Still unreadable, for another reason: a holder came and was refused, say.
    const bool why_changed = sourced_ && now.source == LineSource::kNone &&
                             last_source_ == LineSource::kNone && !(now.why == last_why_) &&
                             now.why.kind != ReadFault::Kind::kNone &&
                             now.why.kind != ReadFault::Kind::kNoAddress;
    PortNews news;
    news.port = port_name_;
    news.before = last_source_;
    news.now = now.source;
    news.why = now.why;
    sourced_ = true;
    last_source_ = now.source;
    last_why_ = now.why;
    if (!report_) return;
    if (why_changed) {
        news.kind = PortNews::Kind::kStillUnreadable;
        report_(news);
    }
    if (!changed) return;
    news.kind = PortNews::Kind::kSourceChanged;
    // Why the kernel's report is gone, when it is: the sampler ended.
    if (news.before == LineSource::kKernel && sources_.kernel && sources_.kernel->ended()) {
        news.kernel_ended = sources_.kernel->why_unavailable();
    }
    report_(news);
}

}  // namespace tevla
