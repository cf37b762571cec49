// SPDX-License-Identifier: MIT
// Which source serves a serial tty this tick, decided from what the tick
// gathered: the kernel's report where it lists the tty's lines (nothing is
// asked of the driver), else the descriptor of the program that holds it,
// else the registers of its UART. The holder's counters tell of the
// changes between two ticks wherever the lines came from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "held/driver_lines.h"
#include "held/held_port.h"
#include "held/opened_port.h"
#include "kernel/kernel_lines.h"
#include "poll/reading.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// What a tick gathered of one serial tty.
struct TtyTick {
    const SerialTty& tty;
    const DriverLines& driver;
    // This tick's answer of the kernel's report for the tty's line; absent
    // when the report does not list the tty or cannot be read at all.
    std::optional<KernelAnswer> kernel;
    // Why the kernel's report, which would list the tty, cannot be read at
    // all; empty otherwise.
    std::string kernel_unavailable;
    const HeldSample& held;
    // Reads the UART's registers; asked only when neither the kernel nor the
    // holder gave the lines, since reading the MSR of a UART the kernel
    // drives can hide an edge from it. Empty for a tty with no I/O base.
    std::function<Reading()> registers;
    // The tty TEVLA opened itself (--open), or tried to: its lines come
    // before every other source's. Null where it is not asked to.
    const OpenedSample* opened = nullptr;
};

// The tick's reading of the tty: its source, lines, counters, why nothing
// could be read, and whether that is a passing fault of one tick.
Reading ChooseTtyReading(const TtyTick& tick);

}  // namespace tevla
