// SPDX-License-Identifier: MIT
// tevla-cli's metrics file: the Prometheus text exposition format, as
// node_exporter's textfile collector reads it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/line_history.h"
#include "poll/lamp_board.h"
#include "poll/port_selection.h"
#include "poll/reading.h"

namespace tevla {

// One port's figures for the metrics file.
struct PortMetrics {
    WatchedPort watched;
    const LineHistory* history;
    std::string_view source;          // SourceName() of the last reading
    std::optional<ByteCounts> bytes;  // the driver's byte counters, where it counts them
    // The lines the port can never report (Reading::never_readable).
    SignalSet never_readable;
    // What a pulse between two polls leaves (Reading::between_polls).
    BetweenPolls pulses = BetweenPolls::kUnknown;
    bool absent = false;  // PortAbsent() of the last reading
};

// The poll as a whole, for the metrics file.
struct PollMetrics {
    unsigned long long polls = 0;
    timespec last_poll{};  // CLOCK_REALTIME when the last poll read the ports
    long interval_ms = 0;  // the time between polls
};

// The whole metrics file for one tick.
std::string MetricsText(const std::vector<PortMetrics>& ports, const PollMetrics& poll);

}  // namespace tevla
