// SPDX-License-Identifier: MIT
// What the port worker may read: the one place that decides it, pure, so
// that a table of cases pins it down.
//
// A read is made only of a register a reader decodes (the PC-9800 built-in
// port's 8251A status and 8255 port B; a UART's MCR and MSR, at base+4 and
// base+6 of the UART the request names) and only where no kernel driver
// claims the address in /proc/ioports: a read there could take a byte, a
// scancode or a delta bit from the driver. The UART's other registers are
// never read: its receive buffer, IIR and LSR change as they are read.
//
// Nothing is allocated here: the worker decides after its filter forbids
// asking the kernel for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tevla {

// One range of /proc/ioports: "  0060-0060 : keyboard" is 0x60 to 0x60 at
// depth 1, claimed by "keyboard".
struct IoClaim {
    std::uint32_t first = 0, last = 0;
    int depth = 0;
    char name[48] = {};  // as the kernel printed it, cut to fit
};

struct IoClaims {
    // The claims can be trusted: the text parsed whole, and it shows real
    // ranges. A reader without CAP_SYS_ADMIN sees every range as
    // 0000-0000, which tells nothing of who owns what.
    bool known = false;
    std::size_t count = 0;
    static constexpr std::size_t kMost = 512;
    IoClaim ranges[kMost];
};

// Parses the text of /proc/ioports into `claims`. Anything it cannot read
// whole (a line of another form, more ranges than it keeps) leaves the
// claims unknown: then nothing is read, rather than something a driver owns.
void ParseIoports(std::string_view text, IoClaims& claims);

// A range that only passes addresses on to a bus (a PCI host bridge's or
// bridge's window, "PCI Bus 0000:00") claims none of them itself: the
// devices and drivers under it do.
bool IsBusWindow(const IoClaim& range);

enum class PortVerdict {
    kAllowed,
    kNotNeeded,      // no reader reads this register
    kClaimsUnknown,  // the claims cannot be read: any address may be a driver's
    kClaimed,        // a kernel driver claims the address (`claim`)
};

struct PortJudgement {
    PortVerdict verdict = PortVerdict::kNotNeeded;
    const IoClaim* claim = nullptr;  // kClaimed: the innermost range that holds it
};

// Whether `address`, a register of the UART at `base` (or of the built-in
// port), may be read under `claims`.
PortJudgement JudgePortRead(std::uint16_t address, std::uint16_t base, const IoClaims& claims);

}  // namespace tevla
