// SPDX-License-Identifier: MIT
#include "forms/images.h"

#include <QImageReader>

namespace tevla {

QPixmap ProgramPixmap() {
    // Told the format and told not to guess, the reader goes straight to the
    // PNG decoder instead of loading every image plugin to ask it.
    QImageReader reader(":/icons/tevla-32.png", "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

}  // namespace tevla
