// SPDX-License-Identifier: MIT
#include "forms/fonts.h"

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
    // names must not fall back to a wide serif face and clip.
    return Font({"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAexGothic", "Noto Sans CJK JP",
                 "VL Gothic", "TakaoGothic", "DejaVu Sans", "Liberation Sans"},
                pixels, QFont::SansSerif);
}

QFont SystemFont(int pixels) {
    return Font({"System", "IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "VL PGothic",
                 "IPAGothic", "DejaVu Sans"},
                pixels, QFont::SansSerif);
}

}  // namespace tevla
