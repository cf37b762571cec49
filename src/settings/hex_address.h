// SPDX-License-Identifier: MIT
// The conversion of an address text such as "02D8" to a port address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tevla {

struct HexAddress {
    bool ok = false;
    std::uint16_t value = 0;  // when ok
    std::string error;  // when not ok: "'$…' は整数ではありません", control bytes as \xNN
};

// The text is read as "$" followed by it: one to eight hexadecimal digits,
// either case, and only those. The value's low 16 bits are the address, so a
// text of five to eight digits counts by its last four. Empty text, blanks,
// a sign, a "0x" prefix, any other character or nine or more digits fail.
HexAddress ConvertHexAddress(std::string_view text);

// The form the settings file keeps an address in: four upper-case digits.
std::string FormatHexAddress(std::uint16_t address);

}  // namespace tevla
