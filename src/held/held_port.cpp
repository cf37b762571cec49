// SPDX-License-Identifier: MIT
#include "held/held_port.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/helper_path.h"
#include "common/printable.h"
#include "common/yama.h"

namespace tevla {

namespace {

// The initial pid namespace's inode (PROC_PID_INIT_INO): the machine's own.
constexpr std::string_view kMachinesPidNamespace = "pid:[4026531836]";

// Whether `proc` is the machine's: the pid namespace of the process that
// reads it is the initial one. A /proc that does not say (a test's) is
// taken for the machine's.
bool SeesEveryProcess(const std::filesystem::path& proc) {
    std::error_code error;
    const std::filesystem::path ns = std::filesystem::read_symlink(proc / "self/ns/pid", error);
    return error || ns.string() == kMachinesPidNamespace;
}

}  // namespace

std::string HolderName(const Holder& holder) {
    // A process names itself (prctl): its name is shown, never obeyed.
    const std::string command = holder.command.empty() ? "a process" : Printable(holder.command);
    return command + " (pid " + std::to_string(holder.pid) + ")";
}

std::string_view HeldFaultName(HeldFault fault) {
    switch (fault) {
        case HeldFault::kNone:
            return "read";
        case HeldFault::kNotHeld:
            return "not held";
        case HeldFault::kRefused:
            return "refused";
        case HeldFault::kDriverRefused:
            return "driver refused";
        case HeldFault::kNoSampler:
            return "no sampler";
        case HeldFault::kSamplerFailed:
            return "sampler failed";
        case HeldFault::kNotSerial:
            return "not serial";
        case HeldFault::kLooking:
            return "looking";
        case HeldFault::kNotAnswering:
            return "not answering";
    }
    return "read";
}

Remedy ThisUsersRemedy() {
    Remedy remedy;
    remedy.helper = HelperBesideThisProgram();
    // Installed, only the serial group may run the helper: for a user
    // outside it, a grant is no remedy.
    if (!remedy.helper.empty() && ::access(remedy.helper.c_str(), X_OK) != 0 && errno == EACCES) {
        remedy.kind = Remedy::Kind::kJoinGroup;
        remedy.group = HelperGroup(remedy.helper);
        remedy.user = UserName();
    }
    return remedy;
}

HeldWhy WhyOf(const HeldSample& sample, const SerialTty& tty) {
    return {.fault = sample.fault,
            .tty = tty.name,
            .driver = tty.driver,
            .holder = sample.holder,
            .error = sample.error,
            .some_hidden = sample.hidden != 0,
            .sees_every_process = sample.sees_every_process,
            .other_mount_namespaces = sample.other_mount_namespaces,
            .could_see_more = sample.could_see_more,
            .yama_scope = sample.yama_scope,
            .trouble = sample.trouble,
            .worker_end = sample.worker_end,
            .remedy = sample.remedy};
}

std::string GrantCommand(const std::filesystem::path& helper) {
    return "sudo setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep " +
           (helper.empty() ? std::string("tevla-lines") : helper.string()) +
           " (or sudo scripts/grant-capabilities; see README)";
}

std::string GrantAdvice() { return GrantCommand(HelperBesideThisProgram()); }

HeldPort::HeldPort(SerialTty tty, std::filesystem::path proc, Clock clock,
                   const std::filesystem::path& dev, WatchAdder add_watch)
    : tty_(std::move(tty)),
      proc_(std::move(proc)),
      clock_(std::move(clock)),
      driver_(LinesOfDriver(tty_)),
      cache_(proc_, tty_.rdev, clock_),
      watch_(dev / tty_.name, std::move(add_watch)),
      sees_every_process_(SeesEveryProcess(proc_)) {}

const HeldSample& HeldPort::TickWithoutSampler() {
    HeldSample next;
    next.sees_every_process = sees_every_process_;
    // Nothing is borrowed here, so nothing else would tell that a holder
    // let the tty go: its descriptor is looked at again.
    for (const Holder& holder : std::vector<Holder>(cache_.Holders().holders)) {
        if (!StillHolds(proc_, holder, tty_.rdev)) cache_.Lost(holder);
    }
    const HolderScan& scan = cache_.Holders();
    next.hidden = scan.hidden;
    next.hidden_pid = scan.lowest_hidden;
    next.could_see_more = true;
    next.remedy = remedy_;
    if (scan.holders.empty()) {
        next.fault = HeldFault::kNotHeld;
    } else {
        next.fault = HeldFault::kNoSampler;
        next.holder = scan.holders.front();
    }
    sample_ = std::move(next);
    return sample_;
}

bool HeldPort::ScanDue(std::chrono::steady_clock::time_point now) {
    if (watch_.Opened()) opened_ = true;
    if (!scanned_) return true;
    if (scan_pending_) return false;  // its answer is still to come
    // A holder that reads is all a lamp needs: a newcomer matters once it is gone.
    if (sample_.fault == HeldFault::kNone) return false;
    const auto gap = std::max<std::chrono::steady_clock::duration>(kScanGap, 3 * scan_took_);
    if (now - scan_ended_ < gap) return false;
    // Never more than a thousandth of the time in scans by the clock
    // (2,000 processes of 50 descriptors take over half a second of a
    // worker's CPU): they are only for an open the node cannot tell of,
    // through a node of TEVLA's own mount namespace (the other namespaces'
    // processes are looked into by themselves, at a thousandth more).
    const auto fallback = std::max<std::chrono::steady_clock::duration>(
        watch_.watching() ? kFallbackScan : kUnwatchedScan, kClockScanShare * scan_took_);
    return opened_ || lost_ || now - scan_ended_ >= fallback;
}

bool HeldPort::LookDue(std::chrono::steady_clock::time_point now) const {
    if (!scanned_ || scan_pending_ || lines_from_kernel_) return false;
    if (sample_.fault != HeldFault::kNotHeld || sample_.transient) return false;
    const auto every =
        std::max<std::chrono::steady_clock::duration>(kElsewhereLook, kElsewhereShare * look_took_);
    return now - looked_ >= every;
}

// The answer carries only a pid, so the descriptor is -1. The command is read again only when the
// pid differs from the last one named.
Holder HeldPort::Named(pid_t pid) {
    if (named_.pid != pid) named_ = {pid, -1, ProcessCommand(proc_, pid)};
    return named_;
}

const HeldSample& HeldPort::Tick(const Borrow& borrow) {
    if (!borrow) return TickWithoutSampler();
    const auto now = clock_();
    const bool scan = ScanDue(now);
    const bool look = !scan && LookDue(now);
    // Nobody held it at the last look, and nothing says one came since: the
    // worker keeps no holder to ask, so its answer would be the same. Not
    // asking saves a wake-up of both sides every tick.
    if (!scan && !look && !scan_pending_ && sample_.fault == HeldFault::kNotHeld &&
        !sample_.transient) {
        return sample_;
    }
    if (scan) {
        scanned_ = true;
        opened_ = false;
        lost_ = false;
        scan_pending_ = true;
        scan_ended_ = now;  // until it ends
        ++scans_;
    }
    // A scan looks into those processes too.
    if (scan || look) looked_ = now;
    const BorrowResult result = borrow(tty_.rdev, scan   ? kScanEveryProcess
                                                  : look ? kScanElsewhere
                                                         : kNoScan);
    // The worker's own "looking" (a holder lost, a scan due) comes with
    // the answer to the last scan, or long after it, or as its last answer
    // again.
    if (result.status != BorrowStatus::kLooking || result.scanned || result.repeated) {
        scan_pending_ = false;
    }
    // Asked for but not run (the port's worker was still busy, or had just
    // been asked: a short poll interval): asked again.
    if (scan && !result.scanned &&
        (result.status == BorrowStatus::kNotAnswering ||
         result.status == BorrowStatus::kSamplerFailed || result.repeated)) {
        opened_ = true;
    }
    if (result.scanned) {
        // Stamped when it ended, so that a long scan is never followed at once by another.
        scan_ended_ = clock_();
        scan_took_ = result.scan_time;
    }
    if (result.looked) {
        look_took_ = std::chrono::duration_cast<std::chrono::microseconds>(result.look_time);
    }
    if (result.lost) lost_ = true;
    HeldSample next;
    next.sees_every_process = sees_every_process_;
    next.hidden = result.hidden;
    next.hidden_pid = result.hidden_pid;
    next.could_see_more = result.could_see_more;
    next.remedy = remedy_;
    next.other_mount_namespaces = result.other_mount_namespaces;
    switch (result.status) {
        case BorrowStatus::kOk:
            sample_ = std::move(next);
            Read(Named(result.holder), result);
            return sample_;
        case BorrowStatus::kNotHeld:
            next.fault = HeldFault::kNotHeld;
            break;
        case BorrowStatus::kRefused:
            next.fault = HeldFault::kRefused;
            next.holder = Named(result.holder);
            // Yama's scope as it was when the refusal began, so that the
            // refusal is told once.
            next.yama_scope = sample_.fault == HeldFault::kRefused && sample_.holder == next.holder
                                  ? sample_.yama_scope
                                  : YamaScope(proc_ / "sys/kernel/yama/ptrace_scope");
            break;
        case BorrowStatus::kLinesFailed:
            next.fault = HeldFault::kDriverRefused;
            next.error = result.error;
            next.holder = Named(result.holder);
            break;
        case BorrowStatus::kNotSerial:
            next.fault = HeldFault::kNotSerial;
            break;
        case BorrowStatus::kLooking:
            next.fault = HeldFault::kLooking;
            next.transient = true;
            break;
        case BorrowStatus::kNotAnswering:
            next.fault = HeldFault::kNotAnswering;
            next.error = result.error;
            next.transient = result.first_miss;
            break;
        case BorrowStatus::kSamplerFailed:
            next.fault = HeldFault::kSamplerFailed;
            next.error = result.error;
            next.trouble = result.trouble;
            next.worker_end = result.worker_end;
            next.transient = result.error == EINTR;
            break;
    }
    sample_ = std::move(next);
    return sample_;
}

void HeldPort::Read(const Holder& holder, const BorrowResult& result) {
    sample_.holder = holder;
    sample_.lines = TiocmLines(result.tiocm, driver_.reported);
    if (result.counted) sample_.counters = result.counters;
    sample_.bytes_withheld = result.bytes_withheld;
    if (last_lines_) {
        // Without counters at both ticks, only the changes the lamps show.
        const bool counted = sample_.counters && last_counters_;
        sample_.changes =
            CounterChanges(*last_lines_, counted ? *last_counters_ : LineCounters{}, sample_.lines,
                           counted ? *sample_.counters : LineCounters{}, driver_);
    }
    last_lines_ = sample_.lines;
    last_counters_ = sample_.counters;
}

}  // namespace tevla
