// SPDX-License-Identifier: MIT
#include "held/held_port.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/error_text.h"
#include "common/helper_path.h"
#include "common/printable.h"
#include "common/text_file.h"

namespace tevla {

namespace {

constexpr std::string_view kNeverOpens =
    "; TEVLA opens a port itself only when asked to (--open), since opening it raises DTR and "
    "RTS";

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

std::string GrantRemedy() {
    const std::filesystem::path helper = HelperBesideThisProgram();
    // Installed, only the serial group may run the helper: for a user
    // outside it, a grant is no remedy.
    if (!helper.empty() && ::access(helper.c_str(), X_OK) != 0 && errno == EACCES) {
        return "join the " + HelperGroup(helper) + " group, whose members may run " +
               helper.string() + ": " + JoinGroupAdvice(helper);
    }
    return "grant TEVLA its capabilities: " + GrantAdvice();
}

std::string GrantAdvice() {
    std::filesystem::path helper = HelperBesideThisProgram();
    if (helper.empty()) helper = "tevla-lines";
    return "sudo setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep " +
           helper.string() + " (or sudo scripts/grant-capabilities; see README)";
}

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
    const HolderScan& scan = cache_.Holders();
    next.hidden = scan.hidden;
    next.could_see_more = true;
    if (scan.holders.empty()) {
        next.fault = HeldFault::kNotHeld;
        next.reason = NotHeldReason(next.hidden, true, false);
    } else {
        next.fault = HeldFault::kNoSampler;
        next.holder = scan.holders.front();
        next.reason = tty_.name + " is held by " + HolderName(scan.holders.front()) +
                      ", but there is no privileged sampler to borrow its descriptor; to let "
                      "it, " +
                      GrantRemedy();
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
    if (!scanned_ || scan_pending_) return false;
    if (sample_.fault != HeldFault::kNotHeld || sample_.transient) return false;
    const auto every =
        std::max<std::chrono::steady_clock::duration>(kElsewhereLook, kElsewhereShare * look_took_);
    return now - looked_ >= every;
}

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
    next.could_see_more = result.could_see_more;
    next.other_mount_namespaces = result.other_mount_namespaces;
    switch (result.status) {
        case BorrowStatus::kOk:
            sample_ = std::move(next);
            Read(Named(result.holder), result);
            return sample_;
        case BorrowStatus::kNotHeld:
            next.fault = HeldFault::kNotHeld;
            next.reason =
                NotHeldReason(result.hidden, result.could_see_more, result.other_mount_namespaces);
            break;
        case BorrowStatus::kRefused:
            next.fault = HeldFault::kRefused;
            next.holder = Named(result.holder);
            next.reason = sample_.fault == HeldFault::kRefused && sample_.holder == next.holder
                              ? sample_.reason
                              : RefusedReason(*next.holder);
            break;
        case BorrowStatus::kLinesFailed:
            next.fault = HeldFault::kDriverRefused;
            next.error = result.error;
            next.holder = Named(result.holder);
            next.reason = FailedReason(result);
            break;
        case BorrowStatus::kNotSerial:
            next.fault = HeldFault::kNotSerial;
            next.reason = "the privileged sampler refuses " + tty_.name +
                          ": it is no serial tty this machine lists";
            break;
        case BorrowStatus::kLooking:
            next.fault = HeldFault::kLooking;
            next.reason = "looking for the program that holds " + tty_.name;
            next.transient = true;
            break;
        case BorrowStatus::kNotAnswering:
            next.fault = HeldFault::kNotAnswering;
            next.error = result.error;
            // Worded the same at every tick, so that it is said once.
            next.reason = tty_.name +
                          " is not answering: its driver has not returned the lines in time "
                          "(a hung adapter?); the other ports are read on, and this one again "
                          "as soon as it answers";
            next.transient = result.first_miss;
            break;
        case BorrowStatus::kSamplerFailed:
            next.fault = HeldFault::kSamplerFailed;
            next.error = result.error;
            next.reason = FailedReason(result);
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

std::string HeldPort::NotHeldReason(int hidden, bool could_see_more, bool elsewhere) const {
    // How many could not be looked into changes from tick to tick as
    // processes come and go; the reason is said when it changes, so it
    // tells only that there are such processes.
    std::string reason =
        !sees_every_process_
            ? "no holder of " + tty_.name +
                  " found: TEVLA runs in a pid namespace of its own (a container, say), and "
                  "the processes outside it cannot be seen"
        : elsewhere
            ? "no holder of " + tty_.name +
                  " found: processes of other mount namespaces (containers, say) run here, and "
                  "one may open it through a node of its own, which TEVLA's watch of its node "
                  "does not see; they are looked into every few seconds"
        : hidden == 0 ? "no program holds " + tty_.name + " open"
                      : "no program TEVLA can look into holds " + tty_.name +
                            " open (processes of other users, or with more privileges than TEVLA "
                            "keeps, cannot be looked into)";
    reason += kNeverOpens;
    if (hidden != 0 && could_see_more) {
        reason += "; to look into every process, " + GrantRemedy();
    }
    return reason;
}

std::string HeldPort::FailedReason(const BorrowResult& result) const {
    if (result.status == BorrowStatus::kLinesFailed) {
        return "the " + (tty_.driver.empty() ? "" : tty_.driver + " ") +
               "driver refused to report " + tty_.name + "'s lines: " + ErrorText(result.error);
    }
    if (!result.why.empty()) return result.why;
    return "the privileged sampler did not answer for " + tty_.name +
           (result.error != 0 ? ": " + ErrorText(result.error) : "");
}

std::string HeldPort::RefusedReason(const Holder& holder) const {
    std::string reason = "the kernel will not let TEVLA borrow " + tty_.name + " from " +
                         HolderName(holder) + ": ptrace access is refused";
    const auto yama = ReadSmallTextFile(proc_ / "sys/kernel/yama/ptrace_scope", 16).text;
    const int scope = yama ? std::atoi(yama->c_str()) : -1;
    switch (scope) {
        case 0:
            reason +=
                " (Yama's ptrace_scope is 0: the holder is another user's or not "
                "dumpable, which needs CAP_SYS_PTRACE, or a security module refuses)";
            break;
        case 1:
            reason += " (Yama's ptrace_scope is 1: only a parent or CAP_SYS_PTRACE may attach)";
            break;
        case 2:
            reason += " (Yama's ptrace_scope is 2: only CAP_SYS_PTRACE may attach)";
            break;
        case 3:
            reason += " (Yama's ptrace_scope is 3: no process may attach, whatever it holds)";
            break;
        default:
            reason +=
                " (by a security module such as AppArmor, or the holder is another "
                "user's or not dumpable, which needs CAP_SYS_PTRACE)";
            break;
    }
    return reason;
}

}  // namespace tevla
