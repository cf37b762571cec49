// SPDX-License-Identifier: MIT
#include "monitor/port_selection.h"

#include "monitor/hex_address.h"

namespace tevla {

namespace {

// Turns the settings into one port to read, or into the reason why there is none. SelectPort looks
// at the machine type first and then only at the fields of that type, so a bad COM number does no
// harm while DOS is selected. Refusals go through Problem, which leaves the card address and COM
// index at 0.
PortSelection Problem(PortSelection::Kind kind, std::string problem) {
    PortSelection selection;
    selection.kind = kind;
    selection.problem = std::move(problem);
    return selection;
}

}  // namespace

PortSelection SelectPort(const PortSettings& settings) {
    using Kind = PortSelection::Kind;
    const std::string remedy = "; choose the port in the port dialog";
    if (settings.OsType == kOsDos) {
        if (settings.DosPort == kDosBuiltin) return {Kind::kBuiltin, 0, 0, {}};
        if (settings.DosPort != kDosCard) {
            // An unknown number names no port, hence kNone; a bad address for a chosen card is
            // kUnusable.
            return Problem(Kind::kNone,
                           "port in [dos] port is " + std::to_string(settings.DosPort) +
                               ", not 0 (built-in) or 1 (card); no port is read" + remedy);
        }
        const HexAddress base = ConvertHexAddress(settings.DosIo);
        // Reading some other address would show the lamps of a port nobody chose.
        if (!base.ok) {
            return Problem(Kind::kUnusable, "card address in [dos] io: " + base.error + remedy);
        }
        return {Kind::kCard, base.value, 0, {}};
    }
    if (settings.OsType == kOsDosV) {
        const int n = settings.DosvPort;
        // The setting counts from 0, so 1 selects COM2 and 4 is refused.
        if (n < 0 || n >= kComPortCount) {
            return Problem(Kind::kUnusable, "COM port number in [dosv] port is " +
                                                std::to_string(n) + ", not 0 to 3 (COM1 to COM4)" +
                                                remedy);
        }
        return {Kind::kCom, 0, n, {}};
    }
    return Problem(Kind::kNone, "machine type in [types] os is " + std::to_string(settings.OsType) +
                                    ", not 0 (DOS) or 1 (DOS/V); no port is read" + remedy);
}

}  // namespace tevla
