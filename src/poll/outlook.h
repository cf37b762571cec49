// SPDX-License-Identifier: MIT
// Whether a port's lines reach the lamps, and where they do not, why, what
// the user can do about it and which other port of this machine can be
// read, and how. Decided here once, from a reading and the machine's ports
// as start-up found them, for the window's start notice, tevla-cli's start
// lines and --list; the words are the front ends'.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "held/held_port.h"
#include "lines/registers.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/line_sources.h"
#include "poll/port_selection.h"
#include "poll/reading.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// The machine's ports as start-up found them: nothing here is read at a
// tick.
struct MachinePorts {
    MachineKind machine = MachineKind::kHardware;
    // Why the registers cannot be read (/dev/port); kNone where they can.
    DeviceProblem registers;
    // Why the COM table cannot be read (/dev/mem), whatever became of
    // /dev/port; kNone where it was read, or the kernel's ttyS0-ttyS3
    // stand in for it.
    DeviceProblem table;
    // COM1 to COM4 as the table gives them: a base, kBiosNoPort for none;
    // nothing where the table cannot be read.
    std::array<std::optional<std::uint16_t>, reg::kBiosComPorts> com{};
    // The UARTs whose lines the kernel's report gives (empty where there is
    // no report to read).
    std::vector<KernelUart> kernel;
    // What would let TEVLA read what its helper is refused.
    Remedy remedy;
};

// Gathered from the sources made at start-up; reads no register.
MachinePorts PortsOf(const LineSources& sources);

// Whether anything answers at the PC-9800 built-in port's addresses (a
// PC/AT has nothing there): its two registers read once, as a tick reads
// them.
bool BuiltinPortAnswers(PortIo& io);

// What a tick would read of the port `selection` (the built-in port, a
// card or a COM port), foreseen before it runs: its address, and through
// which source its lines would come, or why none. `builtin_answers`: for
// the built-in port, whether its two registers answered a read, which is
// the only way to know it is there.
Reading Foreseen(const PortSelection& selection, const MachinePorts& ports,
                 bool builtin_answers = true);

struct Outlook {
    bool readable = false;  // the lines reach the lamps
    enum class Why : std::uint8_t {
        kNone,           // readable, or nothing to say (no port, a tty's own reason)
        kDevice,         // `device` would not open or read
        kNoAddress,      // `device` would not read: a COM port's address is unknown
        kNotInTable,     // the COM table has no entry for the port
        kNoBuiltinPort,  // nothing answers at the PC-9800 built-in port
        kOther,          // the reading's `why` says it (a refused register, no UART...)
    };
    Why why = Why::kNone;
    // kDevice, kNoAddress: the device whose refusal keeps the lamps silver.
    DeviceProblem device;
    // Where the refusal is one the user can undo (no permission): how.
    std::optional<Remedy> remedy;
    // The first COM port other than this one whose lines would reach the
    // lamps (its index, address and source).
    std::optional<int> com_instead;
    Reading instead;
    // Nothing this machine has can be read, for want of a device: the demo
    // machine shows what TEVLA does.
    bool demo_helps = false;
};

// Pure: the outlook of the port `reading` is of, and of the others.
Outlook OutlookOf(const Reading& reading, const MachinePorts& ports);

}  // namespace tevla
