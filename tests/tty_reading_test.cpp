// SPDX-License-Identifier: MIT
// Which source serves a serial tty, tick by tick: the choice from what a
// tick gathered of it, and the monitor that finds the tty again when it is
// unplugged or comes back as another device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "fake_opener.h"
#include "fake_port_io.h"
#include "fake_proc.h"
#include "fake_sys.h"
#include "lines/decoders.h"
#include "poll/port_reading.h"
#include "poll/signal_monitor.h"
#include "words/english.h"

namespace tevla {
namespace {

// What the kernel's report said of the tty's line this tick.
enum class Kernel { kLines, kNoLines, kFailed, kNotListed, kUnavailable };
// What borrowing from the holder gave.
// kBytesWithheld: borrowed from a tty the user could not open.
enum class Held { kBorrowed, kBytesWithheld, kRefused, kMissedDeadline, kSamplerEnded, kNotHeld };
// What its UART's registers gave, when it has an I/O base.
enum class Registers { kNone, kLines, kNoUart };

// What a tick of `tty` gathered before the kernel's report and the
// registers: its driver, its holders, TEVLA's own descriptor.
GatheredTick TickOf(const SerialTty& tty, const DriverLines& driver, const HeldSample& held,
                    const OpenedSample* opened = nullptr) {
    GatheredTick tick;
    tick.driver = &driver;
    tick.reported = driver.reported;
    tick.driver_name = tty.driver;
    tick.tty = &tty;
    tick.held = &held;
    tick.opened = opened;
    if (tty.in_serial_report) tick.kernel_tty = tty.report_line;
    return tick;
}

constexpr unsigned kReportLines = TIOCM_RTS | TIOCM_DTR | TIOCM_CAR;  // the report's RTS|DTR|CD
constexpr unsigned kHolderLines = TIOCM_CTS | TIOCM_DSR;

KernelAnswer AnswerOf(Kernel kernel) {
    KernelAnswer answer;
    switch (kernel) {
        case Kernel::kLines:
            answer.kind = KernelAnswer::Kind::kLines;
            answer.port.lines = kReportLines;
            answer.port.has_status = true;
            answer.port.tx = 7;
            answer.port.rx = 5;
            break;
        case Kernel::kNoLines:
            answer.kind = KernelAnswer::Kind::kNoLines;
            break;
        case Kernel::kFailed:
            answer.kind = KernelAnswer::Kind::kFailed;
            answer.why.kind = ReportWhy::Kind::kTimedOut;
            break;
        default:
            break;
    }
    return answer;
}

HeldSample SampleOf(Held held, const DriverLines& driver) {
    HeldSample sample;
    const Holder holder{321, 4, "minicom"};
    switch (held) {
        case Held::kBorrowed:
        case Held::kBytesWithheld:
            sample.holder = holder;
            sample.bytes_withheld = held == Held::kBytesWithheld;
            sample.lines = TiocmLines(kHolderLines, driver.reported);
            sample.counters = LineCounters{2, 1, 0, 3, 40, 30};
            sample.changes.pulses = {{Signal::kDcd, 2, Line::kOff}};
            break;
        case Held::kRefused:
            sample.holder = holder;
            sample.fault = HeldFault::kRefused;
            break;
        case Held::kMissedDeadline:
            sample.fault = HeldFault::kNotAnswering;
            sample.transient = true;  // the first miss: a healthy driver now and then
            break;
        case Held::kSamplerEnded:
            sample.holder = holder;
            sample.fault = HeldFault::kSamplerFailed;
            break;
        case Held::kNotHeld:
            sample.fault = HeldFault::kNotHeld;
            break;
    }
    return sample;
}

struct Row {
    const char* name;
    Kernel kernel;
    Held held;
    Registers registers;
    const char* driver;
    // What the tick must give.
    LineSource source;
    bool transient;
    bool registers_read;  // the MSR was read
    const char* why;      // a part of it; "" for a reading with lines
    Line cts, dcd;        // two lines that tell the sources apart
    bool from_holder;     // named as the holder, its pulses taken
    std::optional<std::uint64_t> tx;
};

constexpr Line kOn = Line::kOn, kOff = Line::kOff, kNo = Line::kUnreadable;

const Row kRows[] = {
    {"the report lists its lines: the holder gives only the counters", Kernel::kLines,
     Held::kBorrowed, Registers::kLines, "8250", LineSource::kKernel, false, false, "", kOff, kOn,
     true, 7},
    {"the report lists its lines and nobody holds it", Kernel::kLines, Held::kNotHeld,
     Registers::kLines, "8250", LineSource::kKernel, false, false, "", kOff, kOn, false, 7},
    {"listed without lines: the holder", Kernel::kNoLines, Held::kBorrowed, Registers::kLines,
     "8250", LineSource::kHolder, false, false, "", kOn, kOff, true, 40},
    {"listed without lines, nobody holds it: the registers",
     Kernel::kNoLines,
     Held::kNotHeld,
     Registers::kLines,
     "8250",
     LineSource::kRegisters,
     false,
     true,
     "",
     kOn,
     kOn,
     false,
     {}},
    {"the report failed once, the holder serves", Kernel::kFailed, Held::kBorrowed,
     Registers::kLines, "8250", LineSource::kHolder, false, false, "", kOn, kOff, true, 40},
    {"the report failed once and nobody holds it: one silver tick, the MSR left alone",
     Kernel::kFailed,
     Held::kNotHeld,
     Registers::kLines,
     "8250",
     LineSource::kNone,
     true,
     false,
     "the kernel's report failed this time: the sampler did not answer in time",
     kNo,
     kNo,
     false,
     {}},
    {"a USB adapter held by a program", Kernel::kNotListed, Held::kBorrowed, Registers::kNone,
     "ftdi_sio", LineSource::kHolder, false, false, "", kOn, kOff, true, 40},
    {"a tty the user could not open: its lines and pulses, its bytes unknown (not 0)",
     Kernel::kNotListed,
     Held::kBytesWithheld,
     Registers::kNone,
     "ftdi_sio",
     LineSource::kHolder,
     false,
     false,
     "",
     kOn,
     kOff,
     true,
     {}},
    {"a CDC-ACM port held by a program: no CTS, no byte counters",
     Kernel::kNotListed,
     Held::kBorrowed,
     Registers::kNone,
     "cdc_acm",
     LineSource::kHolder,
     false,
     false,
     "",
     kNo,
     kOff,
     true,
     {}},
    {"the holder refuses, the registers serve",
     Kernel::kNotListed,
     Held::kRefused,
     Registers::kLines,
     "8250",
     LineSource::kRegisters,
     false,
     true,
     "",
     kOn,
     kOn,
     false,
     {}},
    {"the holder refuses and there are no registers",
     Kernel::kNotListed,
     Held::kRefused,
     Registers::kNone,
     "ftdi_sio",
     LineSource::kNone,
     false,
     false,
     "the kernel will not let TEVLA borrow",
     kNo,
     kNo,
     false,
     {}},
    {"a missed deadline is one silver tick",
     Kernel::kNotListed,
     Held::kMissedDeadline,
     Registers::kNone,
     "ftdi_sio",
     LineSource::kNone,
     true,
     false,
     "ttyS1 is not answering",
     kNo,
     kNo,
     false,
     {}},
    {"an ended sampler is for good",
     Kernel::kNotListed,
     Held::kSamplerEnded,
     Registers::kNone,
     "ftdi_sio",
     LineSource::kNone,
     false,
     false,
     "the privileged sampler did not answer",
     kNo,
     kNo,
     false,
     {}},
    {"nobody holds it and no UART answers",
     Kernel::kNotListed,
     Held::kNotHeld,
     Registers::kNoUart,
     "8250",
     LineSource::kNone,
     false,
     true,
     "no program holds ttyS1 open",
     kNo,
     kNo,
     false,
     {}},
    {"nobody holds it and there is no report to read: both reasons",
     Kernel::kUnavailable,
     Held::kNotHeld,
     Registers::kNone,
     "8250",
     LineSource::kNone,
     false,
     false,
     "no program holds ttyS1 open; TEVLA opens a port itself only when asked to (--open), "
     "since opening it raises DTR and RTS; the kernel's report is not read: no CAP_SYS_ADMIN",
     kNo,
     kNo,
     false,
     {}},
};

TEST(ChooseReading, TheReportThenTheHolderThenTheRegisters) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        SerialTty tty;
        tty.name = "ttyS1";
        tty.driver = row.driver;
        tty.in_serial_report = row.kernel != Kernel::kNotListed;
        tty.report_line = tty.in_serial_report ? 1 : -1;
        const DriverLines& driver = LinesOfDriver(row.driver);
        const HeldSample held = SampleOf(row.held, driver);
        GatheredTick tick = TickOf(tty, driver, held);
        if (row.kernel == Kernel::kUnavailable) {
            tick.kernel_unavailable.kind = ReportWhy::Kind::kNotGranted;
        } else if (row.kernel != Kernel::kNotListed) {
            tick.kernel = AnswerOf(row.kernel);
        }
        bool registers_read = false;
        if (row.registers != Registers::kNone) {
            tick.registers = [&] {
                registers_read = true;
                Reading r;
                if (row.registers == Registers::kLines) {
                    r.source = LineSource::kRegisters;
                    r.lines = UartLines(0x03, 0xB0);  // RTS DTR; CTS DSR DCD
                } else {
                    r.why.kind = ReadFault::Kind::kNoUart;
                }
                return r;
            };
        }

        const Reading r = ChooseReading(tick);
        EXPECT_EQ(r.source, row.source);
        EXPECT_EQ(r.transient, row.transient);
        EXPECT_EQ(registers_read, row.registers_read);
        const std::string why = WhyText(r.why, "ttyS1");
        if (*row.why == '\0') {
            EXPECT_EQ(r.why.kind, ReadFault::Kind::kNone) << why;
        } else {
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        }
        EXPECT_EQ(r.lines[Signal::kCts], row.cts);
        EXPECT_EQ(r.lines[Signal::kDcd], row.dcd);
        EXPECT_EQ(r.holder.has_value(), row.from_holder);
        EXPECT_EQ(r.unseen[static_cast<std::size_t>(Signal::kDcd)], row.from_holder ? 2u : 0u);
        EXPECT_EQ(r.bytes ? std::optional<std::uint64_t>(r.bytes->tx) : std::nullopt, row.tx);
        EXPECT_EQ(r.kernel_tty,
                  row.source == LineSource::kKernel ? std::optional<int>(1) : std::nullopt);
        // What the driver never reports is said whatever the tick gave.
        EXPECT_EQ(r.never_readable, TiocmSignals(kTiocmSix & ~driver.reported));
    }
}

// TEVLA's own descriptor serves while it reads. Where it holds nothing (not
// opened beside a process TEVLA cannot look into, the open refused, hung up
// and closed) the tty is read as without --open, and only where nothing
// else serves is that the reason its lamps are silver. While it holds the
// port and a read fails, nothing else is asked: the registers least, since
// its waiter has the modem-status interrupt on.
TEST(ChooseReading, TevlasOwnDescriptorFirstAndTheOthersWhereItHoldsNothing) {
    struct Case {
        const char* name;
        OpenedStatus status;
        bool holds;  // TEVLA's worker has the tty open
        Kernel kernel;
        Held held;
        LineSource source;
        bool registers_read;
        const char* why;  // a part of it; "" for a reading with lines
    } const cases[] = {
        {"read through its own descriptor", OpenedStatus::kOk, true, Kernel::kLines, Held::kNotHeld,
         LineSource::kOpened, false, ""},
        {"not opened beside a hidden process: the report, as without --open",
         OpenedStatus::kMayBeHeld, false, Kernel::kLines, Held::kNotHeld, LineSource::kKernel,
         false, ""},
        {"not opened, listed without lines: the registers", OpenedStatus::kMayBeHeld, false,
         Kernel::kNoLines, Held::kNotHeld, LineSource::kRegisters, true, ""},
        {"not opened, and it has no other source: the open's reason", OpenedStatus::kMayBeHeld,
         false, Kernel::kUnavailable, Held::kNotHeld, LineSource::kNone, false,
         "--open opens nothing"},
        {"the open refused: the report", OpenedStatus::kOpenFailed, false, Kernel::kLines,
         Held::kNotHeld, LineSource::kKernel, false, ""},
        {"the open refused, a holder came: the holder", OpenedStatus::kOpenFailed, false,
         Kernel::kNotListed, Held::kBorrowed, LineSource::kHolder, false, ""},
        {"hung up and closed: the registers", OpenedStatus::kHungUp, false, Kernel::kNotListed,
         Held::kNotHeld, LineSource::kRegisters, true, ""},
        {"held, its driver not answering: nothing else asked", OpenedStatus::kNotAnswering, true,
         Kernel::kLines, Held::kNotHeld, LineSource::kNone, false, "ttyS1 is not answering"},
        {"held, TIOCMGET refused: nothing else asked", OpenedStatus::kLinesFailed, true,
         Kernel::kNoLines, Held::kNotHeld, LineSource::kNone, false,
         "the 8250 driver refused to report ttyS1's lines: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialTty tty;
        tty.name = "ttyS1";
        tty.driver = "8250";
        tty.in_serial_report = c.kernel != Kernel::kNotListed;
        tty.report_line = 1;
        const DriverLines& driver = LinesOfDriver(tty);
        const HeldSample held = SampleOf(c.held, driver);
        OpenedSample opened;
        opened.status = c.status;
        opened.held = c.holds;
        if (c.status == OpenedStatus::kOk) {
            opened.lines = TiocmLines(TIOCM_RTS | TIOCM_DSR, driver.reported);
        } else if (c.status == OpenedStatus::kMayBeHeld) {
            opened.unseen = {{7, "sshd", {}, ""}, 1, false, false};
        } else {
            opened.error = EIO;
        }
        GatheredTick tick = TickOf(tty, driver, held, &opened);
        if (c.kernel == Kernel::kUnavailable) {
            tick.kernel_unavailable.kind = ReportWhy::Kind::kNotGranted;
        } else if (c.kernel != Kernel::kNotListed) {
            tick.kernel = AnswerOf(c.kernel);
        }
        bool registers_read = false;
        if (c.kernel != Kernel::kUnavailable) {
            tick.registers = [&] {
                registers_read = true;
                Reading r;
                r.source = LineSource::kRegisters;
                r.lines = UartLines(0x03, 0xB0);
                return r;
            };
        }
        const Reading r = ChooseReading(tick);
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(registers_read, c.registers_read);
        const std::string why = WhyText(r.why, "ttyS1");
        if (*c.why == '\0') {
            EXPECT_EQ(r.why.kind, ReadFault::Kind::kNone) << why;
        } else {
            EXPECT_EQ(r.why.kind, ReadFault::Kind::kOpened);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(r.lines, kUnreadableLines);
        }
        if (c.source == LineSource::kKernel) {
            EXPECT_EQ(r.lines, TiocmLines(kReportLines, driver.reported)) << "the report's lines";
        }
    }
}

// What a line that changes and changes back between two polls leaves: a
// fact of the port's driver and of how it is read, so that "no pulse" is
// never said of a port where pulses cannot be seen.
TEST(ChooseReading, WhatAPulseBetweenPollsLeavesIsAFactOfTheDriverAndTheSource) {
    enum class Opened { kNo, kTimed, kUntimed };
    struct Case {
        const char* name;
        const char* driver;
        Kernel kernel;
        Held held;
        bool counters;  // the holder's TIOCGICOUNT answered
        Opened opened;
        BetweenPolls pulses;
    } const cases[] = {
        {"ftdi_sio counts each change", "ftdi_sio", Kernel::kNotListed, Held::kBorrowed, true,
         Opened::kNo, BetweenPolls::kCounted},
        {"cdc_acm counts DSR and DCD", "cdc_acm", Kernel::kNotListed, Held::kBorrowed, true,
         Opened::kNo, BetweenPolls::kCounted},
        {"an 8250 in the report, its holder counting", "8250", Kernel::kLines, Held::kBorrowed,
         true, Opened::kNo, BetweenPolls::kCounted},
        {"an 8250 in the report, nobody holding it", "8250", Kernel::kLines, Held::kNotHeld, false,
         Opened::kNo, BetweenPolls::kTimedWithOpen},
        {"ch341 refuses TIOCGICOUNT but waits", "ch341-uart", Kernel::kNotListed, Held::kBorrowed,
         false, Opened::kNo, BetweenPolls::kTimedWithOpen},
        {"pl2303 refuses TIOCGICOUNT but waits", "pl2303", Kernel::kNotListed, Held::kBorrowed,
         false, Opened::kNo, BetweenPolls::kTimedWithOpen},
        {"cp210x's counters answer and never move, and it cannot wait", "cp210x",
         Kernel::kNotListed, Held::kBorrowed, true, Opened::kNo, BetweenPolls::kNotSeen},
        {"ftdi_sio whose counters were refused this time", "ftdi_sio", Kernel::kNotListed,
         Held::kBorrowed, false, Opened::kNo, BetweenPolls::kTimedWithOpen},
        {"nothing read", "ftdi_sio", Kernel::kNotListed, Held::kRefused, false, Opened::kNo,
         BetweenPolls::kUnknown},
        {"ch341 opened, its waiter timing each edge", "ch341-uart", Kernel::kNotListed,
         Held::kNotHeld, false, Opened::kTimed, BetweenPolls::kTimed},
        {"cp210x opened: no waiter, counters that never move", "cp210x", Kernel::kNotListed,
         Held::kNotHeld, true, Opened::kUntimed, BetweenPolls::kNotSeen},
        {"ftdi_sio opened without a waiter still counts", "ftdi_sio", Kernel::kNotListed,
         Held::kNotHeld, true, Opened::kUntimed, BetweenPolls::kCounted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialTty tty;
        tty.name = "ttyUSB0";
        tty.driver = c.driver;
        tty.in_serial_report = c.kernel != Kernel::kNotListed;
        tty.report_line = tty.in_serial_report ? 1 : -1;
        const DriverLines& driver = LinesOfDriver(tty);
        HeldSample held = SampleOf(c.held, driver);
        if (!c.counters) held.counters.reset();
        OpenedSample opened;
        opened.status = OpenedStatus::kOk;
        opened.lines = TiocmLines(TIOCM_CTS, driver.reported);
        if (c.counters) opened.counters = LineCounters{};
        if (c.opened == Opened::kTimed) opened.timed = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
        GatheredTick tick = TickOf(tty, driver, held, c.opened == Opened::kNo ? nullptr : &opened);
        if (c.kernel != Kernel::kNotListed) tick.kernel = AnswerOf(c.kernel);
        const Reading r = ChooseReading(tick);
        EXPECT_EQ(BetweenPollsWords(r.between_polls), BetweenPollsWords(c.pulses));
    }
}

// A USB adapter that is unplugged and another plugged in under its name,
// between two looks: a watched tty is looked for again and, as another
// device (another device number, or another driver), its holders are other
// processes, found afresh. Then it goes for good.
TEST(WatchTty, ATtyThatComesBackAsAnotherDeviceIsFoundAgainThenGoes) {
    const struct {
        const char* name;
        const char* device;  // under devices/
        const char* driver;
        const char* dev;   // the new device number
        const char* node;  // a real device with that number, for the holder's link
    } cases[] = {
        {"another FTDI adapter at another number", "usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio", "1:5",
         "/dev/zero"},
        {"a CDC-ACM device at the same number", "usb1/1-3/1-3:1.0", "cdc_acm", "1:3", "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeSys sys;
        testing::FakeProc proc;
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        sys.Tty("ttyUSB0", "1:3", "usb1/1-1/1-1:1.0/ttyUSB0");  // the device number of /dev/null
        proc.Add(100, "minicom", {});
        proc.Add(200, "gpsd", {});
        // The holders as the privileged part finds them, by device number.
        testing::TempDir dev;
        testing::WriteAll(dev.path() / "ttyUSB0", "");
        std::map<dev_t, pid_t> holders{{makedev(1, 3), 100}};
        std::map<dev_t, pid_t> found;  // what the last scan of each found
        std::vector<dev_t> asked;
        testing::FakePortIo io;
        LineSources sources{
            .io = &io,
            .borrow =
                [&](dev_t rdev, bool scan) {
                    asked.push_back(rdev);
                    BorrowResult result;
                    const auto now = holders.find(rdev);
                    if (scan) {
                        found.erase(rdev);
                        if (now != holders.end()) found[rdev] = now->second;
                    } else if (found.count(rdev) != 0 &&
                               (now == holders.end() || now->second != found[rdev])) {
                        found.erase(rdev);  // its holder closed it
                        result.lost = true;
                    }
                    const auto holder = found.find(rdev);
                    if (holder == found.end()) {
                        result.status = BorrowStatus::kNotHeld;
                        return result;
                    }
                    result.status = BorrowStatus::kOk;
                    result.holder = holder->second;
                    result.tiocm = TIOCM_DSR;
                    return result;
                },
            .paths = {.tty_class = sys.tty_class(), .proc = proc.path(), .dev = dev.path()}};
        PortSettings settings;
        LampBoard board;
        SignalMonitor monitor(settings, sources, board);
        monitor.WatchTty("ttyUSB0");

        monitor.PollTick();
        EXPECT_EQ(monitor.reading().source, LineSource::kHolder);
        EXPECT_EQ(monitor.reading().holder, (Holder{100, -1, "minicom"}));
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), makedev(1, 3));

        // Unplugged, and another adapter plugged in under its name; a while
        // later another program holds it.
        sys.Remove("ttyUSB0");
        sys.Device(c.device, "usb", c.driver);
        sys.Tty("ttyUSB0", c.dev, c.device);
        holders.clear();
        for (int tick = 0; tick < 3; ++tick) monitor.PollTick();
        EXPECT_EQ(monitor.reading().source, LineSource::kNone);
        // It opens the node, which is watched, and is looked for past the
        // scans' least gap.
        holders[testing::DeviceOf(c.node)] = 200;
        ::close(::open((dev.path() / "ttyUSB0").c_str(), O_RDONLY));
        std::this_thread::sleep_for(HeldPort::kScanGap);
        monitor.PollTick();
        EXPECT_EQ(monitor.reading().source, LineSource::kHolder)
            << WhyText(monitor.reading().why, "ttyUSB0");
        EXPECT_EQ(monitor.reading().holder, (Holder{200, -1, "gpsd"}));
        EXPECT_EQ(asked.back(), testing::DeviceOf(c.node));
        ASSERT_TRUE(monitor.held());
        EXPECT_EQ(monitor.held()->driver_lines().driver, c.driver);

        // Unplugged for good: silver, with the reason.
        sys.Remove("ttyUSB0");
        holders.clear();
        for (int tick = 0; tick < 4; ++tick) monitor.PollTick();
        EXPECT_EQ(monitor.reading().source, LineSource::kNone);
        EXPECT_EQ(monitor.reading().why.kind, ReadFault::Kind::kNoSuchTty);
        EXPECT_EQ(WhyText(monitor.reading().why, "ttyUSB0"),
                  "this machine has no serial port ttyUSB0 (tevla-cli --list lists those it has)");
        EXPECT_EQ(board.colour(Lamp::DR), LampColour::clSilver);
    }
}

// A name the machine has no serial tty of, a slip of the keyboard: silver,
// with the machine's ttys it may have meant; and should a tty of that very
// name come (an adapter plugged in), it is read.
TEST(WatchTty, AMistypedTtyOffersTheNearNamesAndIsReadIfItComes) {
    testing::FakeSys sys;
    testing::FakeProc proc;
    sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
    sys.Device("usb1/1-2/1-2:1.0", "usb", "cdc_acm");
    sys.Tty("ttyACM0", "166:0", "usb1/1-2/1-2:1.0");
    testing::FakePortIo io;
    LineSources sources{.io = &io, .paths = {.tty_class = sys.tty_class(), .proc = proc.path()}};
    PortSettings settings;
    LampBoard board;
    std::vector<std::string> said;
    SignalMonitor monitor(settings, sources, board,
                          ReportNewsTo([&said](const std::string& text) { said.push_back(text); }));
    monitor.WatchTty("ttyUSB1");
    for (int tick = 0; tick < 3; ++tick) monitor.PollTick();
    EXPECT_EQ(monitor.reading().why.kind, ReadFault::Kind::kNoSuchTty);
    EXPECT_TRUE(PortAbsent(monitor.reading()));
    EXPECT_EQ(monitor.reading().why.near, std::vector<std::string>{"ttyUSB0"});
    EXPECT_EQ(WhyText(monitor.reading().why, "ttyUSB1"),
              "this machine has no serial port ttyUSB1; did you mean ttyUSB0? (tevla-cli --list "
              "lists those it has)");
    EXPECT_EQ(board.colour(Lamp::CD), LampColour::clSilver);

    sys.Device("usb1/1-3/1-3:1.0/ttyUSB1", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB1", "188:1", "usb1/1-3/1-3:1.0/ttyUSB1");
    for (int tick = 0; tick < 4; ++tick) monitor.PollTick();
    EXPECT_NE(monitor.reading().why.kind, ReadFault::Kind::kNoSuchTty)
        << WhyText(monitor.reading().why, "ttyUSB1");
    EXPECT_FALSE(PortAbsent(monitor.reading()));
    EXPECT_TRUE(monitor.reading().why.near.empty());
    EXPECT_TRUE(monitor.tty().has_value());
    EXPECT_EQ(said.size(), 1u) << "the news that it is still unreadable, for another reason";
}

// A ttyS line of the 8250 driver named by --port: the kernel's report of
// its line serves, and its UART's registers are never read.
TEST(WatchTty, AKernelUartByNameIsReadThroughTheKernelsReport) {
    testing::FakeSys sys;
    testing::FakeProc proc;
    sys.Device("pnp0/00:05", "pnp", "serial");
    sys.Tty("ttyS1", "4:65", "pnp0/00:05", testing::Uart("4", "0x2F8", "0x0"));
    KernelLines kernel({{1, 0x2F8}}, [] {
        return ReportFetch{ReportFetch::Status::kOk,
                           "1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|CTS|DTR|CD\n",
                           {}};
    });
    testing::FakePortIo io;
    LineSources sources{
        .io = &io, .kernel = &kernel, .paths = {.tty_class = sys.tty_class(), .proc = proc.path()}};
    PortSettings settings;
    LampBoard board;
    SignalMonitor monitor(settings, sources, board);
    monitor.WatchTty("ttyS1");
    monitor.PollTick();
    const Reading& r = monitor.reading();
    EXPECT_EQ(r.source, LineSource::kKernel) << WhyText(r.why, "ttyS1");
    EXPECT_EQ(r.kernel_tty, 1);
    EXPECT_EQ(r.port.name, "ttyS1");
    EXPECT_EQ(r.port.base, 0x2F8);
    EXPECT_EQ(board.signalColours(),
              (SignalColours{LampColour::clLime, LampColour::clLime, LampColour::clLime,
                             LampColour::clGreen, LampColour::clLime, LampColour::clMaroon}));
    EXPECT_TRUE(io.reads.empty()) << io.reads.front();
}

// The same tty when the kernel's report ends (the sampler is gone) and its
// registers cannot be read either: silver, said once, with both reasons.
TEST(WatchTty, AReportThatEndsIsSaidOnceWithWhy) {
    testing::FakeSys sys;
    testing::FakeProc proc;
    sys.Device("pnp0/00:05", "pnp", "serial");
    sys.Tty("ttyS1", "4:65", "pnp0/00:05", testing::Uart("4", "0x2F8", "0x0"));
    int fetches = 0;
    KernelLines kernel({{1, 0x2F8}}, [&fetches] {
        if (fetches++ == 0) {
            return ReportFetch{ReportFetch::Status::kOk,
                               "1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|CTS|DTR|CD\n",
                               {}};
        }
        return ReportFetch{
            ReportFetch::Status::kEnded, "",
            ReportWhy::OfWorker(ReportWhy::Kind::kEnded, WorkerFault::Ended(WorkerEnd::Of(
                                                             WorkerEnd::Kind::kSignal, SIGKILL)))};
    });
    testing::FakePortIo io;
    io.unreadable = true;
    LineSources sources{
        .io = &io, .kernel = &kernel, .paths = {.tty_class = sys.tty_class(), .proc = proc.path()}};
    PortSettings settings;
    LampBoard board;
    std::vector<std::string> told;
    SignalMonitor monitor(settings, sources, board,
                          ReportNewsTo([&told](const std::string& m) { told.push_back(m); }));
    monitor.WatchTty("ttyS1");
    monitor.PollTick();
    EXPECT_EQ(monitor.reading().source, LineSource::kKernel);
    for (int tick = 0; tick < 3; ++tick) monitor.PollTick();
    EXPECT_EQ(monitor.reading().source, LineSource::kNone);
    const std::string why = WhyText(monitor.reading().why, "ttyS1");
    EXPECT_NE(why.find("no program holds ttyS1 open"), std::string::npos) << why;
    EXPECT_NE(why.find("; the kernel's report is not read: the kernel's line sampler ended"),
              std::string::npos)
        << why;
    ASSERT_EQ(told.size(), 1u) << told.back();
    EXPECT_EQ(told[0],
              "ttyS1: the lines can no longer be read through the kernel's report: the kernel's "
              "line sampler ended: killed by signal 9 (SIGKILL); " +
                  why);
}

// A UART of the serial core that the kernel's report does not serve (no
// report here): nobody holds it, so its registers give the lines.
TEST(WatchTty, ATtyNobodyHoldsIsReadByItsRegistersWhereTheReportCannotServe) {
    testing::FakeSys sys;
    testing::FakeProc proc;
    sys.Device("pnp0/00:05", "pnp", "serial");
    sys.Tty("ttyS1", "4:65", "pnp0/00:05", testing::Uart("4", "0x2F8", "0x0"));
    testing::FakePortIo io;
    io.io = {{0x2FC, 0x01}, {0x2FE, 0x20}};  // DTR; DSR
    LineSources sources{.io = &io, .paths = {.tty_class = sys.tty_class(), .proc = proc.path()}};
    PortSettings settings;
    LampBoard board;
    SignalMonitor monitor(settings, sources, board);
    monitor.WatchTty("ttyS1");
    monitor.PollTick();
    EXPECT_EQ(monitor.reading().source, LineSource::kRegisters)
        << WhyText(monitor.reading().why, "ttyS1");
    EXPECT_EQ(io.reads, (std::vector<std::string>{"io 0x2FC", "io 0x2FE"}));
    EXPECT_EQ(board.signalColours(),
              (SignalColours{LampColour::clGreen, LampColour::clGreen, LampColour::clLime,
                             LampColour::clLime, LampColour::clGreen, LampColour::clMaroon}));
}

// --open: the worker that opens the tty, scripted.
using testing::OpenedLines;

// An FTDI adapter, ttyUSB0, watched by name with --open; `holder` is who
// the privileged part finds holding it (0: nobody).
struct OpenRig {
    OpenRig() {
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
        proc.Add(100, "minicom", {});
        opener.open_answer = OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS);
        opener.read_answer = opener.open_answer;
        sources.io = &io;
        // As a worker does: a holder is found by a scan, then kept.
        sources.borrow = [this](dev_t, bool scan) {
            BorrowResult result;
            if (scan) {
                found = holder;
            } else if (found != holder) {
                found = 0;  // the holder it kept closed the tty
                result.lost = true;
            }
            result.status = found != 0 ? BorrowStatus::kOk : BorrowStatus::kNotHeld;
            result.holder = found;
            result.tiocm = TIOCM_DSR;
            result.counted = true;  // ftdi_sio answers TIOCGICOUNT
            result.hidden = hidden;
            result.hidden_pid = hidden_pid;
            result.could_see_more = true;  // unprivileged workers
            return result;
        };
        testing::WriteAll(dev.path() / "ttyUSB0", "");
        sources.paths = {.tty_class = sys.tty_class(), .proc = proc.path(), .dev = dev.path()};
        sources.openers["ttyUSB0"] = &opener;
        // As the owner of TEVLA's workers tells them: the opener among them.
        sources.own_processes = [this] { return std::vector<pid_t>{opener.pid()}; };
        monitor = std::make_unique<SignalMonitor>(
            settings, sources, board,
            ReportNewsTo([this](const std::string& text) { said.push_back(text); }));
        monitor->WatchTty("ttyUSB0");
    }

    testing::FakeSys sys;
    testing::FakeProc proc;
    testing::FakePortIo io;
    testing::ScriptedOpener opener;
    testing::TempDir dev;  // the tty's node, watched for opens
    pid_t holder = 0;
    pid_t found = 0;  // the holder the last scan found
    int hidden = 0;
    pid_t hidden_pid = 0;  // the lowest of those, as the scan names it
    // A program opens the tty: the watch sees it, and the next tick past
    // the scans' least gap looks.
    void Arrive(pid_t pid) {
        holder = pid;
        ::close(::open((dev.path() / "ttyUSB0").c_str(), O_RDONLY));
        std::this_thread::sleep_for(HeldPort::kScanGap);
    }
    LineSources sources;
    PortSettings settings;
    LampBoard board;
    std::vector<std::string> said;
    std::unique_ptr<SignalMonitor> monitor;
};

TEST(OpenWhenUnheld, ATtyNobodyHoldsIsOpenedOnceAndWhatThatDidIsSaidOnce) {
    OpenRig rig;
    rig.monitor->PollTick();
    ASSERT_EQ(rig.opener.opened.size(), 1u);
    EXPECT_EQ(rig.opener.opened[0], makedev(188, 0));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kOpened);
    EXPECT_EQ(rig.board.colour(Lamp::CS), LampColour::clLime);
    EXPECT_EQ(rig.board.colour(Lamp::DR), LampColour::clGreen) << "the holder's lines were taken";
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0],
              "opened ttyUSB0 itself, as --open asks, since no program holds it: opening raised "
              "its DTR and RTS, and they drop again when TEVLA exits (HUPCL is set); TEVLA "
              "writes nothing to it and sets nothing");

    // Held from then on: read, never opened again, nothing more said.
    rig.opener.read_answer = OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_DSR);
    for (int tick = 0; tick < 5; ++tick) rig.monitor->PollTick();
    EXPECT_EQ(rig.opener.opened.size(), 1u);
    EXPECT_EQ(rig.opener.reads, 5);
    EXPECT_EQ(rig.board.colour(Lamp::DR), LampColour::clLime);
    EXPECT_EQ(rig.said.size(), 1u);
}

TEST(OpenWhenUnheld, WhatOpeningDidIsWordedAsItWas) {
    struct Case {
        bool speed_zero, hupcl;
        int hidden;
        int wait_error;
        const char* words;
    } const cases[] = {
        {true, true, 0, 0, "opening left its DTR and RTS as they were (its speed is 0)"},
        {false, false, 0, 0, "and they stay raised after TEVLA exits (HUPCL is off)"},
        {false, true, 0, ENOTTY,
         "its driver cannot wait for a line change (TIOCMIWAIT: Inappropriate ioctl for "
         "device), so its changes are seen at each poll only"},
    };
    for (const Case& c : cases) {
        OpenRig rig;
        rig.opener.open_answer.speed_zero = c.speed_zero;
        rig.opener.open_answer.hupcl = c.hupcl;
        rig.opener.open_answer.wait_error = c.wait_error;
        rig.hidden = c.hidden;
        rig.monitor->PollTick();
        ASSERT_EQ(rig.said.size(), 1u) << c.words;
        EXPECT_NE(rig.said[0].find(c.words), std::string::npos) << rig.said[0];
    }
}

TEST(OpenWhenUnheld, AHeldTtyIsReadThroughItsHolderAndNeverOpened) {
    OpenRig rig;
    rig.holder = 100;
    for (int tick = 0; tick < 3; ++tick) rig.monitor->PollTick();
    EXPECT_TRUE(rig.opener.opened.empty());
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kHolder);
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0],
              "ttyUSB0 is held by minicom (pid 100): --open opens nothing, and its lines are "
              "read through that program");

    // The holder closes it: TEVLA opens it then.
    rig.holder = 0;
    rig.monitor->PollTick();
    EXPECT_EQ(rig.opener.opened.size(), 1u);
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kOpened);
}

TEST(OpenWhenUnheld, AHolderThatComesWhileTevlaHoldsItIsSaidOnceAndTevlaKeepsItsOwn) {
    OpenRig rig;
    rig.monitor->PollTick();
    rig.Arrive(100);
    for (int tick = 0; tick < 3; ++tick) rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kOpened);
    EXPECT_EQ(rig.opener.opened.size(), 1u);
    ASSERT_EQ(rig.said.size(), 2u);
    EXPECT_EQ(rig.said[1],
              "minicom (pid 100) holds ttyUSB0 too now: both hold it, and TEVLA keeps its own "
              "descriptor (should TEVLA exit first, DTR and RTS stay as that program keeps them)");
}

TEST(OpenWhenUnheld, AnOpenThatFailsSaysWhyAndIsTriedAgain) {
    OpenRig rig;
    rig.opener.open_answer = {};
    rig.opener.open_answer.status = OpenedStatus::kOpenFailed;
    rig.opener.open_answer.error = EACCES;
    rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kNone);
    EXPECT_EQ(rig.board.colour(Lamp::CS), LampColour::clSilver);
    const std::string why = WhyText(rig.monitor->reading().why, "ttyUSB0");
    EXPECT_NE(why.find("TEVLA could not open ttyUSB0: Permission denied"), std::string::npos)
        << why;
    EXPECT_EQ(why.find("never opens"), std::string::npos) << why;

    // The group granted: opened at a later tick.
    rig.opener.open_answer = OpenedLines(TIOCM_CTS);
    rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kOpened);
    EXPECT_EQ(rig.opener.opened.size(), 2u);
}

// A node that is not the tty is refused only after it was opened (its
// lines raised, and dropped again as it was closed). Opening it again at
// every tick pulses DTR and RTS of whatever device the node is, twice a
// second, for as long as TEVLA runs.
TEST(OpenWhenUnheld, ANodeThatIsNotTheTtyIsNotOpenedAgainAtEveryTick) {
    OpenRig rig;
    rig.opener.open_answer = {};
    rig.opener.open_answer.status = OpenedStatus::kNotTheTty;
    for (int tick = 0; tick < 6; ++tick) rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kNone);
    EXPECT_EQ(rig.opener.opened.size(), 1u) << "opened at each of 6 ticks";
}

// A held adapter whose driver counts nothing TEVLA can read: said once, with
// what --open would do about it.
TEST(WatchTty, APortWherePulsesBetweenPollsCannotBeSeenIsSaidOnce) {
    struct Case {
        const char* driver;
        bool counted;  // TIOCGICOUNT answered
        const char* said;
    } const cases[] = {
        {"ch341-uart", false,
         "ttyUSB0: a line that changes and changes back between two polls is not seen: its "
         "driver (ch341-uart) counts no change TEVLA can read; with --open, when no program "
         "holds it, TEVLA holds it itself and times every edge"},
        {"cp210x", true,
         "ttyUSB0: a line that changes and changes back between two polls is not seen: its "
         "driver (cp210x) counts no change TEVLA can read, nor can it wait for one: its "
         "changes are seen at each poll only"},
        {"ftdi_sio", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        testing::FakeSys sys;
        testing::FakeProc proc;
        testing::FakePortIo io;
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", c.driver);
        sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
        proc.Add(100, "minicom", {});
        LineSources sources{.io = &io,
                            .paths = {.tty_class = sys.tty_class(), .proc = proc.path()}};
        sources.borrow = [&](dev_t, bool) {
            BorrowResult result;
            result.status = BorrowStatus::kOk;
            result.holder = 100;
            result.tiocm = TIOCM_DSR;
            result.counted = c.counted;
            return result;
        };
        PortSettings settings;
        LampBoard board;
        std::vector<std::string> said;
        SignalMonitor monitor(settings, sources, board,
                              ReportNewsTo([&](const std::string& text) { said.push_back(text); }));
        monitor.WatchTty("ttyUSB0");
        for (int tick = 0; tick < 4; ++tick) monitor.PollTick();
        EXPECT_EQ(monitor.reading().source, LineSource::kHolder);
        if (!c.said) {
            EXPECT_TRUE(said.empty()) << said.front();
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], c.said);
    }
}

TEST(OpenWhenUnheld, AWaiterThatCannotWaitIsSaidOnceWhenItIsKnown) {
    OpenRig rig;
    rig.monitor->PollTick();
    ASSERT_EQ(rig.said.size(), 1u);
    rig.opener.read_answer.wait_error = ENOTTY;  // the waiter tried after the open
    for (int tick = 0; tick < 3; ++tick) rig.monitor->PollTick();
    ASSERT_EQ(rig.said.size(), 2u);
    EXPECT_EQ(rig.said[1],
              "ttyUSB0: its driver cannot wait for a line change (TIOCMIWAIT: Inappropriate "
              "ioctl for device), so its changes are seen at each poll only");
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kOpened) << "the lines still read";
}

// The user of this test's processes, as /proc/PID's owner names it.
std::string OwnUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "uid " + std::to_string(::geteuid());
}

TEST(OpenWhenUnheld, ATtyAProcessTevlaCannotLookIntoMayHoldIsNotOpened) {
    OpenRig rig;
    rig.proc.Add(7, "sshd", {});
    rig.hidden = 2;  // another user's processes, say
    rig.hidden_pid = 7;
    for (int tick = 0; tick < 3; ++tick) rig.monitor->PollTick();
    EXPECT_TRUE(rig.opener.opened.empty());
    // An FTDI adapter has no other source: silver, and the watching line
    // says why, naming one of those processes and the ways on.
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kNone);
    const std::string why = WhyText(rig.monitor->reading().why, "ttyUSB0");
    EXPECT_NE(why.find("--open opens nothing: pid 7 (sshd, user " + OwnUser() +
                       "), which TEVLA cannot look into, may hold ttyUSB0, as may 1 other "
                       "process it cannot look into, and opening it would raise its DTR and RTS "
                       "under that program; to look into every process, grant TEVLA its "
                       "capabilities"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("; to open it all the same, add --open-beside-hidden"), std::string::npos)
        << why;
    EXPECT_TRUE(rig.said.empty()) << rig.said.front();

    // Those processes end: the next look sees every process, and nobody
    // holds it.
    rig.hidden = 0;
    rig.hidden_pid = 0;
    rig.Arrive(0);
    rig.monitor->PollTick();
    EXPECT_EQ(rig.opener.opened.size(), 1u);
}

// In a pid namespace of its own TEVLA cannot see a holder outside it:
// opening would raise the lines under that holder, so nothing is opened,
// and the port is read as it would be without --open.
TEST(OpenWhenUnheld, InAPidNamespaceOfItsOwnNothingIsOpened) {
    OpenRig rig;
    std::filesystem::create_directories(rig.proc.path() / "self/ns");
    std::filesystem::create_symlink("pid:[4026532777]", rig.proc.path() / "self/ns/pid");
    rig.monitor->WatchTty("ttyUSB0");  // looked at afresh, in its namespace
    for (int tick = 0; tick < 3; ++tick) rig.monitor->PollTick();
    EXPECT_TRUE(rig.opener.opened.empty());
}

// Without the privileged sampler (no CAP_SYS_PTRACE under Yama 1, say) the
// main process scans itself, and TEVLA's own opener, which is not dumpable,
// is one of the processes it cannot look into: were it counted, --open
// would refuse to open, for the sake of its own worker, where every other
// process can be seen (a rootless container, say).
TEST(OpenWhenUnheld, TevlaOwnOpenerIsNoHiddenProcessWithoutTheSampler) {
    OpenRig rig;
    rig.sources.borrow = nullptr;
    rig.proc.Add(rig.opener.pid(), "tevla-cli", {});
    rig.proc.Hide(rig.opener.pid());
    // The machine's ttys stay readable to the user the scan runs as.
    std::filesystem::permissions(
        rig.sys.root(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    const std::string seen = testing::AsUnprivileged([&] {
        rig.monitor->PollTick();
        return std::to_string(rig.opener.opened.size()) + " opened; " +
               WhyText(rig.monitor->reading().why, "ttyUSB0");
    });
    EXPECT_EQ(seen.substr(0, 9), "1 opened;") << seen;
}

// Without the sampler the main process scans itself, leaving out TEVLA's
// own processes as they are at each look, not as they were when the tty was
// found: a worker that ended is no longer left out (its pid may be a real
// holder's by then), and one started since (a report worker in an ended
// one's place, say), which the scan cannot look into, is no process that
// may hold the tty.
TEST(WatchTty, TevlasOwnProcessesAreThoseOfEachLookWithoutTheSampler) {
    const struct {
        const char* what;
        std::vector<pid_t> own_before, own_after;
        // Pid 300 is a program's that holds the tty; else pid 301 is a
        // worker's, undumpable, so that the scan cannot look into it.
        bool holder;
        const char* first;   // the start of what is said at the first look
        const char* second;  // and at the next
    } cases[] = {
        {"an ended worker's pid, now a holder's",
         {300},
         {},
         true,
         "no program holds ttyUSB0",
         "ttyUSB0 is held by minicom (pid 300)"},
        {"a worker started since",
         {},
         {301},
         false,
         "no program TEVLA can look into holds ttyUSB0 open (processes of other users",
         "no program holds ttyUSB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeSys sys;
        testing::FakeProc proc;
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        sys.Tty("ttyUSB0", "1:3", "usb1/1-1/1-1:1.0/ttyUSB0");  // the device number of /dev/null
        std::filesystem::permissions(
            sys.root(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add);
        if (c.holder) {
            proc.Add(300, "minicom", {{3, "/dev/null"}});
        } else {
            proc.Add(301, "tevla-lines", {});
            proc.Hide(301);
        }
        std::vector<pid_t> own = c.own_before;
        testing::TempDir dev;
        testing::WriteAll(dev.path() / "ttyUSB0", "");
        testing::FakePortIo io;
        LineSources sources{
            .io = &io,
            .paths = {.tty_class = sys.tty_class(), .proc = proc.path(), .dev = dev.path()},
            .own_processes = [&own] { return own; }};
        PortSettings settings;
        LampBoard board;
        SignalMonitor monitor(settings, sources, board);
        monitor.WatchTty("ttyUSB0");
        const std::string seen = testing::AsUnprivileged([&] {
            monitor.PollTick();
            std::string out = WhyText(monitor.reading().why, "ttyUSB0") + " | ";
            own = c.own_after;
            std::this_thread::sleep_for(HolderCache::kScanInterval);
            monitor.PollTick();
            return out + WhyText(monitor.reading().why, "ttyUSB0");
        });
        const std::size_t bar = seen.find(" | ");
        ASSERT_NE(bar, std::string::npos) << seen;
        EXPECT_EQ(seen.substr(0, std::strlen(c.first)), c.first) << seen;
        const std::string second = seen.substr(bar + 3);
        EXPECT_EQ(second.substr(0, std::strlen(c.second)), c.second) << seen;
    }
}

// With every capability the workers can still meet a process they cannot
// look into (one with a file open on another user's FUSE mount): the
// capabilities are granted already, and the reason must not ask for them.
TEST(OpenWhenUnheld, AProcessHiddenEvenWithTheCapabilitiesAsksForNoCapabilities) {
    OpenRig rig;
    rig.sources.borrow = [](dev_t, bool) {
        BorrowResult result;
        result.status = BorrowStatus::kNotHeld;
        result.hidden = 1;
        result.could_see_more = false;  // the sampler has every capability
        return result;
    };
    rig.monitor->PollTick();
    EXPECT_TRUE(rig.opener.opened.empty());
    const std::string why = WhyText(rig.monitor->reading().why, "ttyUSB0");
    EXPECT_NE(why.find("--open opens nothing"), std::string::npos) << why;
    EXPECT_EQ(why.find("grant TEVLA its capabilities"), std::string::npos) << why;
}

TEST(OpenWhenUnheld, AHolderTevlaMayNotBorrowFromIsNotSaidToServe) {
    OpenRig rig;
    rig.sources.borrow = [](dev_t, bool) {
        BorrowResult result;
        result.status = BorrowStatus::kRefused;
        result.holder = 100;
        return result;
    };
    rig.monitor->PollTick();
    EXPECT_TRUE(rig.opener.opened.empty());
    ASSERT_FALSE(rig.said.empty());
    EXPECT_EQ(rig.said[0], "ttyUSB0 is held by minicom (pid 100): --open opens nothing");
}

// A UART of the 8250 driver, ttyS1, that the kernel's report serves,
// watched where the scan meets a process it cannot look into (pid 7): --open
// never shows less than no --open. Not asked to open beside that process,
// TEVLA leaves the port closed, reads it through the report and names the
// process once, with the way to open all the same; asked to, it opens it.
TEST(OpenBesideHidden, TheLinesAreReadAsWithoutOpenUnlessAskedToOpenAllTheSame) {
    struct Case {
        const char* name;
        bool open;           // --open
        bool beside_hidden;  // --open-beside-hidden
        bool own_namespace;  // TEVLA runs in a pid namespace of its own
        int hidden;          // processes the scan could not look into
        LineSource source;
        const char* said;  // the one news told (a part of it); nullptr: none
    } const cases[] = {
        {"without --open", false, false, false, 1, LineSource::kKernel, nullptr},
        {"--open beside a hidden process", true, false, false, 1, LineSource::kKernel,
         "ttyS1: --open opens nothing: pid 7 (sshd, user @), which TEVLA cannot look into, may "
         "hold ttyS1, and opening it would raise its DTR and RTS under that program; its lines "
         "are read through the kernel's report, as without --open; to open it all the same, add "
         "--open-beside-hidden"},
        {"--open --open-beside-hidden", true, true, false, 1, LineSource::kOpened,
         "opened ttyS1 itself, as --open asks, since no program TEVLA can look into holds it "
         "(--open-beside-hidden: pid 7 (sshd, user @) may): opening raised its DTR and RTS"},
        {"--open in a pid namespace of its own", true, false, true, 0, LineSource::kKernel,
         "ttyS1: --open opens nothing: TEVLA runs in a pid namespace of its own (a container, "
         "say), and a process outside it, which it cannot see, may hold ttyS1, and opening it "
         "would raise its DTR and RTS under that program; its lines are read through the "
         "kernel's report, as without --open; to open it all the same, add --open-beside-hidden"},
        {"--open --open-beside-hidden in a pid namespace of its own", true, true, true, 0,
         LineSource::kOpened,
         "since no program TEVLA can see holds it (--open-beside-hidden: a process outside its "
         "pid namespace may)"},
        {"--open, every process seen", true, false, false, 0, LineSource::kOpened,
         "since no program holds it: opening raised"},
    };
    // The report's lines and TEVLA's own descriptor's differ in RS and DR.
    const SignalColours kReported{LampColour::clLime,  LampColour::clLime, LampColour::clLime,
                                  LampColour::clGreen, LampColour::clLime, LampColour::clMaroon};
    const SignalColours kOpenedLines{LampColour::clGreen, LampColour::clGreen,
                                     LampColour::clLime,  LampColour::clLime,
                                     LampColour::clGreen, LampColour::clMaroon};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeSys sys;
        testing::FakeProc proc;
        sys.Device("pnp0/00:05", "pnp", "serial");
        sys.Tty("ttyS1", "4:65", "pnp0/00:05", testing::Uart("4", "0x2F8", "0x0"));
        proc.Add(7, "sshd", {});
        if (c.own_namespace) {
            std::filesystem::create_directories(proc.path() / "self/ns");
            std::filesystem::create_symlink("pid:[4026532777]", proc.path() / "self/ns/pid");
        }
        KernelLines kernel({{1, 0x2F8}}, [] {
            return ReportFetch{ReportFetch::Status::kOk,
                               "1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|CTS|DTR|CD\n",
                               {}};
        });
        testing::FakePortIo io;
        testing::TempDir dev;
        testing::WriteAll(dev.path() / "ttyS1", "");
        testing::ScriptedOpener opener;
        opener.open_answer = OpenedLines(TIOCM_DTR | TIOCM_DSR);
        opener.read_answer = opener.open_answer;
        LineSources sources{
            .io = &io,
            .kernel = &kernel,
            .borrow =
                [&c](dev_t, bool) {
                    BorrowResult result;
                    result.status = BorrowStatus::kNotHeld;
                    result.hidden = c.hidden;
                    result.hidden_pid = c.hidden > 0 ? 7 : 0;
                    return result;
                },
            .paths = {.tty_class = sys.tty_class(), .proc = proc.path(), .dev = dev.path()}};
        if (c.open) sources.openers["ttyS1"] = &opener;
        sources.open_beside_hidden = c.beside_hidden;
        PortSettings settings;
        LampBoard board;
        std::vector<std::string> said;
        SignalMonitor monitor(settings, sources, board,
                              ReportNewsTo([&said](const std::string& m) { said.push_back(m); }));
        monitor.WatchTty("ttyS1");
        for (int tick = 0; tick < 4; ++tick) monitor.PollTick();

        EXPECT_EQ(monitor.reading().source, c.source) << WhyText(monitor.reading().why, "ttyS1");
        EXPECT_EQ(board.signalColours(),
                  c.source == LineSource::kOpened ? kOpenedLines : kReported);
        EXPECT_EQ(opener.opened.size(), c.source == LineSource::kOpened ? 1u : 0u);
        EXPECT_TRUE(io.reads.empty()) << "the MSR of the kernel's UART read: " << io.reads.front();
        if (!c.said) {
            EXPECT_TRUE(said.empty()) << said.front();
            continue;
        }
        std::string words = c.said;
        if (const auto at = words.find('@'); at != std::string::npos) {
            words.replace(at, 1, OwnUser());
        }
        ASSERT_EQ(said.size(), 1u) << said.back();
        EXPECT_NE(said[0].find(words), std::string::npos) << said[0];
    }
}

}  // namespace
}  // namespace tevla
