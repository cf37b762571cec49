// SPDX-License-Identifier: MIT
// tevla-cli's work: the ports it watches, polled once a tick, and what it
// makes of each tick: lamp lines, the event log, the metrics file.
#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/line_history.h"
#include "cli/terminal.h"
#include "cli/tick_events.h"
#include "cli/vcd_trace.h"
#include "common/report.h"
#include "machines/trace_port_io.h"
#include "poll/line_sources.h"
#include "poll/outlook.h"
#include "poll/signal_monitor.h"
#include "poll/trace_sources.h"
#include "settings/profile.h"

namespace tevla {

class Watcher {
public:
    // The ports named by --port, or else the settings file's one, read
    // from `sources`, which outlive the watcher; --trace-io traces them.
    // Why a device would not open is told once, where a watched port needs
    // it. `vcd`: the file --vcd opened, which outlives the watcher; null
    // without --vcd.
    Watcher(const CliOptions& options, LineSources& sources, Reporter warn, VcdFile* vcd = nullptr);
    // Gives the sources back as they were given, untraced.
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Polls until the count is done or `stop` is set; the exit status: 0,
    // 1 when the output, the metrics file or the VCD trace could not be
    // written, or, for a count of polls, kExitPortAbsent when a port named
    // is not there.
    int Run(const volatile std::sig_atomic_t& stop);

    // --list: every serial tty, read once; the exit status.
    int List();

private:
    // One watched port: its selection, lamps and monitor, and what the user
    // was last told about it.
    struct Watch {
        PortSettings settings;
        std::string tty;  // a serial tty watched by name, in place of `settings`
        LampBoard board;
        std::unique_ptr<SignalMonitor> monitor;
        std::string told;          // the "watching ..." sentence last printed
        std::string told_port;     // the port it was of
        std::string history_port;  // the port `history` is of
        LineHistory history;
        // Told that a tty not there yet is watched for all the same.
        bool awaited_told = false;

        std::string Name() const {
            const std::string& name = monitor->reading().port.name;
            return name.empty() ? "none" : name;
        }
    };

    void FollowSettings();
    void Tell(Watch& watch);
    // Each port's events of the poll at `poll`, its history brought up to it.
    std::vector<PortTick> Ticks(const Instant& poll);
    std::string Events(const std::vector<PortTick>& ticks, const Instant& poll) const;
    bool WriteVcd(const std::string& text) const;
    std::string LampLines(long tick) const;
    std::string WriteMetrics() const;
    bool Emit(const std::string& text) const;

    const CliOptions& options_;
    LineSources& sources_;
    Reporter warn_;
    MachinePorts ports_;  // as start-up found them
    TracePortIo trace_;
    PortIo* plain_io_;  // the registers untraced
    // The holders' borrow and the openers untraced, and the tracers of these.
    Borrow plain_borrow_;
    std::map<std::string, PortOpener*> plain_openers_;
    std::vector<std::unique_ptr<TracePortOpener>> traced_openers_;
    std::optional<Profile> profile_;  // when following the settings file
    bool nothing_chosen_ = false;     // nor does the file choose a port
    bool device_told_ = false;        // why the devices would not open
    FileStamp stamp_;
    std::vector<std::unique_ptr<Watch>> watches_;
    VcdFile* vcd_file_;
    std::optional<VcdTrace> vcd_;
    bool lamp_lines_ = false;
    bool in_place_ = false;
    unsigned long long polls_ = 0;
    timespec last_poll_{};  // on the real-time clock
};

}  // namespace tevla
