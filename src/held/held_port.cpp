// SPDX-License-Identifier: MIT
#include "held/held_port.h"

#include <string.h>

#include <cstdlib>

#include "common/printable.h"
#include "common/text_file.h"

namespace tevla {

namespace {

// The English text of an errno, whatever the locale.
std::string ErrorText(int error) {
    const char* text = error != 0 ? ::strerrordesc_np(error) : nullptr;
    return text != nullptr ? text : "error " + std::to_string(error);
}

constexpr std::string_view kNeverOpens =
    "; TEVLA never opens a port itself, since opening it raises DTR and RTS";

}  // namespace

std::string HolderName(const Holder& holder) {
    // A process names itself (prctl): its name is shown, never obeyed.
    const std::string command = holder.command.empty() ? "a process" : Printable(holder.command);
    return command + " (pid " + std::to_string(holder.pid) + ")";
}

HeldPort::HeldPort(SerialTty tty, std::filesystem::path proc, HolderCache::Clock clock)
    : tty_(std::move(tty)),
      proc_(std::move(proc)),
      driver_(LinesOfDriver(tty_)),
      cache_(proc_, tty_.rdev, std::move(clock)) {}

const HeldSample& HeldPort::Tick(const Borrow& borrow) {
    HeldSample next;
    std::optional<Holder> refused;
    // The known holders first; when every one of them is lost, the ones a
    // fresh scan finds (if a scan is allowed yet), in the same tick.
    for (int round = 0; round < 2; ++round) {
        const int scans_before = cache_.scans();
        const HolderScan& scan = cache_.Holders();
        if (round == 1 && cache_.scans() == scans_before) break;
        next.hidden = scan.hidden;
        const std::vector<Holder> holders = scan.holders;  // Lost() changes the cache's
        if (holders.empty()) continue;
        if (!borrow) {
            next.fault = HeldFault::kNoSampler;
            next.holder = holders.front();
            next.reason = tty_.name + " is held by " + HolderName(holders.front()) +
                          ", but there is no privileged sampler to borrow its descriptor";
            sample_ = std::move(next);
            return sample_;
        }
        for (const Holder& holder : holders) {
            const BorrowResult result = borrow(holder.pid, holder.fd, tty_.rdev);
            switch (result.status) {
                case BorrowStatus::kOk:
                    cache_.Worked(holder);
                    sample_ = std::move(next);
                    Read(holder, result);
                    return sample_;
                case BorrowStatus::kGone:
                case BorrowStatus::kNotThatTty:
                    cache_.Lost(holder);
                    break;
                case BorrowStatus::kRefused:
                    if (!refused) refused = holder;
                    break;
                case BorrowStatus::kLinesFailed:
                case BorrowStatus::kSamplerFailed: {
                    // Any other holder would meet the same driver, the same sampler.
                    const bool driver = result.status == BorrowStatus::kLinesFailed;
                    next.fault = driver ? HeldFault::kDriverRefused : HeldFault::kSamplerFailed;
                    next.error = result.error;
                    next.holder = holder;
                    next.reason = FailedReason(result);
                    sample_ = std::move(next);
                    return sample_;
                }
            }
        }
        if (refused) break;  // a scan would find the same holder
    }
    if (refused) {
        next.fault = HeldFault::kRefused;
        next.holder = refused;
        next.reason = sample_.fault == HeldFault::kRefused && sample_.holder == refused
                          ? sample_.reason
                          : RefusedReason(*refused);
    } else {
        next.fault = HeldFault::kNotHeld;
        next.reason = NotHeldReason(next.hidden);
    }
    sample_ = std::move(next);
    return sample_;
}

void HeldPort::Read(const Holder& holder, const BorrowResult& result) {
    sample_.holder = holder;
    sample_.lines = TiocmLines(result.tiocm, driver_.reported);
    if (result.counted) sample_.counters = result.counters;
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

std::string HeldPort::NotHeldReason(int hidden) const {
    // How many could not be looked into changes from tick to tick as
    // processes come and go; the reason is said when it changes, so it
    // tells only that there are such processes.
    std::string reason =
        hidden == 0
            ? "no program holds " + tty_.name + " open"
            : "no program TEVLA can look into holds " + tty_.name +
                  " open (processes of other users, or with more privileges than TEVLA keeps, "
                  "cannot be looked into)";
    return reason + std::string(kNeverOpens);
}

std::string HeldPort::FailedReason(const BorrowResult& result) const {
    if (result.status == BorrowStatus::kLinesFailed) {
        return "the " + (tty_.driver.empty() ? "" : tty_.driver + " ") +
               "driver refused to report " + tty_.name + "'s lines: " + ErrorText(result.error);
    }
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
