// SPDX-License-Identifier: MIT
// The kernel serial core's own report of its ports, /proc/tty/driver/serial:
//
//   serinfo:1.0 driver revision:
//   0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DSR|CD
//   1: uart:16550A port:000002F8 irq:3 tx:12 rx:0 RTS|CTS|DTR|DSR
//   2: uart:unknown port:000003E8 irq:4
//
// The kernel takes the lines under the port lock through the driver's own
// modem-status path, so reading them takes no line change away from the
// driver, as a direct read of the MSR can. The counters and lines are only
// there when the reader holds CAP_SYS_ADMIN; the output lines (RTS, DTR)
// are the driver's record of what it set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_states.h"

namespace tevla {

struct KernelPort {
    int line = -1;              // N of ttySN
    std::string uart;           // "16550A"; "unknown" for a slot without a UART
    bool mmio = false;          // a memory-mapped UART: no I/O port base
    std::uint64_t address = 0;  // the I/O base (or the memory address)
    bool has_status = false;    // counters and lines were reported
    std::uint64_t tx = 0, rx = 0;
    // False where the counts were withheld ("tx:- rx:-": the user may not
    // open the line's node).
    bool bytes_known = true;
    unsigned lines = 0;  // TIOCM bits of the lines the report names

    // A UART the kernel's driver runs at this I/O base.
    bool DrivesIoBase(std::uint16_t base) const {
        return !mmio && address == base && uart != "unknown" && !uart.empty();
    }
    // All six lines, when they were reported: a line the report does not
    // name is off.
    LineStates States() const { return has_status ? TiocmLines(lines, kTiocmSix) : LineStates{}; }
};

// Every well-formed port line; the header and anything malformed or cut
// short are skipped (a line that names no port cannot be matched to one).
std::vector<KernelPort> ParseSerialReport(std::string_view text);

// "RTS|CTS|DTR|DSR", or "none".
std::string KernelLineNames(unsigned lines);

}  // namespace tevla
