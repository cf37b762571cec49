// SPDX-License-Identifier: MIT
// Text from the user or a file, made safe to show in a message.
#pragma once

#include <string>
#include <string_view>

namespace tevla {

// The text with each control byte (a NUL would cut a message short, a line
// end would split it) written as \xNN; every other byte as it is.
std::string Printable(std::string_view text);

}  // namespace tevla
