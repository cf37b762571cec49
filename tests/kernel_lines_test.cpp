// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "kernel/kernel_report.h"

namespace tevla {
namespace {

// Checks the parsing of the kernel's serial port report into port records, and the test of whether
// such a record claims a given I/O base. The short names stand for the modem line bits of
// sys/ioctl.h, which the table combines into the mask expected from text such as RTS|CTS. Each
// report row goes through ParseSerialReport and its first port is compared field by field.
constexpr unsigned kRts = TIOCM_RTS, kCts = TIOCM_CTS, kDtr = TIOCM_DTR, kDsr = TIOCM_DSR,
                   kCd = TIOCM_CD, kRi = TIOCM_RI;

struct ReportRow {
    const char* name;
    const char* text;
    // A row with 0 here expects the text to be refused, and its remaining columns are then not
    // compared.
    std::size_t ports;  // how many port lines parse
    int line;           // of the first
    bool mmio;
    std::uint64_t address;
    // Tells a port with all lines off from one whose lines are not known: both have a mask of 0,
    // but only the first has tx and rx counters in its text.
    bool has_status;
    unsigned lines;
    std::uint64_t tx, rx;
};

// A port line counts whole or not at all. CTS|XYZ is dropped instead of being read as CTS alone,
// and so is a line that stops after tx, because a partial result would look like a real line
// state. Both spellings of the base give the same record: port:000003F8 and I/O:0x3f8 are each
// 0x3F8 with mmio false.
const ReportRow kReportRows[] = {
    {"every line on", "0: uart:16550A port:000003F8 irq:4 tx:5 rx:7 RTS|CTS|DTR|DSR|CD|RI\n", 1, 0,
     false, 0x3F8, true, kRts | kCts | kDtr | kDsr | kCd | kRi, 5, 7},
    {"no line on", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0\n", 1, 1, false, 0x2F8, true, 0, 0,
     0},
    {"only DSR", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 DSR\n", 1, 1, false, 0x2F8, true,
     kDsr, 0, 0},
    {"only CD", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 CD\n", 1, 1, false, 0x2F8, true, kCd,
     0, 0},
    {"only RI", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 RI\n", 1, 1, false, 0x2F8, true, kRi,
     0, 0},
    {"error counters before the lines",
     "2: uart:16550A port:000002D8 irq:5 tx:1 rx:2 fe:3 pe:4 brk:5 oe:6 bo:7 CTS|DSR\n", 1, 2,
     false, 0x2D8, true, kCts | kDsr, 1, 2},
    {"header and several ports",
     "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS\n"
     "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0\n",
     2, 0, false, 0x3F8, true, kCts, 0, 0},
    {"read without CAP_SYS_ADMIN: no status", "0: uart:16550A port:000003F8 irq:4\n", 1, 0, false,
     0x3F8, false, 0, 0, 0},
    {"unknown UART", "2: uart:unknown port:000003E8 irq:4\n", 1, 2, false, 0x3E8, false, 0, 0, 0},
    {"memory-mapped UART", "0: uart:16550A mmio:0xFE215040 irq:29 tx:0 rx:0 CTS\n", 1, 0, true,
     0xFE215040, true, kCts, 0, 0},
    {"a newer kernel's I/O base", "0: uart:16550A I/O:0x3f8 irq:26 tx:3 rx:4 RTS|CTS|DTR|DSR|CD\n",
     1, 0, false, 0x3F8, true, kRts | kCts | kDtr | kDsr | kCd, 3, 4},
    {"a newer kernel's memory address", "1: uart:16550A MMIO:0xfe215040 irq:29 tx:0 rx:0 DSR\n", 1,
     1, true, 0xFE215040, true, kDsr, 0, 0},
    {"garbage", "this is not a report\n\n:::\n", 0, 0, false, 0, false, 0, 0, 0},
    {"an unknown line name", "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|XYZ\n", 0, 0, false,
     0, false, 0, 0, 0},
    {"a truncated last line", "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DS", 0, 0, false, 0,
     false, 0, 0, 0},
    {"a line cut after tx", "0: uart:16550A port:000003F8 irq:4 tx:0\n", 0, 0, false, 0, false, 0,
     0, 0},
};

TEST(ParseSerialReport, ReadsEveryFormTheKernelWrites) {
    for (const ReportRow& row : kReportRows) {
        SCOPED_TRACE(row.name);
        const std::vector<KernelPort> ports = ParseSerialReport(row.text);
        // The count has to match before the first port is read below. A mismatch ends the whole
        // test, so the rows after it are not tried.
        ASSERT_EQ(ports.size(), row.ports);
        if (ports.empty()) continue;
        const KernelPort& p = ports[0];
        EXPECT_EQ(p.line, row.line);
        EXPECT_EQ(p.mmio, row.mmio);
        EXPECT_EQ(p.address, row.address);
        EXPECT_EQ(p.has_status, row.has_status);
        EXPECT_EQ(p.lines, row.lines);
        EXPECT_EQ(p.tx, row.tx);
        EXPECT_EQ(p.rx, row.rx);
    }
}

// A port claims an I/O base when its UART is known, its address is no memory address and the
// numbers are equal. The last two ports each match the number asked for and fail on one of the
// other conditions. No line here has counters, so a claim does not depend on has_status.
TEST(KernelPort, OnlyAKnownUartAtThatIoBaseIsTheKernels) {
    const auto ports = ParseSerialReport(
        "0: uart:16550A port:000003F8 irq:4\n2: uart:unknown port:000003E8 irq:4\n"
        "3: uart:16550A mmio:0x000002F8 irq:4\n");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_TRUE(ports[0].DrivesIoBase(0x3F8));
    EXPECT_FALSE(ports[0].DrivesIoBase(0x2F8));
    EXPECT_FALSE(ports[1].DrivesIoBase(0x3E8)) << "uart:unknown";
    EXPECT_FALSE(ports[2].DrivesIoBase(0x2F8)) << "a memory address is no I/O base";
}

}  // namespace
}  // namespace tevla
