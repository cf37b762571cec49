// The poll cycle: every tick blinks RUN and refreshes the six signal lamps
// from the registers of the selected port.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "monitor/hex_address.h"
#include "monitor/lamp_board.h"
#include "monitor/port_io.h"
#include "settings/port_settings.h"

namespace tevla {

class SignalMonitor {
public:
    // Told, once per cause, of a selection that cannot be polled (an address
    // text that does not convert, a COM number past COM4).
    using Reporter = std::function<void(const std::string&)>;

    // The settings are read afresh on every tick, so a selection saved from
    // the port dialog is polled from the very next tick.
    SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board, Reporter report = {});

    void PollTick();

    // The readers; each sets the six signal lamps.
    void PollBuiltinPort();
    void PollCardPort();
    void PollComPort();
    void PollUartPort(std::uint16_t base);

    HexAddress CardBaseAddress() const { return ConvertHexAddress(settings_.DosIo); }

    int RunPhase() const { return run_phase_; }
    void ResetRunPhase() { run_phase_ = 0; }

private:
    void ReportOnce(std::string message);

    const PortSettings& settings_;
    PortIo& io_;
    LampBoard& board_;
    Reporter report_;
    int run_phase_ = 0;
    std::string last_report_;  // the selection problem last reported, until it goes away
};

}  // namespace tevla
