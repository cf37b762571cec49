// SPDX-License-Identifier: MIT
// A front end's side of the privileged part: the workers it starts, each
// one run of the privileged helper tevla-lines (helper/tevla_lines.cpp),
// and the requests it sends them. The front end itself holds no
// capability; each worker is a small confined process with the
// capabilities and the seccomp filter its job needs (its record in
// helper/worker_kinds.cpp), one request and one answer at a time:
//
//  - one report worker, for the kernel serial core's report, which it
//    reads with CAP_SYS_ADMIN;
//  - a few tty workers, which find the holders of the serial tty they are
//    asked for and read its lines through one of them (CAP_SYS_PTRACE and
//    CAP_DAC_READ_SEARCH, those of the two that were granted; none at all
//    where Yama lets a process borrow from its own user's processes). A
//    tty is served by one worker, which keeps its holders.
//
// Every request is waited for with a deadline well under a poll interval.
// A request that misses it costs its own port alone: that port's worker is
// left to finish (a hung USB adapter blocks it in the kernel for seconds,
// and no signal reaches it there), the port is "not answering" meanwhile,
// the other ports are moved to other workers, and the port is asked again
// once its late answer has come, but only while a worker stays free for
// the ports that do answer: however many adapters hang, the others are
// read every tick. No worker is ever ended for being slow. A worker that
// ends (killed, say) is said, its ports go to the others, and it is
// replaced, at most once a minute.
// Answers carry the request's sequence number, so that the late answer to
// an earlier request is never taken for the answer to this one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/helper_path.h"
#include "held/borrow.h"
#include "kernel/kernel_lines.h"

namespace tevla {

class WorkerLink;
class WorkerOwner;

struct SamplerConfig {
    // The privileged helper whose runs are the workers.
    std::filesystem::path helper = HelperBesideThisProgram();
    std::filesystem::path report = "/proc/tty/driver/serial";
    bool read_report = true;  // the report, where CAP_SYS_ADMIN is granted
    bool borrow = true;       // held ports, where the kernel lets us
    // Where the tty workers find the processes, the device numbers of the
    // machine's character devices, the tty class, and Yama's setting.
    std::filesystem::path proc = "/proc";
    std::filesystem::path char_devices = "/sys/dev/char";
    std::filesystem::path tty_class = "/sys/class/tty";
    std::filesystem::path yama = "/proc/sys/kernel/yama/ptrace_scope";
    // How many tty workers are started at once, and how many there may be:
    // another is started when every one is stuck on a port that does not
    // answer (a hung adapter), up to one more than the ports a front end
    // may watch, so that the ports that answer are read every tick however
    // many hang.
    int tty_workers = 1;
    int most_tty_workers = 17;
    // How long one request may take. A worker answers in tens of
    // microseconds; this only has to be far from that and far under the
    // poll's half second.
    std::chrono::milliseconds deadline{100};
    // How long a tick waits for a scan's answer, no longer than for any
    // other: a scan of a few hundred processes is answered at once; a
    // longer one is answered at a later tick, so that the tick is never held
    // up by it. The first scan of a port, at start, is waited for longer,
    // so that a program's first tick finds the holders (but not for as long
    // as a hung adapter's TIOCMGET blocks).
    std::chrono::milliseconds scan_wait{100};
    std::chrono::milliseconds first_scan_wait{2000};
    // How long a scan for the holders may take before the port counts as
    // not answering (2,000 processes take a few hundred milliseconds).
    std::chrono::milliseconds scan_deadline{10000};
    // How soon a worker that ended may be replaced after the last one was:
    // a worker killed at once every time it starts is not started for ever.
    std::chrono::milliseconds replace_every{60000};
};

// Why a sampler did not start: neither of its jobs could be done.
struct SamplerFaults {
    ReportWhy report;
    WorkerFault borrow;
};

enum class SamplerStatus {
    kOk,           // answered
    kFailed,       // answered that the read failed (`error`); the next may work
    kTimedOut,     // no answer within the deadline, or the last is still awaited
    kInterrupted,  // a signal came while waiting: the caller should look at it
    kEnded,        // there is no report worker any more (end_reason())
};

// The serial core's report as the kernel printed it for this request.
struct ReportAnswer {
    SamplerStatus status = SamplerStatus::kEnded;
    std::string text;
    int error = 0;  // errno of a failed read; ETIMEDOUT, EINTR as the status says
};

class Sampler {
public:
    // Starts the workers `config` asks for, each a run of the helper
    // through `owner` (worker_owner.h; without one, the sampler is its
    // workers' only owner); null with the reason in `why` when none would
    // start.
    static std::unique_ptr<Sampler> Start(const SamplerConfig& config, SamplerFaults& why,
                                          WorkerOwner* owner = nullptr);
    // The same in two steps, so that the front end goes on meanwhile: the
    // runs of the helper, then their hellos awaited (false with why when
    // none started; then the sampler is of no use). Nothing else may be
    // asked of it before AwaitReady.
    static std::unique_ptr<Sampler> Spawn(const SamplerConfig& config,
                                          WorkerOwner* owner = nullptr);
    bool AwaitReady(SamplerFaults& why);

    // Waits a bounded time for the workers to see their sockets close, then
    // kills those left; reaps them either way.
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    bool can_report() const { return report_ != nullptr; }
    bool can_borrow() const { return !tty_workers_.empty(); }
    // The tty workers look into only their own user's processes: a grant
    // would show the others.
    bool borrows_unprivileged() const { return unprivileged_; }
    // Why a job is not done (kNone when it is): the capability that was
    // not granted, the report that would not open, the worker that did
    // not start.
    const ReportWhy& report_why() const { return report_why_; }
    const WorkerFault& borrow_why() const { return borrow_why_; }

    // One fresh report. kFailed with EOPNOTSUPP when there is no report
    // worker.
    ReportAnswer Report();

    // The lines of the serial tty `rdev` through one of its holders (see
    // held/borrow.h), after the look for holders `scan` asks for; `true`
    // asks for a look at every process.
    BorrowResult Tty(dev_t rdev, ScanScope scan);
    BorrowResult Tty(dev_t rdev, bool scan) {
        return Tty(rdev, scan ? kScanEveryProcess : kNoScan);
    }

    // An inotify descriptor watching the node `dev`/`name` of a serial tty
    // for opens, made by a run of the helper, which may read any node; -1
    // with why not.
    int WatchNode(const std::filesystem::path& dev, const std::string& name,
                  WorkerFault& why) const;

    // Never takes `pid` for a holder, nor counts it as hidden: a process of
    // TEVLA's own that is none of its owner's workers (every worker is left
    // out while it runs). False when kMostIgnored are left out already.
    bool Ignore(pid_t pid);
    static constexpr std::size_t kMostIgnored = 48;

    // Whether the report worker lives, and how it ended.
    bool running() const;
    WorkerEnd end() const;

    // The workers' process ids: the report worker's first (when there is
    // one), then the tty workers'.
    std::vector<pid_t> pids() const;

private:
    Sampler(const SamplerConfig& config, WorkerOwner* owner);
    std::vector<std::string> PlaceArguments() const;
    // A run of the helper as a worker of `kind`, its hello not yet awaited.
    std::unique_ptr<WorkerLink> SpawnKind(const char* kind, WorkerFault& why) const;
    // Awaits its hello: false with why not (and, where asked, the hello's
    // fault).
    bool Ready(WorkerLink& worker, WorkerFault& why, std::int32_t* fault = nullptr) const;
    // Both. `fault`, when given, gets the hello's fault of a worker that
    // did not start.
    std::unique_ptr<WorkerLink> StartWorker(const char* kind, WorkerFault& why,
                                            std::int32_t* fault = nullptr) const;
    WorkerLink* WorkerFor(dev_t rdev, bool& fresh);
    bool AnyTtyWorkerAlive() const;
    // A port that missed its deadline is asked again only when a worker
    // stays free for the ports that answer.
    bool MayAsk(dev_t rdev);
    // Starts one worker in the place of one that ended, if none was in the
    // last replace_every; true when it did.
    bool ReplaceEnded();
    // Starts one more tty worker, while there are fewer than
    // most_tty_workers; true when it did.
    bool Grow();

    SamplerConfig config_;
    // Declared before its workers, so that they are gone before it.
    std::unique_ptr<WorkerOwner> own_owner_;  // where none was given
    WorkerOwner* owner_;
    std::unique_ptr<WorkerLink> report_;
    std::vector<std::unique_ptr<WorkerLink>> tty_workers_;
    // Spawned, their hellos not yet awaited.
    std::unique_ptr<WorkerLink> pending_report_;
    std::vector<std::unique_ptr<WorkerLink>> pending_ttys_;
    std::map<dev_t, WorkerLink*> served_by_;
    std::set<dev_t> answered_;  // the ports asked for at least once
    std::set<dev_t> suspect_;   // missed a deadline, not answered in time since
    std::chrono::steady_clock::time_point last_replaced_{};
    bool replaced_any_ = false;
    bool unprivileged_ = false;
    ReportWhy report_why_;
    WorkerFault report_start_;  // the report worker's run of the helper, where it failed
    WorkerFault borrow_why_;
    WorkerFault no_worker_;
};

}  // namespace tevla
