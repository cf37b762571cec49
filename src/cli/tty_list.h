// SPDX-License-Identifier: MIT
// tevla-cli --list: every serial tty of this computer, one line each, with
// what TEVLA would read its lines from and, where it cannot, why.
#pragma once

#include <string>
#include <vector>

#include "poll/signal_monitor.h"

namespace tevla {

// Reads each tty once, as a tick would, and returns the table:
//   ttyUSB0  ftdi_sio    -          minicom (pid 1234)  counted            holder
//   ttyUSB1  ch341-uart  -          minicom (pid 1240)  timed with --open  holder
//   ttyS0    serial      io 0x03F8  not open            timed with --open  kernel
//   ttyACM0  cdc_acm     -          not seen            -                  none: no program …
// The holder "not seen": no process TEVLA can look into holds it, and
// there are processes it cannot look into. The fifth column: what a line
// that changes and changes back between two polls leaves, read so
// (BetweenPollsWords).
std::string ListSerialTtys(LineSources& sources);

// The ttys whose lines a tick could read, each with its source, read once
// as --list reads them: "ttyS0 (kernel)", "ttyUSB0 (holder)".
std::vector<std::string> ReadableSerialTtys(LineSources& sources);

}  // namespace tevla
