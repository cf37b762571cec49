// SPDX-License-Identifier: MIT
// The opener: asked to, it opens its one tty's node read-only, checks that
// the node is the device the main process expects (a node may be made for
// any device) and that it is a tty, reads its termios to tell whether the
// open raised DTR and RTS, and holds it. Asked for the lines, it reads them
// between two reads of the driver's counters, and hands over the wake-ups
// its waiter noted since the last answer.
//
// The node is looked at before it is opened: it is opened first with
// O_PATH, which opens no device, and only when that is the character device
// asked for is the same inode opened for reading, through the worker's own
// /proc/self/fd (a node replaced meanwhile is not the one opened). Opening
// any other device would raise its DTR and RTS.
//
// The waiter is a second thread, made before the filter is loaded (the
// filter then covers both): it blocks in TIOCMIWAIT until a line changes,
// notes the time and the counters at once and waits again; where the
// driver waits but refuses TIOCGICOUNT (ch341, pl2303), it notes the lines
// (TIOCMGET) in their place. A wake-up that does not fit in the pipe is
// dropped: the counters of the next one, or of the next read, still tell
// of its change. It stops when the tty hangs up
// or TIOCMIWAIT is refused, and is started again by the next open. A
// hang-up does not always end TIOCMIWAIT (a driver may go back to sleep
// when no counter moved), so the main thread, as it closes a hung-up tty,
// also interrupts the waiter with SIGUSR1.
//
// What each request may cause: a kOpen, the look and the open above (or,
// with the tty held, a read of it); a kRead, a read of the lines between
// two reads of the counters; a datagram of another size, or another kind,
// a refusal (kOpenFailed, EPROTO or EINVAL), the tty held as it was. Only
// the end of the socket ends it.
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "held/opened_port.h"
#include "helper/worker_kinds.h"
#include "privilege/wire.h"
#include "ttys/serial_ttys.h"

namespace tevla {

namespace {

template <typename T>
long Address(T* object) {
    return reinterpret_cast<long>(object);
}

constexpr unsigned long kWaitMask = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG;

// The kernel's termios, as TCGETS fills it (the C library's is larger).
struct KernelTermios {
    std::uint32_t iflag, oflag, cflag, lflag;
    std::uint8_t line;
    std::uint8_t cc[19];
    std::uint8_t room[32];  // whatever a kernel adds, never read
};

std::int64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    WorkerCall(SYS_clock_gettime, clock, Address(&now));
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Between the main thread and the waiter: which open the waiter serves,
// and the last one it stopped waiting on, with why.
struct Shared {
    std::atomic<bool> started{false};
    std::atomic<pid_t> tid{0};                 // the waiter's thread
    std::atomic<std::uint32_t> stop_asked{0};  // the open whose waiting must end
    std::atomic<std::uint32_t> stopped{0};
    std::atomic<std::int32_t> stop_error{0};
};

// TIOCMIWAIT refused by the driver, as against the tty gone.
bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

// SIGUSR1 only ends the call the waiter is in (no SA_RESTART).
void Interrupted(int) {}

void* Waiter(void* state) {
    Shared& shared = *static_cast<Shared*>(state);
    shared.tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    shared.started.store(true);
    for (;;) {
        std::uint32_t generation = 0;
        long got = 0;
        do {  // a stop signal that comes late ends only this wait
            got = WorkerCall(SYS_read, wire::kGoReadFd, Address(&generation), sizeof generation);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<long>(sizeof generation)) WorkerExit(0);
        int error = 0;
        for (;;) {
            if (WorkerCall(SYS_ioctl, wire::kPortFd, TIOCMIWAIT, kWaitMask) != 0) {
                if (errno == EINTR && shared.stop_asked.load() != generation) continue;
                error = errno == EINTR ? EIO : errno;
                break;
            }
            wire::Wake wake{};
            wake.monotonic_ns = Nanoseconds(CLOCK_MONOTONIC);
            wake.realtime_ns = Nanoseconds(CLOCK_REALTIME);
            serial_icounter_struct counted{};
            if (WorkerCall(SYS_ioctl, wire::kPortFd, TIOCGICOUNT, Address(&counted)) == 0) {
                wake.counted = 1;
                wake.cts = static_cast<std::uint32_t>(counted.cts);
                wake.dsr = static_cast<std::uint32_t>(counted.dsr);
                wake.rng = static_cast<std::uint32_t>(counted.rng);
                wake.dcd = static_cast<std::uint32_t>(counted.dcd);
            } else if (!Unsupported(errno)) {
                error = errno;
                break;
            } else {
                // The driver waits but shows no counters: the lines
                // themselves, read as soon as it woke, tell what changed.
                int tiocm = 0;
                if (WorkerCall(SYS_ioctl, wire::kPortFd, TIOCMGET, Address(&tiocm)) != 0) {
                    error = errno == EINTR ? EIO : errno;
                    // Refused as well: nothing this wait gives can be told.
                    if (Unsupported(error)) error = EIO;
                    break;
                }
                wake.tiocm = static_cast<std::uint32_t>(tiocm);
            }
            (void)WorkerCall(SYS_write, wire::kWakesWriteFd, Address(&wake), sizeof wake);
        }
        shared.stop_error.store(error);
        shared.stopped.store(generation);
    }
}

class OpenerWorker {
public:
    OpenerWorker(const char* name, Shared& shared) : shared_(shared), tgid_(::getpid()) {
        std::strncpy(name_, name, sizeof name_ - 1);
    }

    OpenedStatus Open(dev_t rdev, wire::OpenedBody& body, int& error) {
        if (open_) {
            if (rdev != rdev_) {
                error = EBUSY;
                return OpenedStatus::kOpenFailed;
            }
            return Read(body, error);
        }
        // The waiter of the last open is still in TIOCMIWAIT on it.
        if (shared_.stopped.load() != generation_) {
            StopWaiter();
            error = EBUSY;
            return OpenedStatus::kBusy;
        }
        // The node, looked at: O_PATH opens no device.
        const long path =
            WorkerCall(SYS_openat, wire::kDevFd, Address(name_), wire::kNodeLookFlags);
        if (path < 0) {
            error = errno;
            return OpenedStatus::kOpenFailed;
        }
        struct stat st {};
        const bool the_tty = path == wire::kPathFd &&
                             WorkerCall(SYS_fstat, wire::kPathFd, Address(&st)) == 0 &&
                             S_ISCHR(st.st_mode) && st.st_rdev == rdev;
        if (!the_tty) {
            // Its filter lets it close no other number; any other is left.
            if (path == wire::kPathFd) WorkerCall(SYS_close, wire::kPathFd);
            error = path == wire::kPathFd ? 0 : EMFILE;
            return path == wire::kPathFd ? OpenedStatus::kNotTheTty : OpenedStatus::kOpenFailed;
        }
        // That very inode, opened for reading.
        const long fd = WorkerCall(SYS_openat, wire::kSelfFdFd, Address("0"), wire::kTtyOpenFlags);
        error = errno;
        WorkerCall(SYS_close, wire::kPathFd);
        if (fd < 0) return OpenedStatus::kOpenFailed;
        // Descriptor 0 was free, and 1 is whenever no tty is held: any other
        // number is a fault, and left (its filter closes no other).
        if (fd != wire::kPortFd) {
            error = EMFILE;
            return OpenedStatus::kOpenFailed;
        }
        KernelTermios termios{};
        if (WorkerCall(SYS_ioctl, wire::kPortFd, TCGETS, Address(&termios)) != 0) {
            // Hung up as it was opened (EIO: unplugged), or no tty at all.
            error = errno;
            WorkerCall(SYS_close, wire::kPortFd);
            return error == EIO ? OpenedStatus::kHungUp : OpenedStatus::kNotTheTty;
        }
        open_ = true;
        rdev_ = rdev;
        speed_zero_ = (termios.cflag & CBAUD) == B0;
        hupcl_ = (termios.cflag & HUPCL) != 0;
        // Drained: whatever an earlier open's waiter left is of no use now.
        Drain(nullptr);
        const OpenedStatus status = Read(body, error, true);
        if (status == OpenedStatus::kOk || status == OpenedStatus::kLinesFailed) {
            ++generation_;
            (void)WorkerCall(SYS_write, wire::kGoWriteFd, Address(&generation_),
                             sizeof generation_);
        }
        return status;
    }

    // The lines and counters, and the wake-ups since the last answer;
    // `fresh`: the first read of an open, whose waiter has not started.
    OpenedStatus Read(wire::OpenedBody& body, int& error, bool fresh = false) {
        if (!open_) {
            error = EBADF;
            return OpenedStatus::kHungUp;
        }
        Drain(&body);
        body.speed_zero = speed_zero_;
        body.hupcl = hupcl_;
        // The waiter of this open stopped because TIOCMIWAIT is refused
        // (not because the tty went: EIO, ENODEV, EBADF); an earlier open's
        // is no news of this one.
        if (!fresh && shared_.stopped.load() == generation_ && generation_ != 0) {
            const int stopped = shared_.stop_error.load();
            if (Unsupported(stopped)) body.wait_error = stopped;
        }
        // The lines between two reads of the counters: when both agree, no
        // change was counted while the lines were read.
        serial_icounter_struct before{}, after{};
        int tiocm = 0;
        bool lines = false, counted = false;
        for (int tries = 0; tries < 3; ++tries) {
            counted = WorkerCall(SYS_ioctl, wire::kPortFd, TIOCGICOUNT, Address(&before)) == 0;
            lines = WorkerCall(SYS_ioctl, wire::kPortFd, TIOCMGET, Address(&tiocm)) == 0;
            error = lines ? 0 : errno;
            counted =
                counted && WorkerCall(SYS_ioctl, wire::kPortFd, TIOCGICOUNT, Address(&after)) == 0;
            const int count_error = counted ? 0 : errno;
            // Hung up (EIO from every ioctl), or the device gone under it
            // (ENODEV: a USB adapter unplugged before the hang-up lands).
            if (!lines && (error == ENODEV || (error == EIO && !counted && count_error == EIO))) {
                // Hung up: closed, so that the tty can go (a replugged
                // adapter gets its name back only once nobody holds it).
                WorkerCall(SYS_close, wire::kPortFd);
                open_ = false;
                StopWaiter();
                return OpenedStatus::kHungUp;
            }
            if (!lines || !counted) break;
            body.settled = std::memcmp(&before, &after, sizeof before) == 0;
            if (body.settled) break;
        }
        body.read.monotonic_ns = Nanoseconds(CLOCK_MONOTONIC);
        body.read.realtime_ns = Nanoseconds(CLOCK_REALTIME);
        body.tiocm = static_cast<std::uint32_t>(tiocm);
        body.counted = counted;
        // As a wake-up's: the counters, or else the lines.
        body.read.counted = counted;
        body.read.tiocm = body.tiocm;
        if (counted) {
            body.read.cts = static_cast<std::uint32_t>(after.cts);
            body.read.dsr = static_cast<std::uint32_t>(after.dsr);
            body.read.rng = static_cast<std::uint32_t>(after.rng);
            body.read.dcd = static_cast<std::uint32_t>(after.dcd);
            body.tx = static_cast<std::uint32_t>(after.tx);
            body.rx = static_cast<std::uint32_t>(after.rx);
        }
        return lines ? OpenedStatus::kOk : OpenedStatus::kLinesFailed;
    }

private:
    // The waiter ends its waiting on the tty just closed: asked, and
    // interrupted (it may be in TIOCMIWAIT, or about to call it on a number
    // now closed, which fails).
    void StopWaiter() {
        shared_.stop_asked.store(generation_);
        if (shared_.stopped.load() == generation_) return;
        WorkerCall(SYS_tgkill, tgid_, shared_.tid.load(), SIGUSR1);
    }

    // The wake-ups noted since the last answer, into `body`, all of them:
    // past the room, the last one stands for the rest (its counters count
    // their changes, which are then timed by it).
    void Drain(wire::OpenedBody* body) {
        wire::Wake wake{};
        for (;;) {
            if (WorkerCall(SYS_read, wire::kWakesReadFd, Address(&wake), sizeof wake) !=
                static_cast<long>(sizeof wake)) {
                return;
            }
            if (!body) continue;
            if (body->wakes < wire::kMaxWakes) ++body->wakes;
            body->wake[body->wakes - 1] = wake;
        }
    }

    Shared& shared_;
    const long tgid_;
    char name_[64] = {};
    bool open_ = false;
    dev_t rdev_ = 0;
    bool speed_zero_ = false;
    bool hupcl_ = false;
    std::uint32_t generation_ = 0;  // of the last open the waiter was started for
};

struct OpenerJob {
    Shared shared;
    OpenerWorker* worker = nullptr;
    wire::OpenedWireAnswer answer{};
};

}  // namespace

void OpenOpener(const Places& places, const char* name, WorkerSetUp& setup) {
    if (!IsPlainTtyName(name)) FailSetUp(wire::kNotItsForm, EINVAL);
    // In the order of its pins: the node's folder, the two pipes, and its
    // own descriptors' folder, through which the node is opened.
    setup.fds[0] = ::open(places.dev.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (setup.fds[0] < 0) FailSetUp(wire::kNoDescriptors);
    int wakes[2], go[2];
    if (::pipe2(wakes, O_NONBLOCK | O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        FailSetUp(wire::kNoDescriptors);
    }
    setup.fds[1] = wakes[0];
    setup.fds[2] = wakes[1];
    setup.fds[3] = go[0];
    setup.fds[4] = go[1];
    setup.fds[5] = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (setup.fds[5] < 0) FailSetUp(wire::kNoDescriptors);
    struct sigaction interrupt {};
    interrupt.sa_handler = Interrupted;
    if (::sigaction(SIGUSR1, &interrupt, nullptr) != 0) FailSetUp(wire::kNoDescriptors);
    // Everything it will need, before the filter forbids asking for memory.
    auto* const job = new OpenerJob;
    job->worker = new OpenerWorker(name, job->shared);
    setup.job = job;
}

void StartOpener(WorkerSetUp& setup) {
    // Made once its capabilities are gone (they are each thread's own), and
    // before the filter, which covers both threads.
    auto& job = *static_cast<OpenerJob*>(setup.job);
    pthread_t waiter{};
    if (::pthread_create(&waiter, nullptr, Waiter, &job.shared) != 0) {
        FailSetUp(wire::kNoDescriptors);
    }
    // Running: whatever the thread's start asks of the kernel is asked.
    while (!job.shared.started.load()) ::sched_yield();
    setup.values.own_process = ::getpid();
    setup.values.waiter_thread = job.shared.tid.load();
}

WorkerAnswer ServeOpener(void* state, Received got, const wire::Request& request) {
    auto& job = *static_cast<OpenerJob*>(state);
    wire::OpenedWireAnswer& answer = job.answer;
    std::memset(&answer, 0, sizeof answer);
    answer.head.sequence = request.sequence;
    answer.head.kind = request.kind;
    int error = 0;
    // Refused (nothing opened, nothing read), and the tty held as it was.
    OpenedStatus status = OpenedStatus::kOpenFailed;
    if (got == Received::kMalformed) {
        error = EPROTO;
    } else if (request.kind == wire::kOpen) {
        status = job.worker->Open(static_cast<dev_t>(request.rdev), answer.body, error);
    } else if (request.kind == wire::kRead) {
        status = job.worker->Read(answer.body, error);
    } else {
        error = EINVAL;
    }
    answer.head.status = static_cast<std::int32_t>(status);
    answer.head.error = error;
    return {&answer, static_cast<long>(sizeof answer.head + offsetof(wire::OpenedBody, wake) +
                                       answer.body.wakes * sizeof(wire::Wake))};
}

}  // namespace tevla
