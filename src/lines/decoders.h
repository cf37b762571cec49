// SPDX-License-Identifier: MIT
// Register bytes to line states: one pure function per kind of port, so
// that "which bit is which line" is read in one place and tested alone.
#pragma once

#include <array>
#include <cstdint>

#include "lines/line_states.h"

namespace tevla {

// An 8250/16550 UART: the output lines from the modem control register, the
// input lines from the modem status register. Bits 5 to 7 of a real UART's
// MCR read 0; anything else means no UART answers there, and all six lines
// are unreadable. The MSR's delta bits are no line's state (see UartDeltas).
LineStates UartLines(std::uint8_t mcr, std::uint8_t msr);

// The input lines whose MSR delta bit is set: they changed since the MSR
// was last read. DCTS, DDSR and DDCD mark any change; TERI only RI's fall
// from on to off. Only the one program that reads the MSR sees them.
struct UartDeltas {
    bool cts = false, dsr = false, ri_fell = false, dcd = false;
};
UartDeltas UartDeltaBits(std::uint8_t msr);

// The changes the lamps cannot show, from the delta bits of a read whose
// states are `now` (a UART that answered, so every line on or off), the
// last read's being `before`: a line whose bit is set and whose state is as
// it was changed and changed back, twice at least. A line unreadable before
// is never as it was.
std::array<std::uint32_t, kAllSignals.size()> UnseenChanges(const LineStates& before,
                                                            const LineStates& now,
                                                            const UartDeltas& deltas);

// The PC-9800 built-in port: DSR from the 8251A's status register, the
// active-low CI, CS and CD from the 8255's port B. RTS and DTR are written
// to the 8251A and cannot be read back, so RS and ER are unreadable. A pair
// of 0xFF bytes is nothing answering at either port (see the .cpp).
LineStates BuiltinLines(std::uint8_t status, std::uint8_t port_b);

// The lines the built-in port can never report: RTS and DTR.
inline constexpr SignalSet kBuiltinNeverReadable{Signal::kRts, Signal::kDtr};

// Whether the built-in port's two registers read as an empty bus: a PC/AT,
// where nothing answers at the PC-9800's addresses.
bool BuiltinPortAbsent(std::uint8_t status, std::uint8_t port_b);

}  // namespace tevla
