// SPDX-License-Identifier: MIT
#include "cli/quoted.h"

#include <cstdio>

namespace tevla {

// Writes texts and numbers for the event lines and the metrics: Quoted escapes byte by byte,
// Fixed3 rounds to three decimals.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned{c});
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace tevla
