// SPDX-License-Identifier: MIT
// Every kind of worker the helper runs, one record each, and the one
// sequence that runs them. A kind's rows are all it may call once
// confined, beyond every worker's (worker_filters.cpp: read and write of
// its socket, clock_gettime, exit).
#include "helper/worker_kinds.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "privilege/capabilities.h"

namespace tevla {

namespace {

// --- The report worker: the kernel's serial report --------------------------
// It opens nothing, borrows nothing: a read of the report, and a seek to
// its start.
constexpr int kReportPins[] = {wire::kReportFd};
constexpr FilterRow kReportRows[] = {
    {SCMP_SYS(read), {Is(0, wire::kReportFd)}},
    {SCMP_SYS(lseek), {Is(0, wire::kReportFd), Is(1, 0), Is(2, SEEK_SET)}},
};

// --- A tty worker: a held tty's lines, through one of its holders -----------
constexpr int kTtyPins[] = {wire::kProcFd, wire::kCharDevicesFd};
constexpr FilterRow kTtyRows[] = {
    // Folders relative to the pinned /proc alone, never a file (seccomp
    // cannot see the path: an absolute one ignores the descriptor, so it
    // could list any folder, never read a file).
    {SCMP_SYS(openat), {Is(0, wire::kProcFd), Is(2, O_RDONLY | O_DIRECTORY | O_CLOEXEC)}},
    // /proc listed, and each /proc/PID/fd folder where it lands.
    {SCMP_SYS(getdents64), {Is(0, wire::kProcFd)}},
    {SCMP_SYS(getdents64), {Is(0, wire::kFolderFd)}},
    {SCMP_SYS(lseek), {Is(0, wire::kProcFd), Is(1, 0), Is(2, SEEK_SET)}},
    // A folder's fd links followed: it opens nothing, and asks no file
    // system (a hung FUSE server's, say) for fresh attributes.
    {SCMP_SYS(statx), {Is(0, wire::kFolderFd), Is(2, AT_STATX_DONT_SYNC)}},
    // Is the device a tty with a driver? (ListedSerialTty)
    {SCMP_SYS(newfstatat), {Is(0, wire::kCharDevicesFd), Is(3, 0)}},
    {SCMP_SYS(pidfd_open), {Is(1, 0)}},
    {SCMP_SYS(pidfd_getfd), {Is(2, 0)}},
    // The borrowed copy lands below the pinned descriptors (0 to 2 are
    // closed): nothing is asked of the socket, /proc or /sys. It is looked
    // at without asking its file system (fstat would: a holder may put a
    // hung FUSE server's file under the number), asked for its lines and
    // counters, and closed; never read, written, or changed by fcntl or
    // any other ioctl.
    {SCMP_SYS(statx), {Below(0, wire::kSocketFd), Is(2, AT_EMPTY_PATH | AT_STATX_DONT_SYNC)}},
    {SCMP_SYS(ioctl), {Below(0, wire::kSocketFd), Is(1, TIOCMGET)}},
    {SCMP_SYS(ioctl), {Below(0, wire::kSocketFd), Is(1, TIOCGICOUNT)}},
    {SCMP_SYS(close), {Below(0, wire::kSocketFd)}},
};

// --- The opener: opens its one tty, when asked, as the user would -----------
constexpr int kOpenerPins[] = {wire::kDevFd,    wire::kWakesReadFd, wire::kWakesWriteFd,
                               wire::kGoReadFd, wire::kGoWriteFd,   wire::kSelfFdFd};
constexpr FilterRow kOpenerRows[] = {
    // The node looked at (O_PATH opens no device), then that inode opened
    // through its own /proc/self/fd.
    {SCMP_SYS(openat), {Is(0, wire::kDevFd), Is(2, wire::kNodeLookFlags)}},
    {SCMP_SYS(openat), {Is(0, wire::kSelfFdFd), Is(2, wire::kTtyOpenFlags)}},
    {SCMP_SYS(fstat), {Is(0, wire::kPathFd)}},
    {SCMP_SYS(close), {Is(0, wire::kPathFd)}},
    {SCMP_SYS(fstat), {Is(0, wire::kPortFd)}},
    {SCMP_SYS(close), {Is(0, wire::kPortFd)}},
    // On the tty alone: its termios, lines and counters looked at, a line
    // change waited for; never a write, a read of its data, a termios or
    // line change.
    {SCMP_SYS(ioctl), {Is(0, wire::kPortFd), Is(1, TCGETS)}},
    {SCMP_SYS(ioctl), {Is(0, wire::kPortFd), Is(1, TIOCMGET)}},
    {SCMP_SYS(ioctl), {Is(0, wire::kPortFd), Is(1, TIOCGICOUNT)}},
    {SCMP_SYS(ioctl), {Is(0, wire::kPortFd), Is(1, TIOCMIWAIT)}},
    // The two pipes between its threads.
    {SCMP_SYS(read), {Is(0, wire::kWakesReadFd)}},
    {SCMP_SYS(write), {Is(0, wire::kWakesWriteFd)}},
    {SCMP_SYS(read), {Is(0, wire::kGoReadFd)}},
    {SCMP_SYS(write), {Is(0, wire::kGoWriteFd)}},
    // Its waiter interrupted, by its own process alone, and back from the
    // handler.
    {SCMP_SYS(tgkill),
     {Is(0, FilterValue::kOwnProcess), Is(1, FilterValue::kWaiterThread), Is(2, SIGUSR1)}},
    {SCMP_SYS(rt_sigreturn), {}},
};

// --- The port worker: I/O ports no kernel driver claims ---------------------
constexpr int kPortPins[] = {wire::kPortDeviceFd, wire::kIoportsFd};
constexpr FilterRow kPortRows[] = {
    // One byte at a time, at an I/O port's offset: a longer read reads the
    // ports after the one asked for.
    {SCMP_SYS(pread64), {Is(0, wire::kPortDeviceFd), Is(2, 1), AtMost(3, 0xFFFF)}},
    {SCMP_SYS(read), {Is(0, wire::kIoportsFd)}},
    {SCMP_SYS(lseek), {Is(0, wire::kIoportsFd), Is(1, 0), Is(2, SEEK_SET)}},
};

// --- A watch run: an inotify descriptor on a serial tty's node --------------
// It hands the descriptor over with its hello, and ends.
constexpr int kWatchPins[] = {wire::kInotifyFd};
constexpr FilterRow kWatchRows[] = {
    {SCMP_SYS(sendmsg), {Is(0, wire::kSocketFd), Is(2, MSG_NOSIGNAL)}},
};

constexpr WorkerKind kKinds[] = {
    {
        .name = wire::kReportKind,
        .takes_name = false,
        .opens_as_user = false,
        // The kernel asks for it at each read before it prints the lines.
        .keeps = kKeepSysAdmin,
        .pins = kReportPins,
        .filter = kReportRows,
        .filter_all_threads = false,
        .open = OpenReport,
        .start = nullptr,
        .serve = ServeReport,
    },
    {
        .name = wire::kTtyKind,
        .takes_name = false,
        .opens_as_user = false,
        // Borrow from any process and follow its links; list any process's
        // descriptors. Those of the two that were granted (the second only
        // with the first), or none where Yama lets a process borrow from
        // its own user's.
        .keeps = kKeepSysPtrace | kKeepDacReadSearch,
        .pins = kTtyPins,
        .filter = kTtyRows,
        .filter_all_threads = false,
        .open = OpenTty,
        .start = nullptr,
        .serve = ServeTty,
    },
    {
        .name = wire::kOpenerKind,
        .takes_name = true,
        // The node's own permissions decide, as for any program of the
        // user's.
        .opens_as_user = true,
        .keeps = kKeepNone,
        .pins = kOpenerPins,
        .filter = kOpenerRows,
        .filter_all_threads = true,
        .open = OpenOpener,
        .start = StartOpener,
        .serve = ServeOpener,
    },
    {
        .name = wire::kWatchKind,
        .takes_name = true,
        .opens_as_user = false,
        .keeps = kKeepNone,
        .pins = kWatchPins,
        .filter = kWatchRows,
        .filter_all_threads = false,
        .open = OpenNodeWatch,
        .start = nullptr,
        .serve = nullptr,
    },
    {
        .name = wire::kPortKind,
        .takes_name = false,
        .opens_as_user = false,
        // Its descriptors were opened with CAP_SYS_RAWIO and CAP_SYS_ADMIN,
        // and the kernel checks neither again.
        .keeps = kKeepNone,
        .pins = kPortPins,
        .filter = kPortRows,
        .filter_all_threads = false,
        .open = OpenPort,
        .start = nullptr,
        .serve = ServePort,
    },
};

unsigned Granted() {
    unsigned held = kKeepNone;
    if (HoldsCapability(Capability::kSysAdmin)) held |= kKeepSysAdmin;
    if (HoldsCapability(Capability::kSysPtrace)) held |= kKeepSysPtrace;
    if (HoldsCapability(Capability::kDacReadSearch)) held |= kKeepDacReadSearch;
    return held;
}

}  // namespace

const WorkerKind* KindNamed(std::string_view name) {
    for (const WorkerKind& kind : kKinds) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

bool ConfineAs(const WorkerKind& kind, const FilterValues& values) {
    return Confine(kind.filter, values, kind.filter_all_threads);
}

void RunWorker(const WorkerKind& kind, pid_t parent, const Places& places, const char* name) {
    if (!BecomeWorker(parent, wire::kSocketFd)) ::_exit(0);
    if (kind.opens_as_user && !KeepOnly(kKeepNone)) FailSetUp(wire::kNoCapabilities);
    WorkerSetUp setup;
    setup.keep = kind.opens_as_user ? kKeepNone : kind.keeps & Granted();
    kind.open(places, name, setup);
    // All moved up out of the pinned numbers first, so that pinning one
    // cannot close another.
    int moved[kMostPinned];
    for (std::size_t i = 0; i < kind.pins.size(); ++i) {
        // One that opened but found no room above the pinned numbers (a low
        // ulimit -n) is gone: the worker would serve without it.
        moved[i] = MovedUp(setup.fds[i]);
        if (setup.fds[i] >= 0 && moved[i] < 0) FailSetUp(wire::kNoDescriptors);
    }
    int last = wire::kSocketFd;
    for (std::size_t i = 0; i < kind.pins.size(); ++i) {
        if (moved[i] >= 0 && !PinDescriptor(moved[i], kind.pins[i])) {
            FailSetUp(wire::kNoDescriptors);
        }
        last = std::max(last, kind.pins[i]);
    }
    CloseAllBut(last);
    if (!kind.opens_as_user && !KeepOnly(setup.keep)) FailSetUp(wire::kNoCapabilities);
    if (kind.start) kind.start(setup);
    if (!ConfineAs(kind, setup.values)) FailSetUp(wire::kNoFilter);
    if (!kind.serve) WorkerExit(SendDescriptor(kind.pins[0]) ? 0 : 1);
    if (!SayHello(setup.hello)) WorkerExit(0);
    for (;;) {
        wire::Request request{};
        const Received got = ReceiveRequest(request);
        if (got == Received::kEnded) WorkerExit(0);
        const WorkerAnswer answer = kind.serve(setup.job, got, request);
        if (WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(answer.data),
                       answer.size) < 0) {
            WorkerExit(0);
        }
    }
}

}  // namespace tevla
