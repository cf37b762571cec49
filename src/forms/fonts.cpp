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
    return Font({"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAexGothic", "Noto Sans CJK JP",
                 "VL Gothic", "TakaoGothic"},
                pixels, QFont::SansSerif);
}

QFont SystemFont(int pixels) {
    return Font({"System", "IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "VL PGothic",
                 "IPAGothic", "DejaVu Sans"},
                pixels, QFont::SansSerif);
}

}  // namespace tevla
