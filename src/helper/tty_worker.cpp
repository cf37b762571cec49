// SPDX-License-Identifier: MIT
// A tty worker: for a serial tty the main process names by its device
// number, it checks that the machine lists it as a serial tty, finds the
// processes that hold it (listing /proc/PID/fd and following each link with
// a stat: nothing is opened) and borrows from each as it is found, until one
// answers: it copies the holder's descriptor (pidfd_getfd), checks that the
// copy is still the tty, asks it for the lines and the driver's counters,
// and closes it before it answers. The holder that answered is kept for the
// next request, until it is lost or a scan is asked for. The main process
// never names a process or a descriptor, so it learns nothing but a serial
// tty's lines, whom to name, how many processes could not be looked into
// and whether processes of other mount namespaces run; the bytes sent and
// received only of a tty its user could open; and nothing of any tty more
// often than once in wire::kFreshGapNs.
//
// What each request may cause:
//  - a device that is no serial tty this machine lists: two stats under
//    /sys/dev/char, and a refusal (kNotSerial); nothing of /proc is looked at;
//  - a serial tty read less than kFreshGapNs ago: nothing at all, the last
//    answer again (`repeated`);
//  - a serial tty otherwise: its known holders borrowed from, or a scan of
//    /proc that borrows each holder as it meets it and stops at the first
//    that answers (so once that holder is lost, the answer is kLooking
//    until a scan is asked for: "not held" only after a look at every
//    process). A borrow is pidfd_open, the link looked at again, then
//    pidfd_getfd, a statx of the copy that asks its file system nothing,
//    TIOCMGET and TIOCGICOUNT only when the copy is the tty, and close;
//  - a look elsewhere (kScanElsewhere) for a tty with no known holder: a
//    listing of /proc, the mount namespace of each pid not met before
//    ("PID" opened, a statx of "ns/mnt" and of "exe" through it), then the
//    scan's look and borrows, but only into the processes of other mount
//    namespaces (a container's, whose own node of the tty no watch of ours
//    sees).
//    After a scan that found no holder that answers, every process's
//    namespace is asked afresh, so that one that moved is not missed;
//  - a datagram of another size, or another kind: a refusal (EPROTO,
//    EINVAL) and nothing else. Only the end of the socket ends the worker.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/text_file.h"
#include "common/yama.h"
#include "held/borrow.h"
#include "held/holder_scan.h"
#include "helper/worker_kinds.h"
#include "privilege/wire.h"

namespace tevla {

namespace {

struct TtyWorkerSetUp {
    dev_t tty_class_dev = 0;  // /sys/class/tty, to know a tty's links lead there
    ino_t tty_class_ino = 0;
    bool sys_ptrace = false;       // kept: borrow from any process, follow its links
    bool dac_read_search = false;  // kept: list any process's descriptors
    uid_t user = 0;                // the user who runs TEVLA (the real uid)
    std::vector<gid_t> groups;     // and that user's groups (the real gid, the others)
};

constexpr int kTtys = 64;       // ttys one worker keeps the holders and last answer of
constexpr int kRemembered = 8;  // holders kept per tty for the next request

struct Watched {
    dev_t rdev = 0;
    bool used = false;
    bool scanned = false;  // looked for once at least
    // The last scan looked into every process and every holder it met is
    // kept: once these are gone, no process it could see holds the tty.
    // A scan that stopped at the holder that answered is not complete: the
    // processes after it were not looked at.
    bool complete = false;
    Descriptor holders[kRemembered];
    int count = 0;
    int hidden = 0;
    pid_t hidden_pid = 0;
    unsigned long last_asked = 0;
    // The last fresh answer, and when it was made.
    bool answered = false;
    long long answered_at = 0;
    wire::TtyAnswer last{};
};

template <typename T>
long Address(T* object) {
    return reinterpret_cast<long>(object);
}

// A device number the kernel could have given (12 bits of major, 20 of
// minor): no other value names a device, and no two values the same one.
bool KernelDeviceNumber(std::uint64_t rdev) {
    const unsigned high = major(rdev), low = minor(rdev);
    return high <= 0xfff && low <= 0xfffff && makedev(high, low) == rdev;
}

bool IsDevice(const struct statx& st, dev_t rdev) {
    return S_ISCHR(st.stx_mode) && st.stx_rdev_major == major(rdev) &&
           st.stx_rdev_minor == minor(rdev);
}

enum class Outcome { kRead, kLost, kHungUp, kUnusable, kRefused, kLinesFailed, kFailed };

bool Refusal(int error) { return error == EPERM || error == EACCES; }

// A holder that answered: its driver gave the lines, or refused them (any
// other holder would meet the same driver).
bool Answered(Outcome outcome) {
    return outcome == Outcome::kRead || outcome == Outcome::kLinesFailed;
}

// What one borrow read.
struct Reading {
    std::uint32_t tiocm = 0;
    bool counted = false;
    serial_icounter_struct icount{};
    bool bytes_withheld = true;
};

// One holder's descriptor, copied, checked, asked and closed again. Its
// process's fd folder is open at `folder`, the descriptor's link named
// `link` in it.
Outcome BorrowLines(const TtyWorkerSetUp& user, const Descriptor& holder, int folder,
                    const char* link, dev_t rdev, Reading& reading, int& error) {
    const long pidfd = WorkerCall(SYS_pidfd_open, holder.pid, 0);
    if (pidfd < 0) {
        error = errno;
        return error == ESRCH   ? Outcome::kLost
               : Refusal(error) ? Outcome::kRefused
                                : Outcome::kFailed;
    }
    // The link looked at again, now that the pidfd is open. The folder was
    // opened before it and names one process for that process's life: once
    // it has ended, nothing is found through the folder, whoever has its pid
    // now. So a link found through it now shows that the process lived when
    // the pidfd was opened, and the pidfd is of that process: a pid ended
    // and taken by another since the scan's look is never borrowed from.
    struct statx st {};
    if (WorkerCall(SYS_statx, folder, Address(link), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE,
                   Address(&st)) != 0 ||
        !IsDevice(st, rdev)) {
        error = 0;
        WorkerCall(SYS_close, pidfd);
        return Outcome::kLost;
    }
    const long copy = WorkerCall(SYS_pidfd_getfd, pidfd, holder.fd, 0);
    error = errno;
    WorkerCall(SYS_close, pidfd);
    if (copy < 0) {
        if (error == EBADF || error == ESRCH) return Outcome::kLost;
        return Refusal(error) ? Outcome::kRefused : Outcome::kFailed;
    }
    // The holder may have put another file under the number between that
    // look and the copy: nothing is asked of the copy before it is known to
    // be the tty, and the look asks nothing of its file system (a hung FUSE
    // server's fstat would wait on it). Its close is all it gets.
    st = {};
    if (WorkerCall(SYS_statx, copy, Address(""), AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                   STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, Address(&st)) != 0) {
        error = errno;
        WorkerCall(SYS_close, copy);
        return Outcome::kFailed;
    }
    if (!IsDevice(st, rdev)) {
        error = 0;
        WorkerCall(SYS_close, copy);
        return Outcome::kLost;
    }
    int tiocm = 0;
    const bool lines = WorkerCall(SYS_ioctl, copy, TIOCMGET, Address(&tiocm)) == 0;
    error = lines ? 0 : errno;
    serial_icounter_struct icount{};
    const bool counted = WorkerCall(SYS_ioctl, copy, TIOCGICOUNT, Address(&icount)) == 0;
    const int count_error = counted ? 0 : errno;
    // Never kept: a copy held open would keep the port open after its
    // holder has closed it (and, with HUPCL, its lines up).
    WorkerCall(SYS_close, copy);
    // Judged on the inode the holder opened, as it is now.
    constexpr unsigned kOwners = STATX_MODE | STATX_UID | STATX_GID;
    reading.bytes_withheld =
        (st.stx_mask & kOwners) != kOwners ||
        !UserMayRead(user.user, user.groups, st.stx_mode, st.stx_uid, st.stx_gid);
    if (reading.bytes_withheld) icount.tx = icount.rx = 0;
    reading.tiocm = static_cast<std::uint32_t>(tiocm);
    reading.counted = counted;
    reading.icount = icount;
    if (lines) return Outcome::kRead;
    // A descriptor hung up (its adapter unplugged, say) answers every
    // ioctl with EIO, the tty core's own counters included; a driver that
    // fails TIOCMGET still gives those.
    if (error == EIO && count_error == EIO) return Outcome::kHungUp;
    // A descriptor opened with O_PATH has the tty's device number but
    // answers no ioctl at all: it is no holder.
    if (error == EBADF) return Outcome::kUnusable;
    return Outcome::kLinesFailed;
}

void Put(wire::TtyBody& body, const Reading& reading, pid_t holder) {
    body.tiocm = reading.tiocm;
    body.counted = reading.counted;
    body.icount = reading.icount;
    body.bytes_withheld = reading.bytes_withheld;
    body.holder = holder;
}

class TtyWorker {
public:
    explicit TtyWorker(const TtyWorkerSetUp& setup) : setup_(setup) {}

    void Answer(const wire::Request& request, wire::TtyAnswer& answer) {
        int error = 0;
        const BorrowStatus status = AnswerFor(request, answer, error);
        answer.head.status = static_cast<std::int32_t>(status);
        answer.head.error = error;
    }

private:
    BorrowStatus AnswerFor(const wire::Request& request, wire::TtyAnswer& answer, int& error) {
        if (!KernelDeviceNumber(request.rdev)) return BorrowStatus::kNotSerial;
        const dev_t rdev = static_cast<dev_t>(request.rdev);
        if (!ListedSerialTty(wire::kCharDevicesFd, setup_.tty_class_dev, setup_.tty_class_ino,
                             rdev)) {
            return BorrowStatus::kNotSerial;
        }
        const long long now = MonotonicNs();
        Watched* tty = Find(rdev, now);
        if (!tty) {
            // Every tty it keeps was read just now: none may be forgotten yet.
            error = EBUSY;
            return BorrowStatus::kSamplerFailed;
        }
        if (tty->answered && now - tty->answered_at < wire::kFreshGapNs) {
            answer.body = tty->last.body;
            // What happened once (a scan, a loss) is not said again.
            answer.body.scanned = 0;
            answer.body.scan_ms = 0;
            answer.body.look_us = 0;
            answer.body.lost = 0;
            answer.body.repeated = 1;
            error = tty->last.head.error;
            return static_cast<BorrowStatus>(tty->last.head.status);
        }
        const BorrowStatus status = Fresh(request, *tty, answer.body, error);
        answer.body.other_mount_namespaces = namespaces_.elsewhere() > 0 ? 1 : 0;
        tty->last.head.status = static_cast<std::int32_t>(status);
        tty->last.head.error = error;
        tty->last.body = answer.body;
        tty->answered = true;
        tty->answered_at = MonotonicNs();
        return status;
    }

    BorrowStatus Fresh(const wire::Request& request, Watched& tty, wire::TtyBody& body,
                       int& error) {
        if (request.scan == kScanEveryProcess || !tty.scanned) {
            return Scan(request, tty, body, error);
        }
        if (request.scan == kScanElsewhere && tty.count == 0) {
            return Look(request, tty, body, error);
        }
        body.hidden = tty.hidden;
        body.hidden_pid = tty.hidden_pid;
        pid_t refused = 0;
        for (int i = 0; i < tty.count;) {
            const Descriptor holder = tty.holders[i];
            Reading reading;
            const Outcome outcome = BorrowKnown(holder, tty.rdev, reading, error);
            if (Answered(outcome)) {
                // Asked first from now on.
                for (int j = i; j > 0; --j) tty.holders[j] = tty.holders[j - 1];
                tty.holders[0] = holder;
                Put(body, reading, holder.pid);
                return outcome == Outcome::kRead ? BorrowStatus::kOk : BorrowStatus::kLinesFailed;
            }
            switch (outcome) {
                case Outcome::kRefused:
                    if (refused == 0) refused = holder.pid;
                    ++i;
                    continue;
                case Outcome::kFailed:
                    return BorrowStatus::kSamplerFailed;
                default:  // lost, hung up, no holder
                    for (int j = i + 1; j < tty.count; ++j) tty.holders[j - 1] = tty.holders[j];
                    --tty.count;
                    body.lost = 1;
                    continue;
            }
        }
        error = 0;
        if (refused != 0) {
            body.holder = refused;
            return BorrowStatus::kRefused;
        }
        // "Not held" is said only after a look at every process: it is what
        // lets --open open the port itself. The scan that found the holders
        // lost stopped at them: the front end is to ask for another.
        return tty.complete ? BorrowStatus::kNotHeld : BorrowStatus::kLooking;
    }

    // Borrows from a holder kept from an earlier request, through its
    // process's fd folder opened afresh.
    Outcome BorrowKnown(const Descriptor& holder, dev_t rdev, Reading& reading, int& error) {
        char path[32];
        Decimal(path, static_cast<unsigned long>(holder.pid));
        std::strcat(path, "/fd");
        const long folder = WorkerCall(SYS_openat, wire::kProcFd, Address(path),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            error = errno;
            // Ended; or no longer ours to look into (a scan counts it).
            return error == ENOENT || error == ESRCH || Refusal(error) ? Outcome::kLost
                                                                       : Outcome::kFailed;
        }
        Outcome outcome = Outcome::kFailed;
        error = EMFILE;
        if (folder == wire::kFolderFd) {
            char link[16];
            Decimal(link, static_cast<unsigned long>(holder.fd));
            outcome =
                BorrowLines(setup_, holder, static_cast<int>(folder), link, rdev, reading, error);
        }
        WorkerCall(SYS_close, folder);
        return outcome;
    }

    // Borrows from each holder a walk meets, and stops it at the first that
    // answers (or at a failure); keeps those that refused.
    struct Borrower {
        Borrower(const TtyWorkerSetUp& user, dev_t device) : setup(user), rdev(device) {}
        const TtyWorkerSetUp& setup;
        dev_t rdev;
        Outcome outcome = Outcome::kLost;
        Reading reading;
        int error = 0;
        Descriptor holder;
        Descriptor refused[kRemembered];
        int refused_count = 0;
        bool overflow = false;

        static bool Visit(void* context, const Descriptor& found, int folder, const char* link) {
            Borrower& b = *static_cast<Borrower*>(context);
            Reading read;
            int failure = 0;
            const Outcome got = BorrowLines(b.setup, found, folder, link, b.rdev, read, failure);
            if (Answered(got) || got == Outcome::kFailed) {
                b.outcome = got;
                b.reading = read;
                b.error = failure;
                b.holder = found;
                return true;
            }
            if (got == Outcome::kRefused) {
                if (b.refused_count < kRemembered) {
                    b.refused[b.refused_count++] = found;
                } else {
                    b.overflow = true;
                }
            }
            return false;  // lost meanwhile, hung up, or O_PATH: no holder
        }
    };

    // Looks for the holders afresh, borrowing from each as it is met, and
    // stops at the first that answers.
    BorrowStatus Scan(const wire::Request& request, Watched& tty, wire::TtyBody& body, int& error) {
        Borrower borrower(setup_, tty.rdev);

        const long long begun = MonotonicNs();
        // TEVLA's own processes (the port it opened is held by one) are
        // left out: no holder, nor hidden.
        const DescriptorScan scan =
            VisitDescriptors(wire::kProcFd, tty.rdev, &Borrower::Visit, &borrower, wire::kFolderFd,
                             nullptr, request.ignored, wire::kMaxIgnored);
        // Nobody to read it through: from now on the other namespaces'
        // processes are looked into between scans, each process's
        // namespace asked afresh now (counted in the scan's time).
        if (scan.error == 0 && !Answered(borrower.outcome) &&
            borrower.outcome != Outcome::kFailed) {
            namespaces_.Forget();
            namespaces_.Refresh(wire::kProcFd);
        }
        body.scanned = 1;
        body.scan_ms = static_cast<std::uint32_t>((MonotonicNs() - begun) / 1'000'000);
        tty.count = 0;
        tty.complete = false;
        tty.hidden = scan.hidden;
        tty.hidden_pid = scan.lowest_hidden;
        body.hidden = scan.hidden;
        body.hidden_pid = scan.lowest_hidden;
        if (scan.error != 0) {
            tty.scanned = false;
            error = scan.error;
            return BorrowStatus::kSamplerFailed;
        }
        tty.scanned = true;
        // Every holder met is known: the next request needs no scan.
        if (!Answered(borrower.outcome) && borrower.outcome != Outcome::kFailed) {
            tty.complete = !borrower.overflow;
        }
        return Met(borrower, tty, body, error, BorrowStatus::kNotHeld);
    }

    // What a walk (a scan or a look) met, kept in the tty's entry and put
    // in the answer: the holder that answered, else those that refused,
    // else `unheld`.
    static BorrowStatus Met(const Borrower& borrower, Watched& tty, wire::TtyBody& body, int& error,
                            BorrowStatus unheld) {
        if (borrower.outcome == Outcome::kFailed) {
            error = borrower.error;
            return BorrowStatus::kSamplerFailed;
        }
        if (Answered(borrower.outcome)) {
            if (tty.count < kRemembered) tty.holders[tty.count++] = borrower.holder;
            Put(body, borrower.reading, borrower.holder.pid);
            error = borrower.error;
            return borrower.outcome == Outcome::kRead ? BorrowStatus::kOk
                                                      : BorrowStatus::kLinesFailed;
        }
        for (int i = 0; i < borrower.refused_count && tty.count < kRemembered; ++i)
            tty.holders[tty.count++] = borrower.refused[i];
        error = 0;
        if (tty.count > 0) {
            body.holder = tty.holders[0].pid;
            return BorrowStatus::kRefused;
        }
        return unheld;
    }

    // Looks into the descriptors of the processes of other mount
    // namespaces alone (those of new pids asked first), borrowing from each
    // holder met; what the last scan found otherwise stands.
    BorrowStatus Look(const wire::Request& request, Watched& tty, wire::TtyBody& body, int& error) {
        const long long begun = MonotonicNs();
        Borrower borrower(setup_, tty.rdev);
        error = namespaces_.Refresh(wire::kProcFd);
        DescriptorScan scan;
        if (error == 0) {
            scan = namespaces_.Visit(wire::kProcFd, tty.rdev, &Borrower::Visit, &borrower,
                                     request.ignored, wire::kMaxIgnored);
        }
        const long long took_us = (MonotonicNs() - begun) / 1000;
        body.look_us = static_cast<std::uint32_t>(took_us < 1 ? 1 : took_us);
        // What the last scan could not look into stands, as everything else
        // it found.
        body.hidden = tty.hidden;
        body.hidden_pid = tty.hidden_pid;
        if (error == 0) error = scan.error;
        if (error != 0) return BorrowStatus::kSamplerFailed;
        return Met(borrower, tty, body, error,
                   tty.complete ? BorrowStatus::kNotHeld : BorrowStatus::kLooking);
    }

    // The tty's entry; else a new one in place of the one asked for least
    // recently among those whose last answer is old enough to be forgotten
    // (forgetting one sooner would let it be read afresh sooner); null when
    // there is none.
    Watched* Find(dev_t rdev, long long now) {
        ++asked_;
        Watched* free = nullptr;
        for (Watched& tty : ttys_) {
            if (tty.used && tty.rdev == rdev) {
                tty.last_asked = asked_;
                return &tty;
            }
            const bool forgettable =
                !tty.used || !tty.answered || now - tty.answered_at >= wire::kFreshGapNs;
            if (forgettable &&
                (!free || (free->used && (!tty.used || tty.last_asked < free->last_asked)))) {
                free = &tty;
            }
        }
        if (!free) return nullptr;
        *free = Watched{};
        free->used = true;
        free->rdev = rdev;
        free->last_asked = asked_;
        return free;
    }

    const TtyWorkerSetUp setup_;
    Watched ttys_[kTtys];
    // Shared by the ttys: which processes to look into between scans.
    MountNamespaces namespaces_{wire::kFolderFd};
    unsigned long asked_ = 0;
};

struct TtyJob {
    TtyWorker worker;
    wire::TtyAnswer answer;
};

}  // namespace

void OpenTty(const Places& places, const char*, WorkerSetUp& setup) {
    // Listing another user's folders serves only where their links can be
    // followed too: without CAP_SYS_PTRACE a worker keeps nothing.
    if ((setup.keep & kKeepSysPtrace) == 0) setup.keep = kKeepNone;
    TtyWorkerSetUp tty;
    tty.sys_ptrace = (setup.keep & kKeepSysPtrace) != 0;
    tty.dac_read_search = (setup.keep & kKeepDacReadSearch) != 0;
    if (const int yama = YamaScope(places.yama); !tty.sys_ptrace && yama > 0) {
        FailSetUp(wire::kYamaForbids, yama);
    }
    setup.fds[0] = ::open(places.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (setup.fds[0] < 0) FailSetUp(wire::kNoDescriptors);
    setup.fds[1] = ::open(places.char_devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (setup.fds[1] < 0) FailSetUp(wire::kNoDescriptors);
    struct stat tty_class {};
    if (::stat(places.tty_class.c_str(), &tty_class) != 0) FailSetUp(wire::kNoDescriptors);
    tty.tty_class_dev = tty_class.st_dev;
    tty.tty_class_ino = tty_class.st_ino;
    // Whose tty's byte counts may be told: the user's who runs TEVLA.
    tty.user = ::getuid();
    tty.groups = UserGroups();
    setup.hello = (tty.sys_ptrace ? wire::kKeptPtrace : 0) |
                  (tty.dac_read_search ? wire::kKeptDacReadSearch : 0);
    // Everything it will need, before the filter forbids asking for memory.
    setup.job = new TtyJob{TtyWorker(tty), {}};
}

WorkerAnswer ServeTty(void* state, Received got, const wire::Request& request) {
    TtyJob& job = *static_cast<TtyJob*>(state);
    wire::TtyAnswer& answer = job.answer;
    answer = {};
    answer.head.sequence = request.sequence;
    answer.head.kind = request.kind;
    if (got == Received::kMalformed || request.kind != wire::kTty) {
        answer.head.status = static_cast<std::int32_t>(BorrowStatus::kSamplerFailed);
        answer.head.error = got == Received::kMalformed ? EPROTO : EINVAL;
    } else {
        job.worker.Answer(request, answer);
    }
    return {&answer, sizeof answer};
}

}  // namespace tevla
