// SPDX-License-Identifier: MIT
// The serial ports of this machine as the kernel names them (ttyS0,
// ttyUSB0, ttyACM0, ttyAMA0, ...), found under /sys/class/tty, which anyone
// may read. This is the one reader of that folder: the kernel's UARTs, the
// COM table a firmware left empty and the held ports all come from what it
// found. Nothing here opens a tty: opening one raises DTR and RTS.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// The names in `tty_class`, every entry's, sorted: what one read of the
// directory gives, nothing looked at behind them.
std::vector<std::string> TtyClassNames(const std::filesystem::path& tty_class);

// The machine's serial ttys as the ports that look for one share them:
// listed when asked, at most once in `ticks` ticks, however many ports
// ask (sixteen absent ports would each list /sys/class/tty every second).
// A listing reads every entry behind its name (a PC's 64 virtual consoles
// among them), so it is made again only when a name has come or gone; the
// names alone are one read of the directory.
class TtyListing {
public:
    TtyListing() = default;
    explicit TtyListing(int ticks) : ticks_(ticks) {}
    void BeginTick() { ++tick_; }
    const std::vector<SerialTty>& Ttys(const std::filesystem::path& tty_class) {
        if (!listed_ || tick_ - listed_tick_ >= ticks_ || tty_class != tty_class_) {
            std::vector<std::string> names = TtyClassNames(tty_class);
            if (!listed_ || names != names_ || tty_class != tty_class_) {
                ttys_ = SerialTtys(tty_class);
                names_ = std::move(names);
            }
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
    std::vector<std::string> names_;  // of the directory, when ttys_ was listed
};

// A tty's name as /sys and /dev spell it: a plain name (letters, digits,
// '_', '-' and '.', not starting with '.') that leads nowhere else.
bool IsPlainTtyName(std::string_view name);

// The serial tty of that name alone, looked at without listing the others;
// none when there is no such serial tty.
std::optional<SerialTty> SerialTtyNamed(const std::filesystem::path& tty_class,
                                        std::string_view name);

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

// The most near names a message offers: more would be a list, which --list is.
inline constexpr std::size_t kMostNearNames = 3;

// The serial ttys among `ttys` whose names a slip of the keyboard could
// have turned into `name`: the same name in another case, else those one
// or two edits away (a character added, dropped, changed, or two swapped,
// in any case). Only the nearest are given, at most kMostNearNames, in the
// order of `ttys`.
std::vector<std::string> NearTtyNames(std::string_view name, const std::vector<SerialTty>& ttys);

enum class TtyNodeFault : std::uint8_t {
    kNone,
    kMissing,        // no such file
    kUnreadable,     // it cannot be looked at: `error`
    kNotCharDevice,  // a file, a folder, a block device...
    kNotTty,         // a character device that is no tty of the kernel's
    kVirtual,        // a tty with no device behind it: a console, a pty, /dev/tty
};

struct TtyNode {
    TtyNodeFault fault = TtyNodeFault::kNone;
    int error = 0;
    dev_t rdev = 0;
    std::string name;  // the kernel's name of the tty it is (kNone, kVirtual)
};

// What the node at `path` is, the tty class (normally /sys/class/tty) saying
// which device numbers are ttys'. Followed through links: a link udev made
// leads to the tty's kernel name. Nothing is opened.
TtyNode FindTtyNode(const std::filesystem::path& path, const std::filesystem::path& tty_class);

}  // namespace tevla
