// SPDX-License-Identifier: MIT
#include "settings/hex_address.h"

#include <cstdio>

namespace tevla {

namespace {

// Converts hexadecimal text to a 16-bit address, one character at a time through HexDigitValue,
// whose -1 marks a character that is no digit, and formats an address back as text.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

HexAddress ConvertHexAddress(std::string_view text) {
    HexAddress result;
    if (text.empty()) return result;
    constexpr std::size_t kMaxDigits = 8;  // a 32-bit number
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            result.fault = HexAddress::Fault::kNotHex;
            return result;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // Tested after the loop, so a long text with a bad character gives kNotHex, not kTooLong.
    // Until then the unsigned shift just drops the high bits.
    if (text.size() > kMaxDigits) {
        result.fault = HexAddress::Fault::kTooLong;
        return result;
    }
    result.fault = HexAddress::Fault::kNone;
    result.value = static_cast<std::uint16_t>(value & 0xFFFF);
    result.digits = text.size();
    return result;
}

std::string FormatHexAddress(std::uint16_t address) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address));
    return text;
}

}  // namespace tevla
