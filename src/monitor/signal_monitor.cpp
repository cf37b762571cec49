#include "monitor/signal_monitor.h"

#include "monitor/registers.h"

namespace tevla {

SignalMonitor::SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board,
                             Reporter report)
    : settings_(settings), io_(io), board_(board), report_(std::move(report)) {}

void SignalMonitor::PollTick() {
    run_phase_ = run_phase_ == 0 ? 1 : 0;
    board_.set(Lamp::RUN, LineColour(run_phase_ == 1));

    io_.BeginPoll();
    if (settings_.OsType == 0) {
        if (settings_.DosPort == 0) {
            PollBuiltinPort();
        } else if (settings_.DosPort == 1) {
            PollCardPort();
        }
    } else if (settings_.OsType == 1) {
        PollComPort();
    }
    // Any other selection polls nothing: the signal lamps keep their colours.
}

void SignalMonitor::PollBuiltinPort() {
    const auto status = io_.ReadPortByte(reg::kPc98UsartStatus);
    const auto port_b = status ? io_.ReadPortByte(reg::kPc98SystemPortB) : std::nullopt;
    if (!port_b) {
        board_.setSignalLamps(LampColour::clSilver);
        return;
    }
    last_report_.clear();
    // RTS and DTR are written to the 8251A and cannot be read back.
    board_.set(Lamp::RS, LampColour::clSilver);
    board_.set(Lamp::ER, LampColour::clSilver);
    board_.set(Lamp::DR, LineColour((*status & reg::kUsartStatusDsr) != 0));
    board_.set(Lamp::CI, RingColour((*port_b & reg::kPortBRiLow) == 0));
    board_.set(Lamp::CS, LineColour((*port_b & reg::kPortBCtsLow) == 0));
    board_.set(Lamp::CD, LineColour((*port_b & reg::kPortBDcdLow) == 0));
}

void SignalMonitor::PollCardPort() {
    const HexAddress base = CardBaseAddress();
    if (!base.ok) {
        // Only a hand-edited settings file gets here. Reading some other
        // address would show lamps of a port nobody chose.
        board_.setSignalLamps(LampColour::clSilver);
        ReportOnce("card address in [dos] io: " + base.error +
                   "; choose the card's address in the port dialog");
        return;
    }
    last_report_.clear();
    PollUartPort(base.value);
}

void SignalMonitor::PollComPort() {
    const int n = settings_.DosvPort;
    if (n < 0 || n >= reg::kBiosComPorts) {
        board_.setSignalLamps(LampColour::clSilver);
        ReportOnce("COM port number in [dosv] port is " + std::to_string(n) +
                   ", not 0 to 3 (COM1 to COM4); choose the port in the port dialog");
        return;
    }
    last_report_.clear();
    const auto base = io_.ReadBiosWord(static_cast<std::uint16_t>(reg::kBiosComTable + 2 * n));
    if (!base || *base == 0) {
        board_.setSignalLamps(LampColour::clSilver);
        return;
    }
    PollUartPort(*base);
}

void SignalMonitor::PollUartPort(std::uint16_t base) {
    const auto mcr = io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMcr));
    const auto msr =
        mcr ? io_.ReadPortByte(static_cast<std::uint16_t>(base + reg::kUartMsr)) : std::nullopt;
    if (!msr || (*mcr & reg::kMcrAlwaysZero) != 0) {
        board_.setSignalLamps(LampColour::clSilver);
        return;
    }
    board_.set(Lamp::ER, LineColour((*mcr & reg::kMcrDtr) != 0));
    board_.set(Lamp::RS, LineColour((*mcr & reg::kMcrRts) != 0));
    board_.set(Lamp::DR, LineColour((*msr & reg::kMsrDsr) != 0));
    board_.set(Lamp::CI, RingColour((*msr & reg::kMsrRi) != 0));
    board_.set(Lamp::CS, LineColour((*msr & reg::kMsrCts) != 0));
    board_.set(Lamp::CD, LineColour((*msr & reg::kMsrDcd) != 0));
}

void SignalMonitor::ReportOnce(std::string message) {
    if (message == last_report_) return;
    last_report_ = std::move(message);
    if (report_) report_(last_report_);
}

}  // namespace tevla
