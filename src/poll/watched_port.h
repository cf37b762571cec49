// SPDX-License-Identifier: MIT
// What a front end tells its user it watches: the port, its address and
// where that address came from, and where the lines are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/kernel_lines.h"
#include "machines/machine.h"
#include "machines/port_io.h"
#include "poll/port_selection.h"

namespace tevla {

// Where a port's lines are read.
enum class LineSource {
    kRegisters,  // the UART's or the 8251A's registers, through /dev/port
    kKernel,     // the kernel serial driver's report of the UART it owns
    kSimulated,  // a register file
    kDemo,       // the demo machine
};
std::string_view LineSourceName(LineSource source);  // "registers", "kernel", ...

struct WatchedPort {
    std::string name;   // PortName(): "COM1", "builtin", "card:02D8"; "" for none
    std::string where;  // "COM2 at 0x02F8 (BIOS table)", "the PC-9800 built-in port"
    std::optional<std::uint16_t> base;  // the UART's I/O base, when there is one
    std::optional<int> kernel_tty;      // N of ttySN, when the kernel's report is read
    LineSource source = LineSource::kRegisters;

    // "watching COM2 at 0x02F8 (BIOS table), through the registers"
    std::string Sentence() const;
};

// `io` answers the COM base from the BIOS table; pass the backend itself,
// not a tracing wrapper, so that telling the user is not one of the reads.
// `com_table_note` is the machine's note when the COM bases come from the
// kernel's ttyS lines instead of the BIOS table.
WatchedPort DescribeWatchedPort(const PortSelection& selection, PortIo& io,
                                const KernelLines* kernel, MachineKind machine,
                                const std::string& com_table_note);

}  // namespace tevla
