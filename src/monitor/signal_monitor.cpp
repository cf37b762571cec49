// SPDX-License-Identifier: MIT
#include "monitor/signal_monitor.h"

#include "monitor/decoders.h"
#include "monitor/registers.h"

namespace tevla {

// Drives one poll cycle per PollTick call: the settings yield a selection, the selection picks a
// reader, and the reader turns register bytes into colours for the six signal lamps. Card and COM
// ports both end in PollUartPort, differing only in where the base address comes from. A read that
// fails sets all six lamps to the unreadable colours, so no half-read state is shown.
SignalMonitor::SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board,
                             Reporter report)
    : settings_(settings), io_(io), board_(board), report_(std::move(report)) {}

void SignalMonitor::PollTick() {
    // The phase starts at 0, so the first tick makes it 1 and shows RUN as on; the second shows it
    // as off.
    run_phase_ = run_phase_ == 0 ? 1 : 0;
    board_.set(Lamp::RUN, LineColour(run_phase_ == 1));

    const PortSelection selection = SelectPort(settings_);
    ReportSelection(selection.problem);
    io_.BeginPoll();
    switch (selection.kind) {
        case PortSelection::Kind::kBuiltin:
            PollBuiltinPort();
            break;
        case PortSelection::Kind::kCard:
            PollCardPort(selection.card_base);
            break;
        case PortSelection::Kind::kCom:
            PollComPort(selection.com);
            break;
        case PortSelection::Kind::kUnusable:
            board_.setSignals(kUnreadableSignals);
            break;
        case PortSelection::Kind::kNone:
            break;  // no reader runs: the signal lamps keep their colours
    }
}

void SignalMonitor::PollBuiltinPort() {
    const auto status = io_.ReadPortByte(reg::kPc98UsartStatus);
    // Both bytes are needed to decode the lines, so port B is not read once the status read has
    // failed.
    const auto port_b = status ? io_.ReadPortByte(reg::kPc98SystemPortB) : std::nullopt;
    board_.setSignals(port_b ? BuiltinSignals(*status, *port_b) : kUnreadableSignals);
}

void SignalMonitor::PollCardPort(std::uint16_t base) { PollUartPort(base); }

void SignalMonitor::PollComPort(int com) {
    const auto base = io_.ReadBiosWord(reg::BiosComEntry(com));
    if (!base || *base == reg::kBiosNoPort) {
        board_.setSignals(kUnreadableSignals);
        return;
    }
    PollUartPort(*base);
}

void SignalMonitor::PollUartPort(std::uint16_t base) {
    // The MCR goes first: if it cannot be read, the MSR is left alone, since reading an MSR clears
    // its delta bits.
    const auto mcr = io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMcr));
    const auto msr =
        mcr ? io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMsr)) : std::nullopt;
    board_.setSignals(msr ? UartSignals(*mcr, *msr) : kUnreadableSignals);
}

void SignalMonitor::ReportSelection(const std::string& problem) {
    if (problem == last_problem_) return;
    // An empty problem is stored too, though not reported, so a fault that goes away and comes
    // back is reported again.
    last_problem_ = problem;
    if (!problem.empty() && report_) report_(problem);
}

}  // namespace tevla
