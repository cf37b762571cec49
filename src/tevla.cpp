// SPDX-License-Identifier: MIT
// tevla: the lamp strip on the desktop.
#include <cstdlib>
#include <optional>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include "common/device_paths.h"
#include "forms/images.h"
#include "forms/language.h"
#include "forms/program.h"
#include "options.h"
#include "start_up.h"
#include "tevla_version.h"

namespace {

using namespace tevla;

constexpr const char* kUsage =
    "Usage: tevla [OPTION]...\n"
    "Show the RS-232 handshake lines of a serial port as a strip of lamps.\n"
    "\n"
    "      --demo         watch the built-in demo machine\n"
    "      --sim FILE     read the registers from a register file instead of the hardware\n"
    "      --config FILE  use FILE as the settings file\n"
    "  -P, --port SPEC    watch this port alone (com1 to com4, builtin, card:HEX, or a\n"
    "                     serial tty by name: ttyUSB0, /dev/ttyACM0); the settings\n"
    "                     file's port is neither read nor written, and the port\n"
    "                     dialog is off\n"
    "      --open         with --port naming a serial tty that no program holds:\n"
    "                     open it read-only and hold it until exit (opening raises\n"
    "                     its DTR and RTS; see the manual)\n"
    "      --open-beside-hidden\n"
    "                     with --open: open the tty even while a process TEVLA\n"
    "                     cannot look into may hold it (another user's, without\n"
    "                     the grant; one hidden even from root), whose DTR and\n"
    "                     RTS would then rise under it. Without this, --open\n"
    "                     names that process and opens nothing\n"
    "      --shapes       draw the lamps' states in shape too: lit filled, off hollow,\n"
    "                     not readable crossed out (as shapes=1 in [stile] of the file)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n";

enum : int { kOptShapes = kOptFirstOwn, kOptOpen, kOptPort = 'P' };

struct WindowOptions : CommonOptions {
    bool shapes = false;
    bool open = false;
    std::optional<PortSpec> port;
};

// Parsed before the toolkit starts, so that --help and --version work with
// no display and a path reaches the program byte for byte.
WindowOptions ParseOptions(int argc, char** argv) {
    WindowOptions options;
    static_cast<CommonOptions&>(options) = ParseCommandLine(
        "tevla", argc, argv, "P:",
        {{"shapes", no_argument, nullptr, kOptShapes},
         {"open", no_argument, nullptr, kOptOpen},
         {"port", required_argument, nullptr, kOptPort}},
        [&options](int code, const char* value) {
            if (code == kOptShapes) options.shapes = true;
            if (code == kOptOpen) options.open = true;
            if (code != kOptPort) return;
            if (options.port) UsageError("tevla", "--port names the one port the window watches");
            PortSpec spec = ParsePortSpec(value);
            if (!spec.error.empty()) UsageError("tevla", "--port: " + spec.error);
            if (const std::string why = CheckPortNode(spec, DevicePaths{}.tty_class);
                !why.empty()) {
                UsageError("tevla", why);
            }
            options.port = std::move(spec);
        });
    if (options.port && !options.port->tty.empty() &&
        (options.machine.demo || options.machine.sim_file)) {
        UsageError("tevla", "--port " + options.port->tty +
                                " is a serial tty of this computer: --demo and --sim have none");
    }
    if (const std::string why = CheckOpenOptions(options, options.open); !why.empty()) {
        UsageError("tevla", why);
    }
    if (options.open && (!options.port || options.port->tty.empty())) {
        UsageError("tevla",
                   "--open opens the serial tty named by --port: name one (--port ttyUSB0)");
    }
    return options;
}

// What the start makes of the options.
StartPlan PlanOf(const WindowOptions& options) {
    StartPlan plan;
    if (options.help) plan.say = kUsage;
    if (options.version) plan.say = std::string("tevla ") + kTevlaVersion + "\n";
    plan.machine = options.machine;
    plan.registers = !options.port || options.port->tty.empty();
    if (options.open) plan.open = {options.port->tty};
    plan.open_beside_hidden = options.open_beside_hidden;
    return plan;
}

// A Wayland client can neither place its window nor keep it above others.
// Where the session also offers an X server (XWayland) and the user has not
// chosen a platform, the window goes there.
void PreferX11OnWayland() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if ((chosen && *chosen) || !std::getenv("WAYLAND_DISPLAY") || !std::getenv("DISPLAY")) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// The strip's repaints are a few hundred bytes. Sent through shared memory,
// each would bring a completion event back from the X server, which wakes
// the toolkit's event thread and then the main thread again: two wake-ups
// a tick for nothing. Sent in the request itself, a tick wakes the program
// once, for its timer. (Qt asks only whether the variable is set.)
void SendImagesInline() { ::setenv("QT_XCB_NO_MITSHM", "1", 0); }

// The toolkit, started while the workers set themselves up. It sees no
// argument of ours: every option was taken before.
void StartToolkit(std::optional<QApplication>& app, int& qt_argc, char** argv) {
    PreferX11OnWayland();
    SendImagesInline();
    app.emplace(qt_argc, argv);
    QApplication::setApplicationName("tevla");
    QApplication::setApplicationVersion(kTevlaVersion);
    QApplication::setDesktopFileName("org.tevla.tevla");
    QApplication::setWindowIcon(QIcon(ProgramPixmap()));
}

// The window, once the sources are made: the settings, the strip.
int RunWindow(QApplication& app, const WindowOptions& options, LineSources& sources,
              const Reporter& warn) {
    // The English catalogue for English locales, before any window is made.
    QTranslator english;
    const bool in_english = WantsEnglish(std::getenv) && InstallEnglish(app, english);

    LampBox::InstallAccessibility();
    Program program(sources, options.config.value_or(DefaultSettingsPath()), warn, {},
                    options.port ? &*options.port : nullptr);
    if (in_english) program.Application.HelpLanguage = "en";
    if (options.shapes) program.Form1->SetShapeCue(true);
    program.Form1->SetPortDescriber([&program, &sources] {
        return PortDescription{program.Monitor.reading(), sources.machine};
    });
    program.ShowStartNotice();
    program.Form1->show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    WindowOptions options;
    int qt_argc = 1;
    std::optional<QApplication> app;
    return StartUp::Run(
        "tevla", argc, argv,
        [&](int count, char** words) {
            StartPlan plan = PlanOf(options = ParseOptions(count, words));
            plan.toolkit = [&] { StartToolkit(app, qt_argc, argv); };
            return plan;
        },
        [&](StartUp&, LineSources& sources, const Reporter& warn) {
            return RunWindow(*app, options, sources, warn);
        });
}
