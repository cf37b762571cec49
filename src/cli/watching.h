// SPDX-License-Identifier: MIT
// What tevla-cli tells its user it watches: the port, its address and where
// that address came from, and where the last tick read its lines, all from
// the tick's reading.
#pragma once

#include <string>
#include <string_view>

#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/reading.h"

namespace tevla {

// "COM2 at 0x02F8 (BIOS table)", "the PC-9800 built-in port", "ttyUSB0".
std::string PortWhere(const WatchedPort& port, ComTable com_table);

// The label of a reading's source for the metrics: "registers", "kernel",
// "holder" or "none" on this computer; "simulated" or "demo" for those
// machines' registers.
std::string_view SourceLabel(const Reading& reading, MachineKind machine);

// "watching COM2 at 0x02F8 (BIOS table), through the registers", from
// what the last tick really read.
std::string WatchingSentence(const Reading& reading, ComTable com_table, MachineKind machine);

}  // namespace tevla
