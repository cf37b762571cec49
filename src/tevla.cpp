// tevla: the lamp strip on the desktop.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "forms/program.h"
#include "monitor/machine.h"
#include "tevla_version.h"

namespace {

using namespace tevla;

void Warn(const std::string& message) { std::fprintf(stderr, "tevla: %s\n", message.c_str()); }

const char* const kWaylandNotice =
    "このデスクトップ (Wayland) では、ウィンドウの位置の復元と「いつも見たい」"
    "(最前面表示) ができません。";

// A Wayland client can neither place its window nor keep it above others.
// Where the session also offers an X server (XWayland) and the user has not
// chosen a platform, the window goes there.
void PreferX11OnWayland() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if ((chosen && *chosen) || !std::getenv("WAYLAND_DISPLAY") || !std::getenv("DISPLAY")) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The devices first, while the capabilities granted to this program are
    // still there; then give them all up before the toolkit, its plugins, the
    // settings or any input is touched.
    LinuxPortIo hardware;
    if (const std::string error = DropCapabilities(); !error.empty()) {
        Warn(error + "; refusing to run with privileges");
        return 1;
    }
    PreferX11OnWayland();

    QApplication app(argc, argv);
    QApplication::setApplicationName("tevla");
    QApplication::setApplicationVersion(kTevlaVersion);
    QApplication::setDesktopFileName("org.tevla.Tevla");
    QApplication::setWindowIcon(QIcon(":/icons/tevla-32.png"));

    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the RS-232 handshake lines of a serial port.");
    const QCommandLineOption help_option({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version_option("version", "Show the version and exit.");
    const QCommandLineOption sim_option("sim", "Read the registers from a register FILE.", "FILE");
    const QCommandLineOption demo_option("demo", "Watch the built-in demo machine.");
    const QCommandLineOption config_option("config", "Use FILE as the settings file.", "FILE");
    parser.addOptions({help_option, version_option, sim_option, demo_option, config_option});
    if (!parser.parse(QApplication::arguments())) {
        Warn(parser.errorText().toStdString() + "\nTry 'tevla --help'.");
        return 2;
    }
    if (parser.isSet(help_option)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version_option)) {
        std::printf("tevla %s\n", kTevlaVersion);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Warn("unexpected argument '" + parser.positionalArguments().first().toStdString() +
             "'\nTry 'tevla --help'.");
        return 2;
    }

    MachineChoice choice;
    choice.demo = parser.isSet(demo_option);
    if (parser.isSet(sim_option)) choice.sim_file = parser.value(sim_option).toStdString();
    if (choice.demo && choice.sim_file) {
        Warn("--demo and --sim exclude each other");
        return 2;
    }
    Machine machine = ChooseMachine(choice, hardware, Warn);
    if (!machine.error.empty()) {
        Warn(machine.error);
        return 2;
    }

    const std::filesystem::path settings_file =
        parser.isSet(config_option)
            ? std::filesystem::path(parser.value(config_option).toStdString())
            : DefaultSettingsPath();
    Program program(*machine.io, settings_file, Warn);

    QString notice;
    if (!machine.notice.empty()) {
        Warn(machine.notice);
        notice = "ポートを読めないため、信号ランプは灰色のままです。\n" +
                 QString::fromStdString(machine.notice);
    }
    if (QGuiApplication::platformName().startsWith("wayland")) {
        notice += (notice.isEmpty() ? "" : "\n") + QString(kWaylandNotice);
    }
    program.Form1->ShowNotice(notice);
    program.Form1->show();
    if (!notice.isEmpty()) {
        // One notice at start, not a box per tick; the hints keep telling.
        QTimer::singleShot(0, program.Form1.get(), [&program, notice] {
            auto* box = new QMessageBox(QMessageBox::Warning, program.Application.Title, notice,
                                        QMessageBox::Ok, program.Form1.get());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->adjustSize();
            // Away from the strip, which sits at a screen edge.
            box->move(QGuiApplication::primaryScreen()->geometry().center() - box->rect().center());
            box->show();
        });
    }
    return app.exec();
}
