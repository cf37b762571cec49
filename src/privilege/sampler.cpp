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
#include "privilege/worker_link.h"
#include "privilege/workers.h"

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Puts "; " between two reasons only when both are there: "a" and "" give "a", "a" and "b" give
// "a; b".
std::string Joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "; " + b;
}

// Yama's ptrace_scope, or -1 where there is no Yama.
int YamaScope(const std::filesystem::path& file) {
    // Only the first character counts, so "1\n" gives 1. A file that cannot be read, is empty or
    // starts with no digit gives -1, which Start treats like 0: it goes on to set up borrowing.
    const auto text = ReadSmallTextFile(file, 16).text;
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return -1;
    return (*text)[0] - '0';
}

}  // namespace

Sampler::Sampler(const SamplerConfig& config) : config_(config) {}

// Defaulted here and not in the header, where WorkerLink is only declared: destroying the
// unique_ptrs needs its full definition.
Sampler::~Sampler() = default;

// Works in a fixed order: check for a single thread, open what the workers will need, fork them,
// close this process's copies, wait for the hellos, then settle the two reasons. One kind of
// worker is enough for success; the reason for the other stays readable through report_why() or
// borrow_why().
std::unique_ptr<Sampler> Sampler::Start(const SamplerConfig& config, std::string& why) {
    why.clear();
    // A negative count means it could not be read, and that refuses the start as well.
    if (const int threads = ThreadsOfThisProcess(); threads != 1) {
        why = threads < 0
                  ? "cannot start the sampler: /proc/self/task cannot be read to "
                    "see that this process runs one thread alone"
                  : "cannot start the sampler from a process running " + std::to_string(threads) +
                        " threads: its forked copy would hold only one of them";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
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
        // No Yama (-1) and scope 0 both pass. Scope 1 or higher stops borrowing here unless
        // CAP_SYS_PTRACE is held, and the non-empty borrow_why then keeps any tty worker from
        // being forked.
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
            // Each check runs only while borrow_why is empty, so the first failure is the one
            // told.
            if (borrow_why.empty() && setup.char_devices < 0) {
                borrow_why =
                    "cannot open " + config.char_devices.string() + ": " + std::strerror(errno);
            }
            if (borrow_why.empty() && ::stat(config.tty_class.c_str(), &tty_class) != 0) {
                borrow_why =
                    "cannot look at " + config.tty_class.string() + ": " + std::strerror(errno);
            }
            // Device and inode identify the tty class directory. The worker compares them with
            // what a device's "subsystem" link leads to (ListedSerialTty), and so needs no path to
            // the class itself.
            setup.tty_class_dev = tty_class.st_dev;
            setup.tty_class_ino = tty_class.st_ino;
            // True when either capability is missing: CAP_SYS_PTRACE without CAP_DAC_READ_SEARCH
            // still counts as unprivileged. Tty passes it on as could_see_more in its results.
            sampler->unprivileged_ = !setup.sys_ptrace || !setup.dac_read_search;
        }
    }

    std::string fork_why;
    // Forked and closed before the tty workers are, so that none of them inherits the report's
    // descriptor.
    if (report >= 0) {
        sampler->report_ = ForkWorker(
            [report](pid_t parent, int socket) { RunReportWorker(parent, socket, report); },
            fork_why);
        ::close(report);
    }
    if (borrow_why.empty()) {
        // A tty_workers of zero or less still gives one worker.
        for (int i = 0; i < std::max(1, config.tty_workers); ++i) {
            auto worker = ForkWorker(
                [&setup](pid_t parent, int socket) {
                    // Setup is shared by all the forks; each child fills in its own socket on a
                    // copy.
                    TtyWorkerSetUp mine = setup;
                    mine.socket = socket;
                    RunTtyWorker(parent, mine);
                },
                fork_why);
            // A failed fork ends the loop but keeps the workers already started, so fewer than
            // asked for may serve.
            if (!worker) break;
            sampler->tty_workers_.push_back(std::move(worker));
        }
    }
    // Needed on the failure paths too: /proc may have opened although a later check failed and no
    // worker was forked.
    if (setup.proc >= 0) ::close(setup.proc);
    if (setup.char_devices >= 0) ::close(setup.char_devices);

    // Their hellos say they are confined and ready.
    const auto until = Clock::now() + kWorkerStartWait;
    if (sampler->report_) {
        std::string failed;
        if (!sampler->report_->AwaitHello(until, failed)) {
            report_why = "the report worker " + failed;
            sampler->report_.reset();
        }
    }
    std::string tty_failed;
    // Workers that did not say hello are dropped one by one. If one of four fails, the other three
    // serve and borrow_why stays empty; tty_failed keeps only the last failure, for the case where
    // none is left.
    std::erase_if(sampler->tty_workers_, [&](const std::unique_ptr<WorkerLink>& worker) {
        std::string failed;
        if (worker->AwaitHello(until, failed)) return false;
        tty_failed = "the tty worker " + failed;
        return true;
    });
    if (borrow_why.empty() && sampler->tty_workers_.empty()) {
        borrow_why = tty_failed.empty() ? fork_why : tty_failed;
    }
    // The descriptor is closed by now; its number only tells that a fork was tried. An empty
    // report_why then means that the fork itself failed, not the hello.
    if (report >= 0 && !sampler->report_ && report_why.empty()) report_why = fork_why;
    sampler->report_why_ = report_why;
    sampler->borrow_why_ = borrow_why;
    // Its own workers are nobody's holders, and no process it cannot see.
    for (const pid_t pid : sampler->pids()) sampler->Ignore(pid);
    if (!sampler->report_ && sampler->tty_workers_.empty()) {
        why = config.read_report || config.borrow
                  ? Joined(config.read_report ? report_why : "", config.borrow ? borrow_why : "")
                  : "nothing was asked of the sampler";
        return nullptr;
    }
    return sampler;
}

// Also false when there never was a report worker.
bool Sampler::running() const { return report_ && report_->alive(); }

const std::string& Sampler::end_reason() const {
    // Static because a reference is returned, which must stay valid after the call when there is
    // no worker to take the reason from.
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
    WorkerLink& worker = *report_;
    std::size_t size = 0;
    // The last request not yet answered: this one fails at once, unsent.
    if (!worker.Settle(size)) return {SamplerStatus::kTimedOut, {}, ETIMEDOUT};
    // Looked at after Settle, so that a worker gone by then gives kEnded and is sent nothing.
    if (!worker.alive()) return {SamplerStatus::kEnded, {}, 0};
    const wire::Request request{0, wire::kReport, 0, 0, 0, {}};
    switch (worker.Ask(request, Clock::now() + config_.deadline, size)) {
        case WorkerLink::Got::kAnswer:
            break;
        case WorkerLink::Got::kTimedOut:
            return {SamplerStatus::kTimedOut, {}, ETIMEDOUT};
        case WorkerLink::Got::kInterrupted:
            return {SamplerStatus::kInterrupted, {}, EINTR};
        case WorkerLink::Got::kEnded:
            return {SamplerStatus::kEnded, {}, 0};
    }
    wire::AnswerHead head{};
    std::memcpy(&head, worker.buffer(), sizeof head);
    if (head.status != 0) return {SamplerStatus::kFailed, {}, head.error};
    // The text is whatever follows the head, taken by length and not up to a NUL.
    return {SamplerStatus::kOk, std::string(worker.buffer() + sizeof head, size - sizeof head), 0};
}

// Keeps a port with the worker that already has its holders as long as that worker is free;
// otherwise moves it to another. `fresh` tells Tty that the port was newly assigned, and null that
// no living worker is free.
WorkerLink* Sampler::WorkerFor(dev_t rdev, bool& fresh) {
    fresh = false;
    const auto known = served_by_.find(rdev);
    if (known != served_by_.end()) {
        WorkerLink* worker = known->second;
        std::size_t size = 0;
        if (worker->alive() && worker->Settle(size) && worker->alive()) return worker;
        served_by_.erase(known);  // ended, or waiting on another port
    }
    // The free worker that serves the fewest ports.
    WorkerLink* best = nullptr;
    std::size_t best_load = 0;
    for (const auto& worker : tty_workers_) {
        std::size_t size = 0;
        if (!worker->alive() || !worker->Settle(size) || !worker->alive()) continue;
        // A worker's load is the number of ports mapped to it. On a tie the earlier worker wins:
        // loads of 2, 1 and 1 choose the second.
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

bool Sampler::Ignore(pid_t pid) {
    // Tty copies the whole list into the request's fixed array, so the two limits must be equal or
    // the copy could overrun it.
    static_assert(kMostIgnored == wire::kMaxIgnored);
    if (ignored_.size() == kMostIgnored) return false;
    ignored_.push_back(pid);
    return true;
}

bool Sampler::AnyTtyWorkerAlive() const {
    return std::any_of(tty_workers_.begin(), tty_workers_.end(),
                       [](const auto& worker) { return worker->alive(); });
}

// Deals first with a request for this port that is still out, then picks a worker, asks it and
// turns its answer into the result. A port has at most one request out: while it is unanswered,
// each call returns early and sends nothing.
BorrowResult Sampler::Tty(dev_t rdev, bool scan) {
    BorrowResult result;
    result.could_see_more = unprivileged_;
    if (tty_workers_.empty()) {
        result.error = EOPNOTSUPP;
        return result;
    }
    // Takes only the scan's mark and duration, and refuses an answer of any other size. Kept apart
    // from the rest because a late answer's lines are stale, while the fact that a scan was done
    // still matters.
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
        WorkerLink& worker = *known->second;
        // The device number is compared because a worker may serve several ports: if it is stuck
        // on another one, WorkerFor moves this port away.
        if (worker.alive() && worker.outstanding() && worker.outstanding_request().rdev == rdev) {
            std::size_t size = 0;
            if (!worker.Settle(size)) {
                // With the default limit of 10 s, a scan sent 3 s ago is still kLooking and one
                // sent 12 s ago is kNotAnswering. A request without a scan is kNotAnswering at
                // once.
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
    WorkerLink* worker = WorkerFor(rdev, fresh);
    if (!worker) {
        // EBUSY may pass once a late answer comes; ECHILD means no tty worker is alive.
        const bool any = AnyTtyWorkerAlive();
        result.error = any ? EBUSY : ECHILD;
        result.why = any ? "every privileged worker is waiting on another port that does not answer"
                         : "no privileged worker is left to read held ports: " + no_worker_;
        return result;
    }
    // A newly assigned worker may have no holders for this port and would scan unasked. Saying so
    // in the request gives it a scan's wait, and a miss reads as kLooking, not as kNotAnswering.
    const bool scanning = scan || fresh;
    wire::Request request{0, wire::kTty, static_cast<std::uint64_t>(rdev), scanning ? 1u : 0u,
                          0, {}};
    std::copy(ignored_.begin(), ignored_.end(), request.ignored);
    std::size_t size = 0;
    // The first look for a port's holders is waited for, so that a
    // program's first tick (--once, --list) has them; later scans never
    // hold a tick up.
    const bool first = answered_.insert(rdev).second;
    const auto wait = !scanning ? config_.deadline
                      : first   ? config_.scan_deadline
                                : config_.scan_wait;
    switch (worker->Ask(request, Clock::now() + wait, size)) {
        case WorkerLink::Got::kAnswer:
            break;
        case WorkerLink::Got::kTimedOut:
            result.status = scanning ? BorrowStatus::kLooking : BorrowStatus::kNotAnswering;
            // Set only by the call that sent the request; later calls that find it still out
            // return earlier, without it.
            result.first_miss = true;
            result.error = ETIMEDOUT;
            return result;
        case WorkerLink::Got::kInterrupted:
            result.error = EINTR;
            return result;
        case WorkerLink::Got::kEnded: {
            // Kept in the object because later calls name it when no worker is left.
            no_worker_ = worker->end_reason();
            // Drops all the ports of the ended worker, not just this one. Each gets a new worker
            // at its next call and, being fresh there, a new scan.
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
    // The range is checked before the cast, so that a number outside the enum's known values
    // becomes EPROTO and never a BorrowStatus.
    if (answer.head.status < 0 ||
        answer.head.status > static_cast<std::int32_t>(BorrowStatus::kSamplerFailed)) {
        result.error = EPROTO;
        return result;
    }
    result.status = static_cast<BorrowStatus>(answer.head.status);
    result.error = answer.head.error;
    result.holder = static_cast<pid_t>(answer.body.holder);
    result.hidden = answer.body.hidden;
    // A kept holder closed the tty, ended, or was newly found hung up, even if another holder then
    // gave the lines.
    result.lost = answer.body.lost != 0;
    // A failed TIOCMGET is let in as well, since the driver's counters may have been read all the
    // same.
    if (result.status == BorrowStatus::kOk || result.status == BorrowStatus::kLinesFailed) {
        result.tiocm = answer.body.tiocm;
        result.counted = answer.body.counted != 0;
        if (result.counted) {
            const serial_icounter_struct& c = answer.body.icount;
            // The kernel's counters are signed ints; as unsigned they go on past the sign change,
            // so -2147483648 becomes 2147483648.
            const auto count = [](int value) { return static_cast<std::uint32_t>(value); };
            result.counters = {count(c.cts), count(c.dsr), count(c.rng),
                               count(c.dcd), count(c.tx),  count(c.rx)};
        }
    }
    return result;
}

}  // namespace tevla
