// SPDX-License-Identifier: MIT
// What a tick really read of one port: which port it was, its lines and
// where they came from. Everything that tells a user about a port (the
// watching line, --trace-io, the window's accessible description and
// notice, the metrics) is made from this, never read or guessed again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "held/edges.h"
#include "held/held_port.h"
#include "held/opened_port.h"
#include "kernel/kernel_lines.h"
#include "lines/line_states.h"
#include "machines/port_io.h"
#include "poll/port_selection.h"

namespace tevla {

// Where a port's lines were read this tick.
enum class LineSource {
    kNone,       // nothing could be read (`Reading::why`)
    kRegisters,  // the UART's or the 8251A's registers
    kKernel,     // the kernel serial driver's report of the UART it owns
    kHolder,     // the descriptor of the program that holds the port
    kOpened,     // TEVLA's own descriptor of a port it opened (--open)
};

// The port a tick watched, and its address as the tick found it.
struct WatchedPort {
    // The short name: "COM1", "builtin", "card:02D8", "ttyUSB0"; "" for none.
    std::string name;
    enum class Kind {
        kNone,     // no port is selected, or the selection cannot be used
        kBuiltin,  // the PC-9800 built-in port: no address of its own
        kCard,     // a PC-9800 card at the settings' address
        kCom,      // a PC/AT COM port, at the address of the COM table
        kTty,      // a serial tty by its kernel name
    };
    Kind kind = Kind::kNone;
    // The UART's I/O base, where there is one: the card's, the COM table's
    // entry, a tty's own.
    std::optional<std::uint16_t> base;
    // A COM port only: the table's entry could not be read (the BIOS data
    // area is closed to us), or the table has none.
    bool com_address_unreadable = false;
    bool operator==(const WatchedPort&) const = default;
};

// Why a tick read nothing of a port, as facts for a front end to word.
struct ReadFault {
    enum class Kind : std::uint8_t {
        kNone,             // the lines were read, or no port is selected
        kSelection,        // the selection cannot be used: `selection` says why
        kNoAddress,        // a COM port the table gives no address for
        kPortsUnreadable,  // the registers cannot be read (no /dev/port)
        kPortRefused,      // the reader of the ports refused a register: `refused`
        kNoUart,           // nothing answers at the UART's address
        kKernelFailed,     // the kernel's report failed this once: `kernel` says why
        kNoSuchTty,        // the machine has no serial tty of that name
        kHeld,             // a tty nobody's descriptor gave: `held` says why
        kOpened,           // the tty TEVLA opens itself gave no lines: `opened` says why
    };
    Kind kind = Kind::kNone;
    SelectionProblem selection;
    HeldWhy held;
    OpenedWhy opened;
    // kKernelFailed: why the report failed this time. kHeld: the report
    // would have served, and cannot be read at all, for this reason (kNone
    // where it would not have).
    ReportWhy kernel;
    // kNoSuchTty: the machine's serial ttys whose names are near the one
    // asked for (NearTtyNames), as a slip of the keyboard would leave it.
    std::vector<std::string> near;
    // kPortRefused: the register and why (a kernel driver's claim, say).
    std::optional<PortRefusal> refused;
    bool operator==(const ReadFault&) const = default;

    static ReadFault Of(Kind kind) {
        ReadFault fault;
        fault.kind = kind;
        return fault;
    }
};

// What a port shows of a line that changes and changes back between two
// polls (a pulse): a fact of the port and the way it is read, said once.
enum class BetweenPolls : std::uint8_t {
    kUnknown,        // nothing was read
    kCounted,        // the driver's counters or the UART's delta bits count each change
    kTimed,          // TEVLA holds the port (--open) and times each edge
    kTimedWithOpen,  // not counted; with --open, each edge would be timed (TIOCMIWAIT)
    kNotSeen,        // neither: such a pulse leaves no trace
};

// The bytes a port's driver has sent and received, where it counts them.
struct ByteCounts {
    std::uint64_t tx = 0, rx = 0;
};

struct Reading {
    WatchedPort port;
    LineStates lines;
    LineSource source = LineSource::kNone;
    std::optional<int> kernel_tty;  // N of ttySN, when the kernel's report was read
    std::optional<ByteCounts> bytes;
    // Changes of each line since the last tick that its state now does not
    // show: a line that changed and changed back between two polls, as the
    // driver's counters or the UART's delta bits tell it. Indexed by Signal.
    std::array<std::uint32_t, kAllSignals.size()> unseen{};
    ReadFault why;  // kNone: why nothing could be read
    // kNone for this tick only: the source failed once and goes on.
    bool transient = false;
    // The lines this port can never report, by design, however the tick
    // went: the PC-9800 built-in port's outputs, a line its driver does not
    // know.
    SignalSet never_readable;
    // For a held port, the holder borrowed from, whatever gave the lines;
    // its counters give the pulses.
    std::optional<Holder> holder;
    // For a port TEVLA opened: each edge of the lines in `timed` since the
    // last tick, with the time it was seen. Their changes are all here,
    // none in `unseen`.
    std::vector<TimedEdge> edges;
    SignalSet timed;
    BetweenPolls between_polls = BetweenPolls::kUnknown;
    // The tty's driver, where the port is one ("ch341-uart"); empty otherwise.
    std::string driver;
};

// The machine lists no such port: it has no serial tty of that name, or its
// COM table no entry for that COM port. (A card's address is in no list:
// nothing answering there is a fault of the reading, as a table that cannot
// be read is.)
inline bool PortAbsent(const Reading& reading) {
    return reading.why.kind == ReadFault::Kind::kNoSuchTty ||
           (reading.why.kind == ReadFault::Kind::kNoAddress &&
            !reading.port.com_address_unreadable);
}

}  // namespace tevla
