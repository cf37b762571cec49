// SPDX-License-Identifier: MIT
#include "held/driver_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace tevla {
namespace {

// Every line on, as TIOCMGET might answer: what the lamps may show of it.
struct DriverRow {
    const char* name;
    const char* driver;
    // True in the rows of the 8250 family and false in all the others; it goes into the SerialTty
    // beside the driver's name.
    bool in_serial_report;
    unsigned readable;  // the TIOCM bits that stay readable
    // False for the driver nobody has read, whose six lines stay readable all the same: not being
    // checked hides nothing.
    bool checked;
};

// The answer fed in has all six bits set, so a line comes out either on or unreadable, and an
// unreadable one can only come from the driver's mask. For cdc_acm the mask lacks TIOCM_CTS, so
// CTS is unreadable although its bit is set.
TEST(DriverLines, LinesTheDriverDoesNotReportAreUnreadable) {
    constexpr unsigned kOut = TIOCM_RTS | TIOCM_DTR;
    const DriverRow rows[] = {
        {"cdc_acm sets CTS always", "cdc_acm", false, kTiocmSix & ~TIOCM_CTS, true},
        {"an 8250 found by PnP", "serial", true, kTiocmSix, true},
        {"an 8250 on the platform bus", "serial8250", true, kTiocmSix, true},
        {"a DesignWare 8250", "dw-apb-uart", true, kTiocmSix, true},
        {"8250_lpss forces DCD and DSR on", "8250_lpss", true, kTiocmSix & ~(TIOCM_CD | TIOCM_DSR),
         true},
        {"ftdi_sio asks the chip", "ftdi_sio", false, kTiocmSix, true},
        {"pl2303", "pl2303", false, kTiocmSix, true},
        {"ch341", "ch341-uart", false, kTiocmSix, true},
        {"cp210x", "cp210x", false, kTiocmSix, true},
        {"pl011", "uart-pl011", false, kTiocmSix, true},
        {"the SBSA UART has no modem lines", "sbsa-uart", false, 0, true},
        {"upd78f0730 knows its outputs only", "upd78f0730", false, kOut, true},
        {"a driver nobody has read", "mos7840", false, kTiocmSix, false},
    };
    for (const DriverRow& row : rows) {
        SCOPED_TRACE(row.name);
        SerialTty tty;
        tty.driver = row.driver;
        tty.in_serial_report = row.in_serial_report;
        const DriverLines& lines = LinesOfDriver(tty);
        // Compared apart from the mask, since an unchecked driver and a checked one that reports
        // everything have the same six lines.
        EXPECT_EQ(lines.checked, row.checked);
        const LineStates states = TiocmLines(kTiocmSix, lines.reported);
        for (Signal s : kAllSignals) {
            SCOPED_TRACE(SignalName(s));
            EXPECT_EQ(states[s], (row.readable & TiocmBit(s)) != 0 ? Line::kOn : Line::kUnreadable);
        }
    }
}

TEST(DriverLines, CountersThatNeverMoveCountNothing) {
    // cdc_acm has no CTS to count; cp210x answers TIOCGICOUNT with line
    // counters that stay 0; the 8250 counts RI by its trailing edges.
    EXPECT_EQ(LinesOfDriver("cdc_acm").CountOf(Signal::kCts), LineCount::kNone);
    // The same driver counts its lines in different ways: DSR by every change, RI only by the
    // reports that have it on, and CTS not at all. The kind therefore belongs to the line and not
    // to the driver as a whole.
    EXPECT_EQ(LinesOfDriver("cdc_acm").CountOf(Signal::kDsr), LineCount::kChanges);
    EXPECT_EQ(LinesOfDriver("cdc_acm").CountOf(Signal::kRi), LineCount::kOnReports);
    EXPECT_EQ(LinesOfDriver("cp210x").CountOf(Signal::kDcd), LineCount::kNone);
    EXPECT_EQ(LinesOfDriver("8250").CountOf(Signal::kRi), LineCount::kTrailingEdges);
    // A readable line need not be a counted one: the table above has all six lines of uart-pl011
    // readable, yet its RI has no count.
    EXPECT_EQ(LinesOfDriver("uart-pl011").CountOf(Signal::kRi), LineCount::kNone);
    // RTS is an output, and the counters of TIOCGICOUNT cover only the four inputs, so even a
    // driver that reports all six lines has no count for it.
    EXPECT_EQ(LinesOfDriver("ftdi_sio").CountOf(Signal::kRts), LineCount::kNone);
}

// What --open can time where nothing is counted: the lines each driver's
// TIOCMIWAIT wakes for (none where it has no TIOCMIWAIT).
TEST(DriverLines, TheLinesEachDriverWakesAWaiterFor) {
    constexpr unsigned kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
    const struct {
        const char* driver;
        unsigned wakes;
    } rows[] = {
        {"ch341-uart", kInputs}, {"pl2303", kInputs},
        {"cp210x", 0},           {"cdc_acm", TIOCM_DSR | TIOCM_CD | TIOCM_RI},
        {"ftdi_sio", kInputs},   {"a driver nobody has read", kInputs},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LinesOfDriver(row.driver).wakes, row.wakes) << row.driver;
    }
}

}  // namespace
}  // namespace tevla
