// SPDX-License-Identifier: MIT
#include "forms/lamp_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace tevla {

QColor ToQColor(LampColour colour) {
    const auto bgr = static_cast<std::uint32_t>(colour);
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

namespace {

// A label as a screen reader meets it: the line and its state in the name,
// so that a reader moving over the strip hears "CD carrier detect: on";
// the state alone as the value and the description.
class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(LampBox* lamp) : QAccessibleWidget(lamp, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        const auto* lamp = static_cast<const LampBox*>(widget());
        switch (t) {
            case QAccessible::Name:
                return lamp->SpokenText();
            case QAccessible::Value:
            case QAccessible::Description:
                return lamp->StateText();
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
};

QAccessibleInterface* LampFactory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(LampBox::staticMetaObject.className()) && object &&
        object->isWidgetType()) {
        return new LampAccessible(static_cast<LampBox*>(object));
    }
    return nullptr;
}

enum class Shape { kFilled, kHollow, kCrossed };

Shape ShapeOf(LampColour colour) {
    switch (colour) {
        case LampColour::clLime:
        case LampColour::clRed:
            return Shape::kFilled;
        case LampColour::clGreen:
        case LampColour::clMaroon:
            return Shape::kHollow;
        case LampColour::clSilver:
            break;
    }
    return Shape::kCrossed;
}

}  // namespace

void LampBox::InstallAccessibility() {
    static bool installed = false;
    if (!installed) QAccessible::installFactory(LampFactory);
    installed = true;
}

LampBox::LampBox(const QString& name, QRect place, QWidget* parent, const QString& line, bool ring)
    : QWidget(parent), ring_(ring) {
    setObjectName(name);
    setAccessibleName(line);
    setGeometry(place);
    setFocusPolicy(Qt::NoFocus);
    // Painted whole on every repaint, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LampBox::setColour(LampColour colour) {
    if (colour == colour_) return;
    const QString was = StateText();
    colour_ = colour;
    update();
    // A screen reader hears of a change of state, not of a colour: RUN's
    // lime and green, or a ring lamp's red and maroon, are on and off.
    if (QAccessible::isActive() && StateText() != was) {
        QAccessibleEvent name(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
        QAccessibleValueChangeEvent value(this, StateText());
        QAccessible::updateAccessibility(&value);
    }
}

QString LampBox::StateText() const {
    switch (colour_) {
        case LampColour::clLime:
            return tr("オン");
        case LampColour::clRed:
            return ring_ ? tr("呼び出し中") : tr("オン");
        case LampColour::clGreen:
        case LampColour::clMaroon:
            return tr("オフ");
        case LampColour::clSilver:
            break;
    }
    return tr("読めません");
}

QString LampBox::SpokenText() const { return tr("%1: %2").arg(accessibleName(), StateText()); }

void LampBox::setShapeCue(bool on) {
    if (on == shape_cue_) return;
    shape_cue_ = on;
    update();
}

void LampBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The edit box's one-pixel frame, so that a silver lamp still shows on a
    // silver window.
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    p.fillRect(inside, ToQColor(colour_));
    if (!shape_cue_) return;
    switch (ShapeOf(colour_)) {
        case Shape::kFilled:
            break;
        case Shape::kHollow:
            // A ring of the lamp's colour round a hole of the window's face:
            // light inside, dark round it, whatever the colours look like.
            p.fillRect(inside.adjusted(1, 1, -1, -1), palette().color(QPalette::Window));
            break;
        case Shape::kCrossed:
            p.setPen(Qt::black);
            p.drawLine(inside.topLeft(), inside.bottomRight());
            p.drawLine(inside.bottomLeft(), inside.topRight());
            break;
    }
}

}  // namespace tevla
