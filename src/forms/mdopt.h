// SPDX-License-Identifier: MIT
// The port settings dialog: machine type, DOS/V port and card address.
#pragma once

#include <functional>
#include <string_view>

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "forms/radio_group.h"
#include "settings/port_settings.h"
#include "settings/profile.h"

namespace tevla {

class TApplication;

class TDlgOpt : public QDialog {
    Q_OBJECT
public:
    TDlgOpt(TApplication& application, Profile& profile, PortSettings& settings, QWidget* parent);

    // The message of an address text that does not convert, in the user's
    // language: "'$3G8' は整数ではありません".
    static QString AddressError(std::string_view text);

    RadioGroup* OS_GRP;
    RadioGroup* PORT_GRP;
    RadioGroup* PORT_NO_DOSV;
    QFrame* Bevel1;
    QLabel* Lbl_IO_DOS;
    QComboBox* Cmb_IO_DOS;
    QComboBox* Cmb_IO_DOSV;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;

    void LoadPortDialog();
    void UpdatePortDialogLayout();
    void SavePortDialog();

    // Centred on the screen, modal, with OKBtn focused.
    int ShowModal();

    void OS_GRPClick() { UpdatePortDialogLayout(); }
    void PORT_GRPClick() { UpdatePortDialogLayout(); }
    void HelpBtnClick();

    // How a conversion error is shown; a message box unless a test says otherwise.
    std::function<void(const QString&)> ShowError;

    // Told when the settings file refused the save: what will not be
    // remembered, the write's fault, and what the window does about it.
    std::function<void(const QString& what, const ProfileWrite& write, const QString& consequence)>
        Refused;

public slots:
    // OK: a card address the user can see must convert, or the dialog stays
    // open on it; nothing is written until it does.
    void accept() override;

    void setVisible(bool visible) override;

private:
    void PrepareBoxes();
    void FitToFonts();
    bool CardAddressVisible() const { return !Cmb_IO_DOS->isHidden(); }

    TApplication& application_;
    Profile& profile_;
    PortSettings& settings_;
    bool fitted_ = false;
};

}  // namespace tevla
