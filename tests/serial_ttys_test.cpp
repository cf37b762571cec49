// SPDX-License-Identifier: MIT
#include "ttys/serial_ttys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>

#include "fake_sys.h"

namespace tevla {
namespace {

using testing::FakeSys;
using testing::Uart;

// Builds a fake sysfs tty class with many kinds of tty entry, then checks which ones SerialTtys
// lists, what it reads about them, and which of those KernelUarts keeps. The fixture fills its own
// FakeSys before each of its tests, and they all share these entries, so adding a tty here can
// change the expected lists below. Two further tests run SerialTtys without the fixture, on a
// missing folder and on the running machine. The last test checks ParseTtyName against a table of
// strings.
class SerialTtysOfAMachine : public ::testing::Test {
protected:
    void SetUp() override {
        sys.Device("pnp0/00:05", "pnp", "serial");
        sys.Tty("ttyS0", "4:64", "pnp0/00:05", Uart("4", "0x3F8", "0x0"));
        sys.Device("platform/serial8250", "platform", "serial8250");
        // Has both a device and a port, so neither may be enough to get a tty listed.
        sys.Tty("ttyS1", "4:65", "platform/serial8250", Uart("0", "0x2F8", "0x0"));  // no UART
        sys.Device("pci0000:00/0000:00:1e.0", "platform", "dw-apb-uart");
        // An address of 0x0 means none: this one must read back with no io_base and a mem_base of
        // 0xFE030000.
        sys.Tty("ttyS4", "4:68", "pci0000:00/0000:00:1e.0", Uart("4", "0x0", "0xFE030000"));
        // Linux 6.5: tty -> port device (serial-base "port") -> controller
        // ("ctrl") -> the UART's own device.
        sys.Device("pnp0/00:06", "pnp", "serial");
        sys.Device("pnp0/00:06/00:06:0", "serial-base", "ctrl");
        sys.Device("pnp0/00:06/00:06:0/00:06:0.0", "serial-base", "port");
        // The driver expected here is "serial", from pnp0/00:06 two levels up; stopping at the
        // nearest device would give "port".
        sys.Tty("ttyS10", "4:74", "pnp0/00:06/00:06:0/00:06:0.0", Uart("4", "0x2E8", "0x0"));
        // A "port" no I/O port can have.
        sys.Tty("ttyS5", "4:69", "pnp0/00:05", Uart("4", "0x1F0000", "0x0"));
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
        sys.Device("usb1/1-2/1-2:1.0", "usb", "cdc_acm");
        sys.Tty("ttyACM0", "166:0", "usb1/1-2/1-2:1.0");
        sys.Device("platform/9000000.pl011", "amba", "uart-pl011");
        // Shares minor 64 with ttyS0 but not major 4, so it must stay out of the serial report.
        sys.Tty("ttyAMA0", "204:64", "platform/9000000.pl011", Uart("32", "0x0", "0x9000000"));
        // Virtual consoles, /dev/tty, ptmx: no device behind them.
        sys.Tty("tty0", "4:0", "");
        sys.Tty("tty1", "4:1", "");
        sys.Tty("ptmx", "5:2", "");
        // A tty whose device number cannot be read.
        sys.Device("usb1/1-3/1-3:1.0", "usb", "cdc_acm");
        // Otherwise set up like ttyACM0, so the number alone must keep it off the list.
        sys.Tty("ttyACM1", "none", "usb1/1-3/1-3:1.0");
    }
    FakeSys sys;
};

TEST_F(SerialTtysOfAMachine, ListsEverySerialTtyInTheKernelsOrder) {
    // Digits sort as numbers: ttyS10 comes after ttyS5, where a plain string sort would put it
    // before ttyS4.
    std::vector<std::string> names;
    for (const SerialTty& tty : SerialTtys(sys.tty_class())) names.push_back(tty.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyAMA0", "ttyS0", "ttyS4", "ttyS5",
                                               "ttyS10", "ttyUSB0"}));
}

TEST_F(SerialTtysOfAMachine, TellsEachTtysDeviceDriverAndBase) {
    // Kept in a variable so the pointers FindSerialTty returns stay valid through the loop.
    const std::vector<SerialTty> ttys = SerialTtys(sys.tty_class());
    struct Expected {
        const char* name;
        unsigned major, minor;
        const char* driver;
        std::optional<std::uint64_t> io_base, mem_base;
        bool serial_core, in_serial_report;
        // The minor less 64 for major 4, so 4:74 gives 10; -1 when the tty is not in the report.
        int report_line;
    };
    const Expected rows[] = {
        {"ttyS0", 4, 64, "serial", 0x3F8, std::nullopt, true, true, 0},
        {"ttyS4", 4, 68, "dw-apb-uart", std::nullopt, 0xFE030000, true, true, 4},
        {"ttyS10", 4, 74, "serial", 0x2E8, std::nullopt, true, true, 10},
        {"ttyUSB0", 188, 0, "ftdi_sio", std::nullopt, std::nullopt, false, false, -1},
        {"ttyACM0", 166, 0, "cdc_acm", std::nullopt, std::nullopt, false, false, -1},
        {"ttyAMA0", 204, 64, "uart-pl011", std::nullopt, 0x9000000, true, false, -1},
    };
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.name);
        const SerialTty* tty = FindSerialTty(ttys, row.name);
        // ASSERT, not EXPECT: the checks below dereference tty, so a missing one has to end the
        // test here.
        ASSERT_NE(tty, nullptr);
        EXPECT_EQ(tty->rdev, makedev(row.major, row.minor));
        EXPECT_EQ(tty->driver, row.driver);
        EXPECT_EQ(tty->io_base, row.io_base);
        EXPECT_EQ(tty->mem_base, row.mem_base);
        EXPECT_EQ(tty->serial_core, row.serial_core);
        EXPECT_EQ(tty->in_serial_report, row.in_serial_report);
        EXPECT_EQ(tty->report_line, row.report_line);
    }
    EXPECT_EQ(FindSerialTty(ttys, "ttyS1"), nullptr);
    EXPECT_EQ(FindSerialTty(ttys, "tty0"), nullptr);
}

// The kernel's UARTs at an I/O port: the ttyS lines the report lists, by
// the line its device number gives, and the COM table's stand-in.
TEST_F(SerialTtysOfAMachine, TheKernelsUartsAreItsTtySLinesAtAnIoPort) {
    std::vector<std::pair<int, unsigned>> uarts;
    // Before C++23 the inner list is destroyed before the first pass, so the result must not point
    // into it.
    for (const KernelUart& uart : KernelUarts(SerialTtys(sys.tty_class()))) {
        uarts.emplace_back(uart.line, uart.base);
    }
    // Not ttyS1 (no UART), ttyS4 (memory-mapped), ttyS5 (no port address),
    // ttyAMA0 (not the 8250 driver's).
    EXPECT_EQ(uarts, (std::vector<std::pair<int, unsigned>>{{0, 0x3F8}, {10, 0x2E8}}));
}

// However many ports look for their tty in a tick, the machine is listed
// once: a tty that comes is seen by everyone at the next listing, two
// ticks on.
TEST_F(SerialTtysOfAMachine, ThePortsShareOneListingEveryTwoTicks) {
    TtyListing listing(2);
    const auto names = [&] {
        std::string out;
        for (const SerialTty& tty : listing.Ttys(sys.tty_class())) out += tty.name + " ";
        return out;
    };
    const std::string before = names();
    sys.Device("usb1/1-9/1-9:1.0/ttyUSB7", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB7", "188:7", "usb1/1-9/1-9:1.0/ttyUSB7");
    EXPECT_EQ(names(), before) << "listed again in the same tick";
    listing.BeginTick();
    EXPECT_EQ(names(), before) << "listed again a tick on";
    listing.BeginTick();
    EXPECT_EQ(names(), before + "ttyUSB7 ");
}

// Between two listings the machine may change by a name coming, going, or
// one going as another comes: each is seen at the next listing.
TEST_F(SerialTtysOfAMachine, TheSharedListingFollowsTtysThatComeAndGo) {
    namespace fs = std::filesystem;
    TtyListing listing(1);
    const auto names = [&] {
        listing.BeginTick();
        std::string out;
        for (const SerialTty& tty : listing.Ttys(sys.tty_class())) out += tty.name + " ";
        return out;
    };
    const std::string machine = "ttyACM0 ttyAMA0 ttyS0 ttyS4 ttyS5 ttyS10 ttyUSB0 ";
    EXPECT_EQ(names(), machine);
    EXPECT_EQ(names(), machine) << "nothing changed";
    fs::remove(sys.tty_class() / "ttyUSB0");
    EXPECT_EQ(names(), "ttyACM0 ttyAMA0 ttyS0 ttyS4 ttyS5 ttyS10 ") << "unplugged";
    sys.Device("usb1/1-9/1-9:1.0/ttyUSB1", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB1", "188:1", "usb1/1-9/1-9:1.0/ttyUSB1");
    EXPECT_EQ(names(), "ttyACM0 ttyAMA0 ttyS0 ttyS4 ttyS5 ttyS10 ttyUSB1 ") << "plugged in";
    // As many names as before, one of them another.
    fs::remove(sys.tty_class() / "ttyUSB1");
    sys.Device("usb1/1-9/1-9:1.0/ttyUSB2", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB2", "188:2", "usb1/1-9/1-9:1.0/ttyUSB2");
    EXPECT_EQ(names(), "ttyACM0 ttyAMA0 ttyS0 ttyS4 ttyS5 ttyS10 ttyUSB2 ") << "replaced";
}

// A slip of the keyboard, as --port gets it: the machine's serial ttys it
// may have come from. The empty ttyS1 slot, the consoles and ptmx are no
// serial ttys, and never offered.
TEST_F(SerialTtysOfAMachine, NearNamesAreTheNearestSerialTtys) {
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        Names near;
    } cases[] = {
        {"ttyS01", {"ttyS0", "ttyS10"}},         // a digit too many; two swapped
        {"ttys0", {"ttyS0"}},                    // the case, before any edit
        {"TTYUSB0", {"ttyUSB0"}},                // the case alone, however much of it
        {"ttyUBS0", {"ttyUSB0"}},                // two letters swapped
        {"ttyUSB1", {"ttyUSB0"}},                // another number
        {"ttyUSB00", {"ttyUSB0"}},               // a digit doubled
        {"ttyACM", {"ttyACM0"}},                 // no number
        {"ttyAMC0", {"ttyACM0", "ttyAMA0"}},     // equally near: in the kernel's order
        {"ttyXRUSB0", {"ttyUSB0"}},              // two edits
        {"ttyS1", {"ttyS0", "ttyS4", "ttyS5"}},  // the empty slot; three at most
        {"ttyMFD0", {}},                         // three edits from any
        {"rfcomm0", {}},
    };
    const std::vector<SerialTty> ttys = SerialTtys(sys.tty_class());
    for (const auto& c : cases) {
        EXPECT_EQ(NearTtyNames(c.name, ttys), c.near) << c.name;
    }
    EXPECT_EQ(NearTtyNames("ttyUSB0", {}), Names{}) << "a machine with no serial tty";
}

// A --port given as a path: the tty its node is, by device number, whatever
// the node's name; anything else is told apart.
TEST(FindTtyNode, TellsATtysNodeFromEveryOtherFile) {
    FakeSys sys;
    sys.Device("usb1/1-1/1-1:1.0", "usb", "cdc_acm");
    sys.Tty("ttyACM0", "1:3", "usb1/1-1/1-1:1.0");  // the number of /dev/null
    sys.Tty("tty5", "1:5", "");                     // /dev/zero's, and virtual
    testing::WriteAll(sys.root() / "file", "");
    std::filesystem::create_symlink("/dev/null", sys.root() / "arduino");  // as udev links
    const struct {
        std::filesystem::path path;
        TtyNodeFault fault;
        const char* name;
    } cases[] = {
        {"/dev/null", TtyNodeFault::kNone, "ttyACM0"},
        {sys.root() / "arduino", TtyNodeFault::kNone, "ttyACM0"},
        {"/dev/zero", TtyNodeFault::kVirtual, "tty5"},
        {"/dev/full", TtyNodeFault::kNotTty, ""},
        {sys.root() / "file", TtyNodeFault::kNotCharDevice, ""},
        {"/dev", TtyNodeFault::kNotCharDevice, ""},
        {"/dev/ttyNOSUCH0", TtyNodeFault::kMissing, ""},
        {"/dev/null/x", TtyNodeFault::kMissing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const TtyNode node = FindTtyNode(c.path, sys.tty_class());
        EXPECT_EQ(node.fault, c.fault);
        EXPECT_EQ(node.name, c.name);
    }
}

TEST(SerialTtys, NoSysFolderListsNothing) {
    EXPECT_TRUE(SerialTtys("/nonexistent/class/tty").empty());
}

// This machine's own /sys: each tty found is the device its /dev node is.
TEST(SerialTtys, TheRealSysAgreesWithDev) {
    // A machine with no serial ttys passes without checking anything.
    for (const SerialTty& tty : SerialTtys("/sys/class/tty")) {
        SCOPED_TRACE(tty.name);
        // With position 0, rfind can match only at the start, so this tests for a prefix.
        EXPECT_NE(tty.name.rfind("tty", 0), std::string::npos);
        EXPECT_FALSE(tty.driver.empty());
        struct stat st {};
        // A tty in sysfs may have no node in /dev, as in a container, so it is skipped rather than
        // failed.
        if (::stat(("/dev/" + tty.name).c_str(), &st) != 0) continue;
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // st_rdev is the device the node stands for; st_dev would be the file system holding the
        // node.
        EXPECT_EQ(st.st_rdev, tty.rdev);
    }
}

struct NameRow {
    const char* text;
    std::size_t size;  // of the text, for the one with a NUL
    TtyNameFault fault;
    const char* name;
};

// One exact "/dev/" may be dropped, and the rest must be a plain name. "/dev//ttyUSB0" leaves
// "/ttyUSB0", which fails for its slash, while "//dev/ttyUSB0" lacks the prefix and is
// kNotUnderDev. "dev/ttyUSB0" has no leading slash, so it counts as a bad name, not a wrong
// folder.
TEST(ParseTtyName, TakesOnlyATtyNameOrDevAndOne) {
    const NameRow rows[] = {
        {"ttyUSB0", 7, TtyNameFault::kNone, "ttyUSB0"},
        {"/dev/ttyUSB0", 12, TtyNameFault::kNone, "ttyUSB0"},
        {"ttyS0", 5, TtyNameFault::kNone, "ttyS0"},
        {"/dev/ttymxc0", 12, TtyNameFault::kNone, "ttymxc0"},
        {"", 0, TtyNameFault::kEmpty, ""},
        {"/dev/", 5, TtyNameFault::kEmpty, ""},
        {"/tmp/ttyUSB0", 12, TtyNameFault::kNotUnderDev, ""},
        {"//dev/ttyUSB0", 13, TtyNameFault::kNotUnderDev, ""},
        {"/DEV/ttyUSB0", 12, TtyNameFault::kNotUnderDev, ""},
        {"/dev", 4, TtyNameFault::kNotUnderDev, ""},
        {"/dev/../dev/ttyUSB0", 19, TtyNameFault::kNotPlainName, ""},
        {"/dev/serial/by-id/usb-FTDI", 26, TtyNameFault::kNotPlainName, ""},
        {"/dev//ttyUSB0", 13, TtyNameFault::kNotPlainName, ""},
        {"dev/ttyUSB0", 11, TtyNameFault::kNotPlainName, ""},
        {"../ttyS0", 8, TtyNameFault::kNotPlainName, ""},
        {"..", 2, TtyNameFault::kNotPlainName, ""},
        {".", 1, TtyNameFault::kNotPlainName, ""},
        {"/dev/.hidden", 12, TtyNameFault::kNotPlainName, ""},
        {"ttyUSB0 ", 8, TtyNameFault::kNotPlainName, ""},
        {"tty\nUSB0", 8, TtyNameFault::kNotPlainName, ""},
        {"ttyS0\0/x", 8, TtyNameFault::kNotPlainName, ""},
        {"ttyS*", 5, TtyNameFault::kNotPlainName, ""},
    };
    for (const NameRow& row : rows) {
        // The explicit size keeps the bytes after a NUL: measured as a C string, "ttyS0\0/x" would
        // shrink to the valid "ttyS0". It must match the literal, since a larger one reads past
        // its end.
        const std::string_view text(row.text, row.size);
        SCOPED_TRACE(std::string(text));
        const TtyName parsed = ParseTtyName(text);
        EXPECT_EQ(parsed.fault, row.fault);
        // On a fault the name must be empty, with no partial result left in it.
        EXPECT_EQ(parsed.name, row.name);
        // Checks both ways: each fault in the table has a message, and kNone has none.
        EXPECT_EQ(TtyNameFaultText(parsed.fault).empty(), row.fault == TtyNameFault::kNone);
    }
}

}  // namespace
}  // namespace tevla
