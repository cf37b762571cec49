// SPDX-License-Identifier: MIT
// What passes between a front end and its confined workers (each one run
// of tevla-lines, the privileged helper): one datagram a request, one an
// answer, over a SOCK_SEQPACKET pair. Both ends are built from the same
// sources and the helper is found beside the front end, never elsewhere, so
// the layout is simply the structs'; the helper still takes no request on
// trust (a request of another size or kind is answered with a refusal).
#pragma once

#include <fcntl.h>
#include <linux/serial.h>

#include <cstddef>
#include <cstdint>

namespace tevla::wire {

// Where each worker keeps what it was handed: fixed numbers, so that its
// filter can name them. Descriptors 0 to 2 are closed, so that whatever it
// opens for a moment (a pidfd, a borrowed copy, a /proc/PID/fd folder)
// lands there, and only those may be closed.
inline constexpr int kSocketFd = 3;
inline constexpr int kReportFd = 4;       // the report worker: the kernel's report
inline constexpr int kProcFd = 4;         // a tty worker: /proc
inline constexpr int kCharDevicesFd = 5;  // a tty worker: /sys/dev/char
inline constexpr int kFolderFd = 0;       // a tty worker: the /proc/PID/fd folder it lists
// The opener: the folder of the tty's node, the pipe its waiter writes its
// wake-ups to, the pipe that starts the waiter, its own /proc/self/fd; the
// node looked at (O_PATH) for a moment, and the tty once open.
inline constexpr int kDevFd = 4;
inline constexpr int kWakesReadFd = 5;
inline constexpr int kWakesWriteFd = 6;
inline constexpr int kGoReadFd = 7;
inline constexpr int kGoWriteFd = 8;
inline constexpr int kSelfFdFd = 9;
inline constexpr int kPathFd = 0;
inline constexpr int kPortFd = 1;
// The port worker: /dev/port, and /proc/ioports (opened with CAP_SYS_ADMIN,
// so that it shows the claims).
inline constexpr int kPortDeviceFd = 4;
inline constexpr int kIoportsFd = 5;
// A watch run: the inotify descriptor it hands over.
inline constexpr int kInotifyFd = 4;
// How the opener opens: a look at the node, which opens no device; then
// that inode, read-only.
inline constexpr long kNodeLookFlags = O_PATH | O_CLOEXEC;
inline constexpr long kTtyOpenFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Larger than any report: a line is under 100 bytes, and the kernel has at
// most a few dozen serial lines.
inline constexpr std::size_t kMaxReport = 64 * 1024;

enum Kind : std::uint32_t {
    kHello = 0,
    kReport = 1,
    kTty = 2,
    kOpen = 3,
    kRead = 4,
    kPortByte = 5,  // the port worker: one byte of one I/O port
    kComTable = 6,  // the port worker: the BIOS COM table, and how its devices opened
};

// A worker reads a device (a tty through its holder, the kernel's report)
// at most once in this time; a request that comes sooner is answered with
// the last reading. A lamp needs no more, and no client can sample a
// port's counters fast enough to time its traffic.
inline constexpr long long kFreshGapNs = 50'000'000;

// The processes of TEVLA's own that hold a port it opened: never taken
// for a holder.
inline constexpr int kMaxIgnored = 48;

struct Request {
    std::uint32_t sequence;
    std::uint32_t kind;
    std::uint64_t rdev;  // kTty: the serial tty; kOpen: the device the node must be
    std::uint32_t scan;  // kTty: where to look for its holders afresh first (a ScanScope)
    // kPortByte: the I/O port to read and the base of the UART whose
    // register it is (PortWord).
    std::uint32_t port;
    std::int32_t ignored[kMaxIgnored];  // kTty: pids that are no holder (0: none)
};

struct AnswerHead {
    std::uint32_t sequence;  // the request's; 0 for the hello
    std::uint32_t kind;
    std::int32_t status;  // report: 0 read, else failed; tty: a BorrowStatus; hello: a SetUpFault
    std::int32_t error;
};

// After the head of a kTty answer. Only what a lamp needs: the lines, the
// counters, whom to name, and how many processes could not be looked into.
struct TtyBody {
    std::uint32_t tiocm;
    std::uint32_t counted;
    serial_icounter_struct icount;  // tx and rx 0 when withheld
    std::int64_t holder;            // pid
    std::int32_t hidden;
    std::uint32_t lost;
    std::uint32_t scanned;
    std::uint32_t scan_ms;
    // The bytes sent and received are not told: the user could not open
    // the tty (its node's mode, for the user's uid and groups), and a
    // serial console's byte counts are its keystrokes' timing.
    std::uint32_t bytes_withheld;
    // The last answer again: the device was read less than kFreshGap ago.
    std::uint32_t repeated;
    // The lowest pid of the `hidden`, for the front end to name; 0 for none.
    std::int32_t hidden_pid;
    // Processes of other mount namespaces run here (held/borrow.h); how long
    // a look into their descriptors that ended with this answer took, in
    // microseconds (0: none).
    std::uint32_t other_mount_namespaces;
    std::uint32_t look_us;
};

struct TtyAnswer {
    AnswerHead head;
    TtyBody body;
};

// One wake-up of the opener's waiter: when, and the counters then; where
// the driver refuses TIOCGICOUNT (ch341, pl2303 wait but count nothing
// they show), the lines it read instead (`counted` 0, `tiocm`).
struct Wake {
    std::int64_t realtime_ns;
    std::int64_t monotonic_ns;
    std::uint32_t cts, dsr, rng, dcd;
    std::uint32_t counted;
    std::uint32_t tiocm;
};

// The most wake-ups one answer carries; past them, the last one stands for
// the rest (its counters count their changes).
inline constexpr std::uint32_t kMaxWakes = 256;

// After the head of a kOpen or kRead answer (the head's status is an
// OpenedStatus).
struct OpenedBody {
    std::uint32_t tiocm;
    std::uint32_t counted;
    std::uint32_t settled;
    std::uint32_t speed_zero;
    std::uint32_t hupcl;
    std::int32_t wait_error;
    Wake read;  // the lines' read: when, and the counters after it
    std::uint32_t tx, rx;
    std::uint32_t wakes;
    std::uint32_t unused;
    Wake wake[kMaxWakes];
};

struct OpenedWireAnswer {
    AnswerHead head;
    OpenedBody body;
};

inline constexpr std::size_t kAnswerSize = sizeof(AnswerHead) + kMaxReport;
static_assert(sizeof(OpenedWireAnswer) <= kAnswerSize);

// The port worker's answers (after the head; its status a PortStatus).
enum PortStatus : std::int32_t {
    kPortRead = 0,           // `value` is the byte
    kPortClaimed = 1,        // a kernel driver claims the address: `first`-`last`, `claimant`
    kPortNotNeeded = 2,      // no reader reads that register
    kPortClaimsUnknown = 3,  // the kernel's claims cannot be read: nothing is read
    kPortFailed = 4,         // /dev/port did not open, or the read failed: `error`
    kPortNotAsked = 5,       // a request of another size or kind
};
// kPortByte's `port`: the address, and the UART's base (the PC-9800
// built-in port's registers are read whatever the base).
constexpr std::uint32_t PortWord(std::uint16_t address, std::uint16_t base) {
    return address | std::uint32_t{base} << 16;
}
constexpr std::uint16_t AddressOf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word & 0xFFFF);
}
constexpr std::uint16_t BaseOf(std::uint32_t word) {
    return static_cast<std::uint16_t>(word >> 16 & 0xFFFF);
}
inline constexpr std::size_t kClaimantSize = 48;

struct PortBody {
    std::uint32_t value;
    std::uint32_t first, last;
    char claimant[kClaimantSize];  // NUL-terminated
};

struct PortAnswer {
    AnswerHead head;
    PortBody body;
};

// kComTable: the four words at 0x400 as the worker read them at start,
// with the errno of each device's open (0: it opened) and whether it held
// CAP_SYS_RAWIO then (an EPERM with it is the kernel's lockdown).
struct ComTableBody {
    std::uint16_t com[4];
    std::int32_t port_error;
    std::int32_t mem_error;
    std::uint32_t mem_short;  // /dev/mem opened, the table did not read whole
    std::uint32_t had_rawio;
};

struct ComTableAnswer {
    AnswerHead head;
    ComTableBody body;
};

// Why a worker could not set itself up: its hello's status, and its exit
// status.
// The hello's `error` tells what failed: an errno, the capability that was
// not granted (kNotGranted), Yama's scope (kYamaForbids); after a hello
// that says done, a tty worker's kept capabilities (kKeptPtrace...).
enum SetUpFault : std::int32_t {
    kSetUpDone = 0,
    kNoDescriptors = 10,
    kNoCapabilities = 11,
    kNoFilter = 12,
    kNoHelper = 13,     // the helper could not be run (execve's errno)
    kNotGranted = 14,   // it runs without a capability its job needs
    kYamaForbids = 15,  // no CAP_SYS_PTRACE, and Yama lets nobody borrow without it
    kNotItsForm = 16,   // started with arguments it does not take
    kNoReport = 17,     // the kernel's report would not open (errno)
};
inline constexpr std::int32_t kKeptPtrace = 1;
inline constexpr std::int32_t kKeptDacReadSearch = 2;

// The helper's worker kinds, as its first argument names them.
inline constexpr const char* kReportKind = "report";
inline constexpr const char* kTtyKind = "tty";
inline constexpr const char* kOpenerKind = "opener";
inline constexpr const char* kPortKind = "port";
inline constexpr const char* kWatchKind = "watch";

}  // namespace tevla::wire
