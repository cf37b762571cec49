// SPDX-License-Identifier: MIT
// A tty worker: for a serial tty the main process names by its device
// number, it checks that the machine lists it as a serial tty, finds the
// processes that hold it (listing /proc/PID/fd and following each link with
// a stat: nothing is opened), copies one holder's descriptor
// (pidfd_getfd), checks that the copy is still the tty, asks it for the
// lines and the driver's counters, and closes it before it answers. The
// holders found are kept for the next request, until they are lost or a
// scan is asked for. The main process never names a process or a
// descriptor, so it learns nothing but a serial tty's lines, whom to name
// and how many processes could not be looked into.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "held/borrow.h"
#include "held/holder_scan.h"
#include "helper/worker_filters.h"
#include "helper/workers.h"
#include "privilege/wire.h"

namespace tevla {

namespace {

constexpr int kTtys = 8;      // ttys one worker keeps the holders of
constexpr int kHolders = 64;  // holders (descriptors) kept per tty
constexpr int kDead = 8;      // hung-up descriptors remembered per tty

struct Watched {
    dev_t rdev = 0;
    bool used = false;
    bool scanned = false;
    Descriptor holders[kHolders];
    int count = 0;
    // Descriptors found hung up (the adapter was unplugged under its
    // holder): every scan finds them again, and they are no news then.
    Descriptor dead[kDead];
    int dead_count = 0;
    int hidden = 0;
    unsigned long last_asked = 0;
};

template <typename T>
long Address(T* object) {
    return reinterpret_cast<long>(object);
}

// "188:0" followed by `tail`, into `path`.
void DevicePath(char* path, std::size_t size, dev_t rdev, const char* tail) {
    char digits[24];
    std::size_t at = 0;
    const auto put = [&](unsigned long value) {
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && at + 1 < size) path[at++] = digits[--n];
    };
    put(major(rdev));
    if (at + 1 < size) path[at++] = ':';
    put(minor(rdev));
    for (const char* c = tail; *c && at + 1 < size; ++c) path[at++] = *c;
    path[at] = '\0';
}

// A tty of this machine with a driver behind it: its /sys/dev/char link
// leads to a device of the tty class that has a bound driver (a serial
// port; not a virtual console, a pty, or any other character device).
bool ListedSerialTty(const TtyWorkerSetUp& setup, dev_t rdev) {
    char path[64];
    struct stat st {};
    DevicePath(path, sizeof path, rdev, "/subsystem");
    if (WorkerCall(SYS_newfstatat, wire::kCharDevicesFd, Address(path), Address(&st), 0) != 0) {
        return false;
    }
    if (st.st_dev != setup.tty_class_dev || st.st_ino != setup.tty_class_ino) return false;
    DevicePath(path, sizeof path, rdev, "/device/driver");
    return WorkerCall(SYS_newfstatat, wire::kCharDevicesFd, Address(path), Address(&st), 0) == 0 &&
           S_ISDIR(st.st_mode);
}

std::uint32_t Milliseconds() {
    timespec now{};
    WorkerCall(SYS_clock_gettime, CLOCK_MONOTONIC, Address(&now));
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

enum class Outcome { kRead, kLost, kHungUp, kUnusable, kRefused, kLinesFailed, kFailed };

bool Refusal(int error) { return error == EPERM || error == EACCES; }

// One holder's descriptor, copied, checked, asked and closed again.
Outcome BorrowLines(const Descriptor& holder, dev_t rdev, wire::TtyBody& body, int& error) {
    const long pidfd = WorkerCall(SYS_pidfd_open, holder.pid, 0);
    if (pidfd < 0) {
        error = errno;
        return error == ESRCH   ? Outcome::kLost
               : Refusal(error) ? Outcome::kRefused
                                : Outcome::kFailed;
    }
    const long copy = WorkerCall(SYS_pidfd_getfd, pidfd, holder.fd, 0);
    error = errno;
    WorkerCall(SYS_close, pidfd);
    if (copy < 0) {
        if (error == EBADF || error == ESRCH) return Outcome::kLost;
        return Refusal(error) ? Outcome::kRefused : Outcome::kFailed;
    }
    // The holder may have closed the tty and opened something else under
    // the same number: nothing is asked of a descriptor before it is known
    // to be the tty. (On 64-bit Linux the C library's struct stat is the
    // kernel's.)
    struct stat st {};
    if (WorkerCall(SYS_fstat, copy, Address(&st)) != 0) {
        error = errno;
        WorkerCall(SYS_close, copy);
        return Outcome::kFailed;
    }
    if (!S_ISCHR(st.st_mode) || st.st_rdev != rdev) {
        error = 0;
        WorkerCall(SYS_close, copy);
        return Outcome::kLost;
    }
    int tiocm = 0;
    const bool lines = WorkerCall(SYS_ioctl, copy, TIOCMGET, Address(&tiocm)) == 0;
    error = lines ? 0 : errno;
    const bool counted = WorkerCall(SYS_ioctl, copy, TIOCGICOUNT, Address(&body.icount)) == 0;
    const int count_error = counted ? 0 : errno;
    // Never kept: a copy held open would keep the port open after its
    // holder has closed it (and, with HUPCL, its lines up).
    WorkerCall(SYS_close, copy);
    body.tiocm = static_cast<std::uint32_t>(tiocm);
    body.counted = counted;
    if (lines) return Outcome::kRead;
    // A descriptor hung up (its adapter unplugged, say) answers every
    // ioctl with EIO, the tty core's own counters included; a driver that
    // fails TIOCMGET still gives those.
    if (error == EIO && count_error == EIO) return Outcome::kHungUp;
    // A descriptor opened with O_PATH has the tty's device number but
    // answers no ioctl at all: it is no holder (and stays none: no reason to
    // look again).
    if (error == EBADF) return Outcome::kUnusable;
    return Outcome::kLinesFailed;
}

class TtyWorker {
public:
    explicit TtyWorker(const TtyWorkerSetUp& setup) : setup_(setup) {}

    // The answer's status (a BorrowStatus) and `body`.
    BorrowStatus Answer(const wire::Request& request, wire::TtyBody& body, int& error) {
        const dev_t rdev = static_cast<dev_t>(request.rdev);
        error = 0;
        if (!ListedSerialTty(setup_, rdev)) return BorrowStatus::kNotSerial;
        Watched& tty = Find(rdev);
        if (request.scan != 0 || !tty.scanned) {
            const std::uint32_t begun = Milliseconds();
            // TEVLA's own processes (the port it opened is held by one) are
            // left out: no holder, nor hidden.
            const DescriptorScan scan =
                ScanDescriptors(wire::kProcFd, rdev, tty.holders, kHolders, wire::kFolderFd,
                                nullptr, request.ignored, wire::kMaxIgnored);
            tty.scanned = scan.error == 0;
            tty.count = scan.found;
            tty.hidden = scan.hidden;
            ForgetClosedDead(tty);
            body.scanned = 1;
            body.scan_ms = Milliseconds() - begun;
            if (scan.error != 0) {
                error = scan.error;
                return BorrowStatus::kSamplerFailed;
            }
        }
        body.hidden = tty.hidden;
        pid_t refused = 0;
        for (int i = 0; i < tty.count;) {
            const Descriptor holder = tty.holders[i];
            const Outcome outcome = BorrowLines(holder, rdev, body, error);
            switch (outcome) {
                case Outcome::kRead:
                    ForgetDead(tty, holder);  // its number now names a live tty
                    // Asked first from now on.
                    for (int j = i; j > 0; --j) tty.holders[j] = tty.holders[j - 1];
                    tty.holders[0] = holder;
                    body.holder = holder.pid;
                    return BorrowStatus::kOk;
                case Outcome::kLost:
                case Outcome::kHungUp:
                case Outcome::kUnusable:
                    for (int j = i + 1; j < tty.count; ++j) tty.holders[j - 1] = tty.holders[j];
                    --tty.count;
                    // A hung-up descriptor is lost once: found again by a
                    // later scan, it asks for no scan more.
                    if (outcome == Outcome::kLost ||
                        (outcome == Outcome::kHungUp && RememberDead(tty, holder))) {
                        body.lost = 1;
                    }
                    continue;
                case Outcome::kRefused:
                    if (refused == 0) refused = holder.pid;
                    break;
                case Outcome::kLinesFailed:
                    // Any other holder would meet the same driver.
                    body.holder = holder.pid;
                    return BorrowStatus::kLinesFailed;
                case Outcome::kFailed:
                    return BorrowStatus::kSamplerFailed;
            }
            ++i;
        }
        error = 0;
        if (refused != 0) {
            body.holder = refused;
            return BorrowStatus::kRefused;
        }
        return BorrowStatus::kNotHeld;
    }

private:
    static bool Same(const Descriptor& a, const Descriptor& b) {
        return a.pid == b.pid && a.fd == b.fd;
    }
    // False when it was known dead already.
    static bool RememberDead(Watched& tty, const Descriptor& holder) {
        for (int i = 0; i < tty.dead_count; ++i) {
            if (Same(tty.dead[i], holder)) return false;
        }
        if (tty.dead_count == kDead) {
            for (int i = 1; i < kDead; ++i) tty.dead[i - 1] = tty.dead[i];
            --tty.dead_count;
        }
        tty.dead[tty.dead_count++] = holder;
        return true;
    }
    static void ForgetDead(Watched& tty, const Descriptor& holder) {
        int kept = 0;
        for (int i = 0; i < tty.dead_count; ++i) {
            if (!Same(tty.dead[i], holder)) tty.dead[kept++] = tty.dead[i];
        }
        tty.dead_count = kept;
    }
    // A dead descriptor the last scan did not find again was closed.
    static void ForgetClosedDead(Watched& tty) {
        int kept = 0;
        for (int i = 0; i < tty.dead_count; ++i) {
            bool found = false;
            for (int j = 0; j < tty.count && !found; ++j) found = Same(tty.holders[j], tty.dead[i]);
            if (found) tty.dead[kept++] = tty.dead[i];
        }
        tty.dead_count = kept;
    }

    // The tty's entry, or the one asked for least recently, emptied.
    Watched& Find(dev_t rdev) {
        ++asked_;
        Watched* oldest = &ttys_[0];
        for (Watched& tty : ttys_) {
            if (tty.used && tty.rdev == rdev) {
                tty.last_asked = asked_;
                return tty;
            }
            if (!tty.used || (oldest->used && tty.last_asked < oldest->last_asked)) oldest = &tty;
        }
        *oldest = Watched{};
        oldest->used = true;
        oldest->rdev = rdev;
        oldest->last_asked = asked_;
        return *oldest;
    }

    const TtyWorkerSetUp setup_;
    Watched ttys_[kTtys];
    unsigned long asked_ = 0;
};

}  // namespace

void RunTtyWorker(pid_t parent, const TtyWorkerSetUp& setup) {
    const int proc = MoveUp(setup.proc);
    const int char_devices = MoveUp(setup.char_devices);
    if (!BecomeWorker(parent, setup.socket)) ::_exit(0);
    if (!PinDescriptor(proc, wire::kProcFd) || !PinDescriptor(char_devices, wire::kCharDevicesFd)) {
        FailSetUp(wire::kNoDescriptors);
    }
    CloseAllBut(wire::kCharDevicesFd);
    // Everything it will need, before the filter forbids asking for memory.
    auto* const worker = new TtyWorker(setup);
    if (!KeepOnly((setup.sys_ptrace ? kKeepSysPtrace : kKeepNone) |
                  (setup.dac_read_search ? kKeepDacReadSearch : kKeepNone))) {
        FailSetUp(wire::kNoCapabilities);
    }
    if (!ConfineTtyWorker()) FailSetUp(wire::kNoFilter);
    if (!SayHello((setup.sys_ptrace ? wire::kKeptPtrace : 0) |
                  (setup.dac_read_search ? wire::kKeptDacReadSearch : 0))) {
        WorkerExit(0);
    }
    wire::TtyAnswer answer{};
    for (;;) {
        wire::Request request{};
        if (WorkerCall(SYS_read, wire::kSocketFd, Address(&request), sizeof request) !=
            static_cast<long>(sizeof request)) {
            WorkerExit(0);
        }
        answer = {};
        answer.head.sequence = request.sequence;
        answer.head.kind = request.kind;
        int error = 0;
        const BorrowStatus status = request.kind == wire::kTty
                                        ? worker->Answer(request, answer.body, error)
                                        : (error = EOPNOTSUPP, BorrowStatus::kSamplerFailed);
        answer.head.status = static_cast<std::int32_t>(status);
        answer.head.error = error;
        if (WorkerCall(SYS_write, wire::kSocketFd, Address(&answer), sizeof answer) < 0) {
            WorkerExit(0);
        }
    }
}

}  // namespace tevla
