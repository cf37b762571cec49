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
#include "poll/port_news.h"
#include "poll/port_selection.h"
#include "poll/reading.h"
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
    const std::optional<SerialTty>& tty() const { return tty_; }
    const HeldPort* held() const { return held_.get(); }
    // --open: the tty TEVLA opens itself once nobody holds it.
    const OpenedPort* opened() const { return opened_.get(); }

    int RunPhase() const { return run_phase_; }
    void ResetRunPhase() { run_phase_ = 0; }

private:
    void FindTty();
    void Found(const SerialTty& tty);
    const OpenedSample* TickOpened(const HeldSample& held);
    Reading ReadTty();
    Reading ReadBuiltinPort();
    Reading ReadComPort(int com);
    Reading ReadUartPort(std::uint16_t base);
    void WarnOfMsrRead(std::uint16_t base, int tty);
    void ReportSelection(const std::string& problem);
    void ReportSourceChange(const Reading& now);
    void ReportPulsesNotSeen(const Reading& now);

    // The serial tty watched in place of the settings' port, once found.
    std::string tty_name_;
    std::optional<SerialTty> tty_;
    std::vector<std::string> near_names_;  // of the machine's ttys, while tty_ is absent
    std::unique_ptr<HeldPort> held_;
    std::unique_ptr<OpenedPort> opened_;
    bool told_opens_nothing_ = false;
    bool told_also_held_ = false;
    bool told_not_timed_ = false;
    int ticks_to_look_ = 0;  // until the tty is looked for again, while it is absent
    const PortSettings& settings_;
    LineSources& sources_;
    LampBoard& board_;
    NewsReporter report_;
    Reading reading_;
    std::string port_name_;
    std::set<std::uint16_t> msr_warned_;  // kernel-owned UARTs whose MSR we were told we read
    std::set<std::string> pulses_told_;   // ports said to show no pulse between polls
    int run_phase_ = 0;
    std::string last_problem_;  // the selection problem last reported, until it goes away
    // The source of the port last read without a passing fault, to tell
    // when it changes.
    bool sourced_ = false;
    LineSource last_source_ = LineSource::kNone;
    ReadFault last_why_;
};

}  // namespace tevla
