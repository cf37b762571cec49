// SPDX-License-Identifier: MIT
// The conversion of an address text such as "02D8" to a port address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tevla {

struct HexAddress {
    enum class Fault {
        kNone,
        kEmpty,    // no digit at all
        kNotHex,   // a character that is no hexadecimal digit (a blank, a sign, "0x"...)
        kTooLong,  // nine or more digits: more than a 32-bit number
    };
    Fault fault = Fault::kEmpty;
    std::uint16_t value = 0;  // when ok()
    std::size_t digits = 0;   // how many digits the text has, when ok()

    bool ok() const { return fault == Fault::kNone; }
};

// The text is read as "$" followed by it: one to eight hexadecimal digits,
// either case, and only those. The value's low 16 bits are the address, so a
// text of five to eight digits counts by its last four. The result carries
// no message: each front end words the fault in its own language.
HexAddress ConvertHexAddress(std::string_view text);

// The form the settings file keeps an address in: four upper-case digits.
std::string FormatHexAddress(std::uint16_t address);

}  // namespace tevla
