// SPDX-License-Identifier: MIT
#include "poll/port_selection.h"

#include "common/printable.h"
#include "settings/hex_address.h"
#include "ttys/serial_ttys.h"

namespace tevla {

namespace {

// Turns a port choice from one form into another: settings into a PortSelection, a selection into
// its short name, a command-line text into a PortSpec. ParsePortSpec fills the same OsType and
// port fields that SelectPort branches on, so the two have to change together; a tty goes round
// the settings in fields of its own. Nothing is kept between calls. A bad value comes back as
// data, in `problem` or `error`, for the caller to report.
PortSelection Faulty(PortSelection::Kind kind, SelectionProblem::Kind problem, int number,
                     std::string text = {}) {
    PortSelection selection;
    selection.kind = kind;
    selection.problem = {problem, number, std::move(text)};
    return selection;
}

}  // namespace

PortSelection SelectPort(const PortSettings& settings) {
    using Kind = PortSelection::Kind;
    using Why = SelectionProblem::Kind;
    if (settings.OsType == kOsDos) {
        if (settings.DosPort == kDosBuiltin) return {Kind::kBuiltin, 0, 0, {}, {}};
        if (settings.DosPort != kDosCard) {
            return Faulty(Kind::kNone, Why::kDosPort, settings.DosPort);
        }
        const HexAddress base = ConvertHexAddress(settings.DosIo);
        // Reading some other address would show the lamps of a port nobody chose.
        if (!base.ok()) return Faulty(Kind::kUnusable, Why::kCardAddress, 0, settings.DosIo);
        return {Kind::kCard, base.value, 0, {}, {}};
    }
    if (settings.OsType == kOsDosV) {
        const int n = settings.DosvPort;
        // The monitor hands this number to the BIOS table lookup, so it is bounded here; 0 is
        // COM1, and kComPortCount itself is already out of range.
        if (n < 0 || n >= kComPortCount) return Faulty(Kind::kUnusable, Why::kComNumber, n);
        return {Kind::kCom, 0, n, {}, {}};
    }
    return Faulty(Kind::kNone, Why::kOsType, settings.OsType);
}

// SignalMonitor compares this name with the last tick's and drops the port's history when it
// differs, so two usable ports must not share a name.
std::string PortName(const PortSelection& selection) {
    switch (selection.kind) {
        case PortSelection::Kind::kBuiltin:
            return "builtin";
        case PortSelection::Kind::kCard:
            return "card:" + FormatHexAddress(selection.card_base);
        case PortSelection::Kind::kCom:
            return "COM" + std::to_string(selection.com + 1);
        case PortSelection::Kind::kTty:
            return selection.tty;
        case PortSelection::Kind::kNone:
        case PortSelection::Kind::kUnusable:
            break;
    }
    return {};
}

PortSpec ParsePortSpec(std::string_view text) {
    PortSpec spec;
    // The lowered copy serves to match the keywords; the tty parse further down gets the text with
    // its case kept.
    std::string lower(text);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "builtin") {
        spec.settings.OsType = kOsDos;
        spec.settings.DosPort = kDosBuiltin;
        return spec;
    }
    // The length is tested first, so lower[3] exists. "com3" gives DosvPort 2, while "com10" is
    // too long and falls through.
    if (lower.size() == 4 && lower.starts_with("com") && lower[3] >= '1' &&
        lower[3] < '1' + kComPortCount) {
        spec.settings.OsType = kOsDosV;
        spec.settings.DosvPort = lower[3] - '1';
        return spec;
    }
    if (lower.starts_with("card:")) {
        // A port address has four hexadecimal digits at most: a longer one on
        // the command line is a slip, not an address to cut down to its last four.
        constexpr std::size_t kMaxDigits = 4;
        const std::string_view digits = text.substr(5);
        const HexAddress base = ConvertHexAddress(digits);
        if (!base.ok() || base.digits > kMaxDigits) {
            spec.error = "card address '" + Printable(digits) +
                         "' is not a hexadecimal port address: use one to four digits, 0 to FFFF";
            return spec;
        }
        spec.settings.OsType = kOsDos;
        spec.settings.DosPort = kDosCard;
        // Storing the formatted value gives "card:2d8" and "card:02D8" the same settings, which
        // SamePort compares.
        spec.settings.DosIo = FormatHexAddress(base.value);
        return spec;
    }
    // A tty of the kernel's: "ttyUSB0", or its path under /dev.
    if (const TtyName name = ParseTtyName(text);
        name.fault == TtyNameFault::kNone &&
        (text.starts_with("/dev/") || name.name.starts_with("tty"))) {
        // A bare name gets here only if it starts with "tty"; other names need /dev/ in front, so
        // a mistyped keyword ends in the general error.
        spec.tty = name.name;
        if (text.starts_with("/dev/")) spec.path = std::string(text);
        return spec;
    } else if (text.starts_with("/")) {
        spec.error = "'" + Printable(text) +
                     "' is not a serial tty: " + std::string(TtyNameFaultText(name.fault));
        return spec;
    }
    spec.error = "'" + Printable(text) +
                 "' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as "
                 "ttyUSB0";
    return spec;
}

}  // namespace tevla
