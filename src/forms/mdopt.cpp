// SPDX-License-Identifier: MIT
#include "forms/mdopt.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>

#include "common/printable.h"
#include "forms/application.h"
#include "forms/fonts.h"
#include "settings/hex_address.h"

namespace tevla {

namespace {

// Gives the drop-down list's items the height the dialog's layout gives them.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

QComboBox* AddressBox(const char* name, QRect place, const QStringList& items, QWidget* parent) {
    // Editable, with its list's rows, from the first loading on (see
    // TDlgOpt::PrepareBoxes).
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setGeometry(place);
    return box;
}

QPushButton* KindButton(const char* name, const QString& caption, QRect place, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

}  // namespace

QString TDlgOpt::AddressError(std::string_view text) {
    // The conversion's message, "'$…' は整数ではありません", with the text as
    // it was converted, "$" prefix included.
    return tr("%1 は整数ではありません").arg("'$" + QString::fromStdString(Printable(text)) + "'");
}

TDlgOpt::TDlgOpt(TApplication& application, Profile& profile, PortSettings& settings,
                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      application_(application),
      profile_(profile),
      settings_(settings) {
    setObjectName("DlgOpt");
    setWindowTitle(tr("ポート設定"));
    setFont(SystemFont(17));
    setFixedSize(385, 218);
    // Modal to the main window only, so that the help window stays usable.
    setWindowModality(Qt::WindowModal);

    OS_GRP = new RadioGroup("OS_GRP", " OS ", {"DOS", "DOS/V"}, {14, 20, 115, 77}, this);
    PORT_GRP =
        new RadioGroup("PORT_GRP", tr(" ﾎﾟｰﾄ "), {tr("標準"), tr("ｶｰﾄﾞ")}, {144, 20, 97, 77}, this);
    PORT_NO_DOSV = new RadioGroup("PORT_NO_DOSV", tr(" ﾎﾟｰﾄ "),
                                  {tr("ポート１"), tr("ポート２"), tr("ポート３"), tr("ポート４")},
                                  {144, 20, 113, 119}, this);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(14, 111, 227, 93);
    Lbl_IO_DOS = new QLabel(tr("I/O ﾎﾟｰﾄ ｱﾄﾞﾚｽ (Hex)"), this);
    Lbl_IO_DOS->setObjectName("Lbl_IO_DOS");
    Lbl_IO_DOS->setGeometry(34, 124, 147, 20);
    Cmb_IO_DOS =
        AddressBox("Cmb_IO_DOS", {48, 151, 112, 26}, {"02D8", "00D0", "01D0", "02D0"}, this);
    Cmb_IO_DOSV = AddressBox("Cmb_IO_DOSV", {47, 151, 112, 26},
                             {"03F8", "02F8", "03E8", "02E8", "02E0"}, this);
    // The label shown beside it is the card's address box's.
    Lbl_IO_DOS->setBuddy(Cmb_IO_DOS);
    OKBtn = KindButton("OKBtn", "OK", {277, 24, 92, 33}, this);
    CancelBtn = KindButton("CancelBtn", tr("キャンセル"), {274, 72, 95, 33}, this);
    HelpBtn = KindButton("HelpBtn", tr("ヘルプ(&H)"), {275, 144, 94, 33}, this);
    OKBtn->setDefault(true);

    for (QWidget* hidden :
         {static_cast<QWidget*>(PORT_GRP), static_cast<QWidget*>(Lbl_IO_DOS),
          static_cast<QWidget*>(Cmb_IO_DOS), static_cast<QWidget*>(Cmb_IO_DOSV)}) {
        hidden->hide();
    }

    // Tab order: the buttons, then the groups and boxes. Each group is one
    // stop, on its chosen button; every button is chained in its place so
    // that whichever is chosen leads on to the next control.
    std::vector<QWidget*> order = {OKBtn, CancelBtn, HelpBtn};
    const auto add_group = [&order](const RadioGroup* group) {
        order.insert(order.end(), group->Items().begin(), group->Items().end());
    };
    add_group(OS_GRP);
    order.push_back(Cmb_IO_DOSV);
    add_group(PORT_GRP);
    order.push_back(Cmb_IO_DOS);
    add_group(PORT_NO_DOSV);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

    connect(OS_GRP, &RadioGroup::Click, this, &TDlgOpt::OS_GRPClick);
    connect(PORT_GRP, &RadioGroup::Click, this, &TDlgOpt::PORT_GRPClick);
    connect(OKBtn, &QPushButton::clicked, this, &TDlgOpt::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &TDlgOpt::reject);
    connect(HelpBtn, &QPushButton::clicked, this, &TDlgOpt::HelpBtnClick);

    ShowError = [this](const QString& message) {
        QMessageBox::critical(this, application_.Title, message);
    };
}

void TDlgOpt::setVisible(bool visible) {
    // Before the children show, so that the groups widen beside buttons
    // that have their own widths already.
    if (visible) {
        PrepareBoxes();
        if (!fitted_) FitToFonts();
    }
    QDialog::setVisible(visible);
}

void TDlgOpt::PrepareBoxes() {
    // An edit field lays out its text as it is made, which loads the
    // dialog's font: so the address boxes get theirs when the dialog is
    // first loaded for showing, not while the strip starts.
    for (QComboBox* box : {Cmb_IO_DOS, Cmb_IO_DOSV}) {
        if (box->isEditable()) continue;
        box->setEditable(true);
        // Setting the list's delegate makes the list, its view and its
        // frame: they too wait for the first loading.
        box->setItemDelegate(new FixedHeightDelegate(18, box));
        // A screen reader names the box by its label, not by the address
        // typed into it.
        const QString name = Lbl_IO_DOS->text();
        box->setAccessibleName(name);
        box->lineEdit()->setAccessibleName(name);
    }
}

void TDlgOpt::FitToFonts() {
    // The glyphs come from the icon theme and the widths from the fonts:
    // both are looked up only when the dialog is first shown, not at start.
    fitted_ = true;
    const struct {
        QPushButton* button;
        QStyle::StandardPixmap glyph;
    } kinds[] = {{OKBtn, QStyle::SP_DialogOkButton},
                 {CancelBtn, QStyle::SP_DialogCancelButton},
                 {HelpBtn, QStyle::SP_MessageBoxQuestion}};
    for (const auto& [button, glyph] : kinds) {
        button->setIcon(style()->standardIcon(glyph));
        // Wide enough for caption and glyph: a button keeps its right edge
        // and grows to the left, into the free column.
        const QRect g = button->geometry();
        const int need = button->sizeHint().width();
        if (need > g.width()) button->setGeometry(g.right() + 1 - need, g.y(), need, g.height());
    }
    // As wide as its text needs, within the bevel.
    const QRect label = Lbl_IO_DOS->geometry();
    Lbl_IO_DOS->setGeometry(label.x(), label.y(),
                            std::clamp(Lbl_IO_DOS->sizeHint().width(), 147, 203), label.height());
}

void TDlgOpt::LoadPortDialog() {
    PrepareBoxes();
    OS_GRP->SetItemIndex(settings_.OsType);
    PORT_NO_DOSV->SetItemIndex(settings_.DosvPort);
    Cmb_IO_DOSV->setEditText(QString::fromStdString(settings_.DosvIo));
    PORT_GRP->SetItemIndex(settings_.DosPort);
    Cmb_IO_DOS->setEditText(QString::fromStdString(settings_.DosIo));
}

void TDlgOpt::UpdatePortDialogLayout() {
    if (OS_GRP->ItemIndex() == 0) {
        // The built-in/card choice is offered here, so that a card can be
        // chosen without editing the settings file.
        PORT_GRP->show();
        for (QWidget* w : {static_cast<QWidget*>(Lbl_IO_DOS), static_cast<QWidget*>(Cmb_IO_DOSV),
                           static_cast<QWidget*>(Cmb_IO_DOS), static_cast<QWidget*>(Bevel1),
                           static_cast<QWidget*>(PORT_NO_DOSV)}) {
            w->hide();
        }
        if (PORT_GRP->ItemIndex() != 0) {
            Bevel1->show();
            Lbl_IO_DOS->show();
            Cmb_IO_DOS->show();
        }
    } else {
        for (QWidget* w : {static_cast<QWidget*>(PORT_GRP), static_cast<QWidget*>(Cmb_IO_DOS),
                           static_cast<QWidget*>(Bevel1), static_cast<QWidget*>(Lbl_IO_DOS),
                           static_cast<QWidget*>(Cmb_IO_DOSV)}) {
            w->hide();
        }
        PORT_NO_DOSV->show();
    }
}

void TDlgOpt::accept() {
    if (CardAddressVisible()) {
        const std::string text = Cmb_IO_DOS->currentText().toStdString();
        if (!ConvertHexAddress(text).ok()) {
            ShowError(AddressError(text));
            Cmb_IO_DOS->setFocus();
            Cmb_IO_DOS->lineEdit()->selectAll();
            return;
        }
    }
    QDialog::accept();
}

void TDlgOpt::SavePortDialog() {
    // The choices in their order go to the file in one replace, so that a
    // reader following the file never sees a machine type without the port
    // chosen with it. An address in a box the layout hides is no choice the
    // user made here: one that does not convert (edited by hand in the
    // file) keeps its key as it stands and holds nothing up, and no message
    // speaks of a box the user cannot see. A visible one converts, since
    // accept() keeps the dialog open until it does; should one not, nothing
    // is written.
    std::vector<ProfileEntry> keys;
    QString error;
    const auto address = [&](QComboBox* box, const char* section) {
        const std::string text = box->currentText().toStdString();
        if (const HexAddress converted = ConvertHexAddress(text); converted.ok()) {
            keys.push_back({section, key::kIo, FormatHexAddress(converted.value)});
        } else if (!box->isHidden() && error.isEmpty()) {
            error = AddressError(text);
        }
    };
    if (const int o = OS_GRP->ItemIndex(); o >= 0 && o <= 1) {
        keys.push_back({key::kTypes, key::kOs, std::to_string(o)});
    }
    if (const int p = PORT_NO_DOSV->ItemIndex(); p >= 0 && p <= 3) {
        keys.push_back({key::kDosv, key::kPort, std::to_string(p)});
    }
    address(Cmb_IO_DOSV, key::kDosv);
    if (const int k = PORT_GRP->ItemIndex(); k == 0 || k == 1) {
        keys.push_back({key::kDos, key::kPort, std::to_string(k)});
    }
    address(Cmb_IO_DOS, key::kDos);
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    const ProfileWrite written = profile_.WriteKeys(keys);
    if (!written.ok()) {
        if (Refused)
            Refused(tr("ポートの選択"), written, tr("ランプは今までのポートを表示し続けます。"));
        return;  // the selection the poll watches stays what the file says
    }
    ReadPortSettings(profile_, settings_);
}

int TDlgOpt::ShowModal() {
    CentreOnScreen(this, parentWidget());
    OKBtn->setFocus();
    return exec();
}

void TDlgOpt::HelpBtnClick() { application_.HelpJump("HID_N0004", this); }

}  // namespace tevla
