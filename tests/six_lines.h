// SPDX-License-Identifier: MIT
// A tick's six lines as the tests of tevla-cli's outputs write them: in the
// order RTS CTS DTR DSR DCD RI, the ring indicator's states named for what
// they mean.
#pragma once

#include "lines/line_states.h"

namespace tevla::testing {

inline constexpr auto kOn = Line::kOn, kOff = Line::kOff, kRing = Line::kOn, kQuiet = Line::kOff,
                      kNone = Line::kUnreadable;

// RTS CTS DTR DSR DCD RI
inline LineStates Lines(Line rts, Line cts, Line dtr, Line dsr, Line dcd, Line ri) {
    return LineStates{{rts, cts, dtr, dsr, dcd, ri}};
}

}  // namespace tevla::testing
