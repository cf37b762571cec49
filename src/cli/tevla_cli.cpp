// SPDX-License-Identifier: MIT
// tevla-cli: the lamps of serial ports on a terminal, for headless machines,
// scripts and monitoring. It watches the ports named by --port, or else the
// port the settings file selects (the window's file), following it when the
// window changes it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/vcd_trace.h"
#include "cli/watcher.h"
#include "start_up.h"
#include "tevla_version.h"

namespace {

volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int signal) { g_signal = signal; }

// Ended by a signal, the program finishes the line it is on and exits as
// the shell expects of a killed filter, with 128 + the signal. Without
// SA_RESTART, so that a wait for the sampler ends at once too.
void StopOnSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tevla;
    StartUp start;
    const Reporter warn = StderrReporter("tevla-cli");
    if (!start.refusal().empty()) {
        warn(start.refusal());
        return 1;
    }
    const CliOptions options = ParseCliOptions(argc, argv);
    if (options.common.help || options.common.version) {
        const std::string text = options.common.help
                                     ? std::string(kCliUsage)
                                     : std::string("tevla-cli ") + kTevlaVersion + "\n";
        if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return 0;
        warn(std::string("cannot write to standard output: ") + std::strerror(errno));
        return 1;
    }
    const bool ttys_alone = !options.list && !options.ports.empty() &&
                            std::all_of(options.ports.begin(), options.ports.end(),
                                        [](const PortSpec& port) { return !port.tty.empty(); });
    LineSources& sources = start.Choose(options.common.machine, warn, !ttys_alone);
    if (!start.machine_error().empty()) {
        warn(start.machine_error());
        return 2;
    }
    // The trace's file is made before any port is opened: one that cannot
    // be is an error at once.
    std::optional<VcdFile> vcd;
    if (options.vcd) {
        vcd.emplace(*options.vcd);
        if (!vcd->error().empty()) {
            warn("cannot write the VCD trace: " + vcd->error());
            return 1;
        }
    }
    if (options.open) {
        std::vector<std::string> ttys;
        for (const PortSpec& spec : options.ports) {
            if (!spec.tty.empty()) ttys.push_back(spec.tty);
        }
        if (const std::string why = start.OpenWhenUnheld(ttys, options.common.open_beside_hidden);
            !why.empty()) {
            warn(why);
            return 1;
        }
    }
    Watcher watcher(options, sources, warn, start.device_notice(), vcd ? &*vcd : nullptr);
    if (options.list) return watcher.List();
    StopOnSignals();
    const int status = watcher.Run(g_signal);
    return g_signal ? 128 + g_signal : status;
}
