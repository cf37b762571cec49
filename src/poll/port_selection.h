// SPDX-License-Identifier: MIT
// Which port the settings select, decided once per tick, before any read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/port_settings.h"

namespace tevla {

// What is wrong with the settings' selection, with the key's value as the
// file has it; the remedy is always the port dialog.
struct SelectionProblem {
    enum class Kind : std::uint8_t {
        kNone,
        kOsType,       // [types] os is `number`, neither DOS nor DOS/V: no port is read
        kDosPort,      // [dos] port is `number`, neither built-in nor card: no port is read
        kCardAddress,  // [dos] io is `text`, no hexadecimal address
        kComNumber,    // [dosv] port is `number`, no COM port
    };
    Kind kind = Kind::kNone;
    int number = 0;
    std::string text;
    bool operator==(const SelectionProblem&) const = default;
};

struct PortSelection {
    enum class Kind {
        kNone,      // the selection names no port: no reader runs, the lamps keep their colours
        kUnusable,  // it names a port that cannot be found: nothing is read, the lamps are silver
        kBuiltin,   // the PC-9800 built-in port
        kCard,      // a PC-9800 card at `card_base`
        kCom,       // COM`com + 1` of a PC/AT, its base from the BIOS table
        kTty,       // a serial tty named on the command line, not by the settings
    };
    Kind kind = Kind::kNone;
    std::uint16_t card_base = 0;
    int com = 0;
    std::string tty;  // kTty: its kernel name
    // For kNone and kUnusable: what is wrong. kNone otherwise.
    SelectionProblem problem;
};

// Pure: the same settings always select the same port. The card's address
// text is converted anew each time, as the poll cycle does on every tick.
PortSelection SelectPort(const PortSettings& settings);

// The short name of a selected port: "COM1" to "COM4", "builtin" or
// "card:02D8"; empty for a selection that names no port.
std::string PortName(const PortSelection& selection);

// A port named on the command line, in the same forms: com1 to com4,
// builtin, card:HEX (either case). The card's address is one to four
// hexadecimal digits: the port dialog's conversion, without the longer texts
// it cuts down to their last four. The error is worded in English.
// A serial tty is named as the kernel names it, ttyUSB0 or /dev/ttyUSB0.
// The parse reads nothing: a path is checked against the machine where the
// options are (options.h CheckPortNode).
struct PortSpec {
    PortSettings settings;  // a selection of that port alone
    std::string tty;        // or a serial tty by its kernel name: "ttyUSB0"
    std::string path;       // the /dev path the tty was named by, if it was
    std::string error;      // empty when the text names a port
    bool SamePort(const PortSpec& o) const {
        return tty.empty() ? o.tty.empty() && settings == o.settings : tty == o.tty;
    }
};
PortSpec ParsePortSpec(std::string_view text);

}  // namespace tevla
