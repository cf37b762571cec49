// SPDX-License-Identifier: MIT
// The about box: the program's name, icon and version.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace tevla {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright1;
    QLabel* Copyright2;
    QPushButton* OKButton;

    // Centred on the screen, modal, with OKButton focused.
    int ShowModal();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool fitted_ = false;
};

}  // namespace tevla
