// SPDX-License-Identifier: MIT
// A lamp: a small box filled with its lamp's colour. It takes no focus and
// no input; a right-click on it goes on to the window's menu.
#pragma once

#include <QWidget>

#include "poll/lamp_board.h"

namespace tevla {

// The 0x00BBGGRR colour as Qt spells it.
QColor ToQColor(LampColour colour);

class LampBox : public QWidget {
    Q_OBJECT
public:
    // `line` is what a screen reader calls the lamp ("RS: request to send");
    // `ring` for the ring indicator, whose lit state is "ringing".
    LampBox(const QString& name, QRect place, QWidget* parent, const QString& line = {},
            bool ring = false);

    LampColour colour() const { return colour_; }
    void setColour(LampColour colour);

    // The state as a screen reader says it: on, off, ringing, cannot be read.
    QString StateText() const;

    // The line and its state, as one name: "CD キャリア検出 (DCD): オン".
    QString SpokenText() const;

    // The state drawn in shape as well as in colour, for eyes that cannot
    // tell the colours apart: a lit lamp filled, an off lamp hollow, one
    // that cannot be read crossed out. Off: the plain coloured box.
    void setShapeCue(bool on);
    bool shapeCue() const { return shape_cue_; }

    // Makes LampBox widgets known to the accessibility framework, with their
    // state in their name and value. Once per program, before any window is
    // shown.
    static void InstallAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LampColour colour_ = LampColour::clSilver;
    bool ring_ = false;
    bool shape_cue_ = false;
};

}  // namespace tevla
