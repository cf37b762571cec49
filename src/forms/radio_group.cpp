// SPDX-License-Identifier: MIT
#include "forms/radio_group.h"

#include <algorithm>

namespace tevla {

RadioGroup::RadioGroup(const QString& name, const QString& caption, const QStringList& items,
                       QRect place, QWidget* parent)
    : QGroupBox(parent), caption_(caption) {
    setObjectName(name);
    setGeometry(place);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(name + "_" + QString::number(i));
        buttons_.addButton(button, i);
        items_.push_back(button);
        connect(button, &QRadioButton::toggled, this, &RadioGroup::UpdateTabStop);
    }
    connect(&buttons_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
    UpdateTabStop();
}

void RadioGroup::showEvent(QShowEvent* event) {
    if (!laid_out_) LayOutItems();
    QGroupBox::showEvent(event);
}

void RadioGroup::LayOutItems() {
    // The caption is measured with its font, which is loaded for it: so the
    // caption and the items' places wait for the group's first showing. The
    // items share the box's height below the caption evenly, one a row,
    // clear of the frame under it.
    laid_out_ = true;
    setTitle(caption_);
    Widen();
    const int top = fontMetrics().height() + 6;
    const int rows_height = height() - top - 4;
    const int row = items_.empty() ? 0 : rows_height / ItemCount();
    for (int i = 0; i < ItemCount(); ++i) Item(i)->setGeometry(8, top + i * row, width() - 12, row);
}

void RadioGroup::Widen() {
    // Wider where an item needs it with the fonts at hand, into the free
    // room on the right: up to the nearest control beside the box, or the
    // window's edge.
    int need = width();
    for (const QRadioButton* item : items_) need = std::max(need, item->sizeHint().width() + 12);
    if (need == width() || !parentWidget()) return;
    const QRect place = geometry();
    int limit = parentWidget()->width() - kGap;
    for (const QWidget* other :
         parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect g = other->geometry();
        if (other != this && g.left() > place.right() && g.top() <= place.bottom() &&
            g.bottom() >= place.top()) {
            limit = std::min(limit, g.left() - kGap);
        }
    }
    resize(std::max(width(), std::min(need, limit - place.left())), height());
}

void RadioGroup::UpdateTabStop() {
    // Only the chosen button is in the tab chain; a click still focuses any.
    // An arrow key moves from a chosen button to the next and chooses it.
    const int chosen = buttons_.checkedId();
    for (int i = 0; i < ItemCount(); ++i) {
        const bool stop = chosen == -1 ? i == 0 : i == chosen;
        items_[static_cast<std::size_t>(i)]->setFocusPolicy(stop ? Qt::StrongFocus
                                                                 : Qt::ClickFocus);
    }
}

void RadioGroup::SetItemIndex(int index) {
    if (index < -1) index = -1;
    if (index >= ItemCount()) index = ItemCount() - 1;
    if (index == -1) {
        // An exclusive group cannot uncheck its last checked button.
        buttons_.setExclusive(false);
        for (QRadioButton* b : items_) b->setChecked(false);
        buttons_.setExclusive(true);
        UpdateTabStop();
        return;
    }
    items_[static_cast<std::size_t>(index)]->setChecked(true);
}

}  // namespace tevla
