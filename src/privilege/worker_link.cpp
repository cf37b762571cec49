// SPDX-License-Identifier: MIT
#include "privilege/worker_link.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/helper_path.h"
#include "privilege/worker_owner.h"

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a worker may take to exit once its socket has closed or it has
// been killed.
constexpr milliseconds kEndWait{200};

// Serves two callers with the same codes: EndOf passes an exit status, SetUpFailure the status of
// a hello. A code without a case of its own becomes kOther, so a new wire fault needs a case here
// to be told apart.
SetUpFault SetUpFaultOf(std::int32_t fault) {
    switch (fault) {
        case wire::kNoDescriptors:
            return SetUpFault::kDescriptors;
        case wire::kNoCapabilities:
            return SetUpFault::kCapabilities;
        case wire::kNoFilter:
            return SetUpFault::kFilter;
        case wire::kNoHelper:
            return SetUpFault::kNoHelper;
        case wire::kNotGranted:
            return SetUpFault::kNotGranted;
        case wire::kYamaForbids:
            return SetUpFault::kYamaForbids;
        case wire::kNotItsForm:
            return SetUpFault::kNotItsForm;
        case wire::kNoReport:
            return SetUpFault::kNoReport;
        default:
            return SetUpFault::kOther;
    }
}

// Sorts a waitpid status into a cause. Exit codes from kNoDescriptors to kNoReport (10 to 17) are
// read as set-up faults: 12 gives kSetUp with kFilter, while 1 gives kExited with number 1. The
// range test relies on the wire faults staying contiguous, with these two as the lowest and
// highest.
WorkerEnd EndOf(int status) {
    WorkerEnd end;
    end.kind = WorkerEnd::Kind::kEnded;
    if (WIFSIGNALED(status)) {
        end.kind = WorkerEnd::Kind::kSignal;
        end.number = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code >= wire::kNoDescriptors && code <= wire::kNoReport) {
            end.kind = WorkerEnd::Kind::kSetUp;
            end.set_up = SetUpFaultOf(code);
        } else {
            end.kind = WorkerEnd::Kind::kExited;
            end.number = code;
        }
    }
    return end;
}

// Rounds up, so that 0.3 ms left becomes a poll of 1 ms and not a run of zero-length polls. A time
// already past gives 0, since poll takes a negative timeout as no limit at all.
int Milliseconds(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

// Takes over both the child and the socket. The pidfd may fail to open and stay -1; Reap then
// falls back to short sleeps. The buffer holds the largest answer, because a SOCK_SEQPACKET
// receive cuts off whatever does not fit.
WorkerLink::WorkerLink(pid_t pid, int socket)
    : pid_(pid),
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      socket_(socket),
      buffer_(wire::kAnswerSize) {}

// Asks before it forces: the closed socket first, SIGKILL only if the worker is still there after
// kEndWait. The two waits bound this at roughly 400 ms.
WorkerLink::~WorkerLink() {
    if (socket_ >= 0) ::close(socket_);  // the worker sees the end and exits
    socket_ = -1;
    Reap(kEndWait);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);  // stopped, or stuck: a reaped pid is never signalled
        Reap(kEndWait);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (owner_) owner_->Forget(this);
}

// Waits for the worker's first datagram. On failure `why` is filled in; a refused set-up or a
// closed socket also ends the link through Gone, while a timeout leaves the socket open and the
// worker running until the link is destroyed.
bool WorkerLink::AwaitHello(Clock::time_point until, WorkerFault& why) {
    wire::AnswerHead hello{};
    pollfd ready{socket_, POLLIN, 0};
    int polled = -1;
    // A signal restarts the poll with only the time that remains, so repeated signals cannot
    // stretch the wait past `until`.
    do {
        polled = ::poll(&ready, 1, Milliseconds(until - Clock::now()));
    } while (polled < 0 && errno == EINTR && Clock::now() < until);
    const ssize_t n = polled > 0 ? ::recv(socket_, &hello, sizeof hello, MSG_DONTWAIT) : -1;
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello &&
        hello.status == wire::kSetUpDone) {
        hello_ = hello;
        return true;
    }
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello) {
        hello_ = hello;
        why = SetUpFailure(helper_, hello);
        Gone();
    } else if (n == 0) {
        // Gone comes before the copy of end_, because its Reap is what finds out how the worker
        // ended.
        Gone();
        why = WorkerFault::Of(WorkerFault::Kind::kEndedAsStarted);
        why.end = end_;
    } else if (polled == 0) {
        why = WorkerFault::Of(WorkerFault::Kind::kNoHello);
        why.number = static_cast<int>(kWorkerStartWait.count());
    } else {
        why = WorkerFault::Of(WorkerFault::Kind::kHelloFailed, errno);
    }
    why.helper = helper_;
    return false;
}

// Like AwaitHello, but the hello must carry one descriptor as SCM_RIGHTS data. On success the
// caller owns the returned descriptor; on failure the result is -1 and `why` is set.
int WorkerLink::AwaitDescriptor(Clock::time_point until, WorkerFault& why) {
    pollfd ready{socket_, POLLIN, 0};
    int polled = -1;
    do {
        polled = ::poll(&ready, 1, Milliseconds(until - Clock::now()));
    } while (polled < 0 && errno == EINTR && Clock::now() < until);
    if (polled <= 0) {
        why = WorkerFault::Of(WorkerFault::Kind::kNoDescriptor);
        why.number = static_cast<int>(kWorkerStartWait.count());
        why.helper = helper_;
        return -1;
    }
    wire::AnswerHead hello{};
    iovec part{&hello, sizeof hello};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptor as it arrives, so a program started by
    // another thread cannot inherit it in between.
    const ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    // The descriptor counts only along with a whole hello that reports success and control data
    // that was not truncated.
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello &&
        hello.status == wire::kSetUpDone && fd >= 0 && (message.msg_flags & MSG_CTRUNC) == 0) {
        return fd;
    }
    // A descriptor that came with a refused hello already belongs to this process and would leak
    // if it were not closed here.
    if (fd >= 0) ::close(fd);
    hello_ = hello;
    if (n == static_cast<ssize_t>(sizeof hello) && hello.kind == wire::kHello) {
        why = SetUpFailure(helper_, hello);
    } else {
        why = WorkerFault::Of(WorkerFault::Kind::kNoAnswer);
        why.helper = helper_;
    }
    return -1;
}

// Sends one request and waits for the answer with its sequence number, which is left in buffer_
// with its length in `size`. After kTimedOut or kInterrupted in the wait, the request stays
// outstanding and Settle can collect its answer later.
WorkerLink::Got WorkerLink::Ask(wire::Request request, Clock::time_point until, std::size_t& size) {
    if (socket_ < 0) return Got::kEnded;
    if (++sequence_ == 0) ++sequence_;  // 0 is the hello's
    request.sequence = sequence_;
    // MSG_NOSIGNAL turns a write to a dead worker into an error, not a SIGPIPE that could end the
    // front end. A full queue counts as a timeout, as the call does not block.
    if (::send(socket_, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(sizeof request)) {
        if (errno == EINTR) return Got::kInterrupted;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::kTimedOut;
        return Gone();
    }
    outstanding_ = true;
    outstanding_request_ = request;
    sent_ = Clock::now();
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
        // False means that only older or too short datagrams were there, so the wait goes on. Take
        // also returns true when the worker is gone, which the closed socket tells apart from an
        // answer.
        if (Take(size)) return socket_ < 0 ? Got::kEnded : Got::kAnswer;
    }
}

// Collects a late answer without waiting. False means the worker still owes one; true with size 0
// means that nothing is owed or that the worker has ended.
bool WorkerLink::Settle(std::size_t& size) {
    size = 0;
    if (!outstanding_) return true;
    return Take(size);
}

// Empties the socket until it meets the current request's answer. With sequence_ at 7, a late
// answer to request 6 is dropped and the next datagram is read.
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
        if (head.sequence != sequence_) continue;  // an older one's
        outstanding_ = false;
        size = static_cast<std::size_t>(n);
        return true;
    }
}

// Ends the link for good: with socket_ at -1, each later Ask returns kEnded at once.
WorkerLink::Got WorkerLink::Gone() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    outstanding_ = false;
    Reap(kEndWait);
    if (!reaped_) {
        // Recorded before the kill, since Reap keeps a cause already set. Otherwise our own
        // SIGKILL would be reported as the way the worker ended.
        if (end_.kind == WorkerEnd::Kind::kNone) end_.kind = WorkerEnd::Kind::kClosedSocket;
        ::kill(pid_, SIGKILL);
        Reap(kEndWait);
    }
    return Got::kEnded;
}

// Tries waitpid before it looks at the time, so even a zero wait collects a child that has already
// exited. If time runs out, reaped_ stays false and the caller decides whether to kill.
void WorkerLink::Reap(milliseconds wait) {
    if (reaped_) return;
    const auto until = Clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to collect, so its status is unknown and the
        // end is a plain kEnded.
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            reaped_ = true;
            if (end_.kind == WorkerEnd::Kind::kNone) {
                end_ = done == pid_ ? EndOf(status) : WorkerEnd::Of(WorkerEnd::Kind::kEnded);
            }
            return;
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return;
        // The pidfd turns readable when the process exits, which ends the wait early. Poll's
        // result does not matter, as the next waitpid decides.
        if (pidfd_ >= 0) {
            pollfd exited{pidfd_, POLLIN, 0};
            (void)::poll(&exited, 1, Milliseconds(left));
        } else {
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

void AddMovedPlace(std::vector<std::string>& args, const char* option,
                   const std::filesystem::path& place, const std::filesystem::path& usually) {
    // Option and path are joined as they are, so a separator such as an equals sign has to be part
    // of `option`.
    if (place != usually) args.push_back(std::string(option) + place.string());
}

// A returned link means only that the fork worked. Whether the helper ran and set itself up is
// known from its hello, so the caller has to await that before asking anything.
std::unique_ptr<WorkerLink> SpawnWorker(const std::filesystem::path& helper,
                                        const std::vector<std::string>& args, WorkerFault& why) {
    if (helper.empty()) {
        why = WorkerFault::Of(WorkerFault::Kind::kNoHelperPath);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, in a
    // process that may run threads, only async-signal-safe calls are made.
    std::vector<std::string> words{"tevla-lines"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must not change or move from here
    // until the exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* const envp[] = {nullptr};
    int sockets[2];
    // Close-on-exec keeps both ends out of other programs this process starts. The parent drops
    // sockets[1] after the fork, so that the worker's exit shows up as an end of stream.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = WorkerFault::Of(WorkerFault::Kind::kNoSocket, errno);
        why.helper = helper;
        return nullptr;
    }
    sigset_t all;
    ::sigfillset(&all);
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // no handler of ours runs in the child
    const pid_t pid = ::fork();
    if (pid == 0) {
        int socket = sockets[1];
        // dup2 makes a copy without close-on-exec, but onto the same number it does nothing and
        // the flag would stay. The flag is therefore cleared by hand when the socket is already at
        // 3.
        if (socket != wire::kSocketFd) {
            ::dup2(socket, wire::kSocketFd);
        } else {
            ::fcntl(socket, F_SETFD, 0);
        }
        ::close_range(wire::kSocketFd + 1, ~0U, 0);
        // Signals the front end ignores stay ignored across exec: the
        // helper starts from the defaults.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        // The calls for SIGKILL and SIGSTOP fail, as those cannot be changed, and the loop simply
        // goes on.
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &plain, nullptr);
        // A blocked mask survives exec, so it is emptied here, after the handlers inherited from
        // the front end have been replaced.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(helper.c_str(), argv.data(), envp);
        // Reached only if execve failed. The child sends the hello the helper would have sent,
        // with execve's errno, so AwaitHello reports it like any other set-up fault.
        const wire::AnswerHead failed{0, wire::kHello, wire::kNoHelper, errno};
        (void)!::write(wire::kSocketFd, &failed, sizeof failed);
        ::_exit(wire::kNoHelper);
    }
    // Saved at once, since the calls that follow may overwrite errno.
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(sockets[1]);
    if (pid < 0) {
        why = WorkerFault::Of(WorkerFault::Kind::kNoFork, fork_error);
        why.helper = helper;
        ::close(sockets[0]);
        return nullptr;
    }
    auto link = std::make_unique<WorkerLink>(pid, sockets[0]);
    link->set_helper(helper);
    return link;
}

WorkerFault SetUpFailure(const std::filesystem::path& helper, const wire::AnswerHead& hello) {
    WorkerFault fault = WorkerFault::Of(WorkerFault::Kind::kSetUp, hello.error);
    fault.set_up = SetUpFaultOf(hello.status);
    fault.helper = helper;
    // Group and user are looked up only when permission was refused, where they bear on the cause.
    // With ENOENT, for example, they stay unset.
    if (fault.set_up == SetUpFault::kNoHelper && (hello.error == EACCES || hello.error == EPERM)) {
        fault.group = HelperGroup(helper);
        fault.user = UserName();
    }
    return fault;
}

}  // namespace tevla
