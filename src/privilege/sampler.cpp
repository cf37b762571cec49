// SPDX-License-Identifier: MIT
#include "privilege/sampler.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "privilege/capabilities.h"
#include "privilege/sampler_filter.h"

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Larger than any report: a line is under 100 bytes, and the kernel has at
// most a few dozen serial lines.
constexpr std::size_t kMaxReport = 64 * 1024;

// How long the sampler may take to set itself up, and to exit once its
// socket has closed or it has been killed.
constexpr milliseconds kStartWait{1000};
constexpr milliseconds kEndWait{200};

// What passes over the socket: one datagram a request, one an answer. Both
// ends are the same program, so the layout is simply the structs'.
enum Kind : std::uint32_t { kHello = 0, kReportKind = 1, kBorrowKind = 2 };

struct Request {
    std::uint32_t sequence;
    std::uint32_t kind;
    std::int64_t pid;
    std::int64_t fd;
    std::uint64_t rdev;
};

struct AnswerHead {
    std::uint32_t sequence;  // the request's; 0 for the hello
    std::uint32_t kind;
    std::int32_t status;  // report: 0 read, else failed; borrow: a BorrowStatus
    std::int32_t error;
};

struct BorrowBody {
    std::uint32_t tiocm;
    std::uint32_t counted;
    serial_icounter_struct icount;
};

constexpr std::size_t kAnswerSize = sizeof(AnswerHead) + kMaxReport;

// Why the sampler could not set itself up: its hello's status, and its
// exit status.
enum SetUpFault : std::int32_t {
    kSetUpDone = 0,
    kNoDescriptors = 10,
    kNoCapabilities = 11,
    kNoFilter = 12,
};

std::string SetUpText(std::int32_t fault) {
    switch (fault) {
        case kNoDescriptors:
            return "could not put its descriptors in place";
        case kNoCapabilities:
            return "could not keep its capabilities alone";
        case kNoFilter:
            return "could not confine itself with seccomp";
        default:
            return "failed to set itself up";
    }
}

std::string WaitText(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        std::string text = "killed by signal " + std::to_string(signal);
        if (name) text += std::string(" (SIG") + name + ")";
        if (signal == SIGSYS) text += ": it made a call its filter forbids";
        return text;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code >= kNoDescriptors && code <= kNoFilter) return SetUpText(code);
        return "exited with status " + std::to_string(code);
    }
    return "ended";
}

// --- The sampler's side ----------------------------------------------------

// Once confined, only the allowed calls may be made, so they are made as
// bare system calls: a library's wrapper (a sanitizer's, say) may make
// others of its own.
long Call(long number, long a = 0, long b = 0, long c = 0) { return ::syscall(number, a, b, c); }

[[noreturn]] void Exit(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

template <typename T>
long Address(T* object) {
    return reinterpret_cast<long>(object);
}

// The report as the kernel prints it for this read, after `head`.
std::size_t ReadReport(char* body, AnswerHead& head) {
    if (Call(SYS_lseek, kSamplerReportFd, 0, SEEK_SET) != 0) {
        head.status = 1;
        head.error = errno;
        return 0;
    }
    std::size_t size = 0;
    for (;;) {
        const long n = Call(SYS_read, kSamplerReportFd, Address(body + size),
                            static_cast<long>(kMaxReport - size));
        if (n == 0) return size;
        if (n < 0) {
            head.status = 1;
            head.error = errno;
            return 0;
        }
        size += static_cast<std::size_t>(n);
        if (size == kMaxReport) {  // a report cut short would lie about its last port
            head.status = 1;
            head.error = EMSGSIZE;
            return 0;
        }
    }
}

BorrowStatus RefusedOr(int error, BorrowStatus otherwise) {
    return error == EPERM || error == EACCES ? BorrowStatus::kRefused : otherwise;
}

// The holder's descriptor, copied, checked, asked and closed again.
BorrowStatus BorrowLines(const Request& request, BorrowBody& body, int& error) {
    const long pidfd = Call(SYS_pidfd_open, static_cast<long>(request.pid), 0);
    if (pidfd < 0) {
        error = errno;
        return RefusedOr(error,
                         error == ESRCH ? BorrowStatus::kGone : BorrowStatus::kSamplerFailed);
    }
    const long copy = Call(SYS_pidfd_getfd, pidfd, static_cast<long>(request.fd), 0);
    error = errno;
    Call(SYS_close, pidfd);
    if (copy < 0) {
        const bool gone = error == EBADF || error == ESRCH;
        return RefusedOr(error, gone ? BorrowStatus::kGone : BorrowStatus::kSamplerFailed);
    }
    // The holder may have closed the tty and opened something else under
    // the same number: nothing is asked of a descriptor before it is known
    // to be the watched tty. (On 64-bit Linux the C library's struct stat
    // is the kernel's.)
    struct stat st {};
    if (Call(SYS_fstat, copy, Address(&st)) != 0) {
        error = errno;
        Call(SYS_close, copy);
        return BorrowStatus::kSamplerFailed;
    }
    if (!S_ISCHR(st.st_mode) || st.st_rdev != request.rdev) {
        error = 0;
        Call(SYS_close, copy);
        return BorrowStatus::kNotThatTty;
    }
    int tiocm = 0;
    const bool lines = Call(SYS_ioctl, copy, TIOCMGET, Address(&tiocm)) == 0;
    error = lines ? 0 : errno;
    body.counted = Call(SYS_ioctl, copy, TIOCGICOUNT, Address(&body.icount)) == 0;
    // Never kept: a copy held open would keep the port open after its
    // holder has closed it (and, with HUPCL, its lines up).
    Call(SYS_close, copy);
    body.tiocm = static_cast<std::uint32_t>(tiocm);
    return lines ? BorrowStatus::kOk : BorrowStatus::kLinesFailed;
}

[[noreturn]] void Serve(char* buffer, const SamplerCalls& calls) {
    char* const body = buffer + sizeof(AnswerHead);
    for (;;) {
        Request request{};
        // The main process is gone when its end of the socket closes.
        if (Call(SYS_read, kSamplerSocketFd, Address(&request), sizeof request) !=
            static_cast<long>(sizeof request)) {
            Exit(0);
        }
        AnswerHead head{request.sequence, request.kind, 0, 0};
        std::size_t size = 0;
        if (request.kind == kReportKind && calls.report) {
            size = ReadReport(body, head);
        } else if (request.kind == kBorrowKind && calls.borrow) {
            BorrowBody answer{};
            int error = 0;
            head.status = static_cast<std::int32_t>(BorrowLines(request, answer, error));
            head.error = error;
            std::memcpy(body, &answer, sizeof answer);
            size = sizeof answer;
        } else {
            head.status = static_cast<std::int32_t>(BorrowStatus::kSamplerFailed);
            head.error = EOPNOTSUPP;
        }
        std::memcpy(buffer, &head, sizeof head);
        if (Call(SYS_write, kSamplerSocketFd, Address(buffer),
                 static_cast<long>(sizeof head + size)) < 0) {
            Exit(0);
        }
    }
}

// Keeps exactly the capabilities of the jobs, in the effective and
// permitted sets, and forbids new privileges.
bool KeepOnly(bool sys_admin, bool sys_ptrace) {
    capng_clear(CAPNG_SELECT_CAPS);
    const auto sets = static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED);
    if (sys_admin) capng_update(CAPNG_ADD, sets, CAP_SYS_ADMIN);
    if (sys_ptrace) capng_update(CAPNG_ADD, sets, CAP_SYS_PTRACE);
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) return false;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return false;
    }
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

[[noreturn]] void Fail(SetUpFault fault) {
    const AnswerHead head{0, kHello, fault, errno};
    (void)!::write(kSamplerSocketFd, &head, sizeof head);
    ::_exit(fault);
}

[[noreturn]] void RunSampler(pid_t parent, int socket, int report, const SamplerCalls& calls) {
    // Gone with the main process; and ^C in the terminal is for the main
    // process, which finishes its line and then closes the socket.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // Nobody may attach to it, not even its own user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The socket and the report at their fixed numbers, and nothing else:
    // no descriptor of the main process, not even its terminal.
    const int moved_socket = ::fcntl(socket, F_DUPFD, 10);
    const int moved_report = report >= 0 ? ::fcntl(report, F_DUPFD, 10) : -1;
    if (moved_socket < 0 || ::dup2(moved_socket, kSamplerSocketFd) != kSamplerSocketFd) {
        ::_exit(kNoDescriptors);
    }
    if (report >= 0 &&
        (moved_report < 0 || ::dup2(moved_report, kSamplerReportFd) != kSamplerReportFd)) {
        Fail(kNoDescriptors);
    }
    ::close_range(calls.report ? kSamplerReportFd + 1 : kSamplerSocketFd + 1, ~0U, 0);
    ::close_range(0, kSamplerSocketFd - 1, 0);
    char* const buffer = new char[kAnswerSize];
    if (!KeepOnly(calls.report, calls.borrow)) Fail(kNoCapabilities);
    if (!ConfineSampler(calls)) Fail(kNoFilter);
    const AnswerHead hello{0, kHello, kSetUpDone, 0};
    if (Call(SYS_write, kSamplerSocketFd, Address(&hello), sizeof hello) < 0) Exit(0);
    Serve(buffer, calls);
}

// --- The main process's side -----------------------------------------------

// The threads of this process, or -1 when /proc does not say.
int CountThreads() {
    std::error_code error;
    int threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++threads;
    }
    return error ? -1 : threads;
}

int Milliseconds(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

std::string Joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "; " + b;
}

}  // namespace

std::unique_ptr<Sampler> Sampler::Start(const SamplerConfig& config, std::string& why) {
    why.clear();
    if (const int threads = CountThreads(); threads != 1) {
        why = threads < 0
                  ? "cannot start the sampler: /proc/self/task cannot be read to "
                    "see that this process runs one thread alone"
                  : "cannot start the sampler from a process running " + std::to_string(threads) +
                        " threads: its forked copy would hold only one of them";
        return nullptr;
    }
    std::string report_why;
    int report = -1;
    if (config.read_report) {
        if (!HoldsCapability(Capability::kSysAdmin)) {
            report_why = "no CAP_SYS_ADMIN to read the kernel's line report";
        } else {
            // Opened here, with the capabilities the program was started
            // with, and handed down: the sampler opens nothing itself.
            report = ::open(config.report.c_str(), O_RDONLY | O_CLOEXEC);
            if (report < 0) {
                report_why = "cannot open " + config.report.string() + ": " + std::strerror(errno);
            }
        }
    }
    std::string borrow_why;
    if (config.borrow && !HoldsCapability(Capability::kSysPtrace)) {
        borrow_why = "no CAP_SYS_PTRACE to read a port through the program that holds it";
    }
    const SamplerCalls calls{report >= 0, config.borrow && borrow_why.empty()};
    if (!calls.report && !calls.borrow) {
        why = config.read_report || config.borrow ? Joined(report_why, borrow_why)
                                                  : "nothing was asked of the sampler";
        return nullptr;
    }

    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::string("cannot make the sampler's socket: ") + std::strerror(errno);
        if (report >= 0) ::close(report);
        return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(sockets[0]);
        RunSampler(parent, sockets[1], report, calls);
    }
    const int fork_error = errno;
    ::close(sockets[1]);
    if (report >= 0) ::close(report);
    if (pid < 0) {
        why = std::string("cannot start the sampler: ") + std::strerror(fork_error);
        ::close(sockets[0]);
        return nullptr;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::unique_ptr<Sampler> sampler(new Sampler(config, pid, pidfd, sockets[0]));
    sampler->can_report_ = calls.report;
    sampler->can_borrow_ = calls.borrow;
    sampler->report_why_ =
        config.read_report ? report_why : "the kernel's report was not asked for";
    sampler->borrow_why_ = config.borrow ? borrow_why : "borrowing was not asked for";

    // Its hello says it is confined and ready.
    AnswerHead hello{};
    pollfd ready{sampler->socket_, POLLIN, 0};
    int polled = -1;
    const auto until = Clock::now() + kStartWait;
    do {
        polled = ::poll(&ready, 1, Milliseconds(until - Clock::now()));
    } while (polled < 0 && errno == EINTR && Clock::now() < until);
    const ssize_t n =
        polled > 0 ? ::recv(sampler->socket_, &hello, sizeof hello, MSG_DONTWAIT) : -1;
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == kHello &&
        hello.status == kSetUpDone) {
        return sampler;
    }
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == kHello) {
        why = "the sampler " + SetUpText(hello.status) + ": " + std::strerror(hello.error);
    } else if (n == 0) {
        sampler->Reap(kEndWait);
        why = "the sampler ended as it started: " + sampler->end_reason_;
    } else if (polled == 0) {
        why = "the sampler did not start within " + std::to_string(kStartWait.count()) + " ms";
    } else {
        why = std::string("the sampler did not start: ") + std::strerror(errno);
    }
    return nullptr;  // the destructor ends and reaps it
}

Sampler::Sampler(const SamplerConfig& config, pid_t pid, int pidfd, int socket)
    : config_(config), pid_(pid), pidfd_(pidfd), socket_(socket), buffer_(kAnswerSize) {}

Sampler::~Sampler() {
    if (socket_ >= 0) ::close(socket_);  // the sampler sees the end and exits
    socket_ = -1;
    Reap(kEndWait);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);  // stopped, or stuck: a reaped pid is never signalled
        Reap(kEndWait);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

void Sampler::Reap(milliseconds wait) {
    if (reaped_) return;
    const auto until = Clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            reaped_ = true;
            if (end_reason_.empty()) end_reason_ = done == pid_ ? WaitText(status) : "ended";
            return;
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return;
        if (pidfd_ >= 0) {
            pollfd exited{pidfd_, POLLIN, 0};
            (void)::poll(&exited, 1, Milliseconds(left));
        } else {
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

void Sampler::End(std::string reason) {
    if (end_reason_.empty()) end_reason_ = std::move(reason);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (!reaped_) ::kill(pid_, SIGKILL);
    Reap(kEndWait);
}

SamplerStatus Sampler::Ask(std::uint32_t kind, pid_t pid, int fd, dev_t rdev, std::size_t& size,
                           int& error) {
    error = 0;
    if (socket_ < 0) return SamplerStatus::kEnded;
    // The sampler closes its socket only as it exits: an end of file means
    // it is gone, and how it went is in its wait status.
    const auto gone = [this] {
        ::close(socket_);
        socket_ = -1;
        Reap(kEndWait);
        if (!reaped_) End("closed its socket");
        return SamplerStatus::kEnded;
    };
    // Answers to requests given up on earlier are dropped unread.
    while (abandoned_) {
        const ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n == 0) return gone();
        if (n < 0 && errno != EINTR) abandoned_ = false;
    }
    const auto missed = [this, &error] {
        error = ETIMEDOUT;
        abandoned_ = true;
        if (++missed_ >= config_.missed_to_end) {
            End("stopped answering: " + std::to_string(missed_) + " requests missed their " +
                std::to_string(config_.deadline.count()) + " ms deadline");
        }
        return SamplerStatus::kTimedOut;
    };

    if (++sequence_ == 0) ++sequence_;  // 0 is the hello's
    const Request request{sequence_, kind, pid, fd, static_cast<std::uint64_t>(rdev)};
    if (::send(socket_, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(sizeof request)) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return missed();  // requests pile up
        if (errno == EINTR) {
            error = EINTR;
            return SamplerStatus::kInterrupted;
        }
        return gone();
    }
    const auto interrupted = [this, &error](int why) {
        error = why;
        abandoned_ = true;
        return why == EINTR ? SamplerStatus::kInterrupted : SamplerStatus::kFailed;
    };
    const auto until = Clock::now() + config_.deadline;
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return missed();
        pollfd answer{socket_, POLLIN, 0};
        const int polled = ::poll(&answer, 1, Milliseconds(left));
        if (polled < 0) {
            // A signal: the caller looks at it now (the programs' handlers
            // for SIGINT and SIGTERM do not restart calls). The answer,
            // when it comes, is dropped as a late one.
            return interrupted(errno);
        }
        if (polled == 0) continue;
        const ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n == 0) return gone();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno == EINTR ? interrupted(EINTR) : gone();
        }
        AnswerHead head{};
        if (static_cast<std::size_t>(n) < sizeof head) continue;
        std::memcpy(&head, buffer_.data(), sizeof head);
        if (head.sequence != sequence_ || head.kind != kind) continue;  // a late answer
        missed_ = 0;
        size = static_cast<std::size_t>(n);
        return SamplerStatus::kOk;
    }
}

ReportAnswer Sampler::Report() {
    if (!can_report_) return {SamplerStatus::kFailed, {}, EOPNOTSUPP};
    std::size_t size = 0;
    int error = 0;
    const SamplerStatus status = Ask(kReportKind, 0, -1, 0, size, error);
    if (status != SamplerStatus::kOk) return {status, {}, error};
    AnswerHead head{};
    std::memcpy(&head, buffer_.data(), sizeof head);
    if (head.status != 0) return {SamplerStatus::kFailed, {}, head.error};
    return {SamplerStatus::kOk, std::string(buffer_.data() + sizeof head, size - sizeof head), 0};
}

BorrowResult Sampler::Borrow(pid_t pid, int fd, dev_t rdev) {
    BorrowResult result;
    if (!can_borrow_) {
        result.error = EOPNOTSUPP;
        return result;
    }
    std::size_t size = 0;
    const SamplerStatus status = Ask(kBorrowKind, pid, fd, rdev, size, result.error);
    if (status != SamplerStatus::kOk) return result;
    AnswerHead head{};
    BorrowBody body{};
    std::memcpy(&head, buffer_.data(), sizeof head);
    if (size != sizeof head + sizeof body || head.status < 0 ||
        head.status > static_cast<std::int32_t>(BorrowStatus::kSamplerFailed)) {
        result.error = EPROTO;
        return result;
    }
    std::memcpy(&body, buffer_.data() + sizeof head, sizeof body);
    result.status = static_cast<BorrowStatus>(head.status);
    result.error = head.error;
    if (result.status != BorrowStatus::kOk && result.status != BorrowStatus::kLinesFailed) {
        return result;
    }
    result.tiocm = body.tiocm;
    result.counted = body.counted != 0;
    if (result.counted) {
        const auto count = [](int value) { return static_cast<std::uint32_t>(value); };
        result.counters = {count(body.icount.cts), count(body.icount.dsr), count(body.icount.rng),
                           count(body.icount.dcd), count(body.icount.tx),  count(body.icount.rx)};
    }
    return result;
}

}  // namespace tevla
