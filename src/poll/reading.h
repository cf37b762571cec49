// SPDX-License-Identifier: MIT
// What a tick really read of one port: its lines and where they came from.
// Everything that tells a user about a port (the watching line, --trace-io,
// the window's accessible description, the metrics' source label) is made
// from this, never guessed again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lines/line_states.h"

namespace tevla {

// Where a port's lines were read this tick.
enum class LineSource {
    kNone,       // nothing could be read (`Reading::why`)
    kRegisters,  // the UART's or the 8251A's registers
    kKernel,     // the kernel serial driver's report of the UART it owns
    kHolder,     // the descriptor of the program that holds the port
};
std::string_view LineSourceName(LineSource source);  // "none", "registers", "kernel", "holder"

// The bytes a port's driver has sent and received, where it counts them.
struct ByteCounts {
    std::uint64_t tx = 0, rx = 0;
};

struct Reading {
    LineStates lines;
    LineSource source = LineSource::kNone;
    std::optional<int> kernel_tty;  // N of ttySN, when the kernel's report was read
    std::optional<ByteCounts> bytes;
    // Changes of each line since the last tick that its state now does not
    // show: a line that changed and changed back between two polls, as the
    // driver's counters or the UART's delta bits tell it. Indexed by Signal.
    std::array<std::uint32_t, kAllSignals.size()> unseen{};
    std::string why;  // kNone: why nothing could be read; empty when no port is selected
    // kNone for this tick only: the source failed once and goes on.
    bool transient = false;
    // The lines (TIOCM bits) this port can never report, by design: the
    // PC-9800 built-in port's outputs, a line a driver does not know.
    unsigned never_readable = 0;
    // For a held port, the holder borrowed from ("minicom (pid 1234)"),
    // whatever gave the lines; its counters give the pulses.
    std::string holder;
};

}  // namespace tevla
