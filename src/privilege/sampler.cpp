// SPDX-License-Identifier: MIT
#include "privilege/sampler.h"

#include <fcntl.h>
#include <linux/capability.h>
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
#include "privilege/worker_owner.h"

namespace tevla {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

// owner_ is set from own_owner_, which works because the header declares own_owner_ first. Either
// way owner_ is never null, and the other methods use it without asking whose it is.
Sampler::Sampler(const SamplerConfig& config, WorkerOwner* owner)
    : config_(config),
      own_owner_(owner ? nullptr : std::make_unique<WorkerOwner>()),
      owner_(owner ? owner : own_owner_.get()) {}

// Here, where WorkerLink and WorkerOwner are complete types. Members go in reverse order of
// declaration: served_by_ with its plain pointers first, then the links, and the owner after them.
Sampler::~Sampler() = default;

std::vector<std::string> Sampler::PlaceArguments() const {
    // Only the places a test moved: the helper honours them with
    // capabilities for root alone.
    const SamplerConfig plain;
    std::vector<std::string> args;
    AddMovedPlace(args, "--report=", config_.report, plain.report);
    AddMovedPlace(args, "--proc=", config_.proc, plain.proc);
    AddMovedPlace(args, "--char-devices=", config_.char_devices, plain.char_devices);
    AddMovedPlace(args, "--tty-class=", config_.tty_class, plain.tty_class);
    AddMovedPlace(args, "--yama=", config_.yama, plain.yama);
    return args;
}

// Runs the helper with the kind as its first argument and the moved places after it. It does not
// wait for the worker, so several can be started in a row.
std::unique_ptr<WorkerLink> Sampler::SpawnKind(const char* kind, WorkerFault& why) const {
    std::vector<std::string> args{kind};
    const std::vector<std::string> places = PlaceArguments();
    args.insert(args.end(), places.begin(), places.end());
    return owner_->Spawn(config_.helper, args, why);
}

bool Sampler::Ready(WorkerLink& worker, WorkerFault& why, std::int32_t* fault) const {
    if (worker.AwaitHello(Clock::now() + kWorkerStartWait, why)) return true;
    // Written only on failure: a caller that passes `fault` must set it beforehand, as AwaitReady
    // does with kSetUpDone.
    if (fault) *fault = worker.hello().status;
    return false;
}

// Waits for the hello, up to kWorkerStartWait, so Grow and ReplaceEnded can hold up the tick that
// calls them for that long.
std::unique_ptr<WorkerLink> Sampler::StartWorker(const char* kind, WorkerFault& why,
                                                 std::int32_t* fault) const {
    std::unique_ptr<WorkerLink> worker = SpawnKind(kind, why);
    if (!worker || !Ready(*worker, why, fault)) return nullptr;
    return worker;
}

std::unique_ptr<Sampler> Sampler::Spawn(const SamplerConfig& config, WorkerOwner* owner) {
    std::unique_ptr<Sampler> sampler(new Sampler(config, owner));
    // All are started at once, and their hellos awaited after: each run of
    // the helper sets itself up while the others do (and while the front
    // end starts its toolkit).
    //
    // The report worker reads the report with CAP_SYS_ADMIN, which the
    // kernel asks for at each read before it prints the lines. The tty
    // workers: with CAP_SYS_PTRACE (and CAP_DAC_READ_SEARCH) where granted;
    // with none where Yama lets a process borrow from its own user's
    // processes; not at all where it does not.
    if (!config.read_report) {
        sampler->report_why_.kind = ReportWhy::Kind::kNotAsked;
    } else {
        sampler->pending_report_ = sampler->SpawnKind(wire::kReportKind, sampler->report_start_);
        if (!sampler->pending_report_) {
            // Noted at once, because AwaitReady passes over a report worker that was never spawned
            // and leaves this reason as it is.
            sampler->report_why_ =
                ReportWhy::OfWorker(ReportWhy::Kind::kNoWorker, sampler->report_start_);
        }
    }
    if (!config.borrow) {
        sampler->borrow_why_ = WorkerFault::Of(WorkerFault::Kind::kNotAsked);
    } else {
        // At least one is tried, even where the setting is 0 or negative.
        for (int i = 0; i < std::max(1, config.tty_workers); ++i) {
            std::unique_ptr<WorkerLink> worker =
                sampler->SpawnKind(wire::kTtyKind, sampler->borrow_why_);
            // A run that failed ends the loop, its reason left in borrow_why_; the workers spawned
            // before it are kept, and if one of them gets ready AwaitReady clears the reason.
            if (!worker) break;
            sampler->pending_ttys_.push_back(std::move(worker));
        }
    }
    return sampler;
}

bool Sampler::AwaitReady(SamplerFaults& why) {
    why = {};
    // Both start from what Spawn noted, so that kNotAsked or a failed run is still the reason when
    // no worker is pending.
    WorkerFault report_why = report_start_, borrow_why = borrow_why_;
    std::int32_t report_fault = wire::kSetUpDone;
    if (pending_report_ && Ready(*pending_report_, report_why, &report_fault)) {
        report_ = std::move(pending_report_);
    } else if (pending_report_) {
        // Read before pending_report_ is reset below, which destroys the hello with its link. For
        // kNotGranted the number is compared with a capability, not taken as an errno.
        const int error = pending_report_->hello().error;
        if (report_fault == wire::kNoReport) {
            report_why_ = ReportWhy::Of(ReportWhy::Kind::kNoReportFile, error);
            report_why_.path = config_.report;
        } else if (report_fault == wire::kNotGranted && error == CAP_SYS_ADMIN) {
            report_why_ = ReportWhy::Of(ReportWhy::Kind::kNotGranted);
        } else {
            report_why_ = ReportWhy::OfWorker(ReportWhy::Kind::kNoWorker, report_why);
        }
    }
    pending_report_.reset();
    // The first tty worker to fail says why for all.
    for (std::unique_ptr<WorkerLink>& worker : pending_ttys_) {
        // Leaves the loop at the first failure; that worker and those after it are dropped by the
        // clear below, while the ones already moved to tty_workers_ stay.
        if (!Ready(*worker, borrow_why)) break;
        const std::int32_t kept = worker->hello().error;
        // Both capabilities are needed to count as privileged: a worker that kept only kKeptPtrace
        // still makes this true.
        unprivileged_ = (kept & wire::kKeptPtrace) == 0 || (kept & wire::kKeptDacReadSearch) == 0;
        tty_workers_.push_back(std::move(worker));
    }
    pending_ttys_.clear();
    // One ready worker is enough to borrow, so the failure of another is no longer a reason.
    if (!tty_workers_.empty()) borrow_why = {};
    // The helper that cannot be run at all: one reason for both.
    if (report_fault == wire::kNoHelper && tty_workers_.empty()) borrow_why = report_why;
    borrow_why_ = borrow_why;
    // One of the two jobs is enough to go on; the reason for the other stays in report_why_ or
    // borrow_why_.
    if (!report_ && tty_workers_.empty()) {
        why = {report_why_, borrow_why_};
        return false;
    }
    return true;
}

std::unique_ptr<Sampler> Sampler::Start(const SamplerConfig& config, SamplerFaults& why,
                                        WorkerOwner* owner) {
    std::unique_ptr<Sampler> sampler = Spawn(config, owner);
    if (!sampler->AwaitReady(why)) return nullptr;
    return sampler;
}

// A run of the helper for this one descriptor: its link is local and goes when the method returns,
// so the worker is in none of the lists and pids() does not name it.
int Sampler::WatchNode(const std::filesystem::path& dev, const std::string& name,
                       WorkerFault& why) const {
    std::vector<std::string> args{wire::kWatchKind, name};
    const std::vector<std::string> places = PlaceArguments();
    args.insert(args.end(), places.begin(), places.end());
    AddMovedPlace(args, "--dev=", dev, "/dev");
    std::unique_ptr<WorkerLink> link = owner_->Spawn(config_.helper, args, why);
    if (!link) return -1;
    return link->AwaitDescriptor(Clock::now() + kWorkerStartWait, why);
}

bool Sampler::running() const { return report_ && report_->alive(); }

// Without a report worker this is a default WorkerEnd, so it says how one ended only where
// can_report() is true.
WorkerEnd Sampler::end() const { return report_ ? report_->end() : WorkerEnd{}; }

std::vector<pid_t> Sampler::pids() const {
    std::vector<pid_t> pids;
    if (report_) pids.push_back(report_->pid());
    for (const auto& worker : tty_workers_) pids.push_back(worker->pid());
    return pids;
}

// Replaces a worker that has ended, settles the last request, then sends one and waits up to the
// deadline. Each failure returns with its status and an empty text; nothing is retried here.
ReportAnswer Sampler::Report() {
    if (!report_) return {SamplerStatus::kFailed, {}, EOPNOTSUPP};
    if (!report_->alive()) ReplaceEnded();
    // Bound only now, since ReplaceEnded may have put another link in report_ and destroyed the
    // old one.
    WorkerLink& worker = *report_;
    std::size_t size = 0;
    // The last request not yet answered: this one fails at once, unsent.
    if (!worker.Settle(size)) return {SamplerStatus::kTimedOut, {}, ETIMEDOUT};
    // The worker can still be an ended one: ReplaceEnded declines within replace_every of the last
    // try, or the new run may have failed.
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
    // The text has no fixed length: it is all that follows the head, copied out because the buffer
    // belongs to the link.
    return {SamplerStatus::kOk, std::string(worker.buffer() + sizeof head, size - sizeof head), 0};
}

// Keeps a port with the worker it had while that one is free, and otherwise gives it to another.
// `fresh` tells Tty that the port was newly assigned; null means that no live worker is free.
WorkerLink* Sampler::WorkerFor(dev_t rdev, bool& fresh) {
    fresh = false;
    const auto known = served_by_.find(rdev);
    if (known != served_by_.end()) {
        WorkerLink* worker = known->second;
        std::size_t size = 0;
        // Alive is asked twice because Settle may be where the end of the worker comes to light.
        if (worker->alive() && worker->Settle(size) && worker->alive()) return worker;
        served_by_.erase(known);  // ended, or waiting on another port
    }
    // The free worker that serves the fewest ports.
    WorkerLink* best = nullptr;
    std::size_t best_load = 0;
    for (const auto& worker : tty_workers_) {
        std::size_t size = 0;
        if (!worker->alive() || !worker->Settle(size) || !worker->alive()) continue;
        const auto load = static_cast<std::size_t>(
            std::count_if(served_by_.begin(), served_by_.end(),
                          [&](const auto& served) { return served.second == worker.get(); }));
        // With loads of 3, 1 and 1 the second worker is taken: only a smaller load displaces the
        // best so far, so a tie goes to the earlier one.
        if (!best || load < best_load) {
            best = worker.get();
            best_load = load;
        }
    }
    if (best) {
        // The pointer is not owned. Whoever destroys a worker must first take its entries out of
        // served_by_, as ReplaceEnded does.
        served_by_[rdev] = best;
        fresh = true;
    }
    return best;
}

bool Sampler::Ignore(pid_t pid) {
    // Tty copies the owner's list into a request up to kMostIgnored entries; were the owner's
    // limit larger, some processes would be left out of the request unnoticed.
    static_assert(kMostIgnored == WorkerOwner::kMostOwn);
    return owner_->LeaveOut(pid);
}

bool Sampler::MayAsk(dev_t rdev) {
    // Only a port in suspect_ is held back; the rest are asked without counting the workers.
    if (suspect_.count(rdev) == 0) return true;
    std::size_t free = 0;
    for (const auto& worker : tty_workers_) {
        std::size_t size = 0;
        if (worker->alive() && worker->Settle(size) && worker->alive()) ++free;
    }
    if (free != 1) return true;  // none: WorkerFor says so; more: one stays free
    // The last free worker, kept for the ports that answer, if any does;
    // unless another can be started for them.
    const bool others_answer = std::any_of(answered_.begin(), answered_.end(), [&](dev_t other) {
        return other != rdev && suspect_.count(other) == 0;
    });
    // Say one worker is free and port A is suspect. If port B has been asked for and is not
    // suspect, A is asked only when Grow adds a worker; if A is the only port, it may have the
    // last one.
    return !others_answer || Grow();
}

bool Sampler::Grow() {
    // Ended workers still in the list count as well, so with the default limit of 17 an ended one
    // takes up a place until it is replaced.
    if (static_cast<int>(tty_workers_.size()) >= std::max(1, config_.most_tty_workers)) {
        return false;
    }
    WorkerFault why;
    std::unique_ptr<WorkerLink> worker = StartWorker(wire::kTtyKind, why);
    if (!worker) {
        // Kept for Tty, which reports it as the worker's end when no tty worker is left alive.
        no_worker_ = why;
        return false;
    }
    // The vector may move its unique_ptrs, but the links stay where they are, so the pointers in
    // served_by_ remain valid.
    tty_workers_.push_back(std::move(worker));
    return true;
}

// Replaces at most one worker a call, the report worker before the tty workers. They share one
// interval, so after a replacement the others wait their turn too.
bool Sampler::ReplaceEnded() {
    const auto now = Clock::now();
    // With the default of 60 s, a worker that ends 30 s after the last replacement waits another
    // 30 s. replaced_any_ lets the first one through whatever the clock says, as last_replaced_
    // then holds only the clock's epoch.
    if (replaced_any_ && now - last_replaced_ < config_.replace_every) return false;
    const auto replace = [&](std::unique_ptr<WorkerLink>& worker, const char* kind) {
        WorkerFault why;
        std::unique_ptr<WorkerLink> fresh = StartWorker(kind, why);
        // Noted before the outcome is looked at: a start that failed uses up the interval too, so
        // a helper that cannot run is not tried at every tick.
        replaced_any_ = true;
        last_replaced_ = now;
        if (!fresh) {
            no_worker_ = why;
            return false;
        }
        // Must come before the assignment below, which destroys the old link: an entry left behind
        // would point to freed memory. The ports lose their worker, so WorkerFor gives each a new
        // one and marks it fresh.
        std::erase_if(served_by_,
                      [&](const auto& served) { return served.second == worker.get(); });
        worker = std::move(fresh);
        return true;
    };
    if (report_ && !report_->alive()) return replace(report_, wire::kReportKind);
    for (auto& worker : tty_workers_) {
        if (!worker->alive()) return replace(worker, wire::kTtyKind);
    }
    return false;
}

bool Sampler::AnyTtyWorkerAlive() const {
    return std::any_of(tty_workers_.begin(), tty_workers_.end(),
                       [](const auto& worker) { return worker->alive(); });
}

// First deals with this port's own late request, then replaces an ended worker, asks MayAsk, picks
// a worker and sends one request. Each early return carries a status or an error; the lines and
// counters are filled in only at the very end.
BorrowResult Sampler::Tty(dev_t rdev, ScanScope scan) {
    BorrowResult result;
    result.could_see_more = unprivileged_;
    if (tty_workers_.empty()) {
        result.error = EOPNOTSUPP;
        return result;
    }
    // Takes the scan and look times alone, so that it serves a late answer as well as a timely
    // one. An answer of the wrong size changes nothing and gives false.
    const auto take_body = [&result](const char* buffer, std::size_t size) {
        wire::TtyAnswer answer{};
        if (size != sizeof answer) return false;
        std::memcpy(&answer, buffer, sizeof answer);
        if (answer.body.scanned != 0) {
            result.scanned = true;
            result.scan_time = milliseconds(answer.body.scan_ms);
        }
        if (answer.body.look_us != 0) {
            result.looked = true;
            result.look_time = std::chrono::microseconds(answer.body.look_us);
        }
        return true;
    };
    // This port's own request still out: its worker is left to finish.
    if (const auto known = served_by_.find(rdev); known != served_by_.end()) {
        WorkerLink& worker = *known->second;
        // The worker may be busy with another port's request instead; that case is left to
        // WorkerFor, which moves this port elsewhere.
        if (worker.alive() && worker.outstanding() && worker.outstanding_request().rdev == rdev) {
            std::size_t size = 0;
            if (!worker.Settle(size)) {
                // With the default scan_deadline of 10 s, a scan sent 3 s ago is still kLooking
                // and one sent 12 s ago is kNotAnswering. A request without a scan is
                // kNotAnswering from the start.
                const bool scanning = worker.outstanding_request().scan != 0 &&
                                      Clock::now() - worker.sent() < config_.scan_deadline;
                result.status = scanning ? BorrowStatus::kLooking : BorrowStatus::kNotAnswering;
                result.error = ETIMEDOUT;
                return result;
            }
            // The lines in it are from an earlier tick, so they are left and a new request is made
            // below. Its scan is noted here because the new request may not scan at all.
            take_body(worker.buffer(), size);  // late: only its scan counts
        }
    }
    if (std::any_of(tty_workers_.begin(), tty_workers_.end(),
                    [](const auto& worker) { return !worker->alive(); })) {
        // Before a worker is picked, so that a new one can serve this port in the same tick.
        // Nothing hangs on the result: WorkerFor finds out who is left.
        ReplaceEnded();
    }
    if (!MayAsk(rdev)) {
        result.status = BorrowStatus::kNotAnswering;
        result.error = ETIMEDOUT;
        return result;
    }
    bool fresh = false;
    WorkerLink* worker = WorkerFor(rdev, fresh);
    // Every worker stuck on a port that does not answer: one more for this.
    if (!worker && AnyTtyWorkerAlive() && Grow()) worker = WorkerFor(rdev, fresh);
    // Grow was tried only with a tty worker alive. Once all have ended, new ones come from
    // ReplaceEnded alone, which keeps its interval.
    if (!worker) {
        // Tells workers that are all waiting (EBUSY) from none left alive (ECHILD); only the
        // second has an end to report.
        const bool any = AnyTtyWorkerAlive();
        result.error = any ? EBUSY : ECHILD;
        result.trouble = any ? WorkerTrouble::kAllWaiting : WorkerTrouble::kNoneLeft;
        if (!any) result.worker_end = no_worker_;
        return result;
    }
    // A newly assigned worker has not looked for this port's holders in that role, so even a call
    // with kNoScan becomes a scan of every process.
    const bool scanning = scan != kNoScan || fresh;
    wire::Request request{
        0, wire::kTty, static_cast<std::uint64_t>(rdev), fresh ? kScanEveryProcess : scan, 0, {}};
    // Its own workers, the port worker, the openers: nobody's holders.
    const std::vector<pid_t> own = owner_->Own();
    // Capped at the size of the request's array; the entries not filled stay 0 from the
    // initialiser above.
    std::copy_n(own.begin(), std::min(own.size(), kMostIgnored), request.ignored);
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
            result.first_miss = true;
            result.error = ETIMEDOUT;
            // Only a plain read that was late makes the port suspect. A scan may be slow because
            // there are many processes, which says nothing about the port.
            if (!scanning) suspect_.insert(rdev);
            return result;
        case WorkerLink::Got::kInterrupted:
            result.error = EINTR;
            return result;
        case WorkerLink::Got::kEnded: {
            // Copied out first: ReplaceEnded below may destroy the link that `worker` points to,
            // and it must not be used after that.
            const WorkerFault ended = WorkerFault::Ended(worker->end());
            no_worker_ = ended;
            std::erase_if(served_by_,
                          [worker](const auto& served) { return served.second == worker; });
            const bool replaced = ReplaceEnded();
            // Asked after the replacement, so that a worker just started counts as alive.
            const bool any = AnyTtyWorkerAlive();
            result.error = ECHILD;
            result.trouble = replaced ? WorkerTrouble::kEndedReplaced
                             : any    ? WorkerTrouble::kEndedOtherLeft
                                      : WorkerTrouble::kEndedNoneLeft;
            result.worker_end = ended;
            return result;
        }
    }
    wire::TtyAnswer answer{};
    // Also checks the size, which the copy of the whole answer below relies on.
    if (!take_body(worker->buffer(), size)) {
        result.error = EPROTO;
        return result;
    }
    std::memcpy(&answer, worker->buffer(), sizeof answer);
    // The number came over the socket, so it is checked against the enum's range before the cast:
    // -1, or a number past kSamplerFailed, gives EPROTO.
    if (answer.head.status < 0 ||
        answer.head.status > static_cast<std::int32_t>(BorrowStatus::kSamplerFailed)) {
        result.error = EPROTO;
        return result;
    }
    // An answer in time clears the port even when it reports a failure: what counts is that the
    // worker was not held up.
    suspect_.erase(rdev);  // answered in time
    result.status = static_cast<BorrowStatus>(answer.head.status);
    result.error = answer.head.error;
    result.holder = static_cast<pid_t>(answer.body.holder);
    result.hidden = answer.body.hidden;
    result.hidden_pid = static_cast<pid_t>(answer.body.hidden_pid);
    result.lost = answer.body.lost != 0;
    result.repeated = answer.body.repeated != 0;
    result.other_mount_namespaces = answer.body.other_mount_namespaces != 0;
    // With any other status the lines and counters keep their defaults, and the caller must not
    // take them for a reading.
    if (result.status == BorrowStatus::kOk || result.status == BorrowStatus::kLinesFailed) {
        result.tiocm = answer.body.tiocm;
        result.counted = answer.body.counted != 0;
        result.bytes_withheld = answer.body.bytes_withheld != 0;
        if (result.counted) {
            const serial_icounter_struct& c = answer.body.icount;
            // The kernel's counters are signed ints that may have wrapped. Unsigned, they go on
            // counting: -1 becomes 4294967295, and the difference between two readings stays right
            // across the wrap.
            const auto count = [](int value) { return static_cast<std::uint32_t>(value); };
            result.counters = {count(c.cts), count(c.dsr), count(c.rng),
                               count(c.dcd), count(c.tx),  count(c.rx)};
        }
    }
    return result;
}

}  // namespace tevla
