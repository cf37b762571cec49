// SPDX-License-Identifier: MIT
// The poll cycle: every tick blinks RUN and refreshes the six signal lamps
// from the registers of the selected port.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "common/report.h"
#include "kernel/kernel_lines.h"
#include "machines/port_io.h"
#include "poll/lamp_board.h"
#include "poll/port_selection.h"
#include "settings/port_settings.h"

namespace tevla {

// Twice a second: fast enough to see a ring, slow enough to cost nothing.
inline constexpr int kPollIntervalMs = 500;

class SignalMonitor {
public:
    // The settings are read afresh on every tick, so a selection saved from
    // the port dialog is polled from the very next tick. `report` is told,
    // once each time it arises, what is wrong with a selection that reads
    // nothing, and once per port that reading its MSR may take a line change
    // from the kernel's driver. `kernel`, when given, is asked for the lines
    // of the UARTs the kernel's driver owns.
    SignalMonitor(const PortSettings& settings, PortIo& io, LampBoard& board, Reporter report = {},
                  KernelLines* kernel = nullptr);

    // A tick: a fresh view of the machine (PortIo::BeginPoll and the
    // kernel's), then PollLamps().
    void PollTick();

    // RUN and the six signal lamps, from the view this tick already began.
    // Several monitors sharing one machine begin the tick once, then each
    // polls its lamps, so that one tick reads every port once.
    void PollLamps();

    // The readers: read the registers, decode them, set the six signal lamps.
    void PollBuiltinPort();
    void PollCardPort(std::uint16_t base);
    void PollComPort(int com);
    void PollUartPort(std::uint16_t base);

    // The kernel's report of the port this tick read, when the lines came
    // from it (its tx and rx counters tell whether data moves).
    const std::optional<KernelPort>& kernel_port() const { return kernel_port_; }

    int RunPhase() const { return run_phase_; }
    void ResetRunPhase() { run_phase_ = 0; }

private:
    void ReportSelection(const std::string& problem);

    const PortSettings& settings_;
    PortIo& io_;
    LampBoard& board_;
    Reporter report_;
    KernelLines* kernel_;
    std::optional<KernelPort> kernel_port_;
    std::set<std::uint16_t> msr_warned_;  // kernel-owned UARTs whose MSR we were told we read
    int run_phase_ = 0;
    std::string last_problem_;  // the selection problem last reported, until it goes away
};

}  // namespace tevla
