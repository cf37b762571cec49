// SPDX-License-Identifier: MIT
#include "forms/fonts.h"

#include <QFontMetrics>
#include <QStringList>

namespace tevla {

namespace {

QFont Font(const QStringList& families, int pixels, QFont::StyleHint hint) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

QFont FixedSysFont(int pixels) {
    return Font({"FixedSys", "Fixedsys Excelsior 3.01", "DejaVu Sans Mono", "Liberation Mono",
                 "IPAGothic", "Monospace"},
                pixels, QFont::TypeWriter);
}

QFont GothicFont(int pixels) {
    // Ending in Latin faces: without any Japanese font installed the lamp
    // names must not fall back to a wide serif face. A monospace face comes
    // closest to the gothic's half-width letters.
    return Font(
        {"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAexGothic", "Noto Sans CJK JP", "VL Gothic",
         "TakaoGothic", "DejaVu Sans Mono", "Liberation Mono", "DejaVu Sans", "Liberation Sans"},
        pixels, QFont::SansSerif);
}

QFont SystemFont(int pixels) {
    return Font({"System", "IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "VL PGothic",
                 "IPAGothic", "DejaVu Sans"},
                pixels, QFont::SansSerif);
}

QFont FitFont(QFont font, const QString& text, int width) {
    while (font.pixelSize() > 7 && QFontMetrics(font).horizontalAdvance(text) > width) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

}  // namespace tevla
