// SPDX-License-Identifier: MIT
// Where a port's lines and counters come from, given what is known of it.
// A port may be served by more than one source: then the lines come from
// the one that takes no line change away from the driver and the counters
// from the one that has them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tevla {

enum class LinesSource : std::uint8_t {
    kNone,          // nothing can read them: unreadable
    kKernelReport,  // the serial core's report, through the sampler
    kHolder,        // TIOCMGET on the holder's borrowed descriptor
    kRegisters,     // the UART's MCR and MSR, read by I/O port
};

enum class CountersSource : std::uint8_t {
    kNone,       // no changes counted: only those the lamps show
    kHolder,     // TIOCGICOUNT on the holder's borrowed descriptor
    kMsrDeltas,  // the MSR's delta bits, where TEVLA is the MSR's only reader
};

struct PortFacts {
    bool in_serial_report = false;  // a ttyS line the serial core's report lists
    bool report_available = false;  // the report can be had (the sampler runs, with CAP_SYS_ADMIN)
    bool io_base = false;           // a UART at an I/O port base
    bool driver_owns_base = false;  // the kernel's driver runs the UART at that base
    bool registers_readable = false;  // the I/O ports can be read (/dev/port)
    bool holder_borrowable = false;   // a holder is known and the last borrow from it worked
};

struct SourceChoice {
    LinesSource lines = LinesSource::kNone;
    CountersSource counters = CountersSource::kNone;
    std::string_view reason;  // in English: why this pair
    bool operator==(const SourceChoice&) const = default;
};

SourceChoice ChooseSources(const PortFacts& facts);

std::string_view LinesSourceName(LinesSource source);  // "none", "kernel", "holder", "registers"
std::string_view CountersSourceName(CountersSource source);  // "none", "holder", "msr"

}  // namespace tevla
