// SPDX-License-Identifier: MIT
// The serial ports of this machine as the kernel names them (ttyS0,
// ttyUSB0, ttyACM0, ttyAMA0, ...), found under /sys/class/tty, which anyone
// may read. This is the one reader of that folder: the kernel's UARTs, the
// COM table a firmware left empty and the held ports all come from what it
// found. Nothing here opens a tty: opening one raises DTR and RTS.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevla {

struct SerialTty {
    std::string name;  // "ttyUSB0", as under /dev
    dev_t rdev = 0;    // the device number its node and every descriptor of it have
    // The driver of the device behind the tty, as /sys names it: "ftdi_sio",
    // "cdc_acm", "serial8250", "serial" (a PnP or PCI 8250), "uart-pl011", ...
    std::string driver;
    std::optional<std::uint64_t> io_base;   // an I/O port base ("port")
    std::optional<std::uint64_t> mem_base;  // a memory-mapped UART ("iomem_base")
    // A port of the kernel's serial core (it has a UART type, a base, a
    // clock), whatever its driver.
    bool serial_core = false;
    // A ttyS line of the 8250 driver: one the serial core's report
    // /proc/tty/driver/serial lists, with its lines when read with
    // CAP_SYS_ADMIN. Its number is `report_line`.
    bool in_serial_report = false;
    int report_line = -1;
};

// Every tty under `tty_class` (normally /sys/class/tty) that a serial
// driver runs, by name. Virtual consoles, ptys and other ttys with no
// device behind them are left out, and so are the serial core's empty
// slots (a ttyS line with no UART, type 0).
std::vector<SerialTty> SerialTtys(const std::filesystem::path& tty_class);

// A ttyS line of the 8250 driver at an I/O port base: a UART that the
// serial core's report lists by its line, and whose registers /dev/port
// reaches.
struct KernelUart {
    int line;  // N of ttySN, as the report numbers it
    std::uint16_t base;
};

// The kernel's UARTs among `ttys`, in their order.
std::vector<KernelUart> KernelUarts(const std::vector<SerialTty>& ttys);

// The machine's serial ttys as the ports that look for one share them:
// listed when asked, at most once in `ticks` ticks, however many ports
// ask (sixteen absent ports would each list /sys/class/tty every second).
class TtyListing {
public:
    TtyListing() = default;
    explicit TtyListing(int ticks) : ticks_(ticks) {}
    void BeginTick() { ++tick_; }
    const std::vector<SerialTty>& Ttys(const std::filesystem::path& tty_class) {
        if (!listed_ || tick_ - listed_tick_ >= ticks_ || tty_class != tty_class_) {
            ttys_ = SerialTtys(tty_class);
            tty_class_ = tty_class;
            listed_ = true;
            listed_tick_ = tick_;
        }
        return ttys_;
    }

private:
    int ticks_ = 2;
    long tick_ = 0;
    long listed_tick_ = 0;
    bool listed_ = false;
    std::filesystem::path tty_class_;
    std::vector<SerialTty> ttys_;
};

// The tty of that name, when there is one.
const SerialTty* FindSerialTty(const std::vector<SerialTty>& ttys, std::string_view name);

enum class TtyNameFault : std::uint8_t {
    kNone,
    kEmpty,         // nothing, or "/dev/" alone
    kNotUnderDev,   // a path, but not /dev/NAME
    kNotPlainName,  // a slash, "." or "..", or a character no tty name has
};

struct TtyName {
    TtyNameFault fault = TtyNameFault::kNone;
    std::string name;  // "ttyUSB0", when there is no fault
};

// A port as a user gives it: "ttyUSB0" or "/dev/ttyUSB0" and nothing else,
// so that no path can lead anywhere but to a tty's name. A name is letters,
// digits, '_', '-' and '.', and does not start with '.'.
TtyName ParseTtyName(std::string_view text);

// The fault in English, for a message that names the text itself.
std::string_view TtyNameFaultText(TtyNameFault fault);

}  // namespace tevla
