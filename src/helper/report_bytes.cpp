// SPDX-License-Identifier: MIT
#include "helper/report_bytes.h"

namespace tevla {

namespace {

// Walks the report once, line by line: the leading number and the bit mask decide whether a line
// is kept whole, and the line is then copied down within the same buffer, its counters masked if
// not.
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t WithholdBytes(char* text, std::size_t size, std::uint64_t readable) {
    std::size_t in = 0, out = 0;
    while (in < size) {
        // One line: "N: uart:... tx:123 rx:45 ...".
        std::size_t end = in;
        while (end < size && text[end] != '\n') ++end;
        std::uint64_t line = 0;
        std::size_t at = in;
        bool numbered = at < end && Digit(text[at]);
        while (at < end && Digit(text[at]) && line < 64) line = line * 10 + (text[at++] - '0');
        numbered = numbered && at < end && text[at] == ':';
        const bool keep = !numbered || (line < 64 && ((readable >> line) & 1u) != 0);
        for (std::size_t i = in; i < end;) {
            const bool counter = !keep && i + 3 <= end && (text[i + 1] == 'x') &&
                                 (text[i] == 't' || text[i] == 'r') && text[i + 2] == ':' &&
                                 (i == in || text[i - 1] == ' ');
            // Requiring a digit means at least four bytes are passed for the four written: "tx:5"
            // stays four long, "tx:123" shrinks by two.
            if (counter && i + 3 < end && Digit(text[i + 3])) {
                // The digits are passed before anything is written: the
                // text shrinks in place, never overtaking what is read.
                const char which = text[i];
                std::size_t digits = i + 3;
                while (digits < end && Digit(text[digits])) ++digits;
                text[out++] = which;
                text[out++] = 'x';
                text[out++] = ':';
                text[out++] = '-';
                i = digits;
                continue;
            }
            text[out++] = text[i++];
        }
        // A last line without a newline gains none, so `out` cannot pass `size`.
        if (end < size) text[out++] = '\n';
        in = end + 1;
    }
    return out;
}

}  // namespace tevla
