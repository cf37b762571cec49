// SPDX-License-Identifier: MIT
// The poll cycle: every tick blinks RUN and refreshes the six signal lamps
// from the lines of the selected port, as its source gives them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "held/held_port.h"
#include "held/opened_port.h"
#include "poll/lamp_board.h"
#include "poll/line_sources.h"
#include "poll/open_life.h"
#include "poll/port_news.h"
#include "poll/port_selection.h"
#include "poll/reading.h"
#include "poll/tty_watch.h"
#include "settings/port_settings.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// Twice a second: fast enough to see a ring, slow enough to cost nothing.
inline constexpr int kPollIntervalMs = 500;

class SignalMonitor {
public:
    // The settings are read afresh on every tick, so a selection saved from
    // the port dialog is polled from the very next tick. `report` is told,
    // once each time it arises, what is wrong with a selection that reads
    // nothing; once per port that reading its MSR may take a line change
    // from the kernel's driver; and once when a port's source changes while
    // it is watched (the kernel's report ended, say), with the reason.
    SignalMonitor(const PortSettings& settings, LineSources& sources, LampBoard& board,
                  NewsReporter report = {});

    // Watch the serial tty `name` ("ttyUSB0") from now on, whatever the
    // settings select; it is looked for at the next tick.
    void WatchTty(std::string name);
    // The same for a tty already found.
    void WatchTty(const SerialTty& tty);

    // The port a tick reads now: the tty named by WatchTty, else the one
    // the settings select.
    PortSelection Selection() const;

    // A tick of a program that watches this port alone: BeginTick, then PollLamps.
    void PollTick();

    // RUN and the six signal lamps, from the view this tick already began.
    void PollLamps();

    // What the last tick read; the lines stay those last read while the
    // selection names no port.
    const Reading& reading() const { return reading_; }
    // The short name of the port the last tick watched: "COM1", "" for none.
    const std::string& port_name() const { return port_name_; }
    // The serial tty watched by WatchTty, once found, and its holder.
    const std::optional<SerialTty>& tty() const { return watch_ ? watch_->tty() : kNoTty; }
    const HeldPort* held() const { return watch_ ? watch_->held() : nullptr; }
    // --open: the tty TEVLA opens itself once nobody holds it.
    const OpenedPort* opened() const {
        return watch_ && watch_->open() ? &watch_->open()->port() : nullptr;
    }

    int RunPhase() const { return run_phase_; }
    void ResetRunPhase() { run_phase_ = 0; }

private:
    Reading ReadTty();
    Reading ReadBuiltinPort();
    Reading ReadComPort(int com);
    // A COM port's or a card's UART: the MCR, then the kernel's report of
    // it or its MSR.
    Reading ReadUartPort(std::uint16_t base);
    // Its registers alone, where no other source serves.
    Reading ReadUartRegisters(std::uint16_t base);
    Reading ReadUartMsr(std::uint16_t base, std::uint8_t mcr, std::optional<int> owner);
    void WarnOfMsrRead(std::uint16_t base, int tty);
    void ReportSelection(const SelectionProblem& problem);
    void ReportSourceChange(const Reading& now);
    void ReportPulsesNotSeen(const Reading& now);

    static inline const std::optional<SerialTty> kNoTty;
    // The serial tty watched in place of the settings' port (WatchTty).
    std::unique_ptr<TtyWatch> watch_;
    const PortSettings& settings_;
    LineSources& sources_;
    LampBoard& board_;
    NewsReporter report_;
    Reading reading_;
    std::string port_name_;
    std::set<std::uint16_t> msr_warned_;  // kernel-owned UARTs whose MSR we were told we read
    std::set<std::string> pulses_told_;   // ports said to show no pulse between polls
    int run_phase_ = 0;
    SelectionProblem last_problem_;  // the one last reported, until it goes away
    // The source of the port last read without a passing fault, to tell
    // when it changes.
    NewsMemory memory_;
};

}  // namespace tevla
