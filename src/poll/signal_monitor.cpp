// SPDX-License-Identifier: MIT
#include "poll/signal_monitor.h"

#include <cstdio>

#include "lines/decoders.h"
#include "lines/registers.h"

namespace tevla {

SignalMonitor::SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board,
                             Reporter report, KernelLines* kernel)
    : settings_(settings), io_(io), board_(board), report_(std::move(report)), kernel_(kernel) {}

void SignalMonitor::PollTick() {
    io_.BeginPoll();
    if (kernel_) kernel_->BeginPoll();
    PollLamps();
}

void SignalMonitor::PollLamps() {
    run_phase_ = run_phase_ == 0 ? 1 : 0;
    board_.set(Lamp::RUN, LineColour(run_phase_ == 1));

    const PortSelection selection = SelectPort(settings_);
    ReportSelection(selection.problem);
    kernel_port_.reset();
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
    // Reading the MCR changes nothing, and it is the wire's own truth: the
    // presence test and RS and ER come from it wherever it can be read.
    const auto mcr = io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMcr));
    const std::optional<int> owner = kernel_ ? kernel_->Owner(base) : std::nullopt;
    if (owner) {
        // Reading the MSR clears its delta bits, and the kernel's driver
        // learns of line changes from them alone: a read between an edge and
        // its interrupt would hide the edge from it. The kernel reads them
        // for us under its port lock.
        kernel_port_ = kernel_->Port(base);
        if (kernel_port_) {
            const std::uint8_t m = mcr ? *mcr : McrFromKernelLines(kernel_port_->lines);
            board_.setSignals(UartSignals(m, MsrFromKernelLines(kernel_port_->lines)));
            return;
        }
    }
    const auto msr =
        mcr ? io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMsr)) : std::nullopt;
    if (msr && owner && msr_warned_.insert(base).second && report_) {
        char where[64];
        std::snprintf(where, sizeof where, "ttyS%d (0x%04X)", *owner, unsigned{base});
        report_(std::string("reading the modem status register of the kernel's ") + where +
                " directly can hide a line change from its driver; grant CAP_SYS_ADMIN "
                "('sudo scripts/grant-capabilities', see README) and TEVLA asks the kernel "
                "instead");
    }
    board_.setSignals(msr ? UartSignals(*mcr, *msr) : kUnreadableSignals);
}

void SignalMonitor::ReportSelection(const std::string& problem) {
    if (problem == last_problem_) return;
    last_problem_ = problem;
    if (!problem.empty() && report_) report_(problem);
}

}  // namespace tevla
