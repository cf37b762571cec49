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

class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(LampBox* lamp) : QAccessibleWidget(lamp, QAccessible::Indicator) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<const LampBox*>(widget())->StateText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LampFactory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(LampBox::staticMetaObject.className()) && object &&
        object->isWidgetType()) {
        return new LampAccessible(static_cast<LampBox*>(object));
    }
    return nullptr;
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
    colour_ = colour;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, StateText());
        QAccessible::updateAccessibility(&event);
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

void LampBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The edit box's one-pixel frame, so that a silver lamp still shows on a
    // silver window.
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    p.fillRect(rect().adjusted(1, 1, -1, -1), ToQColor(colour_));
}

}  // namespace tevla
