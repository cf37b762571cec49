// SPDX-License-Identifier: MIT
// The poll cycle: every tick blinks RUN and refreshes the six signal lamps
// from the registers of the selected port.
#pragma once

#include <cstdint>
#include <string>

#include "common/report.h"
#include "monitor/lamp_board.h"
#include "monitor/port_io.h"
#include "monitor/port_selection.h"
#include "settings/port_settings.h"

namespace tevla {

// Twice a second: fast enough to see a ring, slow enough to cost nothing.
inline constexpr int kPollIntervalMs = 500;

class SignalMonitor {
public:
    // The settings are read afresh on every tick, so a selection saved from
    // the port dialog is polled from the very next tick. `report` is told,
    // once each time it arises, what is wrong with a selection that reads
    // nothing.
    SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board, Reporter report = {});

    void PollTick();

    // The readers: read the registers, decode them, set the six signal lamps.
    void PollBuiltinPort();
    void PollCardPort(std::uint16_t base);
    void PollComPort(int com);
    void PollUartPort(std::uint16_t base);

    int RunPhase() const { return run_phase_; }
    void ResetRunPhase() { run_phase_ = 0; }

private:
    void ReportSelection(const std::string& problem);

    const PortSettings& settings_;
    PortIo& io_;
    LampBoard& board_;
    Reporter report_;
    int run_phase_ = 0;
    std::string last_problem_;  // the selection problem last reported, until it goes away
};

}  // namespace tevla
