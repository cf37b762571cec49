// SPDX-License-Identifier: MIT
// tevla-cli: the lamps of serial ports on a terminal, for headless machines,
// scripts and monitoring. It watches the ports named by --port, or else the
// port the settings file selects (the window's file), following it when the
// window changes it.
#include <algorithm>
#include <csignal>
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

// What the start makes of the options; the trace's file, into `vcd`, is
// made before any port is opened: one that cannot be is an error at once.
tevla::StartPlan PlanOf(const tevla::CliOptions& options, std::optional<tevla::VcdFile>& vcd) {
    using namespace tevla;
    StartPlan plan;
    if (options.common.help) plan.say = kCliUsage;
    if (options.common.version) plan.say = std::string("tevla-cli ") + kTevlaVersion + "\n";
    plan.machine = options.common.machine;
    // Where every port watched is a serial tty named, whose registers are
    // its driver's, none is read.
    plan.registers = options.list || options.ports.empty() ||
                     !std::all_of(options.ports.begin(), options.ports.end(),
                                  [](const PortSpec& port) { return !port.tty.empty(); });
    if (options.open) {
        for (const PortSpec& spec : options.ports) {
            if (!spec.tty.empty()) plan.open.push_back(spec.tty);
        }
        plan.open_beside_hidden = options.common.open_beside_hidden;
    }
    plan.before_open = [&options, &vcd]() -> std::string {
        if (!options.vcd) return {};
        vcd.emplace(*options.vcd);
        return vcd->error().empty() ? "" : "cannot write the VCD trace: " + vcd->error();
    };
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tevla;
    CliOptions options;
    std::optional<VcdFile> vcd;
    return StartUp::Run(
        "tevla-cli", argc, argv,
        [&](int count, char** words) {
            return PlanOf(options = ParseCliOptions(count, words), vcd);
        },
        [&](StartUp&, LineSources& sources, const Reporter& warn) {
            Watcher watcher(options, sources, warn, vcd ? &*vcd : nullptr);
            if (options.list) return watcher.List();
            StopOnSignals();
            const int status = watcher.Run(g_signal);
            return g_signal ? 128 + g_signal : status;
        });
}
