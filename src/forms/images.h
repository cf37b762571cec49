// SPDX-License-Identifier: MIT
// The program's own images.
#pragma once
#include <QPixmap>

namespace tevla {

// The program's 32 x 32 icon, decoded by Qt's built-in PNG reader: no image
// plugin is loaded to find out what the file is.
QPixmap ProgramPixmap();

}  // namespace tevla
