// SPDX-License-Identifier: MIT
#include "forms/program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace tevla {

Program::Program(PortIo& io, std::filesystem::path settings_file, Reporter report,
                 KernelLines* kernel, std::optional<DesktopAbilities> desktop)
    : SettingsFile(std::move(settings_file), report),
      Sources{io, kernel},
      Monitor(Settings, Sources, Board, report) {
    Application.Title = "TEVLA";
    Application.HelpFile = "TEVLA.HLP";
    Form1 = std::make_unique<TForm1>(Application, SettingsFile, Settings, Board, Monitor,
                                     desktop ? std::move(*desktop) : AskDesktop());
    AboutBox = new TAboutBox(Form1.get());
    DlgOpt = new TDlgOpt(Application, SettingsFile, Settings, Form1.get());
    DlgOpt->Refused = [form = Form1.get()](const QString& what, const ProfileWrite& write) {
        form->TellRefusedWrite(what, write);
    };
    Form1->SetDialogs(AboutBox, DlgOpt);
}

namespace {

// What the window cannot do on this desktop, and why.
QString DesktopNotice(const DesktopAbilities& desktop) {
    QStringList lines;
    if (!desktop.can_place) {
        lines << QCoreApplication::translate("tevla::Program", "「位置記憶」は使えません。") +
                     desktop.no_place_reason;
    }
    if (!desktop.can_keep_above) {
        lines << QCoreApplication::translate("tevla::Program", "「いつも見たい」は使えません。") +
                     desktop.no_above_reason;
    }
    return lines.join("\n");
}

}  // namespace

void Program::ShowStartNotice(const std::string& machine_notice, bool kernel_source) {
    QString notice;
    if (!machine_notice.empty()) {
        notice =
            (kernel_source
                 ? QCoreApplication::translate(
                       "tevla::Program",
                       "ポートを直接読めないため、カーネルが扱うポート以外の信号ランプは"
                       "灰色のままです。")
                 : QCoreApplication::translate(
                       "tevla::Program", "ポートを読めないため、信号ランプは灰色のままです。")) +
            "\n" + QString::fromStdString(machine_notice);
    }
    if (const QString desktop = DesktopNotice(Form1->Desktop()); !desktop.isEmpty()) {
        notice += (notice.isEmpty() ? "" : "\n") + desktop;
    }
    if (notice.isEmpty()) return;
    Form1->ShowNotice(notice);
    // Once, when the message loop runs: not a box per tick.
    QTimer::singleShot(0, Form1.get(), [this, notice] {
        auto* box = new QMessageBox(QMessageBox::Warning, Application.Title, notice,
                                    QMessageBox::Ok, Form1.get());
        box->setObjectName("StartNotice");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->adjustSize();
        // Beside the strip, so that it hides none of the lamps it speaks of.
        const QWidget& strip = *Form1;
        const QScreen* screen = strip.screen() ? strip.screen() : QGuiApplication::primaryScreen();
        const QMargins frame = ExpectedFrameMargins(box, &strip);
        const QRect place = PlaceBeside(box->size().grownBy(frame), strip.frameGeometry(),
                                        screen->availableGeometry());
        box->move(place.topLeft());
        box->show();
    });
}

}  // namespace tevla
