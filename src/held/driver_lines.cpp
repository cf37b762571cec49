// SPDX-License-Identifier: MIT
#include "held/driver_lines.h"

#include <sys/ioctl.h>

#include <array>

namespace tevla {

namespace {

constexpr unsigned kOutputs = TIOCM_RTS | TIOCM_DTR;
constexpr unsigned kAll = kTiocmSix;
using enum LineCount;

// Read in the drivers' own sources (Linux 6.1). In every driver below the
// output lines RTS and DTR are the driver's record of what it last set,
// except where the row says the device is asked.
constexpr std::array kDrivers = {
    // 8250_port.c serial8250_do_get_mctrl: the MSR, read under the port
    // lock; serial_core.c uart_tiocmget adds RTS and DTR from uport->mctrl.
    // serial8250_modem_status counts CTS, DSR and DCD once per delta bit
    // and RI by TERI (trailing edges), and only while the modem-status
    // interrupt is on (CRTSCTS, or CLOCAL off): otherwise the counters
    // stay still however the lines move.
    DriverLines{"8250", kAll, kChanges, kChanges, kChanges, kTrailingEdges, true, true},
    // 8250_lpss.c byt_get_mctrl: on the Bay Trail, Braswell and Broadwell
    // boards DCD and DSR are forced on ("permanently reported as active");
    // the driver's name does not tell the board, so neither line is read.
    DriverLines{"8250_lpss", kOutputs | TIOCM_CTS | TIOCM_RI, kChanges, kNone, kNone,
                kTrailingEdges, true, true},
    // amba-pl011.c pl011_get_mctrl: the flag register's DCD, DSR, CTS and
    // RI. pl011_modem_status counts DCD, DSR and CTS changes and never RI.
    DriverLines{"uart-pl011", kAll, kChanges, kChanges, kChanges, kNone, true, true},
    // amba-pl011.c sbsa_uart_get_mctrl returns 0 and sbsa_uart_set_mctrl
    // does nothing: the SBSA UART has no modem lines, though uart_tiocmget
    // still adds the core's record of RTS and DTR.
    DriverLines{"sbsa-uart", 0, kNone, kNone, kNone, kNone, true, true},
    // ftdi_sio.c ftdi_tiocmget: asks the chip (one control request per
    // call) for CTS, DSR, RI and DCD. ftdi_process_packet counts every
    // change of the four in the status bytes of each bulk-in packet, and
    // counts the bytes both ways.
    DriverLines{"ftdi_sio", kAll, kChanges, kChanges, kChanges, kChanges, true, true},
    // pl2303.c pl2303_tiocmget: the last status the interrupt endpoint
    // sent (never read at open), DTR and RTS the driver's record; TIOCMGET
    // sends no request. It counts changes (pl2303_update_line_status) but
    // has no get_icount, so TIOCGICOUNT is refused (ENOTTY); TIOCMIWAIT
    // wakes for each of the four inputs. Measured with a PL2303 TA gadget:
    // every edge of 5 ms pulses woke a waiter, under a millisecond late.
    DriverLines{"pl2303", kAll, kNone, kNone, kNone, kNone, false, true},
    // ch341.c ch341_tiocmget: the last status the interrupt endpoint sent
    // (read once at open, 95 0706); as pl2303: no request per TIOCMGET,
    // TIOCGICOUNT refused, TIOCMIWAIT for all four inputs (measured: every
    // edge of 5 ms pulses, under a millisecond late).
    DriverLines{"ch341-uart", kAll, kNone, kNone, kNone, kNone, false, true},
    // cp210x.c cp210x_tiocmget: asks the chip (GET_MDMSTS, one control
    // request per call, blocking up to 5 s on a hung chip) for all six,
    // outputs included. Its TIOCGICOUNT (usb_serial_generic_get_icount)
    // answers, but only break, parity, frame and overrun ever move; it has
    // no TIOCMIWAIT (ENOTTY). Measured: both hold.
    DriverLines{"cp210x", kAll, kNone, kNone, kNone, kNone, false, true, 0},
    // xr_serial.c xr_tiocmget: asks the chip for its GPIO status, all six
    // lines (active low); no get_icount.
    DriverLines{"xr_serial", kAll, kNone, kNone, kNone, kNone, false, true, 0},
    // upd78f0730.c upd78f0730_tiocmget: only its own DTR and RTS; the chip
    // reports no input line.
    DriverLines{"upd78f0730", kOutputs, kNone, kNone, kNone, kNone, false, true, 0},
    // whiteheat.c whiteheat_tiocmget: only DTR and RTS, from the firmware.
    DriverLines{"whiteheat", kOutputs, kNone, kNone, kNone, kNone, false, true, 0},
    // cdc-acm.c acm_tty_tiocmget: DSR, RI and DCD from the last
    // SERIAL_STATE notification, and TIOCM_CTS always: CDC has no CTS.
    // acm_process_notification counts DSR and DCD changes (a 40 ms pulse
    // counts 2), but RI once per notification with the ring bit set, so a
    // report about another line while RI is on counts too; no tx or rx.
    // Its TIOCMIWAIT wakes for DSR, DCD and RI only.
    DriverLines{"cdc_acm", kAll & ~TIOCM_CTS, kNone, kChanges, kChanges, kOnReports, false, true,
                TIOCM_DSR | TIOCM_CD | TIOCM_RI},
};

// A driver nobody here has read: its lines as TIOCMGET gives them, and
// its counters as counts of changes (a counter that never moves then only
// hides pulses). Its tx and rx are not trusted: zeros would say "nothing
// sent" of a port that may well send.
constexpr DriverLines kUnchecked{"", kAll, kChanges, kChanges, kChanges, kChanges, false, false};

}  // namespace

LineCount DriverLines::CountOf(Signal s) const {
    switch (s) {
        case Signal::kCts:
            return cts;
        case Signal::kDsr:
            return dsr;
        case Signal::kDcd:
            return dcd;
        case Signal::kRi:
            return rng;
        case Signal::kRts:
        case Signal::kDtr:
            return LineCount::kNone;
    }
    return LineCount::kNone;
}

const DriverLines& LinesOfDriver(std::string_view driver) {
    for (const DriverLines& row : kDrivers) {
        if (row.driver == driver) return row;
    }
    return kUnchecked;
}

const DriverLines& LinesOfDriver(const SerialTty& tty) {
    // Every 8250 ttyS line answers through serial8250_get_mctrl, whichever
    // bus driver found the UART ("serial8250", "serial", "of_serial",
    // "dw-apb-uart", "exar_serial", ...); only 8250_lpss replaces it.
    if (tty.in_serial_report && tty.driver != "8250_lpss") return LinesOfDriver("8250");
    return LinesOfDriver(tty.driver);
}

}  // namespace tevla
