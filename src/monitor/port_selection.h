// SPDX-License-Identifier: MIT
// Which port the settings select, decided once per tick, before any read.
#pragma once

#include <cstdint>
#include <string>

#include "settings/port_settings.h"

namespace tevla {

struct PortSelection {
    enum class Kind {
        kNone,      // the selection names no port: no reader runs, the lamps keep their colours
        kUnusable,  // it names a port that cannot be found: nothing is read, the lamps are silver
        kBuiltin,   // the PC-9800 built-in port
        kCard,      // a PC-9800 card at `card_base`
        kCom,       // COM`com + 1` of a PC/AT, its base from the BIOS table
    };
    Kind kind = Kind::kNone;
    std::uint16_t card_base = 0;
    int com = 0;
    // For kNone and kUnusable: what is wrong, with the key, its value and the
    // remedy. Empty otherwise.
    std::string problem;
};

// Pure: the same settings always select the same port. The card's address
// text is converted anew each time, as the poll cycle does on every tick.
PortSelection SelectPort(const PortSettings& settings);

}  // namespace tevla
