// SPDX-License-Identifier: MIT
// The window logic, on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QWindow>

#include "fake_port_io.h"
#include "forms/language.h"
#include "forms/program.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using testing::FakePortIo;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Exercises a Program, its strip window and its dialogs inside one Qt process, with a fake port in
// place of hardware. Many tests build a Rig, which puts an optional settings file into a temporary
// folder, constructs the Program over it and gathers its reports. They then call handlers or send
// Qt events, and compare widgets, the file's text and the program's Settings. The file must be
// written before the Program exists, because the stored place is applied at construction. Commands
// that block in a dialog are driven by an action queued beforehand, as RunPortCommand does.
// Several tests need the two-monitor configuration, and main supplies the one QApplication.
struct Rig {
    // An empty `ini` alone leaves the folder without a settings file; `write_ini` makes an empty
    // file exist, which is a different start. The abilities passed here are those of the offscreen
    // platform, which can both place a window and keep it above, so the commands for these start
    // enabled.
    explicit Rig(const std::string& ini = {}, bool write_ini = false)
        : Rig(ini, write_ini, AbilitiesOf("offscreen", {})) {}
    // `name`: the settings file's path within the test's folder.
    Rig(const std::string& ini, bool write_ini, DesktopAbilities desktop,
        std::filesystem::path name = "TEVLA.INI")
        : name(std::move(name)) {
        // This has to come before the Program below: the stored position is restored while its
        // form is being made, so a file written later would not move the strip.
        if (write_ini || !ini.empty()) WriteAll(file(), ini);
        // The report callback captures `this`, so a Rig has to stay at the address where it was
        // built. Reports gather in order in `reports`, where a test can count them.
        program = std::make_unique<Program>(
            sources, file(), [this](const std::string& m) { reports.push_back(m); },
            std::move(desktop));
    }
    std::filesystem::path file() const { return dir.path() / name; }
    std::string ini() const { return ReadAll(file()); }
    TForm1& form() { return *program->Form1; }
    TDlgOpt& dlg() { return *program->DlgOpt; }

    // Members are destroyed from last to first, so the program goes before the reports, the
    // sources and the fake port it works with, and the folder goes last. Keep `program` at the end
    // when adding a member that it uses.
    TempDir dir;
    std::filesystem::path name;
    FakePortIo io;
    // Holds a pointer to the `io` member above. Tests also change fields of `sources` after the
    // program is built and expect the next notice to follow, so this object has to live as long as
    // the program.
    LineSources sources{.io = &io};
    std::vector<std::string> reports;
    std::unique_ptr<Program> program;
};

// The desktop the tests run on: two monitors side by side (the offscreen
// platform's configuration in the tests' environment), so a place on the
// second one must survive.
QSize DesktopSize() { return QGuiApplication::primaryScreen()->virtualGeometry().size(); }

// The baseline for the other start-up tests: with no file there is no stored place, no stored
// title bar and no stored stay-on-top state, so what is seen here are the built-in values.
TEST(StartUp, WithoutSettingsFileTheStripStartsTopLeftPlainAndLive) {
    Rig rig;
    TForm1& f = rig.form();
    // The strip is 128 by 29 pixels without its title bar. The top comes out at 5, the same row
    // that a stored top of 2 or 4 is moved to in the clamping test below.
    EXPECT_EQ(f.geometry(), QRect(0, 5, 128, 29));
    EXPECT_FALSE(f.TitleBar());
    EXPECT_FALSE(f.pop_title->isChecked());
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.windowTitle(), "TEVLA");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 500);
    // This one-shot timer applies the stored stay-on-top state about a second after the start; the
    // StayOnTop tests wait for it to go inactive.
    EXPECT_TRUE(f.Timer_stile->isActive());
    EXPECT_TRUE(f.Timer_stile->isSingleShot());
    EXPECT_EQ(f.Timer_stile->interval(), 1000);
    EXPECT_FALSE(rig.program->AboutBox->isVisible());
    EXPECT_FALSE(rig.program->DlgOpt->isVisible());
    EXPECT_EQ(rig.program->Application.Title, "TEVLA");
    EXPECT_EQ(rig.program->Application.HelpFile, "TEVLA.HLP");
    EXPECT_EQ(rig.program->Settings, PortSettings{});
    // Nothing in this test runs the event loop, so Timer1 cannot have fired and the boxes still
    // have their starting colour.
    for (LampBox* box : f.LampBoxes) EXPECT_EQ(box->colour(), LampColour::clSilver);
    EXPECT_FALSE(std::filesystem::exists(rig.file())) << "starting writes nothing";
    // The pause is a hint of the application's style, not of one widget, so it is asked of the
    // style. HintShowsOnlyWhereNothingCoversItsArea waits 800 ms because of this value.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500)
        << "the hint pause";
}

// The box that says once why the lamps stay silver.
QMessageBox* StartNoticeBox(TForm1& form) { return form.findChild<QMessageBox*>("StartNotice"); }

// Fills the first three fields for /dev/port and leaves the fourth at its default. The /dev/mem
// case further down sets that fourth field itself, so it does not use this helper.
DeviceProblem PortRefused(DeviceRefusal refusal, int err) { return {refusal, "/dev/port", err}; }

TEST(StartUp, NoticeIsShownOnceInABoxAndKeptInTheHints) {
    Rig rig;
    // Set after the Rig is built: the program looks at the problem when the notice is asked for,
    // not when it is constructed.
    rig.sources.problem = PortRefused(DeviceRefusal::kPermission, EACCES);
    rig.program->ShowStartNotice();
    rig.form().show();
    QApplication::processEvents();
    QMessageBox* box = StartNoticeBox(rig.form());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal()) << "the lamps stay live and the strip usable";
    EXPECT_TRUE(box->text().contains("信号ランプは銀色のまま")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("/dev/port を開けません (権限がありません)"));
    // The reason is added to the lamps' hints as well, so it can still be read once the box is
    // closed.
    EXPECT_TRUE(rig.form().HintAreas[0]->toolTip().contains("/dev/port を開けません"));
    // The handler is called directly, which gives three polls at once instead of waiting three
    // intervals of 500 ms.
    for (int i = 0; i < 3; ++i) rig.form().Timer1Timer();
    QApplication::processEvents();
    // Counts message boxes of whatever name below the form, so a second box under another name
    // would fail here too.
    EXPECT_EQ(rig.form().findChildren<QMessageBox*>().size(), 1) << "not a box per tick";
    box->close();
}

TEST(StartUp, NothingToTellShowsNoBox) {
    Rig rig;
    rig.io.io = {{0x32, 0x85}, {0x33, 0x1F}};  // a PC-9800's built-in port
    rig.program->ShowStartNotice();
    rig.form().show();
    QApplication::processEvents();
    EXPECT_EQ(StartNoticeBox(rig.form()), nullptr);
    // The plain hint, three spaces and the name, shows that no reason was added to it.
    EXPECT_EQ(rig.form().HintAreas[0]->toolTip(), "   RS");
}

// Texts that stand as they are in either language: device and file names,
// commands, capability and port names.
QString WithoutNames(QString text) {
    // The expression is compiled once and kept. Alternatives are tried from left to right, so a
    // longer name such as PC-9800 has to stand before PC. From "COM1 (03F8)" both the name and the
    // bracketed address go, leaving just the space between them.
    static const QRegularExpression names(
        "/dev/\\w+|CAP_SYS_RAWIO|'sudo scripts/grant-capabilities'|README|--demo|DOS/V|"
        "COM\\d?|PC-9800|BIOS|UART|x86|PC|root|ttyS\\d|Wayland|\\([0-9A-F]{4}\\)|[0-9A-F]{4}");
    return text.remove(names);
}
// Kana, kanji and the full-width forms lie at or above U+3000. The arrow used in the notices is
// U+2192, below the limit, so an English text with arrows does not count as Japanese.
bool HasJapanese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}
// Three Latin letters in a row make a word; shorter runs such as "I/O" pass. The names that stay
// the same in both languages are taken out first, or a Japanese notice that mentions COM1 would be
// counted as English.
bool HasEnglishWord(const QString& text) {
    return WithoutNames(text).contains(QRegularExpression("[A-Za-z]{3,}"));
}

// The first run on a PC: the settings' default (the PC-9800 built-in port)
// cannot be read there. The notice says why only where the selected port
// needs the device, and names a port this machine can read, with the way
// to choose it.
TEST(StartUp, TheNoticeNamesAPortThatCanBeReadAndSpeaksOneLanguage) {
    // Makes a new KernelLines for a case that wants one, so no state passes from one case to the
    // next. The canned report gives the same address, 3F8, as the single UART in the list.
    const auto kernel_com1 = [] {
        return std::make_unique<KernelLines>(std::vector<KernelUart>{{0, 0x3F8}}, [] {
            return ReportFetch{ReportFetch::Status::kOk,
                               "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DSR\n", ""};
        });
    };
    // One row is one machine: what the file selects, which device is refused, and whether the
    // kernel reads COM1. Both languages run over the same rows, so a row has to hold the expected
    // texts of both.
    const struct {
        const char* what;
        std::string ini;
        DeviceProblem problem;
        bool kernel;                   // the kernel reads COM1 (0x3F8) for us
        // The two halves must be equally long and in the same order. With six texts, entries 0 to
        // 2 are looked for in Japanese and 3 to 5 in English; an odd count would leave the last
        // text unchecked.
        std::vector<const char*> has;  // in Japanese, then in English
        // Looked for in both passes, so these have to be texts that are the same in either
        // language, such as a device name or an option.
        std::vector<const char*> lacks;
    } cases[] = {
        {"first run, no right to /dev/port, nothing else readable",
         "",
         PortRefused(DeviceRefusal::kPermission, EACCES),
         false,
         {"PC-9800 標準ポートを読めないため、信号ランプは銀色のままです。",
          "/dev/port を開けません (権限がありません)", "--demo",
          "PC-9800 built-in port cannot be read, so the signal lamps stay silver.",
          "/dev/port cannot be opened (permission denied)", "--demo"},
         {"→"}},
        {"first run, no /dev/port, the kernel reads COM1",
         "",
         PortRefused(DeviceRefusal::kAbsent, ENXIO),
         true,
         {"PC-9800 標準ポートを読めない", "/dev/port を開けません",
          "COM1 (03F8) を読めます。選ぶには: ポート(P)... → DOS/V → ポート１",
          "PC-9800 built-in port cannot be read", "/dev/port cannot be opened",
          "This computer can read COM1 at 03F8. To choose it: Port... → DOS/V → Port 1"},
         {"--demo"}},
        {"COM2 under lockdown, the kernel reads COM1",
         "[types]\nos=1\n[dosv]\nport=1\n",
         PortRefused(DeviceRefusal::kLockdown, EPERM),
         true,
         {"COM2 (02F8)を読めない", "ロックダウン", "→ DOS/V → ポート１",
          "COM2 at 02F8 cannot be read", "lockdown", "→ DOS/V → Port 1"},
         {}},
        {"first run on a PC with /dev/port open: nothing at the PC-9800 port",
         "",
         {},
         false,
         {"PC-9800 標準ポートを読めない", "このパソコンにはPC-9800 標準ポートがありません",
          "COM1 (03F8) を読めます。選ぶには: ポート(P)... → DOS/V → ポート１",
          "PC-9800 built-in port cannot be read", "This computer has no PC-9800 built-in port",
          "To choose it: Port... → DOS/V → Port 1"},
         {"/dev/port", "--demo"}},
        {"no COM table (/dev/mem), COM1 selected",
         "[types]\nos=1\n",
         DeviceProblem{DeviceRefusal::kAbsent, "/dev/mem", ENXIO, true},
         false,
         {"COM1を読めない", "/dev/mem を開けません", "COM ポートのアドレスがわかりません",
          "COM1 cannot be read", "/dev/mem cannot be opened", "addresses of the DOS/V COM ports"},
         {"/dev/port"}},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    // The Japanese pass goes first, with no translator installed. Programs are made inside the
    // inner loop, after the translator is in place, so their texts are built in the language of
    // the pass.
    for (bool in_english : {false, true}) {
        if (in_english) QCoreApplication::installTranslator(&english);
        for (const auto& c : cases) {
            // The Rig supplies the folder, the settings file and the fake port; its own program is
            // not the one examined. With `true`, the rows with an empty `ini` still get a file
            // that exists.
            Rig rig(c.ini, true);
            // The fake BIOS table has a port address at offset 0 for COM1 and at offset 2 for
            // COM2, two bytes to an entry. Other entries are left out, so COM3 and COM4 have no
            // address here.
            rig.io.bios = {{0x0, 0x3F8}, {0x2, 0x2F8}};
            // A row whose problem concerns the table itself must not find one, so the entries just
            // set are removed again.
            if (c.problem.com_table) rig.io.bios.clear();
            // Declared before `sources` and `program`, which refer to it, so it is destroyed after
            // them. Rows without the kernel pass a null pointer on.
            std::unique_ptr<KernelLines> kernel = c.kernel ? kernel_com1() : nullptr;
            LineSources sources{.io = &rig.io, .problem = c.problem, .kernel = kernel.get()};
            // A second program over the same file, since the Rig has no way to take a kernel
            // reader or a device problem at construction.
            Program program(sources, rig.file(), {});
            const QString notice = program.PortNotice();
            const std::string shown = c.what + std::string(": ") + notice.toStdString();
            const std::size_t half = c.has.size() / 2;
            for (std::size_t i = 0; i < half; ++i) {
                EXPECT_TRUE(notice.contains(QString::fromUtf8(c.has[i + (in_english ? half : 0)])))
                    << c.has[i + (in_english ? half : 0)] << " in " << shown;
            }
            for (const char* text : c.lacks) EXPECT_FALSE(notice.contains(text)) << shown;
            // Each pass also looks for the other language, so a sentence left untranslated, or an
            // English fragment inside the Japanese notice, fails even where the expected texts are
            // found.
            if (in_english) {
                EXPECT_FALSE(HasJapanese(notice)) << shown;
            } else {
                EXPECT_FALSE(HasEnglishWord(notice)) << WithoutNames(notice).toStdString();
            }
        }
        // After the Japanese pass nothing is installed, and the call then just returns false.
        QCoreApplication::removeTranslator(&english);
    }
}

// Where the selected port is read, nothing is said of the devices it does
// not need: COM1 through the kernel with no /dev/port, or any port with
// every device open.
TEST(StartUp, ASelectedPortThatIsReadGetsNoNotice) {
    // `os=1` selects DOS/V, and with no [dosv] section the port is the default, COM1. The table on
    // the next line gives its address.
    Rig rig("[types]\nos=1\n", true);
    rig.io.bios = {{0x0, 0x3F8}};
    // The report succeeds but has no lines in it. The notice is still expected to be empty, so
    // what counts here is that the kernel lists a UART at the selected address.
    KernelLines kernel({{0, 0x3F8}}, [] { return ReportFetch{ReportFetch::Status::kOk, "", ""}; });
    LineSources sources{
        .io = &rig.io, .problem = PortRefused(DeviceRefusal::kAbsent, ENXIO), .kernel = &kernel};
    Program program(sources, rig.file(), {});
    EXPECT_EQ(program.PortNotice(), "");
    // The Rig's own program has neither a device problem nor a kernel reader, so this is the other
    // way to reach COM1: its registers, at the address from the BIOS table.
    EXPECT_EQ(rig.program->PortNotice(), "");
    // Nor of the ports of a register file or the demo machine.
    Rig builtin;
    // The counter-check for the lines after it: the same Rig does have something to say while its
    // machine counts as hardware, so the empty notices below come from the change of machine.
    EXPECT_NE(builtin.program->PortNotice(), "") << "nothing answers at the built-in port";
    builtin.sources.machine = MachineKind::kSimulated;
    EXPECT_EQ(builtin.program->PortNotice(), "");
    builtin.sources.machine = MachineKind::kDemo;
    // On the demo machine even a refused device must go unmentioned, because that machine's lines
    // do not come from /dev/port.
    builtin.sources.problem = PortRefused(DeviceRefusal::kAbsent, ENXIO);
    EXPECT_EQ(builtin.program->PortNotice(), "");
    // Goes through the step that makes the box, not just the text: an empty notice must not lead
    // to an empty box.
    program.ShowStartNotice();
    QApplication::processEvents();
    EXPECT_EQ(StartNoticeBox(*program.Form1), nullptr);
}

// The strip up and painted, with its dialogs made but never opened: no image
// plugin is loaded (the program's icon goes to the built-in PNG reader) and
// no dialog glyph is looked up. Each test runs in a process of its own, so
// nothing before it has loaded a plugin.
TEST(StartUp, TheStripComesUpWithoutImagePluginsOrDialogGlyphs) {
    Rig rig;
    rig.form().show();
    QApplication::processEvents();
    // Gives delayed start-up work and the first paint time to happen, so a plugin loaded a little
    // late would still be in the list read next.
    QTest::qWait(20);
    // The kernel lists the files mapped into this process here. A loaded image plugin would appear
    // with its path, and Qt keeps those plugins in a folder named imageformats.
    const std::string maps = ReadAll("/proc/self/maps");
    EXPECT_EQ(maps.find("/imageformats/"), std::string::npos) << maps;
    // The glyphs and the program's picture are fetched when a dialog is first shown.
    // ControlsCaptionsAndTabOrder and the AboutBox test check that they are there afterwards.
    EXPECT_TRUE(rig.dlg().OKBtn->icon().isNull());
    EXPECT_TRUE(rig.program->AboutBox->OKButton->icon().isNull());
    EXPECT_TRUE(rig.program->AboutBox->ProgramIcon->pixmap().isNull());
}

// The primary monitor of the tests' desktop, and the second to its right.
QRect Primary() { return QGuiApplication::primaryScreen()->geometry(); }
double Scale() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

TEST(StartUp, StoredPositionIsClampedToTheMonitor) {
    // Device pixels, as the file keeps them; at scale 1 the window's own.
    ASSERT_EQ(Scale(), 1.0) << "the scaled run has its own test";
    // Limits of the primary monitor are taken from its size, but the rows near 2000 and 3150 are
    // fixed numbers and hold for the two-monitor configuration of the tests.
    const QSize s = Primary().size();
    // The row gives top before left, as the file does, while the expected point is x before y. So
    // {300, -30} is expected as (-30, 300): 98 of the strip's 128 columns are still on the
    // monitor, and it stays.
    const struct {
        int top, left;
        QPoint expected;
    } cases[] = {
        {2, 0, {0, 5}},
        {4, 10, {10, 5}},
        {5, 10, {10, 5}},
        {10000, 0, {0, 5}},
        {s.height(), 0, {0, 5}},
        {s.height() - 1, 0, {0, s.height() - 1}},
        {-7, 0, {0, 5}},
        {300, -30, {-30, 300}},
        {300, s.width() - 1, {s.width() - 1, 300}},  // over both monitors
        {300, 2000, {2000, 300}},                    // on the second monitor: stays there
        {1050, 2000, {2000, 1050}},                  // the second is taller
        {1050, 100, {100, 5}},                       // below the primary, on no monitor
        {300, 3150, {0, 300}},                       // 50 pixels of the second monitor
        {300, 3200, {0, 300}},                       // past every monitor
        {300, -1500, {0, 300}},                      // far beyond the left edge
        {-5000, -5000, {0, 5}},
    };
    for (const auto& c : cases) {
        Rig rig("[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n");
        EXPECT_EQ(rig.form().pos(), c.expected) << "top " << c.top << " left " << c.left;
        // A corrected place applies to the window alone. The file keeps the stored numbers, so the
        // strip can return there once the monitor is back.
        EXPECT_EQ(rig.ini(),
                  "[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n")
            << "the stored keys stay as they are";
    }
    // Without a second monitor the rows that place the strip there would prove nothing about it,
    // so the test insists on one.
    ASSERT_GT(QGuiApplication::screens().size(), 1) << "run with the two-monitor configuration";
}

// Declared here because the help test below needs it; the definition stands with the port dialog's
// tests.
void RunPortCommand(Rig& rig, const std::function<void(TDlgOpt&)>& act);

TEST(Placement, StoredPlacesOnMonitorLayouts) {
    // Two monitors of different sizes, the smaller to the right, leaving a
    // gap below it; two alike, the second left of the primary; two stacked;
    // one alone; a primary scaled by two.
    const std::vector<Monitor> unequal = {{{0, 0, 1280, 800}}, {{1280, 0, 1024, 600}}},
                               left_of_primary = {{{0, 0, 1920, 1080}}, {{-1920, 0, 1920, 1080}}},
                               stacked = {{{0, 0, 1920, 1080}}, {{0, -1080, 1920, 1080}}},
                               alone = {{{0, 0, 1024, 768}}},
                               scaled = {{{0, 0, 960, 540}, 2.0}, {{1920, 0, 1920, 1080}}};
    // PlaceStrip is given the monitors as plain data, so layouts that the test machine does not
    // have can be tried. The scaled primary measures 960 by 540 in the toolkit's pixels and covers
    // 1920 by 1080 device pixels, so a stored left 300, top 400 becomes (150, 200).
    const struct {
        const char* name;
        // A reference, so a row shares the layouts defined above and copies none of them.
        const std::vector<Monitor>& monitors;
        // In the file's order and in device pixels. A left of 2176 on the smaller monitor puts the
        // strip's end at 2304, which is 1280 + 1024, so it just fits. At 2250 only 54 columns
        // remain and the strip goes to column 0.
        int top, left;
        QPoint expected;  // in the toolkit's pixels
    } cases[] = {
        {"on the smaller monitor", unequal, 300, 1500, {1500, 300}},
        {"in the gap below the smaller monitor", unequal, 700, 1700, {0, 700}},
        {"54 pixels of the smaller monitor", unequal, 300, 2250, {0, 300}},
        {"the whole strip on the smaller one, at its right edge", unequal, 300, 2176, {2176, 300}},
        {"below the smaller monitor's bottom", unequal, 600, 1500, {0, 600}},
        {"lamps below the smaller monitor's bottom", unequal, 580, 1500, {0, 580}},
        {"near the smaller monitor's top", unequal, 2, 1500, {1500, 5}},
        {"over both, more on the primary", unequal, 300, 1200, {1200, 300}},
        {"far left, no window manager to save it", unequal, 300, -1500, {0, 300}},
        {"past the right of everything", unequal, 300, 2304, {0, 300}},
        {"below everything", unequal, 900, 1500, {0, 5}},
        {"on the left monitor", left_of_primary, 300, -1500, {-1500, 300}},
        {"beyond the left monitor", left_of_primary, 300, -1930, {-1930, 300}},
        {"far beyond the left monitor", left_of_primary, 300, -2100, {0, 300}},
        {"past the primary's right", left_of_primary, 300, 1920, {0, 300}},
        {"on the upper monitor", stacked, -900, 100, {100, -900}},
        {"near the upper monitor's top", stacked, -1078, 100, {100, -1075}},
        {"below both", stacked, 1080, 100, {100, 5}},
        {"alone: top 2", alone, 2, 0, {0, 5}},
        {"alone: top 10000", alone, 10000, 0, {0, 5}},
        {"alone: top 767 stays", alone, 767, 0, {0, 767}},
        {"alone: left -30 stays", alone, 300, -30, {-30, 300}},
        {"alone: left 1024", alone, 300, 1024, {0, 300}},
        {"alone: left -200, off the screen", alone, 300, -200, {0, 300}},
        {"scaled: device pixels halved", scaled, 400, 300, {150, 200}},
        {"scaled: the lamps at the bottom edge", scaled, 1079, 300, {150, 539}},
        {"scaled: at the device's bottom", scaled, 1080, 300, {150, 2}},  // 5 device pixels
        {"scaled: past the device's right edge", scaled, 300, 1950, {1950, 300}},
        {"scaled: mostly on the second, lamps across both", scaled, 300, 1900, {950, 150}},
    };
    for (const auto& c : cases) {
        // At scale 2, a top of 1079 is the last device row and gives 539 after halving. One row
        // further is off the monitor, so the top falls back to 5 device pixels, which is 2 in the
        // toolkit's whole pixels.
        EXPECT_EQ(PlaceStrip(c.top, c.left, QSize(128, 29), c.monitors), c.expected) << c.name;
    }
}

TEST(Placement, DevicePixelsBothWays) {
    // A monitor's own corner is not scaled, only the distance from it. Logical x 2000 on the
    // second monitor is 80 past its corner at 1920; doubled that is 160, so the device x is 2080.
    const std::vector<Monitor> scaled = {{{0, 0, 960, 540}, 2.0}, {{1920, 0, 960, 540}, 2.0}};
    const std::pair<QPoint, QPoint> cases[] = {
        // logical, device
        {{150, 200}, {300, 400}}, {{0, 0}, {0, 0}},      {{1920, 10}, {1920, 20}},
        {{2000, 10}, {2080, 20}}, {{-15, 5}, {-30, 10}},
    };
    for (const auto& [logical, device] : cases) {
        EXPECT_EQ(DevicePlace(logical, scaled), device) << logical.x() << "," << logical.y();
        // Only x is compared on the way back. PlaceStrip moves a top close to the monitor's upper
        // edge down, so the row with y = 0 would not return its own y.
        EXPECT_EQ(PlaceStrip(device.y(), device.x(), {128, 29}, scaled).x(), logical.x());
    }
    const std::vector<Monitor> plain = {{{0, 0, 1280, 1024}}};
    EXPECT_EQ(DevicePlace({-13, 103}, plain), QPoint(-13, 103)) << "at scale 1, the same numbers";
}

// Run by ctest again with QT_SCALE_FACTOR=2 (stored_place_scaled); here at
// scale 1 it pins the numbers of today.
TEST(Scaling, TheStoredPlaceIsInDevicePixels) {
    const double scale = Scale();
    // Makes sure that the factor asked for is the one in effect. Otherwise the scaled run would
    // repeat the run at scale 1 and pass without testing scaling.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    // With a single monitor value(1) is a null pointer, so this test has to run with the
    // two-monitor configuration.
    const QPoint second = QGuiApplication::screens().value(1)->geometry().topLeft();
    // On the second monitor the offset from its corner is divided, not the whole coordinate. For a
    // corner at x = 1920 and a scale of 2, a stored left of 2000 becomes 1920 + 80 / 2 = 1960.
    const struct {
        int top, left;
        QPoint expected;
    } cases[] = {
        {400, 300, QPoint(300, 400) / scale},
        {300, 2000, second + (QPoint(2000, 300) - second) / scale},
    };
    for (const auto& c : cases) {
        const std::string ini =
            "[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n";
        Rig rig(ini);
        EXPECT_EQ(rig.form().pos(), c.expected) << ini;
        // Saving without a move must give back the very same text. If rounding or scaling differed
        // between restoring and saving, the strip would creep at every restart.
        rig.form().pop_posClick();
        EXPECT_EQ(rig.ini(), ini) << "remembered where it was restored";
        rig.form().move(rig.form().pos() + QPoint(10, 5));
        rig.form().pop_posClick();
        // The window moves in the toolkit's pixels and the file counts device pixels, so the
        // stored place moves by the scaled amount. At scale 2 the first row goes from left 300,
        // top 400 to left 320, top 410.
        const QPoint moved(c.left + static_cast<int>(10 * scale),
                           c.top + static_cast<int>(5 * scale));
        EXPECT_EQ(rig.ini(), "[pos]\ntop=" + std::to_string(moved.y()) +
                                 "\nleft=" + std::to_string(moved.x()) + "\n");
    }
}

// Whether every text in `root` shows whole in its rectangle with the fonts
// installed; the ones cut off, named.
std::vector<std::string> ClippedTexts(QWidget* root) {
    std::vector<std::string> clipped;
    // isVisibleTo asks whether the widget would be shown if `root` were, so controls that the
    // present layout hides are passed over even while the dialog itself is not up.
    const auto note = [&](QWidget* w, const QString& text, int need) {
        if (w->isVisibleTo(root) && need > w->width()) {
            clipped.push_back(w->objectName().toStdString() + " '" + text.toStdString() +
                              "' needs " + std::to_string(need) + " px, has " +
                              std::to_string(w->width()));
        }
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Labels without text, as the hint areas are, have nothing to cut off. For the others the
        // width of the text is taken together with the margins on both sides.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            note(w, label->text(),
                 label->fontMetrics().horizontalAdvance(label->text()) +
                     label->contentsMargins().left() + label->contentsMargins().right());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // The size hint of a button covers its glyph or its radio circle as well as the
            // caption, which the text's width alone would miss.
            note(w, button->text(), button->sizeHint().width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // The title stands in the frame's line and not on a widget of its own, so its bare
            // text width gets 16 pixels added for the space beside it.
            note(w, group->title(), group->fontMetrics().horizontalAdvance(group->title()) + 16);
        }
    }
    return clipped;
}

// The same, as the window shows when it is up: a dialog fits its texts to
// the fonts when it is first shown.
std::vector<std::string> ClippedWhenShown(QDialog* dialog) {
    // The fitting happens as the dialog is shown, so the events have to be processed before
    // measuring. The dialog is hidden again afterwards, which lets a caller change its layout and
    // call this once more.
    dialog->show();
    QCoreApplication::processEvents();
    std::vector<std::string> clipped = ClippedTexts(dialog);
    dialog->hide();
    return clipped;
}

// The strip as it is up: its name labels fit their face at their first paint.
void ShowStrip(TForm1& form) {
    // ASSERT_TRUE below needs a function that returns nothing. When it fails it leaves this
    // helper, not the test that called it.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QApplication::processEvents();
}

TEST(Fits, EveryTextOfTheStripDialogAndAboutBoxShowsWhole) {
    Rig rig;
    ShowStrip(rig.form());
    EXPECT_EQ(ClippedTexts(&rig.form()), std::vector<std::string>{}) << "the strip";
    TDlgOpt& d = rig.dlg();
    // These three files lead to the three layouts of the dialog: built-in port, card with its
    // address box, and the DOS/V port group.
    for (const char* ini : {"[dos]\nport=0\n", "[dos]\nport=1\n", "[types]\nos=1\n"}) {
        WriteAll(rig.file(), ini);
        // Does by hand what the port command does, without a blocking dialog. The order matters:
        // the file goes into Settings, Settings into the controls, and then the layout is chosen
        // from what the controls show.
        ReadPortSettings(rig.program->SettingsFile, rig.program->Settings);
        d.LoadPortDialog();
        d.UpdatePortDialogLayout();
        EXPECT_EQ(ClippedWhenShown(&d), std::vector<std::string>{}) << ini;
    }
    EXPECT_EQ(ClippedWhenShown(rig.program->AboutBox), std::vector<std::string>{})
        << "the about box";
}

// Run by ctest again with a font configuration that has only the DejaVu
// faces, as on a desktop with no Japanese font (fits_with_latin_fonts_only).
TEST(Fits, WithoutJapaneseFontsTheLampNamesFitInALatinFace) {
    // With whatever fonts a machine has installed, the face checked below could be another one, so
    // the test runs where the environment promises the Latin-only set.
    if (!qEnvironmentVariableIsSet("TEVLA_LATIN_FONTS_ONLY")) {
        GTEST_SKIP() << "needs the Latin-only font configuration";
    }
    Rig rig;
    ShowStrip(rig.form());
    // QFontInfo tells which face is really used, where QFont would repeat the family that was
    // asked for. Only the six name labels are checked; the RUN lamp has none.
    for (QLabel* label : rig.form().NameLabels) {
        EXPECT_EQ(QFontInfo(label->font()).family(), "DejaVu Sans Mono")
            << label->text().toStdString();
    }
    EXPECT_EQ(ClippedTexts(&rig.form()), std::vector<std::string>{});
}

TEST(Placement, PlaceBesideTable) {
    const QRect screen(0, 0, 1024, 768);
    const QSize help(400, 500);
    // The gap between the windows is 8 pixels. An opener from 100 to 400 puts the help at 408; at
    // the right edge it goes to 600 - 8 - 400 = 192. Below a wide opener it starts at 200 + 8, and
    // above one at 560 - 8 - 500 = 52. In the last row a top of 600 would leave the screen, so it
    // becomes 768 - 500 = 268.
    const struct {
        const char* name;
        QRect opener;
        QPoint expected;
    } cases[] = {
        {"right of it", {100, 100, 300, 200}, {408, 100}},
        {"left of it, at the right edge", {600, 100, 300, 200}, {192, 100}},
        {"below a wide opener", {0, 0, 1024, 200}, {0, 208}},
        {"above a wide opener low down", {0, 560, 1024, 100}, {0, 52}},
        {"kept on the screen vertically", {100, 600, 100, 29}, {208, 268}},
    };
    for (const auto& c : cases) {
        const QRect place = PlaceBeside(help, c.opener, screen);
        EXPECT_EQ(place.topLeft(), c.expected) << c.name;
        // The call has no fourth argument here, and the help is expected at its full size: it may
        // be moved but not narrowed.
        EXPECT_EQ(place.size(), help) << c.name;
        EXPECT_TRUE(screen.contains(place)) << c.name;
    }
    // No room at full width: narrower on the wider side, if not too narrow.
    EXPECT_EQ(PlaceBeside(help, {300, 100, 385, 218}, screen, 320), QRect(693, 100, 331, 500));
    // The opener ends at 785, so 1024 - 793 = 231 columns are left to its right, fewer than the
    // least width of 320. To its left there are 400 - 8 = 392, so the help takes those, starting
    // at column 0.
    EXPECT_EQ(PlaceBeside(help, {400, 100, 385, 218}, screen, 320), QRect(0, 100, 392, 500))
        << "left";
    // Nowhere clear of it: on the screen all the same.
    const QRect place = PlaceBeside({1000, 700}, {10, 10, 900, 700}, screen, 320);
    // Beside an opener 900 wide neither side offers 320 columns. Overlapping it is then accepted,
    // but leaving the screen is not.
    EXPECT_TRUE(screen.contains(place));
}

TEST(Help, OpensBesideTheDialogAndClosesWithEscapeOrCtrlW) {
    for (const auto& close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(close.toString().toStdString());
        // The strip on the second monitor: the dialog opens on that one, and
        // its help beside it.
        Rig rig("[pos]\ntop=300\nleft=2000\n");
        rig.form().show();
        // Both frames are taken while the windows are up and compared after the dialog has closed,
        // so a failed comparison cannot keep the dialog open.
        QRect dialog, help;
        RunPortCommand(rig, [&](TDlgOpt& d) {
            QTest::mouseClick(d.HelpBtn, Qt::LeftButton);
            QWidget* h = rig.program->Application.HelpWindow();
            ASSERT_TRUE(h && h->isVisible());
            dialog = d.frameGeometry();
            help = h->frameGeometry();
            // The help window has to take the keyboard while the port dialog is still running; a
            // modal dialog that shut it out would make the wait below fail.
            h->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(h));
            QTest::keySequence(h, close);
            EXPECT_FALSE(h->isVisible());
            // Ends the dialog, without which the port command would not return.
            d.reject();
        });
        EXPECT_FALSE(help.intersects(dialog)) << "help over the dialog";
        // Not overlapping would also be true of a window far above or below. Sharing some rows
        // with the dialog as well means that it stands at its side.
        EXPECT_TRUE(help.top() <= dialog.bottom() && help.bottom() >= dialog.top())
            << "beside the dialog, not somewhere else";
        const QRect second = QGuiApplication::screens().value(1)->availableGeometry();
        EXPECT_TRUE(second.contains(dialog)) << "the dialog on the strip's monitor";
        EXPECT_TRUE(second.contains(help)) << "help on the same monitor";
    }
}

TEST(Menu, ShiftF10OpensItAsTheMenuKeyDoes) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    f.activateWindow();
    // A key press counts for the active window, so the strip has to become active before Shift+F10
    // is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_F10, Qt::ShiftModifier);
    // The menu opens without blocking, so the key click has returned and the menu can be examined
    // while it is up.
    EXPECT_TRUE(f.PopupMenu1->isVisible());
    f.PopupMenu1->close();
}

TEST(Accessibility, EachLampSaysItsLineAndState) {
    // Has to happen before the first query for a lamp: Qt keeps the interface it made for an
    // object, and one made earlier would be the ordinary label's.
    LampBox::InstallAccessibility();
    Rig rig;
    TForm1& f = rig.form();
    // The spoken state follows the colour: lime is on, green off and silver unreadable. CI has its
    // own pair, red for ringing and maroon for off. The full name is the lamp's name, a colon and
    // that state.
    const struct {
        Lamp lamp;
        LampColour colour;
        const char* name;
        const char* state;
    } cases[] = {
        {Lamp::RS, LampColour::clLime, "RS 送信要求 (RTS): オン", "オン"},
        {Lamp::CS, LampColour::clGreen, "CS 送信可 (CTS): オフ", "オフ"},
        {Lamp::ER, LampColour::clSilver, "ER データ端末レディ (DTR): 読めません", "読めません"},
        {Lamp::DR, LampColour::clLime, "DR データセットレディ (DSR): オン", "オン"},
        {Lamp::CD, LampColour::clGreen, "CD キャリア検出 (DCD): オフ", "オフ"},
        {Lamp::CI, LampColour::clRed, "CI 着信 (RI): 呼び出し中", "呼び出し中"},
        {Lamp::CI, LampColour::clMaroon, "CI 着信 (RI): オフ", "オフ"},
        {Lamp::RUN, LampColour::clLime, "RUN 動作表示: オン", "オン"},
    };
    for (const auto& c : cases) {
        rig.program->Board.set(c.lamp, c.colour);
        // The lamp's enum value is used as an index, so the order of the enum and that of
        // LampBoxes must stay the same.
        QAccessibleInterface* a =
            QAccessible::queryAccessibleInterface(f.LampBoxes[static_cast<std::size_t>(c.lamp)]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::StaticText) << "a label, not an unknown object";
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
        // The state is given both as description and as value, so a screen reader that reads just
        // one of them still tells it.
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), c.state) << c.name;
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.state) << c.name;
    }
    // Every label of the strip has a name: the hint areas too.
    for (QLabel* hint : f.HintAreas) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(hint);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << hint->objectName().toStdString();
    }
}

// The box's edit field, where the focus goes, is named by the label; the box
// itself, which Qt names by its text, is labelled by it.
TEST(Accessibility, TheAddressBoxIsNamedByItsLabelNotItsValue) {
    // `port=1` in [dos] selects the card, the one layout in which the address box and its label
    // are shown.
    Rig rig("[dos]\nport=1\nio=02D8\n", true);
    TDlgOpt& d = rig.dlg();
    d.LoadPortDialog();
    d.UpdatePortDialogLayout();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(d.Cmb_IO_DOS);
    ASSERT_NE(box, nullptr);
    bool labelled = false;
    // A relation comes as a pair of the other interface and its role. Other relations may be
    // listed too, so it is enough that one of them leads to this label.
    for (const auto& [other, relation] : box->relations(QAccessible::Label)) {
        labelled = labelled || other->object() == d.Lbl_IO_DOS;
    }
    EXPECT_TRUE(labelled) << "its label is its label for a screen reader too";
    // The edit field inside the box is a widget with an interface of its own, so its name has to
    // be checked apart from the box's.
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(d.Cmb_IO_DOS->lineEdit());
    EXPECT_EQ(edit->text(QAccessible::Name), d.Lbl_IO_DOS->text());
}

// The greyscale of a lamp's pixels (Rec. 601 luma, as a monochrome display
// or a colour-blind eye would come close to), and the contrast of two greys
// by relative luminance.
double Luminance(int grey) {
    const double c = grey / 255.0;
    // The usual sRGB curve: linear close to black, a power above that. It takes 0 to 0 and 255 to
    // 1, while a middle grey of 128 gives only about 0.22.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Contrast(int a, int b) {
    const double la = Luminance(a), lb = Luminance(b);
    // The order of the two greys does not matter, because the lighter goes on top. The result runs
    // from 1 for equal greys to 1.05 / 0.05 = 21 for black against white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The result is indexed by row first, g[y][x], while QImage::pixel takes x first.
std::vector<std::vector<int>> Greys(LampBox* lamp) {
    const QImage image = lamp->grab().toImage();
    std::vector<std::vector<int>> g(image.height(), std::vector<int>(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) g[y][x] = qGray(image.pixel(x, y));
    }
    return g;
}

// kOther takes whatever fits none of the three shapes, so an unexpected picture fails its
// comparison and does not pass as the nearest shape.
enum class Seen { kFilled, kHollow, kCrossed, kOther };
// What the lamp's greys show inside its frame: one grey throughout
// (filled); a centre that stands out against its ring by 3:1 (hollow); a
// diagonal that stands out against its sides by 3:1 (crossed).
Seen SeenShape(const std::vector<std::vector<int>>& g) {
    // Leaves out the one-pixel frame on each side: a lamp of 12 by 7 has 10 by 5 inside, and RUN's
    // 7 by 7 has 5 by 5. `at` counts from the first pixel inside the frame, so the picture must be
    // larger than its frame.
    const int h = static_cast<int>(g.size()) - 2, w = static_cast<int>(g[0].size()) - 2;
    const auto at = [&g](int x, int y) { return g[y + 1][x + 1]; };
    bool uniform = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) uniform = uniform && at(x, y) == at(0, 0);
    if (uniform) return Seen::kFilled;
    const bool corners_alike =
        at(0, 0) == at(w - 1, h - 1) && at(0, 0) == at(w - 1, 0) && at(0, 0) == at(0, h - 1);
    // For a ring, the four corners and the middle of the left side have one grey, and the centre
    // stands out from it. The 3:1 is measured on luminance, not on the difference of the greys.
    if (corners_alike && at(0, h / 2) == at(0, 0) && Contrast(at(w / 2, h / 2), at(0, 0)) >= 3)
        return Seen::kHollow;
    // The diagonals pass through the corners, so in a cross the middle of the left side differs
    // from them. That is what separates it from the ring, and the middle of the top row has to
    // stand out too.
    if (corners_alike && at(0, h / 2) != at(0, 0) && Contrast(at(w / 2, 0), at(0, 0)) >= 3)
        return Seen::kCrossed;
    return Seen::kOther;
}

TEST(ShapeCue, StatesDifferInShapeInGreyscaleAndOnlyOnRequest) {
    const struct {
        LampColour colour;
        Seen shape;
    } states[] = {
        {LampColour::clLime, Seen::kFilled},    {LampColour::clGreen, Seen::kHollow},
        {LampColour::clRed, Seen::kFilled},     {LampColour::clMaroon, Seen::kHollow},
        {LampColour::clSilver, Seen::kCrossed},
    };
    for (const char* ini : {"", "[stile]\nshapes=1\n"}) {
        Rig rig(ini, true);
        TForm1& f = rig.form();
        // The second file is the one that turns the shapes on, so a text that is not empty means
        // that the cue is expected.
        const bool cue = *ini != '\0';
        EXPECT_EQ(f.ShapeCue(), cue);
        // Two oblong lamps and the square RUN lamp, since the shapes have to be recognisable at
        // both proportions.
        for (LampBox* lamp : {f.LampBoxes[4], f.LampBoxes[5], f.LampBoxes[6]}) {  // CD, CI, RUN
            for (const auto& s : states) {
                // Sets the box directly and not through the board, so a lamp can show colours that
                // its line would not give it, such as red on CD.
                lamp->setColour(s.colour);
                const QImage image = lamp->grab().toImage();
                if (!cue) {
                    // Exactly the coloured box of the plain strip.
                    for (int y = 1; y + 1 < image.height(); ++y)
                        for (int x = 1; x + 1 < image.width(); ++x)
                            ASSERT_EQ(image.pixelColor(x, y), ToQColor(s.colour));
                    continue;
                }
                EXPECT_EQ(SeenShape(Greys(lamp)), s.shape)
                    << lamp->objectName().toStdString() << " " << LampColourName(s.colour);
            }
        }
        if (!cue) continue;
        // Ringing against CI off, and unreadable against lit, where the
        // colours alone gave 1.28:1 and 1.33:1 in grey: a pixel of each pair
        // differs by 3:1 or more.
        const auto best = [](const std::vector<std::vector<int>>& a,
                             const std::vector<std::vector<int>>& b) {
            // Starts at 1, the lowest contrast there is. Both pictures come from the same lamp, so
            // they have the same size and can be walked with one pair of indices.
            double most = 1;
            for (std::size_t y = 0; y < a.size(); ++y)
                for (std::size_t x = 0; x < a[y].size(); ++x)
                    most = std::max(most, Contrast(a[y][x], b[y][x]));
            return most;
        };
        LampBox* ci = f.LampBoxes[5];
        // Sets the colour and takes the picture in one call, and returns a copy. The two calls
        // inside one comparison may therefore run in either order.
        const auto grey = [ci](LampColour c) {
            ci->setColour(c);
            return Greys(ci);
        };
        EXPECT_GE(best(grey(LampColour::clRed), grey(LampColour::clMaroon)), 3);
        EXPECT_GE(best(grey(LampColour::clRed), grey(LampColour::clGreen)), 3);
        EXPECT_GE(best(grey(LampColour::clLime), grey(LampColour::clSilver)), 3);
    }
    Rig rig;
    // Turned on from outside the file, the cue must act on the window while the settings file
    // stays without a trace of it.
    rig.form().SetShapeCue(true);  // as --shapes does
    EXPECT_TRUE(rig.form().ShapeCue());
    EXPECT_EQ(rig.ini(), "") << "the option is not written to the file";
}

TEST(Accessibility, TheWindowSaysWhichPortItWatchesAndHow) {
    // Builds a description by hand, so no port has to be opened. An empty `base` stands for a port
    // without a known address, and the last two arguments are needed just for the simulated, demo
    // and kernel rows.
    const auto port = [](const char* name, std::optional<std::uint16_t> base, LineSource source,
                         MachineKind machine = MachineKind::kHardware,
                         std::optional<int> tty = {}) {
        PortDescription d;
        const std::string text = name;
        d.reading.port.name = text;
        // The kind is worked out from the beginning of the name, and the order of the questions
        // matters: a name that is none of the known forms and not empty is taken as a tty, as
        // "ttyUSB0" is.
        d.reading.port.kind = text.starts_with("COM")     ? WatchedPort::Kind::kCom
                              : text.starts_with("card:") ? WatchedPort::Kind::kCard
                              : text == "builtin"         ? WatchedPort::Kind::kBuiltin
                              : text.empty()              ? WatchedPort::Kind::kNone
                                                          : WatchedPort::Kind::kTty;
        d.reading.port.base = base;
        d.reading.source = source;
        d.reading.kernel_tty = tty;
        d.machine = machine;
        return d;
    };
    const struct {
        PortDescription watched;
        const char* text;
    } cases[] = {
        {port("COM1", 0x3F8, LineSource::kRegisters), "COM1 (03F8)、レジスタ"},
        {port("COM2", 0x2F8, LineSource::kKernel, MachineKind::kHardware, 1),
         "COM2 (02F8)、カーネル (ttyS1)"},
        {port("COM2", 0x2F8, LineSource::kNone), "COM2 (02F8)、読めません"},
        {port("COM3", {}, LineSource::kRegisters), "COM3 (BIOS の表にありません)"},
        {port("card:02D8", 0x2D8, LineSource::kRegisters, MachineKind::kSimulated),
         "PC-9800 カード (02D8)、シミュレーション"},
        {port("builtin", {}, LineSource::kRegisters, MachineKind::kDemo),
         "PC-9800 標準ポート、デモ"},
        {port("", {}, LineSource::kRegisters), "ポートなし"},
        {port("ttyUSB0", {}, LineSource::kHolder), "ttyUSB0、保持しているプログラム経由"},
    };
    Rig rig;
    for (const auto& c : cases) {
        // The describer refers to the row of this pass and is replaced in the next. The new text
        // is expected at once, without a tick in between.
        rig.form().SetPortDescriber([&c] { return c.watched; });
        EXPECT_EQ(rig.form().accessibleDescription().toStdString(), c.text);
    }
    // Asked again every tick: a port saved from the dialog is told at once.
    PortDescription now = port("COM1", 0x3F8, LineSource::kRegisters);
    rig.form().SetPortDescriber([&now] { return now; });
    // Changes what the describer will answer without telling the form, so the old text stands
    // until the tick on the next line asks again.
    now = port("COM4", 0x2E8, LineSource::kRegisters);
    rig.form().Timer1Timer();
    EXPECT_EQ(rig.form().accessibleDescription().toStdString(), "COM4 (02E8)、レジスタ");
}

// A port named on the command line: that port alone is watched, the
// settings file's port is neither read nor written, and the port dialog is
// off, with the reason in its hint.
TEST(MainWindow, APortFromTheCommandLineLeavesTheFilesPortAlone) {
    TempDir dir;
    // The file selects COM1. If the named port were ignored, COM1's registers below, which are
    // zero, would show RS off and not lit.
    const std::string ini = "[types]\nos=1\n[dosv]\nport=0\n";
    WriteAll(dir.path() / "TEVLA.INI", ini);
    FakePortIo io;
    io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    // The modem control register is at the base + 4 and the modem status register at the base + 6.
    // For COM2 at 2F8 these are 2FC and 2FE. The value 03 in the control register sets DTR and
    // RTS, which lights ER and RS.
    io.io = {{0x2FC, 0x03}, {0x2FE, 0xB0}, {0x3FC, 0x00}, {0x3FE, 0x00}};
    // The program gets a pointer to this, so it is declared first and outlives the program.
    const PortSpec com2 = ParsePortSpec("com2");
    LineSources sources{.io = &io};
    Program program(sources, dir.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &com2);
    TForm1& f = *program.Form1;
    EXPECT_FALSE(f.pop_port->isEnabled());
    EXPECT_NE(f.pop_port->toolTip().toStdString().find("--port"), std::string::npos);
    // Both ways in are tried: the disabled menu item, which Qt does not trigger, and its handler
    // called directly. If either opened the dialog, the call would block.
    f.pop_port->trigger();
    f.pop_portClick();
    EXPECT_FALSE(program.DlgOpt->isVisible());
    f.Timer1Timer();
    EXPECT_EQ(program.Monitor.port_name(), "COM2");
    EXPECT_EQ(program.Board.colour(Lamp::RS), LampColour::clLime) << "COM2's lines, not COM1's";
    EXPECT_EQ(ReadAll(dir.path() / "TEVLA.INI"), ini);
}

TEST(MainWindow, ComponentsSitAtTheirPlacesInTheirStackingOrder) {
    Rig rig;
    TForm1& f = rig.form();
    const char* names[] = {"RS", "CS", "ER", "DR", "CD", "CI", "RUN"};
    // The boxes repeat every 16 columns; RUN stands apart from them and is square.
    const QRect boxes[] = {{6, 16, 12, 7},  {22, 16, 12, 7}, {38, 16, 12, 7}, {54, 16, 12, 7},
                           {70, 16, 12, 7}, {86, 16, 12, 7}, {115, 16, 7, 7}};
    // The hint areas are as wide as the boxes but taller, and begin at the labels' row, so parts
    // of them remain uncovered between label and box and below the box.
    const QRect hints[] = {{7, 4, 12, 29},  {23, 4, 12, 29}, {38, 4, 12, 29}, {54, 4, 12, 29},
                           {70, 4, 12, 29}, {86, 4, 12, 29}, {114, 5, 13, 29}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f.LampBoxes[i]->objectName(), QString("Edit") + names[i]);
        EXPECT_EQ(f.LampBoxes[i]->geometry(), boxes[i]);
        EXPECT_EQ(f.LampBoxes[i]->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(f.HintAreas[i]->objectName(), QString("Label") + names[i]);
        EXPECT_EQ(f.HintAreas[i]->geometry(), hints[i]);
        EXPECT_TRUE(f.HintAreas[i]->text().isEmpty());
        // The RUN lamp has no name label, so there are six labels to seven lamps and hint areas.
        if (i < 6) {
            EXPECT_EQ(f.NameLabels[i]->objectName(), QString("Label%1").arg(i + 1));
            EXPECT_EQ(f.NameLabels[i]->text(), names[i]);
            EXPECT_EQ(f.NameLabels[i]->geometry(), QRect(boxes[i].x(), 4, 12, 11));
            EXPECT_EQ(f.NameLabels[i]->font().pixelSize(), 11);
            EXPECT_EQ(f.HintAreas[i]->toolTip(), QString("   ") + names[i]);
        }
    }
    EXPECT_EQ(f.HintAreas[6]->toolTip(), "RUNﾗﾝﾌﾟ  ");

    // What the mouse rests on: a box over its label over its hint area.
    QWidget* client = f.ClientArea();
    // childAt gives the topmost widget at a point. The RS box covers columns 6 to 17 and rows 16
    // to 22, so (10, 18) is the box, (10, 8) the label and (10, 26) the hint area, which reaches
    // below the box.
    EXPECT_EQ(client->childAt(10, 18), f.LampBoxes[0]);
    EXPECT_EQ(client->childAt(10, 8), f.NameLabels[0]);
    EXPECT_EQ(client->childAt(10, 26), f.HintAreas[0]);
    // The label ends at column 17 and the hint area, starting at 7, at column 18, so a single
    // column of it is free beside the label.
    EXPECT_EQ(client->childAt(18, 8), f.HintAreas[0]) << "the part of LabelRS that Label1 leaves";
    EXPECT_EQ(client->childAt(118, 18), f.LampBoxes[6]);
    EXPECT_EQ(client->childAt(118, 10), f.HintAreas[6]);
}

TEST(MainWindow, HintShowsOnlyWhereNothingCoversItsArea) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const auto hint_after_rest = [&](QPoint at) {
        QToolTip::hideText();
        // The move is sent to the window and not to a widget, so Qt itself decides which widget
        // lies under the pointer. That decision is what this test is about.
        QTest::mouseMove(f.windowHandle(), at);
        QTest::qWait(800);  // the hint pause is 500 ms
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hint_after_rest({10, 26}), "   RS") << "below the lamp box";
    // The DR box covers columns 54 to 65 and rows 16 to 22. The hint belongs to the area beneath
    // it, and the box has none of its own.
    EXPECT_EQ(hint_after_rest({58, 19}), "") << "on the DR lamp box";
    EXPECT_EQ(hint_after_rest({118, 27}), "RUNﾗﾝﾌﾟ  ");
    QToolTip::hideText();
}

TEST(MainWindow, LampBoxesShowTheBoardAndRepaintOnlyWhatChanged) {
    Rig rig("[types]\nos=1\n");
    rig.io.bios = {{0, 0x3F8}};
    // In the control register 03 sets DTR and RTS. In the status register 70 is CTS, DSR and RI
    // (10 + 20 + 40), with the carrier bit 80 clear. So RS, CS, ER and DR are lime, CD is green
    // and CI red, while RUN is lime after its first tick.
    rig.io.io = {{0x3FC, 0x03}, {0x3FE, 0x70}};
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Timer1Timer();
    const LampColour expected[] = {LampColour::clLime, LampColour::clLime,  LampColour::clLime,
                                   LampColour::clLime, LampColour::clGreen, LampColour::clRed,
                                   LampColour::clLime};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.LampBoxes[i]->colour(), expected[i]) << i;
    // Paints still pending from the first tick have to be done before the counter is put in, or
    // they would count for the second.
    QApplication::processEvents();

    // Counts the paint events of each watched object and returns false, so the event still reaches
    // the box and it is drawn as usual.
    struct PaintCounter : QObject {
        std::map<QObject*, int> paints;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints[o];
            return false;
        }
    } counter;
    for (LampBox* box : f.LampBoxes) box->installEventFilter(&counter);
    // The fake registers have not changed, so six lamps get the colour they already have. Setting
    // an equal colour must not cause a repaint.
    f.Timer1Timer();  // only RUN changes
    QApplication::processEvents();
    EXPECT_EQ(counter.paints.size(), 1u);
    EXPECT_EQ(counter.paints.count(f.LampBoxes[6]), 1u);

    // Grabbing paints the boxes again, so it has to come after the counts have been checked.
    QImage shot = f.grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 19), QColor(0, 255, 0)) << "RS lime";
    EXPECT_EQ(shot.pixelColor(74, 19), QColor(0, 128, 0)) << "CD green";
    EXPECT_EQ(shot.pixelColor(90, 19), QColor(255, 0, 0)) << "CI red";
    EXPECT_EQ(shot.pixelColor(118, 19), QColor(0, 128, 0)) << "RUN green after the 2nd tick";
}

TEST(Menu, ItemsCaptionsAndOrder) {
    Rig rig;
    const QList<QAction*> actions = rig.form().PopupMenu1->actions();
    const struct {
        const char* name;
        const char* caption;  // null: separator
        bool checkable;
    } expected[] = {
        {"pop_port", "ポート(&P)...", false},
        {"pop_pos", "位置記憶(&S)", false},
        {"N4", nullptr, false},
        {"pop_top", "いつも見たい(&L)", true},
        {"pop_title", "タイトル見たい(&T)", true},
        {"N1", nullptr, false},
        {"pop_help", "ヘルプ(&H)...", false},
        {"pop_ver", "バージョン情報(&A)...", false},
        {"N3", nullptr, false},
        {"pop_end", "終了(&X)", false},
    };
    // Stops here when the number differs, because the loop below indexes both lists together.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actions[i]->objectName(), expected[i].name);
        // A null caption marks a separator, and the caption is compared only for the other
        // entries.
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].caption == nullptr);
        if (expected[i].caption)
            EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(actions[i]->isCheckable(), expected[i].checkable);
        EXPECT_FALSE(actions[i]->isChecked());
    }
}

TEST(Menu, RightClickAnywhereOpensIt) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // One widget of each layer and the form itself. The child widgets cover the client area, so a
    // click on one of them has to reach the form's menu as well.
    for (QWidget* target :
         {static_cast<QWidget*>(f.LampBoxes[2]), static_cast<QWidget*>(f.NameLabels[4]),
          static_cast<QWidget*>(f.HintAreas[6]), static_cast<QWidget*>(&f)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        const QPoint at = target->rect().center();
        // Position and global position both have to be given: the first is in the widget's own
        // coordinates, the second says where on the screen the menu belongs.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        EXPECT_TRUE(f.PopupMenu1->isVisible());
        f.PopupMenu1->hide();
    }
}

TEST(TitleBar, GrowsUpwardsKeepingTheLampsAndGoesBackExactly) {
    Rig rig("[pos]\ntop=100\nleft=40\n");
    TForm1& f = rig.form();
    // The window has no frame of the desktop's, so the place within the form plus the form's
    // position is the lamp's place on the screen.
    const QPoint lamp_on_screen = f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos();
    f.pop_titleClick();
    EXPECT_TRUE(f.pop_title->isChecked());
    EXPECT_TRUE(f.TitleBar());
    // The window gains 21 rows but moves up by 20, from 100 to 80, because the lamps have to stay
    // where they are. Its lower edge goes from 129 to 130.
    EXPECT_EQ(f.geometry(), QRect(40, 80, 128, 50));
    EXPECT_EQ(f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos(), lamp_on_screen);
    f.pop_titleClick();
    EXPECT_FALSE(f.pop_title->isChecked());
    EXPECT_EQ(f.geometry(), QRect(40, 100, 128, 29));
    EXPECT_EQ(f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos(), lamp_on_screen);
}

TEST(RememberPosition, StoresTheTopOfTheStripWithoutTitleBar) {
    for (bool title : {false, true}) {
        Rig rig("[pos]\ntop=100\nleft=-20\n");
        TForm1& f = rig.form();
        if (title) f.pop_titleClick();
        // From left -20 and top 100 the strip goes to -13 and 103. With the title bar the window
        // itself is 20 rows higher, at 83 after the move, but the number stored is still the
        // strip's top of 103.
        f.move(f.x() + 7, f.y() + 3);  // dragged
        f.pop_posClick();
        EXPECT_EQ(rig.ini(), "[pos]\ntop=103\nleft=-13\n") << (title ? "with" : "without");
        // A second program over the saved text, in a folder of its own, comes up without the title
        // bar at exactly the place that was stored.
        Rig restarted(rig.ini());
        EXPECT_EQ(restarted.form().geometry(), QRect(-13, 103, 128, 29));
    }
}

// Keeps the event loop running while it waits, so timers can fire. The condition is evaluated once
// more at the end, so it has to be one that can be asked repeatedly without changing what it
// reports.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QTest::qWait(20);
    return condition();
}

TEST(StayOnTop, StoredStateIsAppliedAboutOneSecondAfterStart) {
    // A stored 7 counts as on: whatever is not zero does. It also shows that applying the state
    // does not tidy the number in the file.
    Rig rig("[stile]\ntop=7\n");
    TForm1& f = rig.form();
    f.show();
    EXPECT_FALSE(f.StayOnTop()) << "not during creation";
    EXPECT_FALSE(f.pop_top->isChecked());
    ASSERT_TRUE(WaitFor([&] { return f.StayOnTop(); }));
    EXPECT_TRUE(f.pop_top->isChecked());
    // Asks the platform's window and not the widget, since a flag set on the widget alone would
    // not keep anything above.
    EXPECT_TRUE(f.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(f.Timer_stile->isActive()) << "it fires once";
    EXPECT_EQ(rig.ini(), "[stile]\ntop=7\n") << "applying writes nothing";
    // A click by the user does write, and it writes 0 or 1, so the stored 7 is gone from here on.
    f.pop_topClick();
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_FALSE(f.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(rig.ini(), "[stile]\ntop=0\n");
}

TEST(StayOnTop, ToggleWithinTheFirstSecondStands) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    // The click comes while the one-shot timer is still waiting. When the timer fires it must not
    // put the window back to the state from the start.
    f.pop_topClick();
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_EQ(rig.ini(), "[stile]\ntop=1\n");
    ASSERT_TRUE(WaitFor([&] { return !f.Timer_stile->isActive(); }));
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_TRUE(f.pop_top->isChecked());
}

TEST(StayOnTop, SurvivesAsAWindowOfTheSamePlaceAndLamps) {
    Rig rig("[pos]\ntop=50\nleft=60\n");
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    rig.program->Board.set(Lamp::CD, LampColour::clLime);
    // Changing the window flags makes Qt hide the window, so it has to be shown again by the form.
    // Turning both features on and off puts it through that several times; place, visibility and
    // the lamp's colour must come through.
    f.pop_topClick();
    f.pop_titleClick();
    f.pop_topClick();
    f.pop_titleClick();
    EXPECT_EQ(f.geometry(), QRect(60, 50, 128, 29));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.LampBoxes[4]->colour(), LampColour::clLime);
}

// --- What the desktop allows -----------------------------------------------

TEST(Desktop, AbilitiesOfEachPlatform) {
    // An empty answer means that it is not known whether the window manager keeps windows above,
    // and on X it is treated like a no. On Wayland even a yes changes nothing.
    const struct {
        const char* platform;
        std::optional<bool> wm_keeps_above;
        bool place, above;
    } cases[] = {
        {"xcb", true, true, true},           {"xcb", false, true, false},
        {"xcb", std::nullopt, true, false},  {"wayland", std::nullopt, false, false},
        {"wayland-egl", true, false, false}, {"offscreen", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const DesktopAbilities a = AbilitiesOf(c.platform, c.wm_keeps_above);
        EXPECT_EQ(a.can_place, c.place);
        EXPECT_EQ(a.can_keep_above, c.above);
        EXPECT_EQ(a.no_place_reason.isEmpty(), c.place) << "a reason exactly where it cannot";
        EXPECT_EQ(a.no_above_reason.isEmpty(), c.above);
    }
}

QMessageBox* BoxNamed(TForm1& form, const char* name) { return form.findChild<QMessageBox*>(name); }

TEST(Desktop, WhereTheWindowCannotBePlacedOrKeptAboveItsCommandsAreOffAndWriteNothing) {
    const struct {
        const char* name;
        DesktopAbilities desktop;
        bool place, above;
        // A fragment of the notice: these names are the same in either language, so the rows do
        // not depend on the wording around them.
        const char* said;  // in the start notice, or null for no notice
    } cases[] = {
        {"native Wayland", AbilitiesOf("wayland", {}), false, false, "Wayland"},
        {"an X window manager without _NET_WM_STATE_ABOVE", AbilitiesOf("xcb", false), true, false,
         "_NET_WM_STATE_ABOVE"},
        {"an X window manager that keeps windows above", AbilitiesOf("xcb", true), true, true,
         nullptr},
    };
    // Both settings are stored as if by an earlier run elsewhere. A desktop that cannot follow one
    // of them must leave that one in the file as it is.
    const std::string before = "[pos]\ntop=100\nleft=200\n[stile]\ntop=1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(before, true, c.desktop);
        TForm1& f = rig.form();
        rig.sources.machine = MachineKind::kSimulated;  // only the desktop to tell of
        rig.program->ShowStartNotice();
        f.show();
        QApplication::processEvents();
        // Compares the two truths: at (200, 100) exactly when the desktop can place windows, so a
        // place that took effect without the ability fails as well.
        EXPECT_EQ(f.pos() == QPoint(200, 100), c.place) << "restored only where it is heeded";
        EXPECT_EQ(f.pop_pos->isEnabled(), c.place);
        EXPECT_EQ(f.pop_top->isEnabled(), c.above);
        // The reason in its hint (a menu shows only hints set on purpose).
        EXPECT_EQ(f.pop_pos->statusTip().isEmpty(), c.place);
        EXPECT_EQ(f.pop_top->statusTip().isEmpty(), c.above);
        if (!c.place) EXPECT_EQ(f.pop_pos->toolTip(), c.desktop.no_place_reason);
        if (!c.above) EXPECT_EQ(f.pop_top->toolTip(), c.desktop.no_above_reason);
        EXPECT_TRUE(f.PopupMenu1->toolTipsVisible());

        // The stored stay-on-top state is applied by this timer, so it must have fired before the
        // window's state says anything.
        ASSERT_TRUE(WaitFor([&] { return !f.Timer_stile->isActive(); }));
        EXPECT_EQ(f.StayOnTop(), c.above) << "the stored state applied only where it works";
        EXPECT_EQ(f.pop_top->isChecked(), f.StayOnTop()) << "the mark shows the real state";

        // As a user would: the items through the menu, by their access keys.
        for (const Qt::Key key : {Qt::Key_S, Qt::Key_L}) {
            // popup returns at once, which lets the key be sent to the open menu. S belongs to the
            // position item and L to stay on top, going by the captions' access keys.
            f.PopupMenu1->popup(f.mapToGlobal(QPoint(10, 10)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(f.PopupMenu1));
            QTest::keyClick(f.PopupMenu1, key);
            QApplication::processEvents();
            f.PopupMenu1->hide();
        }
        f.move(f.pos() + QPoint(3, 4));
        f.pop_posClick();  // and however else a handler could be reached
        f.pop_topClick();
        // The menu key and the direct call switch stay on top twice, so it ends as it began. The
        // difference comes from the position: (200, 100) moved by (3, 4) is stored as top 104,
        // left 203.
        if (c.place && c.above) {
            EXPECT_NE(rig.ini(), before);
        } else {
            const std::string ini = rig.ini();
            // Each section is judged by itself: it must stand unchanged exactly when its ability
            // is missing. Under the X window manager without the hint, the position is therefore
            // rewritten and the other section kept.
            EXPECT_EQ(ini.find("[pos]\ntop=100\nleft=200\n") != std::string::npos, !c.place) << ini;
            EXPECT_EQ(ini.find("[stile]\ntop=1\n") != std::string::npos, !c.above) << ini;
            EXPECT_EQ(f.pop_top->isChecked(), f.StayOnTop());
        }

        QMessageBox* box = BoxNamed(f, "StartNotice");
        if (!c.said) {
            EXPECT_EQ(box, nullptr);
            continue;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(c.said)) << box->text().toStdString();
        EXPECT_FALSE(box->frameGeometry().intersects(f.frameGeometry())) << "beside the strip";
        EXPECT_TRUE(f.HintAreas[0]->toolTip().contains(c.said));
        for (int i = 0; i < 3; ++i) f.Timer1Timer();
        QApplication::processEvents();
        EXPECT_EQ(f.findChildren<QMessageBox*>().size(), 1) << "said once";
        box->close();
    }
}

// --- A setting the file refuses ---------------------------------------------

TEST(RefusedWrite, ABoxOncePerCauseSaysWhatIsNotRememberedAndTheMarkShowsTheWindow) {
    // A plain file where the settings folder should be: the folder cannot be
    // made (root, who may write any file, is refused too).
    Rig rig({}, false, AbilitiesOf("offscreen", {}), "blocker/TEVLA.INI");
    // Written after the Rig, which created nothing itself because it was given no text. From now
    // on the settings path leads through a plain file, and no folder can be made there.
    WriteAll(rig.dir.path() / "blocker", "not a folder");
    TForm1& f = rig.form();
    f.show();
    const auto boxes = [&] { return f.findChildren<QMessageBox*>("RefusedWrite"); };

    f.pop_topClick();
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_TRUE(f.pop_top->isChecked()) << "the window is on top, so the mark shows it";
    ASSERT_EQ(boxes().size(), 1);
    // Kept in order to tell the second box from the first further down.
    const QString text = boxes()[0]->text();
    EXPECT_TRUE(text.contains("「いつも見たい」は記憶されません")) << text.toStdString();
    EXPECT_TRUE(text.contains("フォルダ")) << "why";
    EXPECT_TRUE(text.contains(QString::fromStdString(rig.file().string())));
    EXPECT_FALSE(boxes()[0]->isModal()) << "the strip goes on";

    // The second click is refused in the file as well, but the window still follows it, so the
    // mark goes back together with the window.
    f.pop_topClick();
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_FALSE(f.pop_top->isChecked());
    f.pop_posClick();
    RunPortCommand(rig, [](TDlgOpt& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); });
    EXPECT_EQ(boxes().size(), 1) << "the same cause is told once";
    // Four writes were tried: stay on top switched on, switched off, the position, and the
    // dialog's save. One box, but four reports.
    EXPECT_EQ(std::count_if(rig.reports.begin(), rig.reports.end(),
                            [](const std::string& r) { return r.starts_with("cannot write"); }),
              4)
        << "and reported every time";

    // Another cause: the settings file is a folder, so it cannot be read.
    std::filesystem::remove(rig.dir.path() / "blocker");
    // Makes the settings path itself a folder. The parent folder now exists, so the first cause is
    // gone and reading the file is what fails.
    std::filesystem::create_directories(rig.file());
    f.pop_posClick();
    ASSERT_EQ(boxes().size(), 2);
    QString second;
    // Picks the new box by its text, so nothing depends on the order in which the form lists its
    // children.
    for (QMessageBox* box : boxes()) {
        if (box->text() != text) second = box->text();
    }
    EXPECT_TRUE(second.contains("ウィンドウの位置は記憶されません")) << second.toStdString();
    EXPECT_TRUE(second.contains("読めない")) << second.toStdString();
}

TEST(RefusedWrite, ThePortDialogsSaveSaysSoToo) {
    Rig rig({}, false, AbilitiesOf("offscreen", {}), "blocker/TEVLA.INI");
    WriteAll(rig.dir.path() / "blocker", "not a folder");
    RunPortCommand(rig, [](TDlgOpt& d) {
        // Choosing another system makes this a real change of selection, refused on the dialog's
        // way of saving and told in words of its own.
        QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    const auto boxes = rig.form().findChildren<QMessageBox*>("RefusedWrite");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->text().contains("ポートの選択は記憶されません"));
}

// --- Help on the screen -------------------------------------------------------

TEST(Help, TheFrameIsWhollyOnTheScreenFromItsFirstShowing) {
    // Strips where the help window only just fits beside them, if its
    // frame's borders are forgotten.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Pairs of top and left, in that order. bottom() and right() of a QRect name the last row and
    // column inside it, hence the + 1 before the strip's own size is taken off.
    const std::pair<int, int> places[] = {
        {300, 584},  // 584 + 128 + 8 + 560: the right edge exactly
        {300, screen.right() + 1 - 128},
        {screen.bottom() + 1 - 29, 300},
        {5, 0},
    };
    for (const auto& [top, left] : places) {
        SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
        Rig rig("[pos]\ntop=" + std::to_string(top) + "\nleft=" + std::to_string(left) + "\n");
        rig.form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.form()));
        rig.form().pop_helpClick();
        QWidget* help = rig.program->Application.HelpWindow();
        ASSERT_TRUE(help && help->isVisible());
        const QRect frame = help->frameGeometry();
        // If frame and content were the same rectangle, there would be no borders and the checks
        // after this would not test what they are for.
        EXPECT_NE(frame, help->geometry()) << "the window has its frame";
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_FALSE(frame.intersects(rig.form().frameGeometry())) << "beside the strip";
        help->close();
    }
}

// --- The port dialog --------------------------------------------------------

std::set<std::string> Visible(TDlgOpt& d) {
    // Uses isHidden and not isVisible, so it also works on a dialog that has not been shown: a
    // control counts as shown unless the layout hid it. The set sorts the names, so order plays no
    // part in comparisons.
    std::set<std::string> shown;
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.OS_GRP, d.PORT_GRP, d.PORT_NO_DOSV, d.Bevel1, d.Lbl_IO_DOS, d.Cmb_IO_DOS,
             d.Cmb_IO_DOSV, d.OKBtn, d.CancelBtn, d.HelpBtn}) {
        if (!w->isHidden()) shown.insert(w->objectName().toStdString());
    }
    return shown;
}

// The three buttons belong to every expected layout below; With adds them, so a row has to list
// only what differs.
const std::set<std::string> kButtons = {"OKBtn", "CancelBtn", "HelpBtn"};
std::set<std::string> With(std::set<std::string> more) {
    more.insert(kButtons.begin(), kButtons.end());
    return more;
}

TEST(PortDialog, LayoutFollowsTheSelection) {
    const struct {
        // The numbers as stored in the file, some outside the groups' range on purpose; the two
        // indices below are what the groups make of them.
        int os, dos;
        // Too large a number selects the last button: 9 becomes 1 and 5 becomes 1. A negative one
        // selects none, -1. The layout still has to decide then, and shows the card's address for
        // the port and the DOS/V ports for the system.
        int os_index, port_index;
        std::set<std::string> shown;
    } cases[] = {
        {0, 0, 0, 0, With({"OS_GRP", "PORT_GRP"})},
        {0, 1, 0, 1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {0, 9, 0, 1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {0, -4, 0, -1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {1, 0, 1, 0, With({"OS_GRP", "PORT_NO_DOSV"})},
        {5, 1, 1, 1, With({"OS_GRP", "PORT_NO_DOSV"})},
        {-3, 1, -1, 1, With({"OS_GRP", "PORT_NO_DOSV"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "os " << c.os << " dos " << c.dos);
        Rig rig("[types]\nos=" + std::to_string(c.os) + "\n[dos]\nport=" + std::to_string(c.dos) +
                "\nio=02D0\n");
        TDlgOpt& d = rig.dlg();
        d.LoadPortDialog();
        d.UpdatePortDialogLayout();
        EXPECT_EQ(d.OS_GRP->ItemIndex(), c.os_index);
        EXPECT_EQ(d.PORT_GRP->ItemIndex(), c.port_index);
        EXPECT_EQ(Visible(d), c.shown);
        // The address is loaded in the rows that hide the box too, so it is there when the card is
        // chosen later.
        EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "02D0");
    }
}

TEST(PortDialog, ClicksOnTheGroupsChangeTheLayout) {
    Rig rig;
    TDlgOpt& d = rig.dlg();
    d.LoadPortDialog();
    d.UpdatePortDialogLayout();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"}));
    QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_NO_DOSV"}));
    QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
    // The card was still chosen while its group was hidden, so going back to DOS brings the
    // address box up again without another click.
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"}));
    d.hide();
}

TEST(PortDialog, ControlsCaptionsAndTabOrder) {
    Rig rig;
    TDlgOpt& d = rig.dlg();
    EXPECT_EQ(d.windowTitle(), "ポート設定");
    EXPECT_EQ(d.size(), QSize(385, 218));
    EXPECT_EQ(d.OS_GRP->Caption(), " OS ");
    EXPECT_EQ(d.OS_GRP->geometry(), QRect(14, 20, 115, 77));
    EXPECT_EQ(d.PORT_GRP->Caption(), " ﾎﾟｰﾄ ");
    EXPECT_EQ(d.PORT_GRP->Item(0)->text(), "標準");
    EXPECT_EQ(d.PORT_GRP->Item(1)->text(), "ｶｰﾄﾞ");
    EXPECT_EQ(d.PORT_NO_DOSV->geometry(), QRect(144, 20, 113, 119));
    EXPECT_EQ(d.PORT_NO_DOSV->Item(3)->text(), "ポート４");
    EXPECT_EQ(d.Cmb_IO_DOS->geometry(), QRect(48, 151, 112, 26));
    EXPECT_EQ(d.Cmb_IO_DOS->count(), 4);
    EXPECT_EQ(d.Cmb_IO_DOSV->itemText(4), "02E0");
    EXPECT_EQ(d.Lbl_IO_DOS->text(), "I/O ﾎﾟｰﾄ ｱﾄﾞﾚｽ (Hex)");
    EXPECT_TRUE(d.OKBtn->isDefault());
    // Glyphs and widths wait for the dialog's first showing: looking them up
    // at start would cost the strip's start-up.
    EXPECT_TRUE(d.OKBtn->icon().isNull());
    // Glyphs are loaded and widths fitted while this is processed, which is why the icon is
    // checked before it and the geometry after it.
    d.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(d.OS_GRP->title(), " OS ");
    // The drop-down lists keep the rows of the dialog's layout.
    for (QComboBox* box : {d.Cmb_IO_DOS, d.Cmb_IO_DOSV}) {
        EXPECT_EQ(box->view()->sizeHintForRow(0), 18) << box->objectName().toStdString();
    }
    // The buttons keep their right edges and rows, and are at least as wide
    // as drawn; wider where caption and glyph need it with the fonts here.
    const struct {
        // `drawn` is the button's rectangle in the dialog's design, and the lower limit for what
        // the fonts may make of it.
        QPushButton* button;
        QRect drawn;
    } buttons[] = {{d.OKBtn, {277, 24, 92, 33}},
                   {d.CancelBtn, {274, 72, 95, 33}},
                   {d.HelpBtn, {275, 144, 94, 33}}};
    for (const auto& b : buttons) {
        const QRect g = b.button->geometry();
        // A button that needs more room grows to the left. OK ends at column 277 + 92 - 1 = 368
        // however wide it becomes.
        EXPECT_EQ(g.right(), b.drawn.right());
        EXPECT_EQ(g.top(), b.drawn.top());
        EXPECT_EQ(g.height(), b.drawn.height());
        EXPECT_EQ(g.width(), std::max(b.drawn.width(), b.button->sizeHint().width()));
        EXPECT_FALSE(b.button->icon().isNull());
    }
    // The focus chain, less the widgets that take no focus.
    std::vector<std::string> chain;
    // The chain is a ring, so the walk ends after eight names and not at an end of its own. Hidden
    // controls are in it as well, such as the DOS/V address box; Tab passes over those at run
    // time.
    for (QWidget* w = d.OKBtn; chain.size() < 8; w = w->nextInFocusChain()) {
        // The edit field inside a combo box hands its focus to the box, so counting it too would
        // list the same stop twice.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain.push_back(w->objectName().toStdString());
    }
    EXPECT_EQ(chain,
              (std::vector<std::string>{"OKBtn", "CancelBtn", "HelpBtn", "OS_GRP_0", "Cmb_IO_DOSV",
                                        "PORT_GRP_0", "Cmb_IO_DOS", "PORT_NO_DOSV_0"}));
    d.hide();
}

// Runs the port command with `act` done to the open dialog.
void RunPortCommand(Rig& rig, const std::function<void(TDlgOpt&)>& act) {
    bool acted = false;
    // Queued before the command below, which blocks in the dialog. The dialog's own event loop
    // then runs this while the dialog is open. `act` has to close the dialog, or the command does
    // not return.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(rig.dlg().isVisible());
        // The dialog is reused from one opening to the next, so the focus is checked at each
        // opening. The keyboard tests count their Tabs from this button.
        EXPECT_EQ(rig.dlg().focusWidget(), rig.dlg().OKBtn);
        // As on a desktop, the dialog that opens is the active window.
        rig.dlg().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&rig.dlg()));
        act(rig.dlg());
        acted = true;
    });
    rig.form().pop_portClick();
    // If the command returned without opening the dialog, the queued action would not have run,
    // and this would tell.
    EXPECT_TRUE(acted);
    EXPECT_FALSE(rig.dlg().isVisible());
}

// Keys as a person presses them: each to whatever has the focus now.
void Press(std::initializer_list<Qt::Key> keys) {
    // The focus is looked up again for each key, since a Tab in the list moves it. A widget must
    // have the focus when this is called.
    for (Qt::Key key : keys) QTest::keyClick(QApplication::focusWidget(), key);
}
void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
std::string Focused() { return QApplication::focusWidget()->objectName().toStdString(); }

TEST(PortDialog, EveryComPortByKeyboardAfterChoosingDosV) {
    // From DOS: Tab to the OS group, Down to DOS/V, Tab to the port group,
    // Down to the port, Return.
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        Rig rig;
        RunPortCommand(rig, [port](TDlgOpt&) {
            // OK, Cancel, Help, then the OS group: three Tabs from the button that has the focus
            // at the start.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
            EXPECT_EQ(Focused(), "OS_GRP_0");
            Press({Qt::Key_Down});
            EXPECT_EQ(Focused(), "OS_GRP_1");
            Press({Qt::Key_Tab});
            // The default port is the first one, so its button is the one that Tab enters. The
            // number of Downs is then equal to the port's index.
            EXPECT_EQ(Focused(), "PORT_NO_DOSV_0") << "the group's chosen button";
            for (int i = 0; i < port; ++i) Press({Qt::Key_Down});
            EXPECT_EQ(Focused(), "PORT_NO_DOSV_" + std::to_string(port));
            Press({Qt::Key_Return});
        });
        EXPECT_EQ(rig.program->Settings.OsType, kOsDosV);
        EXPECT_EQ(rig.program->Settings.DosvPort, port);
    }
}

TEST(PortDialog, CardAndItsAddressByKeyboard) {
    // name | settings | keys after reaching the address box | saved [dos]
    struct Case {
        const char* name;
        // Tabbing into the box selects its text, so what is typed replaces the stored address.
        // "2e8" is saved in four digits and upper case, as 02E8.
        const char* typed;  // nullptr: choose from the list with Down
        // Steps down from the default 02D8, the first of the four addresses. One step gives 00D0,
        // and three give the last, 02D0.
        int downs;
        const char* saved;
    } cases[] = {
        {"typed over the selection", "2e8", 0, "[dos]\nport=1\nio=02E8\n"},
        {"second address in the list", nullptr, 1, "[dos]\nport=1\nio=00D0\n"},
        {"last address in the list", nullptr, 3, "[dos]\nport=1\nio=02D0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        RunPortCommand(rig, [&c](TDlgOpt& d) {
            // The DOS/V address box lies between the two groups in the focus chain, but it is
            // hidden, so the fourth Tab lands on the port group.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
            EXPECT_EQ(Focused(), "PORT_GRP_0");
            Press({Qt::Key_Down});
            EXPECT_EQ(d.PORT_GRP->ItemIndex(), 1);
            EXPECT_TRUE(d.Cmb_IO_DOS->isVisible());
            Press({Qt::Key_Tab});
            EXPECT_TRUE(d.Cmb_IO_DOS->hasFocus());
            if (c.typed) Type(c.typed);
            for (int i = 0; i < c.downs; ++i) Press({Qt::Key_Down});
            Press({Qt::Key_Return});
        });
        EXPECT_NE(rig.ini().find(c.saved), std::string::npos) << rig.ini();
    }
}

TEST(PortDialog, BackToDosByKeyboardAndShiftTabComesBack) {
    Rig rig("[types]\nos=1\n[dosv]\nport=2\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
        EXPECT_EQ(Focused(), "OS_GRP_1");
        Press({Qt::Key_Tab});
        EXPECT_EQ(Focused(), "PORT_NO_DOSV_2");
        // Backwards the focus comes to the chosen button of the group, not to its first one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(Focused(), "OS_GRP_1");
        Press({Qt::Key_Up});
        EXPECT_EQ(d.OS_GRP->ItemIndex(), 0);
        Press({Qt::Key_Tab});
        EXPECT_EQ(Focused(), "PORT_GRP_0");
        Press({Qt::Key_Tab});
        // With the built-in port the address box is hidden, so the next stop after the port group
        // is the OK button again.
        EXPECT_EQ(Focused(), "OKBtn") << "round to the start: no hidden control in the way";
        Press({Qt::Key_Return});
    });
    EXPECT_EQ(rig.program->Settings.OsType, kOsDos);
    EXPECT_EQ(rig.program->Settings.DosPort, kDosBuiltin);
}

TEST(PortDialog, OkSavesInOrderInFourDigitForm) {
    Rig rig;
    RunPortCommand(rig, [](TDlgOpt& d) {
        QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
        QTest::mouseClick(d.PORT_NO_DOSV->Item(1), Qt::LeftButton);
        // This box is in none of the dialog's layouts, yet its text is saved with the rest, so the
        // test sets it directly.
        d.Cmb_IO_DOSV->setEditText("2f8");
        QTest::keyClick(&d, Qt::Key_Return);
    });
    // The file was empty, so its order is the order of the writes: system, DOS/V port and address,
    // then DOS port and address.
    EXPECT_EQ(rig.ini(), "[types]\nos=1\n[dosv]\nport=1\nio=02F8\n[dos]\nport=0\nio=02D8\n");
    EXPECT_EQ(rig.program->Settings, (PortSettings{1, 1, "02F8", 0, "02D8"}));

    // The next tick watches COM2.
    rig.io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    rig.form().Timer1Timer();
    // The address is looked up in the table at offset 2, then the control register at 2F8 + 4 and
    // the status register at 2F8 + 6 are read. The whole list is compared, so a read at another
    // port would fail.
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x2", "io 0x2FC", "io 0x2FE"}));
}

TEST(PortDialog, SavesEveryComPortAndTheNextTickReadsIt) {
    const char* const names[] = {"ポート１", "ポート２", "ポート３", "ポート４"};
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        // Starts from a different port each time, so the choice must really change something: port
        // 3 starts from 0, the others from the next one.
        Rig rig("[types]\nos=1\n[dosv]\nport=" + std::to_string((port + 1) % 4) + "\n");
        RunPortCommand(rig, [&](TDlgOpt& d) {
            EXPECT_EQ(d.PORT_NO_DOSV->Item(port)->text(), QString::fromUtf8(names[port]));
            QTest::mouseClick(d.PORT_NO_DOSV->Item(port), Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_Return);
        });
        EXPECT_EQ(rig.program->Settings.DosvPort, port);
        EXPECT_NE(rig.ini().find("[dosv]\nport=" + std::to_string(port) + "\n"), std::string::npos);
        // Drops what was read before the save, so the first entry belongs to the tick that
        // follows.
        rig.io.reads.clear();
        rig.form().Timer1Timer();
        ASSERT_FALSE(rig.io.reads.empty());
        // An entry of the table takes two bytes, so port 3 is looked up at 0x6. The offsets stay
        // below ten, which lets the decimal text serve as hexadecimal.
        EXPECT_EQ(rig.io.reads.front(), "bios 0x" + std::to_string(2 * port));
    }
}

TEST(PortDialog, CardAddressTypedInLowerCaseIsStoredAsFourUpperCaseDigits) {
    Rig rig("[dos]\nport=1\nio=3f8\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        // The dialog shows the address as it was stored; only saving brings it into the four-digit
        // form.
        EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "3f8");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    // The section that was there keeps its place at the top, and the missing ones are added after
    // it in the order of the writes.
    EXPECT_EQ(rig.ini(), "[dos]\nport=1\nio=03F8\n[types]\nos=0\n[dosv]\nport=0\nio=03F8\n");
    EXPECT_EQ(rig.program->Settings.DosIo, "03F8");
}

TEST(PortDialog, CancelAndEscapeChangeNothing) {
    for (bool escape : {false, true}) {
        const std::string before = "[types]\nos=1\n[dosv]\nport=2\n";
        Rig rig(before);
        RunPortCommand(rig, [escape](TDlgOpt& d) {
            QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
            QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
            d.Cmb_IO_DOS->setEditText("0100");
            if (escape) {
                QTest::keyClick(&d, Qt::Key_Escape);
            } else {
                QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
            }
        });
        EXPECT_EQ(rig.ini(), before);
        EXPECT_EQ(rig.program->Settings, (PortSettings{1, 2, "03F8", 0, "02D8"}));
        // The dialog is the same object as before, so the abandoned choices would still be in its
        // controls if opening did not load the settings anew.
        RunPortCommand(rig, [](TDlgOpt& d) {
            EXPECT_EQ(d.OS_GRP->ItemIndex(), 1);
            EXPECT_EQ(d.PORT_NO_DOSV->ItemIndex(), 2);
            EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "02D8");
            d.reject();
        });
    }
}

TEST(PortDialog, BadVisibleCardAddressKeepsTheDialogOpenAndWritesNothing) {
    const std::string before = "[types]\nos=1\n";
    Rig rig(before);
    std::vector<QString> errors;
    // Replaces the way an error is told. The text can then be compared, and no second box waits
    // for a click.
    rig.dlg().ShowError = [&](const QString& m) { errors.push_back(m); };
    RunPortCommand(rig, [&](TDlgOpt& d) {
        QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
        QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
        d.Cmb_IO_DOS->setEditText("3G8");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        ASSERT_EQ(errors.size(), 1u);
        // The text names the address with the $ that marks a hexadecimal number, not exactly as it
        // was typed.
        EXPECT_EQ(errors[0], "'$3G8' は整数ではありません");
        EXPECT_TRUE(d.isVisible());
        // The focus is on the address with its text selected, so typing replaces the bad value.
        // The dialog is still open and the file untouched: a visible address is checked before the
        // first write.
        EXPECT_EQ(d.focusWidget(), d.Cmb_IO_DOS);
        EXPECT_EQ(d.Cmb_IO_DOS->lineEdit()->selectedText(), "3G8");
        EXPECT_EQ(rig.ini(), before);
        EXPECT_EQ(rig.program->Settings.OsType, 1);

        // The corrected address goes through the same open dialog, and the save then runs from its
        // first step to its last.
        d.Cmb_IO_DOS->setEditText("2E8");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(rig.ini(), "[types]\nos=0\n[dosv]\nport=0\nio=03F8\n[dos]\nport=1\nio=02E8\n");
    EXPECT_EQ(rig.program->Settings, (PortSettings{0, 0, "03F8", 1, "02E8"}));
}

TEST(PortDialog, AnAddressThatDoesNotConvertEndsTheSaveAtItsStep) {
    // The keys of the steps before stay written, the later ones are not, and
    // the selection the poll watches is not reloaded.
    const struct {
        const char* name;
        const char* before;
        // Needed to make a row's steps visible: the port chosen here is written in step 2, before
        // the address that stops the save.
        int com;  // the DOS/V port chosen, or -1 for none
        const char* after;
        const char* error;
    } cases[] = {
        {"DOS/V address, always hidden: ends at step 3", "[dosv]\nio=zz\n[types]\nos=1\n", 2,
         "[dosv]\nio=zz\nport=2\n[types]\nos=1\n", "'$zz' は整数ではありません"},
        {"card address under DOS/V: ends at step 5", "[types]\nos=1\n[dos]\nio=-1\n", 1,
         "[types]\nos=1\n[dos]\nio=-1\nport=0\n[dosv]\nport=1\nio=03F8\n",
         "'$-1' は整数ではありません"},
        {"card address with the built-in port: ends at step 5", "[dos]\nport=0\nio=0x2D8\n", -1,
         "[dos]\nport=0\nio=0x2D8\n[types]\nos=0\n[dosv]\nport=0\nio=03F8\n",
         "'$0x2D8' は整数ではありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.before);
        // A copy from before the save, for comparing afterwards whether Settings were read again.
        const PortSettings loaded = rig.program->Settings;
        std::vector<QString> errors;
        rig.dlg().ShowError = [&](const QString& m) { errors.push_back(m); };
        RunPortCommand(rig, [&](TDlgOpt& d) {
            if (c.com >= 0) QTest::mouseClick(d.PORT_NO_DOSV->Item(c.com), Qt::LeftButton);
            QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        });
        EXPECT_EQ(errors, std::vector<QString>{QString::fromUtf8(c.error)});
        // In the first row the system and port 2 are written, then "zz" stops step 3, so no [dos]
        // section appears. In the other two the fifth step stops, after [dos] port has been
        // written. Unlike a bad visible address, this still closes the dialog.
        EXPECT_EQ(rig.ini(), c.after);
        EXPECT_EQ(rig.program->Settings, loaded) << "not reloaded";
    }
}

// How many times the file was replaced while `act` ran: the renames into
// its folder under its name.
int ReplacesDuring(const std::filesystem::path& file, const std::function<void()>& act) {
    // Non-blocking, so the reading loop further down ends when the queue is empty and does not
    // wait for another event.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // Watches the folder and not the file: a rename puts a new file in place, and a watch on the
    // old one would not follow it. It has to be set up before `act`; the kernel then keeps the
    // events until they are read.
    inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    act();
    int replaces = 0;
    // The bytes are read as inotify_event records below, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // Records without a name have a length of zero. Comparing the name leaves out a
            // temporary file in the same folder, so only moves onto the settings file are counted.
            if ((event->mask & IN_MOVED_TO) && event->len && file.filename() == event->name) {
                ++replaces;
            }
            // Records differ in length, because the name follows the fixed part and `len` counts
            // its bytes with their padding.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return replaces;
}

TEST(PortDialog, OkReplacesTheFileOnceSoAReaderNeverSeesAHalfMadeSelection) {
    Rig rig("[types]\nos=0\n[dosv]\nport=0\nio=03F8\n[dos]\nport=1\nio=02D8\n");
    // A program following the file, as tevla-cli does: it must never find
    // the new machine type with the old port, nor the old type with the new.
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    // Filled by the reader thread alone and looked at after the join, so it needs no lock.
    std::vector<std::string> half_made;
    std::thread reader([&] {
        while (!stop) {
            const std::string text = Profile(rig.file()).Load();
            const int os = ProfileInt(text, "types", "os", -1);
            const int port = ProfileInt(text, "dosv", "port", -1);
            // The two complete states are type 0 with port 0 and type 1 with port 2. The two
            // comparisons agree in both of them, and differ when just one of the values is new.
            if ((os == 1) != (port == 2)) half_made.push_back(text);
            ++reads;
        }
    });
    const int replaces = ReplacesDuring(rig.file(), [&] {
        RunPortCommand(rig, [](TDlgOpt& d) {
            QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
            QTest::mouseClick(d.PORT_NO_DOSV->Item(2), Qt::LeftButton);
            QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        });
        // Lets whatever follows the save still happen inside the counted time, so a second, later
        // replacement would be seen.
        QTest::qWait(20);
    });
    stop = true;
    reader.join();
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(half_made, std::vector<std::string>{});
    // Without a single read by the other thread, the empty list above would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(rig.ini(), "[types]\nos=1\n[dosv]\nport=2\nio=03F8\n[dos]\nport=1\nio=02D8\n");
    EXPECT_EQ(rig.program->Settings, (PortSettings{1, 2, "03F8", 1, "02D8"}));
}

TEST(PortDialog, OutOfRangeOsTypeOpensOnDosVAndSavesOne) {
    Rig rig("[types]\nos=5\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        EXPECT_EQ(d.OS_GRP->ItemIndex(), 1);
        EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_NO_DOSV"}));
        // Accepted without touching a control: the group already stands on 1, and that is what is
        // written in place of the 5.
        d.accept();
    });
    EXPECT_EQ(rig.program->Settings.OsType, 1);
    EXPECT_EQ(rig.ini().substr(0, 15), "[types]\nos=1\n[d");
}

TEST(RadioGroup, ItemIndexIsClamped) {
    QWidget parent;
    // The group is made after its parent and so destroyed before it. The other way round, the
    // parent would try to delete a child that lives on the stack.
    RadioGroup g("g", "g", {"a", "b", "c"}, {0, 0, 80, 90}, &parent);
    const std::pair<int, int> cases[] = {{1, 1},   {2, 2},   {3, 2}, {99, 2},
                                         {-1, -1}, {-7, -1}, {0, 0}};
    // All rows work on the same group. The last one follows two that select nothing, so it also
    // shows that a button can be chosen again after that.
    for (auto [set, got] : cases) {
        g.SetItemIndex(set);
        EXPECT_EQ(g.ItemIndex(), got) << set;
    }
}

// --- About box and help -----------------------------------------------------

TEST(AboutBox, ShowsNameVersionAndIconAndLeavesNoTrace) {
    Rig rig;
    TAboutBox& a = *rig.program->AboutBox;
    EXPECT_EQ(a.windowTitle(), "TEVLA バージョン情報");
    EXPECT_EQ(a.size(), QSize(299, 176));
    EXPECT_EQ(a.ProductName->text(), "TEVLA");
    EXPECT_EQ(a.Version->text(), "Version 1.02");
    EXPECT_EQ(a.OKButton->geometry(), QRect(98, 126, 106, 38));
    // Opened twice, since picture and glyph are fetched at the first showing and have to be there
    // at the second as well.
    for (int i = 0; i < 2; ++i) {
        // The same arrangement as in RunPortCommand: queued first, run by the box's own loop, and
        // ended by Return, which lets the command below come back.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(a.isVisible());
            EXPECT_FALSE(a.ProgramIcon->pixmap().isNull());
            EXPECT_FALSE(a.OKButton->icon().isNull());
            EXPECT_EQ(a.focusWidget(), a.OKButton);
            QTest::keyClick(&a, Qt::Key_Return);
        });
        rig.form().pop_verClick();
        EXPECT_FALSE(a.isVisible());
    }
    EXPECT_FALSE(std::filesystem::exists(rig.file()));
}

TEST(Help, MenuAndDialogOpenTheirTopics) {
    Rig rig;
    rig.form().pop_helpClick();
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "HID_N0001");
    EXPECT_TRUE(rig.program->Application.HelpWindow()->isVisible());
    EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("いつも見たい"));
    // Called directly, without opening the dialog, so the topic can be checked while the dialog is
    // closed.
    rig.dlg().HelpBtnClick();
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "HID_N0004");
    EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("ポート設定"));
    // A name that the help does not have leads to the contents page, not to an empty window or the
    // topic shown before.
    rig.program->Application.HelpJump("NO_SUCH_TOPIC");
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "contents");
}

TEST(Language, EnglishOnlyUnderAnEnglishLocaleAsGettextLooksItUp) {
    // LC_ALL goes before LC_MESSAGES, and that before LANG. LANGUAGE is a list tried in order, so
    // "fr:en_GB:ja" skips French, which is not available, and finds English. "eng_XX" does not
    // count, although it begins with "en".
    const struct {
        std::map<std::string, std::string> env;
        bool english;
    } cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, true},
        {{{"LANG", "en_GB"}}, true},
        {{{"LANG", "en"}}, true},
        {{{"LANG", "C"}}, false},
        {{{"LANG", "C.UTF-8"}}, false},
        {{{"LANG", "POSIX"}}, false},
        {{}, false},
        {{{"LANG", "ja_JP.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANG", "eng_XX"}}, false},
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, true},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja"}}, false},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:en_GB:ja"}}, true},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, true},  // no French: the locale's
        {{{"LANG", "C"}, {"LANGUAGE", "en"}}, false},           // gettext ignores it under C
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        // Stands in for the environment: a null pointer for a variable that is not set. The text
        // returned belongs to the row's map, which is not changed while it is in use.
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(WantsEnglish(env), c.english) << shown;
    }
}

TEST(Language, TheEnglishCatalogueTranslatesTheWindowAndItsHelp) {
    QTranslator english;
    // Comes before the Rig, because captions are translated when the windows are made, and a
    // translator installed later would not change these.
    ASSERT_TRUE(InstallEnglish(*QCoreApplication::instance(), english));
    {
        // The block ends the life of these windows before the translator is taken out again
        // further down.
        Rig rig;
        // The language of the help is a setting of its own, so it is chosen here in addition to
        // the translator.
        rig.program->Application.HelpLanguage = "en";
        TForm1& f = rig.form();
        EXPECT_EQ(f.pop_port->text(), "&Port...");
        EXPECT_EQ(f.pop_top->text(), "A&lways on top");
        EXPECT_EQ(f.pop_end->text(), "E&xit");
        TDlgOpt& d = rig.dlg();
        EXPECT_EQ(d.windowTitle(), "Port settings");
        EXPECT_EQ(d.PORT_NO_DOSV->Item(3)->text(), "Port 4");
        EXPECT_EQ(d.CancelBtn->text(), "Cancel");
        EXPECT_EQ(TDlgOpt::AddressError("3G8"), "'$3G8' is not a valid integer value");
        EXPECT_EQ(rig.program->AboutBox->windowTitle(), "About TEVLA");
        EXPECT_EQ(f.LampBoxes[0]->accessibleName(), "RS, request to send (RTS)");
        // No tick has run, so the lamp still has its starting silver, and that is the state it
        // tells.
        EXPECT_EQ(f.LampBoxes[0]->StateText(), "cannot be read");
        EXPECT_EQ(f.LampBoxes[0]->SpokenText(), "RS, request to send (RTS): cannot be read");
        // Every text still shows whole in English.
        ShowStrip(f);
        // English captions have other widths than the Japanese ones, so the fit is checked again
        // in the two layouts with the most to show.
        EXPECT_EQ(ClippedTexts(&f), std::vector<std::string>{});
        for (const char* ini : {"[dos]\nport=1\n", "[types]\nos=1\n"}) {
            WriteAll(rig.file(), ini);
            ReadPortSettings(rig.program->SettingsFile, rig.program->Settings);
            d.LoadPortDialog();
            d.UpdatePortDialogLayout();
            EXPECT_EQ(ClippedWhenShown(&d), std::vector<std::string>{}) << ini;
        }
        EXPECT_EQ(ClippedWhenShown(rig.program->AboutBox), std::vector<std::string>{});
        f.pop_helpClick();
        EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("Always on top"));
        EXPECT_EQ(rig.program->Application.HelpWindow()->windowTitle(), "TEVLA Help");
        rig.program->Application.HelpWindow()->close();
        // The settings file is the same in either language.
        RunPortCommand(rig, [](TDlgOpt&) {
            // Three Tabs to the OS group, Down to DOS/V and Return: the positions of the controls
            // do not depend on the language.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Return});
        });
        EXPECT_NE(rig.ini().find("[types]\nos=1\n"), std::string::npos) << rig.ini();
    }
    QCoreApplication::removeTranslator(&english);
    // New windows made without the translator have the Japanese captions back, so nothing of the
    // English run is left in the process.
    Rig rig;
    EXPECT_EQ(rig.form().pop_port->text(), "ポート(&P)...") << "Japanese again without it";
}

}  // namespace
}  // namespace tevla

// The platform is set before the QApplication, which picks it at construction. The last argument,
// 0, leaves a value from the environment in place, so the tests can be watched on a real desktop.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Lives until the tests have finished, since widgets need it. Qt takes its own options out of
    // the arguments first, and what remains goes to the test framework.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
