// SPDX-License-Identifier: MIT
#include "privilege/sampler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/text_file.h"
#include "held/held_port.h"
#include "privilege/capabilities.h"
#include "privilege/wire.h"
#include "privilege/workers.h"

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the workers may take to set themselves up, and to exit once
// their sockets have closed or they have been killed.
constexpr milliseconds kStartWait{1000};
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
        if (code >= wire::kNoDescriptors && code <= wire::kNoFilter) return SetUpText(code);
        return "exited with status " + std::to_string(code);
    }
    return "ended";
}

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

// Yama's ptrace_scope, or -1 where there is no Yama.
int YamaScope(const std::filesystem::path& file) {
    const auto text = ReadSmallTextFile(file, 16).text;
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return -1;
    return (*text)[0] - '0';
}

}  // namespace

// One forked worker, as the main process sees it: its socket, the request
// it has not yet answered, how it ended.
class Sampler::Worker {
public:
    enum class Got { kAnswer, kTimedOut, kInterrupted, kEnded };

    Worker(pid_t pid, int socket)
        : pid_(pid),
          pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
          socket_(socket),
          buffer_(wire::kAnswerSize) {}

    ~Worker() {
        if (socket_ >= 0) ::close(socket_);  // the worker sees the end and exits
        socket_ = -1;
        Reap(kEndWait);
        if (!reaped_) {
            ::kill(pid_, SIGKILL);  // stopped, or stuck: a reaped pid is never signalled
            Reap(kEndWait);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    // Its hello says it is confined and ready; else why not.
    bool AwaitHello(Clock::time_point until, std::string& why) {
        wire::AnswerHead hello{};
        pollfd ready{socket_, POLLIN, 0};
        int polled = -1;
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
            why = "did not start within " + std::to_string(kStartWait.count()) + " ms";
        } else {
            why = std::string("did not start: ") + std::strerror(errno);
        }
        return false;
    }

    // Sends `request` and waits, until `until`, for its answer, which is
    // then the first `size` bytes of buffer(). A request not answered in
    // time stays outstanding: nothing more is sent until it is.
    Got Ask(wire::Request request, Clock::time_point until, std::size_t& size) {
        if (socket_ < 0) return Got::kEnded;
        if (++sequence_ == 0) ++sequence_;  // 0 is the hello's
        request.sequence = sequence_;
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
            if (Take(size)) return socket_ < 0 ? Got::kEnded : Got::kAnswer;
        }
    }

    // Takes the outstanding request's answer if it has come. True when
    // nothing is outstanding any more (`size` is then the late answer's,
    // or 0 when it ended).
    bool Settle(std::size_t& size) {
        size = 0;
        if (!outstanding_) return true;
        return Take(size);
    }

    bool alive() const { return socket_ >= 0; }
    bool outstanding() const { return outstanding_; }
    const wire::Request& outstanding_request() const { return outstanding_request_; }
    Clock::time_point sent() const { return sent_; }
    const char* buffer() const { return buffer_.data(); }
    const std::string& end_reason() const { return end_reason_; }
    pid_t pid() const { return pid_; }

private:
    // Reads what has come without waiting: true once the outstanding
    // request's answer is in (or the worker is gone).
    bool Take(std::size_t& size) {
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

    // The worker closes its socket only as it exits: how it went is in its
    // wait status.
    Got Gone() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        outstanding_ = false;
        Reap(kEndWait);
        if (!reaped_) {
            if (end_reason_.empty()) end_reason_ = "closed its socket";
            ::kill(pid_, SIGKILL);
            Reap(kEndWait);
        }
        return Got::kEnded;
    }

    void Reap(milliseconds wait) {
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

    pid_t pid_;
    int pidfd_;   // becomes readable when the worker exits
    int socket_;  // -1 once the worker has ended
    bool reaped_ = false;
    std::string end_reason_;
    std::uint32_t sequence_ = 0;
    bool outstanding_ = false;
    wire::Request outstanding_request_{};
    Clock::time_point sent_{};
    std::vector<char> buffer_;  // every answer is received here
};

namespace {

// Forks one worker running `run` on its end of a fresh socket pair; null
// with the reason in `why`.
template <typename Run>
std::unique_ptr<Sampler::Worker> Fork(Run run, std::string& why) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::string("cannot make a worker's socket: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(sockets[0]);
        run(parent, sockets[1]);
    }
    const int fork_error = errno;
    ::close(sockets[1]);
    if (pid < 0) {
        why = std::string("cannot fork a worker: ") + std::strerror(fork_error);
        ::close(sockets[0]);
        return nullptr;
    }
    return std::make_unique<Sampler::Worker>(pid, sockets[0]);
}

}  // namespace

Sampler::Sampler(const SamplerConfig& config) : config_(config) {}

Sampler::~Sampler() = default;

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
    std::unique_ptr<Sampler> sampler(new Sampler(config));

    // The report, opened here with the capabilities the program was started
    // with and handed down: its worker opens nothing itself.
    std::string report_why;
    int report = -1;
    if (!config.read_report) {
        report_why = "the kernel's report was not asked for";
    } else if (!HoldsCapability(Capability::kSysAdmin)) {
        report_why = "no CAP_SYS_ADMIN to read the kernel's line report";
    } else {
        report = ::open(config.report.c_str(), O_RDONLY | O_CLOEXEC);
        if (report < 0) {
            report_why = "cannot open " + config.report.string() + ": " + std::strerror(errno);
        }
    }

    // The tty workers: with CAP_SYS_PTRACE (and CAP_DAC_READ_SEARCH) where
    // granted; with none where Yama lets a process borrow from its own
    // user's processes; not at all where it does not.
    std::string borrow_why;
    TtyWorkerSetUp setup;
    if (!config.borrow) {
        borrow_why = "borrowing was not asked for";
    } else {
        setup.sys_ptrace = HoldsCapability(Capability::kSysPtrace);
        // Listing another user's folders serves only where their links can
        // be followed too: without CAP_SYS_PTRACE a worker keeps nothing.
        setup.dac_read_search = setup.sys_ptrace && HoldsCapability(Capability::kDacReadSearch);
        const int yama = YamaScope(config.yama);
        if (!setup.sys_ptrace && yama > 0) {
            borrow_why =
                "no CAP_SYS_PTRACE to read a port through the program that holds it "
                "(Yama's ptrace_scope is " +
                std::to_string(yama) + "); grant TEVLA its capabilities: " + GrantAdvice();
        } else {
            struct stat tty_class {};
            setup.proc = ::open(config.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (setup.proc < 0) {
                borrow_why = "cannot open " + config.proc.string() + ": " + std::strerror(errno);
            }
            setup.char_devices =
                ::open(config.char_devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (borrow_why.empty() && setup.char_devices < 0) {
                borrow_why =
                    "cannot open " + config.char_devices.string() + ": " + std::strerror(errno);
            }
            if (borrow_why.empty() && ::stat(config.tty_class.c_str(), &tty_class) != 0) {
                borrow_why =
                    "cannot look at " + config.tty_class.string() + ": " + std::strerror(errno);
            }
            setup.tty_class_dev = tty_class.st_dev;
            setup.tty_class_ino = tty_class.st_ino;
            sampler->unprivileged_ = !setup.sys_ptrace || !setup.dac_read_search;
        }
    }

    std::string fork_why;
    if (report >= 0) {
        sampler->report_ =
            Fork([report](pid_t parent, int socket) { RunReportWorker(parent, socket, report); },
                 fork_why);
        ::close(report);
    }
    if (borrow_why.empty()) {
        for (int i = 0; i < std::max(1, config.tty_workers); ++i) {
            auto worker = Fork(
                [&setup](pid_t parent, int socket) {
                    TtyWorkerSetUp mine = setup;
                    mine.socket = socket;
                    RunTtyWorker(parent, mine);
                },
                fork_why);
            if (!worker) break;
            sampler->tty_workers_.push_back(std::move(worker));
        }
    }
    if (setup.proc >= 0) ::close(setup.proc);
    if (setup.char_devices >= 0) ::close(setup.char_devices);

    // Their hellos say they are confined and ready.
    const auto until = Clock::now() + kStartWait;
    if (sampler->report_) {
        std::string failed;
        if (!sampler->report_->AwaitHello(until, failed)) {
            report_why = "the report worker " + failed;
            sampler->report_.reset();
        }
    }
    std::string tty_failed;
    std::erase_if(sampler->tty_workers_, [&](const std::unique_ptr<Worker>& worker) {
        std::string failed;
        if (worker->AwaitHello(until, failed)) return false;
        tty_failed = "the tty worker " + failed;
        return true;
    });
    if (borrow_why.empty() && sampler->tty_workers_.empty()) {
        borrow_why = tty_failed.empty() ? fork_why : tty_failed;
    }
    if (report >= 0 && !sampler->report_ && report_why.empty()) report_why = fork_why;
    sampler->report_why_ = report_why;
    sampler->borrow_why_ = borrow_why;
    if (!sampler->report_ && sampler->tty_workers_.empty()) {
        why = config.read_report || config.borrow
                  ? Joined(config.read_report ? report_why : "", config.borrow ? borrow_why : "")
                  : "nothing was asked of the sampler";
        return nullptr;
    }
    return sampler;
}

bool Sampler::running() const { return report_ && report_->alive(); }

const std::string& Sampler::end_reason() const {
    static const std::string none;
    return report_ ? report_->end_reason() : none;
}

std::vector<pid_t> Sampler::pids() const {
    std::vector<pid_t> pids;
    if (report_) pids.push_back(report_->pid());
    for (const auto& worker : tty_workers_) pids.push_back(worker->pid());
    return pids;
}

ReportAnswer Sampler::Report() {
    if (!report_) return {SamplerStatus::kFailed, {}, EOPNOTSUPP};
    Worker& worker = *report_;
    std::size_t size = 0;
    // The last request not yet answered: this one fails at once, unsent.
    if (!worker.Settle(size)) return {SamplerStatus::kTimedOut, {}, ETIMEDOUT};
    if (!worker.alive()) return {SamplerStatus::kEnded, {}, 0};
    const wire::Request request{0, wire::kReport, 0, 0, 0};
    switch (worker.Ask(request, Clock::now() + config_.deadline, size)) {
        case Worker::Got::kAnswer:
            break;
        case Worker::Got::kTimedOut:
            return {SamplerStatus::kTimedOut, {}, ETIMEDOUT};
        case Worker::Got::kInterrupted:
            return {SamplerStatus::kInterrupted, {}, EINTR};
        case Worker::Got::kEnded:
            return {SamplerStatus::kEnded, {}, 0};
    }
    wire::AnswerHead head{};
    std::memcpy(&head, worker.buffer(), sizeof head);
    if (head.status != 0) return {SamplerStatus::kFailed, {}, head.error};
    return {SamplerStatus::kOk, std::string(worker.buffer() + sizeof head, size - sizeof head), 0};
}

Sampler::Worker* Sampler::WorkerFor(dev_t rdev, bool& fresh) {
    fresh = false;
    const auto known = served_by_.find(rdev);
    if (known != served_by_.end()) {
        Worker* worker = known->second;
        std::size_t size = 0;
        if (worker->alive() && worker->Settle(size) && worker->alive()) return worker;
        served_by_.erase(known);  // ended, or waiting on another port
    }
    // The free worker that serves the fewest ports.
    Worker* best = nullptr;
    std::size_t best_load = 0;
    for (const auto& worker : tty_workers_) {
        std::size_t size = 0;
        if (!worker->alive() || !worker->Settle(size) || !worker->alive()) continue;
        const auto load = static_cast<std::size_t>(
            std::count_if(served_by_.begin(), served_by_.end(),
                          [&](const auto& served) { return served.second == worker.get(); }));
        if (!best || load < best_load) {
            best = worker.get();
            best_load = load;
        }
    }
    if (best) {
        served_by_[rdev] = best;
        fresh = true;
    }
    return best;
}

bool Sampler::AnyTtyWorkerAlive() const {
    return std::any_of(tty_workers_.begin(), tty_workers_.end(),
                       [](const auto& worker) { return worker->alive(); });
}

BorrowResult Sampler::Tty(dev_t rdev, bool scan) {
    BorrowResult result;
    result.could_see_more = unprivileged_;
    if (tty_workers_.empty()) {
        result.error = EOPNOTSUPP;
        return result;
    }
    const auto take_body = [&result](const char* buffer, std::size_t size) {
        wire::TtyAnswer answer{};
        if (size != sizeof answer) return false;
        std::memcpy(&answer, buffer, sizeof answer);
        if (answer.body.scanned != 0) {
            result.scanned = true;
            result.scan_time = milliseconds(answer.body.scan_ms);
        }
        return true;
    };
    // This port's own request still out: its worker is left to finish.
    if (const auto known = served_by_.find(rdev); known != served_by_.end()) {
        Worker& worker = *known->second;
        if (worker.alive() && worker.outstanding() && worker.outstanding_request().rdev == rdev) {
            std::size_t size = 0;
            if (!worker.Settle(size)) {
                const bool scanning = worker.outstanding_request().scan != 0 &&
                                      Clock::now() - worker.sent() < config_.scan_deadline;
                result.status = scanning ? BorrowStatus::kLooking : BorrowStatus::kNotAnswering;
                result.error = ETIMEDOUT;
                return result;
            }
            take_body(worker.buffer(), size);  // late: only its scan counts
        }
    }
    bool fresh = false;
    Worker* worker = WorkerFor(rdev, fresh);
    if (!worker) {
        const bool any = AnyTtyWorkerAlive();
        result.error = any ? EBUSY : ECHILD;
        result.why = any ? "every privileged worker is waiting on another port that does not answer"
                         : "no privileged worker is left to read held ports: " + no_worker_;
        return result;
    }
    const bool scanning = scan || fresh;
    const wire::Request request{0, wire::kTty, static_cast<std::uint64_t>(rdev), scanning ? 1u : 0u,
                                0};
    std::size_t size = 0;
    // The first look for a port's holders is waited for, so that a
    // program's first tick (--once, --list) has them; later scans never
    // hold a tick up.
    const bool first = answered_.insert(rdev).second;
    const auto wait = !scanning ? config_.deadline
                      : first   ? config_.scan_deadline
                                : config_.scan_wait;
    switch (worker->Ask(request, Clock::now() + wait, size)) {
        case Worker::Got::kAnswer:
            break;
        case Worker::Got::kTimedOut:
            result.status = scanning ? BorrowStatus::kLooking : BorrowStatus::kNotAnswering;
            result.first_miss = true;
            result.error = ETIMEDOUT;
            return result;
        case Worker::Got::kInterrupted:
            result.error = EINTR;
            return result;
        case Worker::Got::kEnded: {
            no_worker_ = worker->end_reason();
            std::erase_if(served_by_,
                          [worker](const auto& served) { return served.second == worker; });
            const bool any = AnyTtyWorkerAlive();
            result.error = ECHILD;
            result.why = "a privileged worker ended (" + no_worker_ + ")" +
                         (any ? "; another one reads held ports from the next tick"
                              : "; no other is left to read held ports");
            return result;
        }
    }
    wire::TtyAnswer answer{};
    if (!take_body(worker->buffer(), size)) {
        result.error = EPROTO;
        return result;
    }
    std::memcpy(&answer, worker->buffer(), sizeof answer);
    if (answer.head.status < 0 ||
        answer.head.status > static_cast<std::int32_t>(BorrowStatus::kSamplerFailed)) {
        result.error = EPROTO;
        return result;
    }
    result.status = static_cast<BorrowStatus>(answer.head.status);
    result.error = answer.head.error;
    result.holder = static_cast<pid_t>(answer.body.holder);
    result.hidden = answer.body.hidden;
    result.lost = answer.body.lost != 0;
    if (result.status == BorrowStatus::kOk || result.status == BorrowStatus::kLinesFailed) {
        result.tiocm = answer.body.tiocm;
        result.counted = answer.body.counted != 0;
        if (result.counted) {
            const serial_icounter_struct& c = answer.body.icount;
            const auto count = [](int value) { return static_cast<std::uint32_t>(value); };
            result.counters = {count(c.cts), count(c.dsr), count(c.rng),
                               count(c.dcd), count(c.tx),  count(c.rx)};
        }
    }
    return result;
}

}  // namespace tevla
