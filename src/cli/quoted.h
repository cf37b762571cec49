// SPDX-License-Identifier: MIT
// How tevla-cli's outputs write a value: the event lines and the metrics
// file quote a text and give seconds to the millisecond alike.
#pragma once

#include <string>
#include <string_view>

namespace tevla {

// A JSON string or a Prometheus label value, quotes included: both
// escape \ and " and a line end the same way; JSON also needs the other
// control characters.
std::string Quoted(std::string_view text);

// "12.480": three decimals, as the outputs give seconds.
std::string Fixed3(double value);

}  // namespace tevla
