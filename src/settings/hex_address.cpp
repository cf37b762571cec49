// SPDX-License-Identifier: MIT
#include "settings/hex_address.h"

#include <cstdio>

namespace tevla {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text as a message can show it: a control byte (a NUL would cut the
// message short) as \xNN.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

HexAddress ConvertHexAddress(std::string_view text) {
    HexAddress result;
    constexpr std::size_t kMaxDigits = 8;  // a 32-bit number
    bool ok = !text.empty() && text.size() <= kMaxDigits;
    std::uint32_t value = 0;
    for (std::size_t i = 0; ok && i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) ok = false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (ok) {
        result.ok = true;
        result.value = static_cast<std::uint16_t>(value & 0xFFFF);
    } else {
        result.error = "'$" + Printable(text) + "' は整数ではありません";
    }
    return result;
}

std::string FormatHexAddress(std::uint16_t address) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address));
    return text;
}

}  // namespace tevla
