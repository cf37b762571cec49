// SPDX-License-Identifier: MIT
// tevla-cli's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/event_lines.h"
#include "options.h"
#include "poll/port_selection.h"
#include "poll/signal_monitor.h"
#include "settings/port_settings.h"

namespace tevla {

extern const char* const kCliUsage;

// The exit status of --once and --count when a port named by --port is not
// on this machine (PortAbsent) at the last poll: the lamps printed were
// silver for that, not for a line.
inline constexpr int kExitPortAbsent = 3;

struct CliOptions {
    CommonOptions common;
    long count = 0;  // 0: until interrupted
    long interval_ms = kPollIntervalMs;
    bool plain = false;
    bool trace = false;
    std::vector<PortSpec> ports;  // --port, in the order given; empty: the settings file's
    bool events = false;
    EventFormat event_format = EventFormat::kText;
    std::optional<std::filesystem::path> metrics;
    // --vcd: the file of the trace.
    std::optional<std::filesystem::path> vcd;
    bool list = false;  // --list: the serial ttys, then exit
    // --open: the serial ttys of `ports` that no program holds are opened.
    bool open = false;
};

// The options, or a usage error on standard error and exit status 2.
CliOptions ParseCliOptions(int argc, char** argv);

// A whole number from 1 to `max`, digits only (no blanks, no sign); empty otherwise.
std::optional<long> StrictPositive(const char* text, long max);

}  // namespace tevla
