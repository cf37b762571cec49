// SPDX-License-Identifier: MIT
#include "privilege/worker_link.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a worker may take to exit once its socket has closed or it has
// been killed.
constexpr milliseconds kEndWait{200};

std::string SetUpText(std::int32_t fault) {
    switch (fault) {
        case wire::kNoDescriptors:
            return "could not put its descriptors in place";
        case wire::kNoCapabilities:
            return "could not keep its capabilities alone";
        case wire::kNoFilter:
            return "could not confine itself with seccomp";
        default:
            return "failed to set itself up";
    }
}

// Gives Reap its end_reason_ from a waitpid status. A filter's refusal kills the process with
// SIGSYS, so that signal alone gets an explanation.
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
        // A failed set-up exits with its SetUpFault as the status, so 10 to 12 are turned back
        // into words: 11 gives the capabilities text, 9 the plain number.
        if (code >= wire::kNoDescriptors && code <= wire::kNoFilter) return SetUpText(code);
        return "exited with status " + std::to_string(code);
    }
    return "ended";
}

// Rounded up: with 0.4 ms left, poll gets 1, not a 0 that would spin until the deadline. A passed
// deadline gives 0, as poll takes a negative timeout for no limit.
int Milliseconds(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

// Owns the socket and the child from here on. Where pidfd_open fails, pidfd_ is -1 and Reap sleeps
// in short steps instead.
WorkerLink::WorkerLink(pid_t pid, int socket)
    : pid_(pid),
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      socket_(socket),
      buffer_(wire::kAnswerSize) {}

WorkerLink::~WorkerLink() {
    if (socket_ >= 0) ::close(socket_);  // the worker sees the end and exits
    socket_ = -1;
    Reap(kEndWait);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);  // stopped, or stuck: a reaped pid is never signalled
        Reap(kEndWait);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool WorkerLink::AwaitHello(Clock::time_point until, std::string& why) {
    wire::AnswerHead hello{};
    pollfd ready{socket_, POLLIN, 0};
    int polled = -1;
    // A signal only restarts this wait with the time left; Ask hands it to the caller instead.
    do {
        polled = ::poll(&ready, 1, Milliseconds(until - Clock::now()));
    } while (polled < 0 && errno == EINTR && Clock::now() < until);
    const ssize_t n = polled > 0 ? ::recv(socket_, &hello, sizeof hello, MSG_DONTWAIT) : -1;
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello &&
        hello.status == wire::kSetUpDone) {
        return true;
    }
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello) {
        why = SetUpText(hello.status) + ": " + std::strerror(hello.error);
    } else if (n == 0) {
        Gone();
        why = "ended as it started: " + end_reason_;
    } else if (polled == 0) {
        why = "did not start within " + std::to_string(kWorkerStartWait.count()) + " ms";
    } else {
        why = std::string("did not start: ") + std::strerror(errno);
    }
    return false;
}

WorkerLink::Got WorkerLink::Ask(wire::Request request, Clock::time_point until, std::size_t& size) {
    if (socket_ < 0) return Got::kEnded;
    if (++sequence_ == 0) ++sequence_;  // 0 is the hello's
    request.sequence = sequence_;
    // MSG_NOSIGNAL makes a closed peer an EPIPE, handled by Gone(), where a SIGPIPE would by
    // default end the main process. On the two early returns nothing was sent, so nothing becomes
    // outstanding.
    if (::send(socket_, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(sizeof request)) {
        if (errno == EINTR) return Got::kInterrupted;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::kTimedOut;
        return Gone();
    }
    outstanding_ = true;
    outstanding_request_ = request;
    sent_ = Clock::now();
    // Loops because a wake-up may bring only an older request's answer, which Take drops; each
    // round waits for what is left until the deadline.
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return Got::kTimedOut;
        pollfd answer{socket_, POLLIN, 0};
        const int polled = ::poll(&answer, 1, Milliseconds(left));
        if (polled < 0) {
            // A signal: the caller looks at it now (the programs'
            // handlers for SIGINT and SIGTERM do not restart calls). The
            // answer, when it comes, is taken as a late one.
            if (errno == EINTR) return Got::kInterrupted;
            return Gone();
        }
        if (polled == 0) continue;
        // Take is also true when the worker is gone; socket_ being -1 tells that from an answer.
        if (Take(size)) return socket_ < 0 ? Got::kEnded : Got::kAnswer;
    }
}

// Does not wait for an answer. Call it before a further Ask, which moves sequence_ on: the late
// answer would then be dropped as an older one.
bool WorkerLink::Settle(std::size_t& size) {
    size = 0;
    if (!outstanding_) return true;
    return Take(size);
}

bool WorkerLink::Take(std::size_t& size) {
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n == 0) {
            Gone();
            size = 0;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            Gone();
            size = 0;
            return true;
        }
        wire::AnswerHead head{};
        if (static_cast<std::size_t>(n) < sizeof head) continue;
        std::memcpy(&head, buffer_.data(), sizeof head);
        // If request 7 missed its deadline and 8 is awaited, the datagram numbered 7 is dropped
        // here and the next one read.
        if (head.sequence != sequence_) continue;  // an older one's
        outstanding_ = false;
        size = static_cast<std::size_t>(n);
        return true;
    }
}

WorkerLink::Got WorkerLink::Gone() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    outstanding_ = false;
    Reap(kEndWait);
    if (!reaped_) {
        // Set before the kill, because Reap keeps a reason already there: otherwise the text would
        // blame the SIGKILL sent from here.
        if (end_reason_.empty()) end_reason_ = "closed its socket";
        ::kill(pid_, SIGKILL);
        Reap(kEndWait);
    }
    return Got::kEnded;
}

// Waits about `wait` at most and leaves reaped_ false if the child still runs, which tells callers
// to kill it and try again.
void WorkerLink::Reap(milliseconds wait) {
    if (reaped_) return;
    const auto until = Clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for. It counts as reaped, so that the
        // pid, which may be reused, is not signalled.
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

bool MakeWorkerSockets(int sockets[2], std::string& why) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) return true;
    why = std::string("cannot make a worker's socket: ") + std::strerror(errno);
    return false;
}

// The parent's copy of the worker's end is closed first: while it stayed open, the worker's exit
// would not show as the end of the stream. The fork's errno is passed in because close may change
// it.
std::unique_ptr<WorkerLink> AfterWorkerFork(pid_t pid, int fork_error, int sockets[2],
                                            std::string& why) {
    ::close(sockets[1]);
    if (pid < 0) {
        why = std::string("cannot fork a worker: ") + std::strerror(fork_error);
        ::close(sockets[0]);
        return nullptr;
    }
    return std::make_unique<WorkerLink>(pid, sockets[0]);
}

int ThreadsOfThisProcess() {
    std::error_code error;
    int threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++threads;
    }
    // An error part-way leaves the count incomplete, so it is dropped.
    return error ? -1 : threads;
}

}  // namespace tevla
