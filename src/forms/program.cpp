// SPDX-License-Identifier: MIT
#include "forms/program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace tevla {

Program::Program(PortIo& io, std::filesystem::path settings_file, Reporter report,
                 KernelLines* kernel)
    : SettingsFile(std::move(settings_file), report),
      Sources{io, kernel},
      Monitor(Settings, Sources, Board, report) {
    Application.Title = "TEVLA";
    Application.HelpFile = "TEVLA.HLP";
    Form1 = std::make_unique<TForm1>(Application, SettingsFile, Settings, Board, Monitor);
    AboutBox = new TAboutBox(Form1.get());
    DlgOpt = new TDlgOpt(Application, SettingsFile, Settings, Form1.get());
    Form1->SetDialogs(AboutBox, DlgOpt);
}

namespace {

const char* const kWaylandNotice =
    QT_TRANSLATE_NOOP("tevla::Program",
                      "このデスクトップ (Wayland) では、ウィンドウの位置の復元と「いつも見たい」"
                      "(最前面表示) ができません。");

QString Tr(const char* text) { return QCoreApplication::translate("tevla::Program", text); }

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
    if (QGuiApplication::platformName().startsWith("wayland")) {
        notice += (notice.isEmpty() ? "" : "\n") + Tr(kWaylandNotice);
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
        // Away from the strip, which sits at a screen edge.
        box->move(QGuiApplication::primaryScreen()->geometry().center() - box->rect().center());
        box->show();
    });
}

}  // namespace tevla
