// SPDX-License-Identifier: MIT
#include "forms/about.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "forms/application.h"
#include "forms/fonts.h"
#include "forms/images.h"
#include "tevla_version.h"

namespace tevla {

namespace {

// Builds a fixed-size dialog at fixed pixel positions, and leaves the icons and label widths to
// the first show event. The rectangle each label gets here is also the least width Widen gives it
// later. ShowModal centres the box, then runs it until it is closed.
QLabel* PanelLabel(const char* name, const QString& text, QRect place, QWidget* panel) {
    auto* label = new QLabel(text, panel);
    label->setObjectName(name);
    label->setGeometry(place);
    return label;
}

// Wider where the text needs it in the fonts and language at hand, to the
// panel's inner edge at most.
void Widen(QLabel* label) {
    QRect place = label->geometry();
    const int room = label->parentWidget()->width() - 4 - place.left();
    // A label grows but never shrinks, and the inner max keeps clamp's upper bound from falling
    // below its lower one. ProductName, at 82 with width 144 in a panel of 278, has room for 192:
    // a hint of 100 leaves 144, 160 gives 160, and 250 gives 192.
    place.setWidth(
        std::clamp(label->sizeHint().width(), place.width(), std::max(place.width(), room)));
    label->setGeometry(place);
}

}  // namespace

// The widgets belong to their Qt parents, which delete them. CustomizeWindowHint turns off the
// default title bar hints, so the ones wanted are named one by one.
TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName("AboutBox");
    setWindowTitle(tr("TEVLA バージョン情報"));
    setFont(SystemFont(13));
    setFixedSize(299, 176);
    setWindowModality(Qt::WindowModal);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(11, 11, 278, 110);
    // Raised inner bevel inside a lowered outer one.
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(1);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setGeometry(19, 19, 46, 46);
    // A pixmap of another size is stretched or shrunk to the 46 by 46 label.
    ProgramIcon->setScaledContents(true);

    ProductName = PanelLabel("ProductName", "TEVLA", {82, 22, 144, 20}, Panel1);
    Version = PanelLabel("Version", tr("Version %1").arg(kTevlaVersion), {170, 56, 86, 20}, Panel1);
    Copyright1 = PanelLabel("Copyright1", "© 2026", {27, 86, 91, 20}, Panel1);
    Copyright2 = PanelLabel("Copyright2", tr("TEVLA 開発チーム"), {130, 87, 128, 20}, Panel1);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(98, 126, 106, 38);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent* event) {
    if (!fitted_) {
        // Icons and text widths are made for the first showing, not at start.
        fitted_ = true;
        ProgramIcon->setPixmap(ProgramPixmap());
        OKButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        for (QLabel* label : {ProductName, Version, Copyright1, Copyright2}) Widen(label);
    }
    QDialog::showEvent(event);
}

int TAboutBox::ShowModal() {
    // Must come before exec(), which shows the box and returns only once it is closed.
    CentreOnScreen(this, parentWidget());
    OKButton->setFocus();
    return exec();
}

}  // namespace tevla
