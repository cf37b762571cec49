// SPDX-License-Identifier: MIT
// A lamp: a small box filled with its lamp's colour. It takes no focus and
// no input; a right-click on it goes on to the window's menu.
#pragma once

#include <QWidget>

#include "monitor/lamp_board.h"

namespace tevla {

// The 0x00BBGGRR colour as Qt spells it.
QColor ToQColor(LampColour colour);

class LampBox : public QWidget {
    Q_OBJECT
public:
    LampBox(const QString& name, QRect place, QWidget* parent);

    LampColour colour() const { return colour_; }
    void setColour(LampColour colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LampColour colour_ = LampColour::clSilver;
};

}  // namespace tevla
