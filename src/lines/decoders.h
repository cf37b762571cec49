// SPDX-License-Identifier: MIT
// Register bytes to lamp colours: one pure function per kind of port, so
// that "which bit makes which lamp" is read in one place and tested alone.
#pragma once

#include <cstdint>

#include "poll/lamp_board.h"

namespace tevla {

// An 8250/16550 UART: the output lines from the modem control register, the
// input lines from the modem status register. Bits 5 to 7 of a real UART's
// MCR read 0; anything else means no UART answers there, and all six lamps
// are silver. The MSR's delta bits light nothing.
SignalColours UartSignals(std::uint8_t mcr, std::uint8_t msr);

// The PC-9800 built-in port: DSR from the 8251A's status register, the
// active-low CI, CS and CD from the 8255's port B. RTS and DTR are written
// to the 8251A and cannot be read back, so RS and ER are silver. A pair of
// 0xFF bytes is nothing answering at either port (see the .cpp): silver.
SignalColours BuiltinSignals(std::uint8_t status, std::uint8_t port_b);

// Six silver lamps: the port cannot be read, or nothing is there.
inline constexpr SignalColours kUnreadableSignals = {LampColour::clSilver, LampColour::clSilver,
                                                     LampColour::clSilver, LampColour::clSilver,
                                                     LampColour::clSilver, LampColour::clSilver};

}  // namespace tevla
