// SPDX-License-Identifier: MIT
#include "poll/signal_monitor.h"

#include "kernel/kernel_report.h"
#include "lines/decoders.h"
#include "lines/registers.h"
#include "poll/port_reading.h"

namespace tevla {

namespace {

Reading Unreadable(ReadFault::Kind kind) {
    Reading r;
    r.why.kind = kind;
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
    watch_ = std::make_unique<TtyWatch>(std::move(name), sources_);
}

void SignalMonitor::WatchTty(const SerialTty& tty) {
    watch_ = std::make_unique<TtyWatch>(tty, sources_);
}

PortSelection SignalMonitor::Selection() const {
    if (!watch_) return SelectPort(settings_);
    PortSelection selection;
    selection.kind = PortSelection::Kind::kTty;
    selection.tty = watch_->name();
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
        memory_ = {};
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
            now = Unreadable(ReadFault::Kind::kSelection);
            now.why.selection = selection.problem;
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

Reading SignalMonitor::ReadTty() {
    TtyWatch& watch = *watch_;
    watch.Look(reading_.source == LineSource::kKernel);
    if (!watch.tty()) {
        Reading r = Unreadable(ReadFault::Kind::kNoSuchTty);
        r.why.near = watch.near_names();
        r.port.kind = WatchedPort::Kind::kTty;
        return r;
    }
    const SerialTty& tty = *watch.tty();
    OpenLife* open = watch.open();
    // TEVLA's own processes as they are now, not when the tty was found: a
    // worker that ended is out (its pid may be a holder's by now), one that
    // took its place is in.
    if (sources_.own_processes) watch.held()->LeaveOut(sources_.own_processes());
    watch.held()->LinesFromKernel(reading_.source == LineSource::kKernel);
    const HeldSample& held = watch.held()->Tick(sources_.borrow);

    std::optional<std::uint16_t> base;
    if (tty.io_base && *tty.io_base <= 0xFFFF) base = static_cast<std::uint16_t>(*tty.io_base);
    GatheredTick tick;
    tick.driver = &watch.held()->driver_lines();
    tick.reported = tick.driver->reported;
    tick.driver_name = tty.driver;
    tick.held = &held;
    tick.tty = &tty;
    tick.opened = open ? open->Tick(held, port_name_, report_) : nullptr;
    if (KernelLines* kernel = sources_.kernel; kernel && tty.in_serial_report) {
        tick.kernel_tty = tty.report_line;
        if (kernel->available()) tick.kernel = kernel->Line(tty.report_line);
        // Asked after the request: the report may have ended with it.
        if (!kernel->available()) tick.kernel_unavailable = kernel->why_unavailable();
    }
    // Beside its driver, as for a COM port: said once.
    if (base) tick.registers = [this, base] { return ReadUartRegisters(*base); };
    Reading r = ChooseReading(tick);
    r.port.kind = WatchedPort::Kind::kTty;
    r.port.base = base;
    r.port.name = port_name_;
    if (open) open->Read(r, report_);
    return r;
}

Reading SignalMonitor::ReadBuiltinPort() {
    GatheredTick tick;
    // Its outputs are in no register TEVLA can read.
    tick.reported = kTiocmSix & ~SignalsTiocm(kBuiltinNeverReadable);
    tick.registers = [this] {
        PortIo& io = *sources_.io;
        const auto status = io.ReadPortByte(reg::kPc98UsartStatus);
        const auto port_b = status ? io.ReadPortByte(reg::kPc98SystemPortB) : std::nullopt;
        if (!port_b) return NotRead(io, sources_.kernel);
        Reading r;
        r.lines = BuiltinLines(*status, *port_b);
        r.source = LineSource::kRegisters;
        // The 8251A and port B keep no record of a change: a pulse between
        // two polls leaves nothing.
        r.between_polls = BetweenPolls::kNotSeen;
        return r;
    };
    Reading r = ChooseReading(tick);
    r.port.kind = WatchedPort::Kind::kBuiltin;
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
    GatheredTick tick;
    // Reading the MCR changes nothing, and it is the wire's own truth: the
    // presence test and RS and ER come from it wherever it can be read. A
    // refused MCR of the kernel's own UART is no matter: its report serves
    // it whole.
    const auto mcr = io.ReadUartRegister(base, reg::kUartMcr);
    Reading not_read = mcr ? Reading{} : NotRead(io, kernel);
    if (mcr) tick.wire = UartLines(*mcr, 0);
    const std::optional<int> owner = kernel ? kernel->Owner(base) : std::nullopt;
    if (owner && kernel->available()) {
        tick.kernel_tty = *owner;
        tick.kernel = kernel->Port(base);
    }
    tick.registers = [&]() -> Reading {
        if (!mcr) return not_read;
        return ReadUartMsr(base, *mcr, owner);
    };
    return ChooseReading(tick);
}

Reading SignalMonitor::ReadUartRegisters(std::uint16_t base) {
    PortIo& io = *sources_.io;
    const auto mcr = io.ReadUartRegister(base, reg::kUartMcr);
    if (!mcr) return NotRead(io, sources_.kernel);
    const KernelLines* kernel = sources_.kernel;
    return ReadUartMsr(base, *mcr, kernel ? kernel->Owner(base) : std::nullopt);
}

Reading SignalMonitor::ReadUartMsr(std::uint16_t base, std::uint8_t mcr, std::optional<int> owner) {
    PortIo& io = *sources_.io;
    const auto msr = io.ReadUartRegister(base, reg::kUartMsr);
    if (!msr) return NotRead(io, sources_.kernel);
    Reading r;
    r.lines = UartLines(mcr, *msr);
    if (r.lines == kUnreadableLines) return Unreadable(ReadFault::Kind::kNoUart);
    r.source = LineSource::kRegisters;
    r.between_polls = BetweenPolls::kCounted;
    // TEVLA alone reads the MSR of a UART no driver owns, so its delta bits
    // tell of every change since the last tick of this port, even one that
    // went back.
    if (memory_.sourced && reading_.source == LineSource::kRegisters) {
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

// Said once per port where its driver's counters cannot tell of a pulse.
void SignalMonitor::ReportPulsesNotSeen(const Reading& now) {
    if (!PulsesGoUnseen(now) || !pulses_told_.insert(port_name_).second || !report_) return;
    PortNews news;
    news.kind = PortNews::Kind::kPulsesNotSeen;
    news.port = port_name_;
    news.now = now.source;
    news.pulses = now.between_polls;
    news.driver = now.driver;
    report_(news);
}

void SignalMonitor::ReportSelection(const SelectionProblem& problem) {
    if (problem == last_problem_) return;
    last_problem_ = problem;
    if (problem.kind == SelectionProblem::Kind::kNone || !report_) return;
    PortNews news;
    news.why = ReadFault::Of(ReadFault::Kind::kSelection);
    news.why.selection = problem;
    report_(news);
}

void SignalMonitor::ReportSourceChange(const Reading& now) {
    const KernelLines* kernel = sources_.kernel;
    NewsStep step =
        NewsOf(memory_, now, kernel && kernel->ended() ? kernel->why_unavailable() : ReportWhy{});
    memory_ = std::move(step.next);
    if (!report_) return;
    for (const PortNews& news : step.news) report_(news);
}

}  // namespace tevla
