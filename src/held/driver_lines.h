// SPDX-License-Identifier: MIT
// What each serial driver really knows of its lines. TIOCMGET returns six
// bits whatever the driver knows: cdc_acm sets CTS always (CDC has no CTS),
// some boards' 8250 set DCD and DSR always, a UART with no modem pins sets
// none. A line the driver does not report is unreadable, never guessed from
// such a bit. The same holds for TIOCGICOUNT: some drivers answer it with
// counters that never move, or count RI by trailing edges only.
#pragma once

#include <cstdint>
#include <string_view>

#include "lines/line_states.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// How a driver's TIOCGICOUNT counter of one input line counts.
enum class LineCount : std::uint8_t {
    kNone,           // never counted: a counter that stays still says nothing
    kChanges,        // each change, either way
    kTrailingEdges,  // each change from on to off only (the 8250's RI, from TERI)
    kOnReports,      // each report of the device while the line is on (cdc_acm's RI)
};

struct DriverLines {
    std::string_view driver;  // the key: a driver's name as /sys gives it, or "8250"
    unsigned reported;        // the TIOCM bits the driver really reports
    LineCount cts, dsr, dcd, rng;
    bool counts_bytes;  // TIOCGICOUNT's tx and rx move
    bool checked;       // false: a driver not in the table, trusted as it answers
    // The input lines (TIOCM bits) whose change ends a TIOCMIWAIT; 0 where
    // the driver has no TIOCMIWAIT.
    unsigned wakes = kTiocmInputs;

    LineCount CountOf(Signal s) const;
    // Whether a change of `s` that goes back between two reads is counted
    // (its counter moves for it).
    bool Counts(Signal s) const { return CountOf(s) != LineCount::kNone; }
};

// The row for a tty: an 8250 ttyS line by its UART driver (whatever bus
// found the UART), another tty by its device's driver; a driver not in the
// table reports all six lines as its TIOCMGET answers and counts as asked.
const DriverLines& LinesOfDriver(const SerialTty& tty);
const DriverLines& LinesOfDriver(std::string_view driver);

}  // namespace tevla
