// SPDX-License-Identifier: MIT
// A captioned group of radio buttons with an item index: 0-based, -1 for no
// item chosen. An index below -1 is taken as -1, one past the last item as
// the last item. For the keyboard the group is one stop: Tab lands on the
// chosen item (the first, when none is), and the arrow keys choose.
#pragma once

#include <vector>

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace tevla {

class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& name, const QString& caption, const QStringList& items, QRect place,
               QWidget* parent);

    int ItemIndex() const { return buttons_.checkedId(); }
    void SetItemIndex(int index);
    int ItemCount() const { return static_cast<int>(items_.size()); }
    QRadioButton* Item(int index) const { return items_[static_cast<std::size_t>(index)]; }
    const std::vector<QRadioButton*>& Items() const { return items_; }
    // The caption; the box shows it from its first showing on.
    const QString& Caption() const { return caption_; }

signals:
    // The user chose an item (a click, or the keyboard); not sent for SetItemIndex.
    void Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int kGap = 8;  // kept free between a widened box and its neighbour
    void LayOutItems();
    void Widen();
    void UpdateTabStop();
    QString caption_;
    bool laid_out_ = false;

    QButtonGroup buttons_;
    std::vector<QRadioButton*> items_;
};

}  // namespace tevla
