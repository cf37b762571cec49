// SPDX-License-Identifier: MIT
// The fonts of the windows: the historical families first, then what a
// Linux desktop has in their place, at the historical pixel sizes.
#pragma once

#include <QFont>

namespace tevla {

QFont FixedSysFont(int pixels);  // "FixedSys", else a monospace
QFont GothicFont(int pixels);    // "ＭＳ ゴシック", else a Japanese gothic
QFont SystemFont(int pixels);    // "System", else a proportional Japanese sans

}  // namespace tevla
