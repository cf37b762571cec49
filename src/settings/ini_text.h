// SPDX-License-Identifier: MIT
// Private-profile (INI) text: finding a key's value and setting one, as pure
// functions on the file's text.
//
//  - Section and key names match without regard to ASCII case; blanks around
//    a name, inside a header's brackets and around "=" do not count.
//  - The value is everything after the first "=", without leading and
//    trailing blanks and tabs, less one matching pair of surrounding quotes.
//  - A line without "=" is no key; a line starting with ";" is a comment.
//    A UTF-8 byte-order mark at the very start is no part of the first line.
//    Of duplicate sections only the first counts, of duplicate keys the first.
//  - Setting a value touches one line, or adds one or two; every other byte
//    of the text stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevla::ini {

// The value of `key` in `section`; empty when the section or key is missing.
std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key);

// An integer as the profile reads one: leading blanks, an optional sign, the
// decimal digits that follow, up to the first other character ("12abc" is
// 12; no digits is 0). Saturates at the limits of int.
int ParseInt(std::string_view value);

// Why a name or value cannot be stored, or empty when it can: a line end
// anywhere, an empty name, "]" in a section name, "=" in a key name.
std::string CheckWritable(std::string_view section, std::string_view key, std::string_view value);

// The text with `key` in `section` set to `value`: an existing value is
// replaced in place (the key keeps its spelling), a new key goes after the
// last key of its section, a new section to the end. Empty when the text
// already holds that value, so nothing need be written. The names and value
// must pass CheckWritable.
std::optional<std::string> SetValue(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value);

}  // namespace tevla::ini
