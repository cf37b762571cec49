// SPDX-License-Identifier: MIT
// The fonts of the windows: the families the layout is measured in first,
// then what a Linux desktop has in their place, at the layout's pixel sizes.
#pragma once

#include <QFont>

namespace tevla {

QFont FixedSysFont(int pixels);  // "FixedSys", else a monospace
QFont GothicFont(int pixels);    // "ＭＳ ゴシック", else a Japanese gothic
QFont SystemFont(int pixels);    // "System", else a proportional Japanese sans

// `font`, made smaller a pixel at a time until `text` fits `width` pixels
// (down to 7 pixels at most). A Japanese gothic face fits the widths the
// windows were drawn with; a Latin face that stands in for one is wider.
QFont FitFont(QFont font, const QString& text, int width);

}  // namespace tevla
