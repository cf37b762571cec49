// SPDX-License-Identifier: MIT
// Which source serves a port this tick, decided from what the tick
// gathered, for every kind of port alike: TEVLA's own descriptor of a tty it
// opened (--open); else the kernel's report where it lists the UART's lines
// (nothing is asked of the driver, and the MSR is left to it); else the
// descriptor of the program that holds a tty; else the registers. A
// holder's counters tell of the changes between two ticks wherever the
// lines came from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "held/driver_lines.h"
#include "held/held_port.h"
#include "held/opened_port.h"
#include "kernel/kernel_lines.h"
#include "poll/reading.h"

namespace tevla {

// What a tick gathered of one port: a serial tty, a COM port, a card or
// the PC-9800 built-in port. Each kind fills in what it has.
struct GatheredTick {
    // The lines (TIOCM bits) the port can report at all: a tty's driver's,
    // the six of a UART TEVLA reads, the built-in port's.
    unsigned reported = kTiocmSix;
    // A serial tty: its driver, whose counters and waits say what a pulse
    // between two polls leaves; null for the ports of the settings' kinds.
    const DriverLines* driver = nullptr;
    std::string driver_name;  // "ftdi_sio"; empty for those
    // --open: TEVLA's own descriptor of the tty, opened, refused or not
    // opened this tick; null where it is not asked to.
    const OpenedSample* opened = nullptr;
    // This tick's answer of the kernel's report for the UART its driver
    // owns (ttyS`kernel_tty`); absent where it owns none, or the report
    // cannot be read at all: then `kernel_unavailable` says why, where it
    // would have served.
    std::optional<KernelAnswer> kernel;
    int kernel_tty = -1;
    ReportWhy kernel_unavailable;
    // A serial tty, and its holders' sample; null for the other kinds.
    const SerialTty* tty = nullptr;
    const HeldSample* held = nullptr;
    // A UART whose MCR was read before the choice (a COM port, a card):
    // the wire's own RS and ER, which stand for the driver's record where
    // the kernel's lines serve; kUnreadableLines where nothing answers.
    std::optional<LineStates> wire;
    // Reads the registers; asked only when no source above gave the lines,
    // since reading the MSR of a UART a driver has open can hide an edge
    // from it. Empty where there are none to read (a USB adapter).
    std::function<Reading()> registers;
};

// The tick's reading of the port: its source, lines, counters, why nothing
// could be read, and whether that is a passing fault of one tick.
Reading ChooseReading(const GatheredTick& tick);

}  // namespace tevla
