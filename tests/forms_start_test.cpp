// SPDX-License-Identifier: MIT
// The window's start: the strip as it comes up, and the notice that says
// why its lamps stay silver.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>
#include <QTranslator>

#include "fake_opener.h"
#include "fake_proc.h"
#include "fake_sys.h"
#include "forms_rig.h"
#include "start_up.h"

namespace tevla {
namespace {

TEST(StartUp, WithoutSettingsFileTheStripStartsTopLeftPlainAndLive) {
    Rig rig;
    TForm1& f = rig.form();
    EXPECT_EQ(f.geometry(), QRect(0, 5, 128, 29));
    EXPECT_FALSE(f.TitleBar());
    EXPECT_FALSE(f.pop_title->isChecked());
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.windowTitle(), "TEVLA");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 500);
    EXPECT_TRUE(f.Timer_stile->isActive());
    EXPECT_TRUE(f.Timer_stile->isSingleShot());
    EXPECT_EQ(f.Timer_stile->interval(), 1000);
    EXPECT_FALSE(rig.program->AboutBox()->isVisible());
    EXPECT_FALSE(rig.program->DlgOpt()->isVisible());
    EXPECT_EQ(rig.program->Application.Title, "TEVLA");
    EXPECT_EQ(rig.program->Application.HelpFile, "TEVLA.HLP");
    EXPECT_EQ(rig.program->Settings, PortSettings{});
    for (LampBox* box : f.LampBoxes) EXPECT_EQ(box->colour(), LampColour::clSilver);
    EXPECT_FALSE(std::filesystem::exists(rig.file())) << "starting writes nothing";
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500)
        << "the hint pause";
}

// The box that says once why the lamps stay silver.
QMessageBox* StartNoticeBox(TForm1& form) { return form.findChild<QMessageBox*>("StartNotice"); }

DeviceProblem PortRefused(DeviceRefusal refusal, int err) { return {refusal, "/dev/port", err}; }

TEST(StartUp, NoticeIsShownOnceInABoxAndKeptInTheHints) {
    Rig rig;
    rig.sources.problem = PortRefused(DeviceRefusal::kPermission, EACCES);
    rig.program->ShowStartNotice();
    rig.form().show();
    ASSERT_TRUE(WaitFor([&] { return StartNoticeBox(rig.form()) != nullptr; }));
    QMessageBox* box = StartNoticeBox(rig.form());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal()) << "the lamps stay live and the strip usable";
    EXPECT_TRUE(box->text().contains("信号ランプは銀色のまま")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("/dev/port を開けません (権限がありません)"));
    EXPECT_TRUE(rig.form().HintAreas[0]->toolTip().contains("/dev/port を開けません"));
    for (int i = 0; i < 3; ++i) rig.form().Timer1Timer();
    QApplication::processEvents();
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
    EXPECT_EQ(rig.form().HintAreas[0]->toolTip(), "   RS");
}

// Texts that stand as they are in either language: device and file names,
// commands, capability and port names.
QString WithoutNames(QString text) {
    static const QRegularExpression names(
        "/dev/\\w+|CAP_SYS_RAWIO|'sudo scripts/grant-capabilities'|README|--demo|DOS/V|"
        "COM\\d?|PC-9800|BIOS|UART|x86|PC|root|ttyS\\d|Wayland|\\([0-9A-F]{4}\\)|[0-9A-F]{4}");
    return text.remove(names);
}

bool HasJapanese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}

bool HasEnglishWord(const QString& text) {
    return WithoutNames(text).contains(QRegularExpression("[A-Za-z]{3,}"));
}

// The first run on a PC: the settings' default (the PC-9800 built-in port)
// cannot be read there. The notice says why only where the selected port
// needs the device, and names a port this machine can read, with the way
// to choose it.
TEST(StartUp, TheNoticeNamesAPortThatCanBeReadAndSpeaksOneLanguage) {
    const auto kernel_com1 = [] {
        return std::make_unique<KernelLines>(std::vector<KernelUart>{{0, 0x3F8}}, [] {
            return ReportFetch{ReportFetch::Status::kOk,
                               "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DSR\n",
                               {}};
        });
    };
    const struct {
        const char* what;
        std::string ini;
        DeviceProblem problem;
        bool kernel;                   // the kernel reads COM1 (0x3F8) for us
        std::vector<const char*> has;  // in Japanese, then in English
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
    for (bool in_english : {false, true}) {
        if (in_english) QCoreApplication::installTranslator(&english);
        for (const auto& c : cases) {
            Rig rig(c.ini, true);
            rig.io.bios = {{0x0, 0x3F8}, {0x2, 0x2F8}};
            rig.io.table_unreadable = c.problem.com_table;
            std::unique_ptr<KernelLines> kernel = c.kernel ? kernel_com1() : nullptr;
            LineSources sources{.io = &rig.io, .problem = c.problem, .kernel = kernel.get()};
            Program program(sources, rig.file(), {});
            const QString notice = program.PortNotice();
            const std::string shown = c.what + std::string(": ") + notice.toStdString();
            const std::size_t half = c.has.size() / 2;
            for (std::size_t i = 0; i < half; ++i) {
                EXPECT_TRUE(notice.contains(QString::fromUtf8(c.has[i + (in_english ? half : 0)])))
                    << c.has[i + (in_english ? half : 0)] << " in " << shown;
            }
            for (const char* text : c.lacks) EXPECT_FALSE(notice.contains(text)) << shown;
            if (in_english) {
                EXPECT_FALSE(HasJapanese(notice)) << shown;
            } else {
                EXPECT_FALSE(HasEnglishWord(notice)) << WithoutNames(notice).toStdString();
            }
        }
        QCoreApplication::removeTranslator(&english);
    }
}

// A COM port's address comes from the BIOS table in /dev/mem. Where the
// table could not be read, the port is not said to be missing from it: the
// device that refused is named, with what would let TEVLA read it, also
// where /dev/port was refused too.
TEST(StartUp, AnUnreadableBiosTableIsNamedNotTakenForAnEmptyOne) {
    const DeviceProblem mem_refused{DeviceRefusal::kPermission, "/dev/mem", EACCES, true};
    Remedy join;
    join.kind = Remedy::Kind::kJoinGroup;
    join.helper = "/usr/libexec/tevla/tevla-lines";
    join.group = "dialout";
    join.user = "alice";
    const struct {
        const char* what;
        DeviceProblem port, table;
        Remedy remedy;
        bool table_read;               // the table's words are there (COM1 is 0x3F8)
        std::vector<const char*> has;  // in Japanese, then in English
        std::vector<const char*> lacks;
    } cases[] = {
        {"/dev/port and /dev/mem refused",
         PortRefused(DeviceRefusal::kPermission, EACCES),
         mem_refused,
         {},
         false,
         {"COM1を読めない", "/dev/mem を開けません (権限がありません)",
          "COM ポートのアドレスがわかりません",
          "/dev/mem を開くには CAP_SYS_RAWIO が要ります: 'sudo scripts/grant-capabilities'",
          "COM1 cannot be read", "/dev/mem cannot be opened (permission denied)",
          "addresses of the DOS/V COM ports",
          "Opening /dev/mem needs CAP_SYS_RAWIO: grant it with 'sudo scripts/grant-capabilities'"},
         {"BIOS の表にありません", "not in the BIOS table", "/dev/port"}},
        {"the helper is the group's, and the user is not in it",
         PortRefused(DeviceRefusal::kPermission, EACCES),
         PortRefused(DeviceRefusal::kPermission, EACCES),
         join,
         false,
         {"COM ポートのアドレスがわかりません",
          "/usr/libexec/tevla/tevla-lines を実行できるのは dialout グループのメンバーだけです: "
          "'sudo adduser alice dialout'",
          "addresses of the DOS/V COM ports",
          "Only members of the dialout group may run /usr/libexec/tevla/tevla-lines: join it with "
          "'sudo adduser alice dialout', then log in again."},
         {"BIOS の表にありません", "not in the BIOS table", "CAP_SYS_RAWIO"}},
        {"the table read, and it has no COM1",
         PortRefused(DeviceRefusal::kPermission, EACCES),
         {},
         {},
         true,
         {"COM1 は BIOS の表にありません", "COM1 is not in the BIOS table"},
         {"/dev/mem", "アドレスがわかりません", "addresses of the DOS/V COM ports"}},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    for (bool in_english : {false, true}) {
        if (in_english) QCoreApplication::installTranslator(&english);
        for (const auto& c : cases) {
            Rig rig("[types]\nos=1\n", true);
            rig.io.bios = {{0x0, 0x0}, {0x2, 0x2F8}};
            rig.io.table_unreadable = !c.table_read;
            LineSources sources{
                .io = &rig.io, .problem = c.port, .table_problem = c.table, .remedy = c.remedy};
            Program program(sources, rig.file(), {});
            const QString notice = program.PortNotice();
            const std::string shown = c.what + std::string(": ") + notice.toStdString();
            const std::size_t half = c.has.size() / 2;
            for (std::size_t i = 0; i < half; ++i) {
                EXPECT_TRUE(notice.contains(QString::fromUtf8(c.has[i + (in_english ? half : 0)])))
                    << c.has[i + (in_english ? half : 0)] << " in " << shown;
            }
            for (const char* text : c.lacks) {
                EXPECT_FALSE(notice.contains(QString::fromUtf8(text))) << text << " in " << shown;
            }
            if (in_english) EXPECT_FALSE(HasJapanese(notice)) << shown;
        }
        QCoreApplication::removeTranslator(&english);
    }
}

// The whole start-up on a machine that has neither device (both moved to
// places where there is none): its port worker says why each would not
// open, and the window puts COM1's unknown address down to /dev/mem.
TEST(StartUp, WithNeitherDeviceTheWindowSaysTheTableCouldNotBeRead) {
    TempDir dir;
    DevicePaths paths;
    paths.port = dir.path() / "port";
    paths.mem = dir.path() / "mem";
    paths.tty_class = dir.path() / "tty";  // no serial tty stands in for the table
    paths.serial_report = dir.path() / "serial";
    std::filesystem::create_directory(paths.tty_class);
    WriteAll(dir.path() / "TEVLA.INI", "[types]\nos=1\n");
    QString notice;
    char name[] = "tevla";
    char* argv[] = {name, nullptr};
    const int status = StartUp::Run(
        "tevla", 1, argv, [](int, char**) { return StartPlan{}; },
        [&](StartUp&, LineSources& sources, const Reporter&) {
            Program program(sources, dir.path() / "TEVLA.INI", {});
            notice = program.PortNotice();
            return 0;
        },
        paths);
    ASSERT_EQ(status, 0);
    const QString mem = QString::fromStdString(paths.mem.string());
    EXPECT_TRUE(notice.contains(mem + " を開けません: このカーネルはポートの直接読み取りを"))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains("DOS/V の COM ポートのアドレスがわかりません。"));
    EXPECT_FALSE(notice.contains("BIOS の表にありません")) << "the table was not read";
}

// Where the selected port is read, nothing is said of the devices it does
// not need: COM1 through the kernel with no /dev/port, or any port with
// every device open.
TEST(StartUp, ASelectedPortThatIsReadGetsNoNotice) {
    Rig rig("[types]\nos=1\n", true);
    rig.io.bios = {{0x0, 0x3F8}};
    KernelLines kernel({{0, 0x3F8}}, [] { return ReportFetch{ReportFetch::Status::kOk, "", {}}; });
    LineSources sources{
        .io = &rig.io, .problem = PortRefused(DeviceRefusal::kAbsent, ENXIO), .kernel = &kernel};
    Program program(sources, rig.file(), {});
    EXPECT_EQ(program.PortNotice(), "");
    EXPECT_EQ(rig.program->PortNotice(), "");
    // Nor of the ports of a register file or the demo machine.
    Rig builtin;
    EXPECT_NE(builtin.program->PortNotice(), "") << "nothing answers at the built-in port";
    builtin.sources.machine = MachineKind::kSimulated;
    EXPECT_EQ(builtin.program->PortNotice(), "");
    builtin.sources.machine = MachineKind::kDemo;
    builtin.sources.problem = PortRefused(DeviceRefusal::kAbsent, ENXIO);
    EXPECT_EQ(builtin.program->PortNotice(), "");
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
    QTest::qWait(20);
    const std::string maps = ReadAll("/proc/self/maps");
    EXPECT_EQ(maps.find("/imageformats/"), std::string::npos) << maps;
    EXPECT_TRUE(rig.dlg().OKBtn->icon().isNull());
    EXPECT_TRUE(rig.program->AboutBox()->OKButton->icon().isNull());
    EXPECT_TRUE(rig.program->AboutBox()->ProgramIcon->pixmap().isNull());
}

// A serial tty named by --port whose lines cannot be read: the window says
// why, beside the strip and in the hints, as tevla-cli does on its standard
// error, once the tick has found it out.
// A machine's /sys/class/tty and /proc, with `ttys` of USB adapters
// (ttyUSB0 alone where it is `present`), and no process.
void MakeSys(const TempDir& sys, bool present, int ttys = 1) {
    std::filesystem::create_directories(sys.path() / "class/tty");
    std::filesystem::create_directories(sys.path() / "proc");
    for (int n = 0; present && n < ttys; ++n) {
        const std::string name = "ttyUSB" + std::to_string(n);
        const auto device = sys.path() / ("devices/usb1/1-" + std::to_string(n + 1));
        const auto tty = device / "tty" / name;
        std::filesystem::create_directories(tty);
        WriteAll(tty / "dev", "188:" + std::to_string(n) + "\n");
        std::filesystem::create_directory_symlink(device, tty / "device");
        std::filesystem::create_symlink(tty, sys.path() / "class/tty" / name);
    }
}

TEST(StartUp, ATtyThatCannotBeReadIsToldBesideTheStrip) {
    const struct {
        const char* name;
        const char* port;
        bool present;  // ttyUSB0 is under /sys/class/tty; no process holds it
        int ttys;      // ttyUSB0 and on
        const char* said;
        const char* english;
    } cases[] = {
        {"no such tty", "ttyS9", false, 1,
         "このパソコンにはシリアルポート ttyS9 がありません (tevla-cli --list で一覧できます)",
         "This computer has no serial port ttyS9 (tevla-cli --list lists those it has)"},
        {"a slip of the keyboard", "ttyUSB01", true, 1,
         "このパソコンにはシリアルポート ttyUSB01 がありません。ttyUSB0 のことでしょうか "
         "(tevla-cli --list で一覧できます)",
         "This computer has no serial port ttyUSB01. Did you mean ttyUSB0? (tevla-cli --list "
         "lists those it has.)"},
        {"three near names", "ttyUSB7", true, 4, "ttyUSB0、ttyUSB1 か ttyUSB2 のことでしょうか",
         "Did you mean ttyUSB0, ttyUSB1 or ttyUSB2?"},
        {"nobody holds it", "ttyUSB0", true, 1, "ttyUSB0 を開いているプログラムが見つかりません",
         "No program that has ttyUSB0 open was found"},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    for (bool in_english : {false, true}) {
        if (in_english) QCoreApplication::installTranslator(&english);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir sys;
            MakeSys(sys, c.present, c.ttys);
            FakePortIo io;
            LineSources sources{.io = &io};
            sources.paths.tty_class = sys.path() / "class/tty";
            sources.paths.proc = sys.path() / "proc";
            const PortSpec spec = ParsePortSpec(c.port);
            Program program(sources, sys.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}),
                            &spec);
            program.ShowStartNotice();
            TForm1& f = *program.Form1;
            f.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
            f.Timer1Timer();
            ASSERT_TRUE(
                WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
            const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
            EXPECT_TRUE(text.contains(QString::fromUtf8(in_english ? c.english : c.said)))
                << text.toStdString();
            EXPECT_TRUE(f.HintAreas[0]->toolTip().contains(text)) << "and in the lamps' hints";
            EXPECT_EQ(in_english, !HasJapanese(text)) << text.toStdString();
            for (LampBox* box : f.LampBoxes) {
                if (box != f.LampBoxes[6]) EXPECT_EQ(box->colour(), LampColour::clSilver);
            }
            for (int i = 0; i < 3; ++i) f.Timer1Timer();
            QApplication::processEvents();
            EXPECT_EQ(f.findChildren<QMessageBox*>().size(), 1) << "not a box per tick";
        }
        QCoreApplication::removeTranslator(&english);
    }
}

// A holder the kernel will not let TEVLA borrow from: where Yama's scope
// refuses every process whatever it holds, no grant is offered; below it,
// the grant of CAP_SYS_PTRACE is.
TEST(StartUp, ARefusedBorrowOffersTheGrantOnlyWhereAGrantHelps) {
    const struct {
        const char* yama;
        const char* said;
        const char* not_said;
    } cases[] = {
        {"1\n", "CAP_SYS_PTRACE が要ります: 'sudo scripts/grant-capabilities'", "ptrace_scope"},
        {"3\n", "Yama の ptrace_scope が 3 のため、どのプロセスにも許されません",
         "grant-capabilities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yama);
        TempDir sys;
        MakeSys(sys, true);
        std::filesystem::create_directories(sys.path() / "proc/sys/kernel/yama");
        WriteAll(sys.path() / "proc/sys/kernel/yama/ptrace_scope", c.yama);
        FakePortIo io;
        LineSources sources{.io = &io};
        sources.paths.tty_class = sys.path() / "class/tty";
        sources.paths.proc = sys.path() / "proc";
        sources.borrow = [](dev_t, bool) {
            BorrowResult refused;
            refused.status = BorrowStatus::kRefused;
            refused.error = EPERM;
            refused.holder = 4321;
            return refused;
        };
        const PortSpec spec = ParsePortSpec("ttyUSB0");
        Program program(sources, sys.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &spec);
        program.ShowStartNotice();
        TForm1& f = *program.Form1;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.Timer1Timer();
        ASSERT_TRUE(WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
        const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
        EXPECT_TRUE(text.contains("(pid 4321) から信号線を読むことをカーネルが許しません"))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.said))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.not_said))) << text.toStdString();
    }
}

// A register the reader of the ports refuses (a kernel driver claims its
// address) is told beside the strip once, with the claimant, in the
// window's language; the lamps stay silver.
TEST(StartUp, ARefusedRegisterIsToldWithItsClaimantOnce) {
    const struct {
        const char* name;
        const char* port;
        PortRefusal refusal;
        const char* said;
        const char* english;
    } cases[] = {
        {"a driver's",
         "card:5C",
         {PortRefusal::Why::kClaimed, 0x60, 0x60, 0x60, "keyboard"},
         "0x0060 はカーネルのドライバ keyboard が使っている",
         "0x0060 belongs to keyboard"},
        {"the kernel's UART's",
         "card:3FA",
         {PortRefusal::Why::kClaimed, 0x3FE, 0x3F8, 0x3FF, "serial", 0},
         "0x03FE はカーネルの ttyS0 のレジスタです。ttyS0 として監視してください",
         "0x03FE is ttyS0's: watch ttyS0"},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    for (bool in_english : {false, true}) {
        if (in_english) QCoreApplication::installTranslator(&english);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            FakePortIo io;
            io.refused[c.refusal.address] = c.refusal;
            LineSources sources{.io = &io};
            const PortSpec spec = ParsePortSpec(c.port);
            Program program(sources, dir.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}),
                            &spec);
            program.ShowStartNotice();
            TForm1& f = *program.Form1;
            f.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
            f.Timer1Timer();
            ASSERT_TRUE(
                WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
            const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
            EXPECT_TRUE(text.contains(QString::fromUtf8(in_english ? c.english : c.said)))
                << text.toStdString();
            EXPECT_TRUE(f.HintAreas[0]->toolTip().contains(text)) << "and in the lamps' hints";
            EXPECT_EQ(in_english, !HasJapanese(text)) << text.toStdString();
            EXPECT_EQ(f.LampBoxes[0]->colour(), LampColour::clSilver);
            for (int i = 0; i < 3; ++i) f.Timer1Timer();
            QApplication::processEvents();
            EXPECT_EQ(f.findChildren<QMessageBox*>().size(), 1) << "not a box per tick";
        }
        QCoreApplication::removeTranslator(&english);
    }
}

// --open, as the user meets it: the tty nobody held is opened, and what
// that did to its lines is told beside the strip once, in the window's
// language; the lamps show what the opened port reads.
TEST(StartUp, WhatOpeningATtyDidIsToldBesideTheStripOnce) {
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    for (bool in_english : {false, true}) {
        SCOPED_TRACE(in_english ? "English" : "Japanese");
        if (in_english) QCoreApplication::installTranslator(&english);
        TempDir sys;
        MakeSys(sys, true);
        FakePortIo io;
        testing::ScriptedOpener opener;
        opener.open_answer = opener.read_answer =
            testing::OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS);
        LineSources sources{.io = &io};
        sources.paths.tty_class = sys.path() / "class/tty";
        sources.paths.proc = sys.path() / "proc";
        sources.openers["ttyUSB0"] = &opener;
        const PortSpec spec = ParsePortSpec("ttyUSB0");
        Program program(sources, sys.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &spec);
        program.ShowStartNotice();
        TForm1& f = *program.Form1;
        program.Form1->SetPortDescriber([&program, &sources] {
            return PortDescription{program.Monitor.reading(), sources.machine};
        });
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.Timer1Timer();
        ASSERT_TRUE(WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
        const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
        for (const char* said : in_english
                                    ? std::vector<const char*>{"TEVLA opened it read-only",
                                                               "Opening it raised DTR and RTS",
                                                               "They drop when TEVLA exits (HUPCL)"}
                                    : std::vector<const char*>{"TEVLA が読み取り専用で開きました",
                                                               "DTR と RTS が上がりました"}) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(said))) << text.toStdString();
        }
        EXPECT_EQ(in_english, !HasJapanese(text)) << text.toStdString();
        EXPECT_TRUE(f.HintAreas[0]->toolTip().contains(text)) << "and in the lamps' hints";
        EXPECT_EQ(f.LampBoxes[1]->colour(), LampColour::clLime) << "CS, as the opened port reads";
        EXPECT_TRUE(f.accessibleDescription().contains(
            QString::fromUtf8(in_english ? "opened by TEVLA (--open)" : "TEVLA が開いて")))
            << f.accessibleDescription().toStdString();
        for (int i = 0; i < 3; ++i) f.Timer1Timer();
        QApplication::processEvents();
        EXPECT_EQ(f.findChildren<QMessageBox*>().size(), 1) << "not a box per tick";
        EXPECT_EQ(opener.opened.size(), 1u);
        QCoreApplication::removeTranslator(&english);
    }
}

// Where some processes could not be looked into, nobody can say that no
// program holds the tty: one of them may, and TEVLA's open has just raised
// its lines under it. tevla-cli says "no program TEVLA can look into"; the
// window must not say "no program holds it" either.
// A process TEVLA cannot look into may hold the tty: opening it would raise
// DTR and RTS under that program, so nothing is opened, and the notice
// says why and what would let TEVLA see.
TEST(StartUp, ATtyAProcessTevlaCannotLookIntoMayHoldIsNotOpened) {
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    QCoreApplication::installTranslator(&english);
    TempDir sys;
    MakeSys(sys, true);
    FakePortIo io;
    testing::ScriptedOpener opener;
    LineSources sources{.io = &io};
    sources.paths.tty_class = sys.path() / "class/tty";
    sources.paths.proc = sys.path() / "proc";
    sources.openers["ttyUSB0"] = &opener;
    sources.borrow = [](dev_t, bool) {
        BorrowResult result;
        result.status = BorrowStatus::kNotHeld;
        result.hidden = 3;             // another user's processes, say
        result.could_see_more = true;  // which a grant would show
        return result;
    };
    const PortSpec spec = ParsePortSpec("ttyUSB0");
    Program program(sources, sys.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &spec);
    program.ShowStartNotice();
    TForm1& f = *program.Form1;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Timer1Timer();
    ASSERT_TRUE(WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
    EXPECT_TRUE(opener.opened.empty());
    const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
    EXPECT_TRUE(
        text.contains("--open opens nothing: a process TEVLA cannot look into may hold "
                      "ttyUSB0"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("sudo scripts/grant-capabilities")) << text.toStdString();
    EXPECT_FALSE(text.contains("opened it")) << text.toStdString();
    EXPECT_EQ(f.LampBoxes[1]->colour(), LampColour::clSilver);
    QCoreApplication::removeTranslator(&english);
}

// Beside a process TEVLA cannot look into, --open opens nothing, and the
// window shows what it shows without --open (here a UART nobody holds, read
// through its registers); the notice names that process and the option that
// opens all the same, in the window's language.
TEST(StartUp, BesideAHiddenProcessTheNoticeNamesItAndTheLampsAreAsWithoutOpen) {
    QTranslator english;
    ASSERT_TRUE(english.load(":/i18n/tevla_en.qm"));
    const passwd* entry = ::getpwuid(::geteuid());
    const QString user = QString::fromUtf8(entry ? entry->pw_name : "?");
    for (bool in_english : {false, true}) {
        SCOPED_TRACE(in_english ? "English" : "Japanese");
        if (in_english) QCoreApplication::installTranslator(&english);
        testing::FakeSys sys;
        sys.Device("pnp0/00:05", "pnp", "serial");
        sys.Tty("ttyS1", "4:65", "pnp0/00:05", testing::Uart("4", "0x2F8", "0x0"));
        testing::FakeProc proc;
        proc.Add(7, "sshd", {});
        FakePortIo io;
        io.io = {{0x2FC, 0x03}, {0x2FE, 0x10}};  // RTS and DTR; CTS
        testing::ScriptedOpener opener;
        LineSources sources{.io = &io};
        sources.paths.tty_class = sys.tty_class();
        sources.paths.proc = proc.path();
        sources.openers["ttyS1"] = &opener;
        sources.borrow = [](dev_t, bool) {
            BorrowResult result;
            result.status = BorrowStatus::kNotHeld;
            result.hidden = 2;
            result.hidden_pid = 7;
            result.could_see_more = true;
            return result;
        };
        const PortSpec spec = ParsePortSpec("ttyS1");
        Program program(sources, sys.root() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &spec);
        program.ShowStartNotice();
        TForm1& f = *program.Form1;
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.Timer1Timer();
        ASSERT_TRUE(WaitFor([&] { return f.findChild<QMessageBox*>("PortNotice") != nullptr; }));
        const QString text = f.findChild<QMessageBox*>("PortNotice")->text();
        const QStringList said =
            in_english
                ? QStringList{"--open opens nothing: pid 7 (sshd, user " + user +
                                  "), which TEVLA cannot look into, may hold ttyS1",
                              "Nor can it look into 1 more process(es).",
                              "sudo scripts/grant-capabilities",
                              "To open it all the same, start TEVLA with --open-beside-hidden",
                              "ttyS1 is read as it would be without --open."}
                : QStringList{QString::fromUtf8("TEVLA が調べられない PID 7 (sshd、ユーザー ") +
                                  user + QString::fromUtf8(") が開いているかもしれず"),
                              "--open-beside-hidden",
                              QString::fromUtf8("--open なしのときと同じように読んでいます")};
        for (const QString& part : said) {
            EXPECT_TRUE(text.contains(part)) << text.toStdString() << "\n  " << part.toStdString();
        }
        EXPECT_EQ(in_english, !HasJapanese(text)) << text.toStdString();
        EXPECT_TRUE(opener.opened.empty());
        EXPECT_EQ(program.Monitor.reading().source, LineSource::kRegisters);
        EXPECT_EQ(f.LampBoxes[1]->colour(), LampColour::clLime) << "CS, as the registers read";
        QCoreApplication::removeTranslator(&english);
    }
}

}  // namespace
}  // namespace tevla
