// SPDX-License-Identifier: MIT
// What a front end tells its user it watches: the port, its address and
// where that address came from, and where the last tick read its lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "machines/port_io.h"
#include "poll/port_selection.h"
#include "poll/reading.h"

namespace tevla {

struct WatchedPort {
    std::string name;   // PortName(): "COM1", "builtin", "card:02D8"; "" for none
    std::string where;  // "COM2 at 0x02F8 (BIOS table)", "the PC-9800 built-in port"
    std::optional<std::uint16_t> base;  // the UART's I/O base, when there is one
};

// `io` answers the COM base from the BIOS table; pass the backend itself,
// not a tracing wrapper, so that telling the user is not one of the reads.
WatchedPort DescribeWatchedPort(const PortSelection& selection, PortIo& io, ComTable com_table);

// The label of a reading's source for the metrics: "registers", "kernel",
// "holder" or "none" on this computer; "simulated" or "demo" for those
// machines' registers.
std::string_view SourceLabel(const Reading& reading, MachineKind machine);

// "watching COM2 at 0x02F8 (BIOS table), through the registers", from
// what the last tick really read.
std::string WatchingSentence(const WatchedPort& port, const Reading& reading, MachineKind machine);

}  // namespace tevla
