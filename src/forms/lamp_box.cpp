// SPDX-License-Identifier: MIT
#include "forms/lamp_box.h"

#include <QPainter>

namespace tevla {

QColor ToQColor(LampColour colour) {
    const auto bgr = static_cast<std::uint32_t>(colour);
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

LampBox::LampBox(const QString& name, QRect place, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    setGeometry(place);
    setFocusPolicy(Qt::NoFocus);
    // Painted whole on every repaint, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LampBox::setColour(LampColour colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void LampBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The edit box's one-pixel frame, so that a silver lamp still shows on a
    // silver window.
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    p.fillRect(rect().adjusted(1, 1, -1, -1), ToQColor(colour_));
}

}  // namespace tevla
