// SPDX-License-Identifier: MIT
// A tty another program holds, watched through that program's own
// descriptor: each tick asks the privileged part for the tty's lines (it
// finds the holders and borrows from one), says when to look for the
// holders afresh, and turns the answer into the lines the driver really
// reports, its counters and the pulses between two ticks. TEVLA never opens
// the tty itself: opening it raises DTR and RTS.
//
// The holders are looked for at the first tick, when someone opens the
// tty's node, when the known ones were lost, and by the clock now and then
// for what the node cannot tell (an open through another node); never back
// to back: the next scan waits a while after the last one ended, longer
// the longer it took. While nobody holds it, the processes of other mount
// namespaces are looked into every couple of seconds besides: a container
// given the device opens it through a node of its own, which the watch
// does not see. Without a privileged part, this process looks into
// its own user's processes, only to name the holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "held/borrow.h"
#include "held/driver_lines.h"
#include "held/holder_scan.h"
#include "held/open_watch.h"
#include "held/pulses.h"
#include "lines/line_states.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// Why a held port's lines could not be read this tick. Each is worth
// saying once, when it begins, not at every tick.
enum class HeldFault : std::uint8_t {
    kNone,
    kNotHeld,        // no process we can look into holds the tty
    kRefused,        // the kernel will not let us borrow from the holder (ptrace rules)
    kDriverRefused,  // the driver refused TIOCMGET (`error`)
    kNoSampler,      // there is nobody to borrow with
    kSamplerFailed,  // the sampler did not answer
    kNotSerial,      // the privileged part refuses the device: no serial tty it lists
    kLooking,        // the holders are being looked for
    kNotAnswering,   // the request for this port has not come back: the driver hangs
};

struct HeldSample {
    LineStates lines = kUnreadableLines;   // those the driver really reports
    std::optional<LineCounters> counters;  // when the driver answered TIOCGICOUNT
    std::optional<Holder> holder;          // the one borrowed from, or refused by
    HeldFault fault = HeldFault::kNone;
    int error = 0;   // errno, for kDriverRefused and kSamplerFailed
    int hidden = 0;  // processes the last scan could not look into
    // TEVLA's /proc shows the machine's processes: false in a pid namespace
    // of its own (a container), where a holder outside cannot be seen and
    // "nobody holds it" can never be known.
    bool sees_every_process = true;
    // The part that scanned lacks a capability that would show those.
    bool could_see_more = false;
    // Processes of other mount namespaces run here (containers, say), or
    // ones whose namespace could not be told: any may have opened the tty
    // through a node of its own since they were last looked into, and no
    // watch of TEVLA's node sees that, so "nobody holds it" is not known.
    bool other_mount_namespaces = false;
    // The counters' tx and rx are unknown, not 0: the user could not open
    // the tty.
    bool bytes_withheld = false;
    std::string reason;  // in English, when there is a fault
    // A fault of this tick alone (a scan under way, one missed deadline):
    // silver now, not worth saying.
    bool transient = false;
    LineChanges changes;  // since the last tick that read the lines
};

class HeldPort {
public:
    using Clock = HolderCache::Clock;
    // By the clock, for what the node's watch cannot see; sooner where
    // there is no watch (the node is not readable); later where a scan
    // takes long, so that these cost a thousandth of a core at most (and
    // the looks elsewhere below another).
    static constexpr std::chrono::seconds kFallbackScan{120};
    static constexpr std::chrono::seconds kUnwatchedScan{10};
    static constexpr int kClockScanShare = 1000;
    // After a scan ends, the next waits this long at least, and three times
    // what the last one took.
    static constexpr std::chrono::milliseconds kScanGap{500};
    // While nobody holds it: the processes of other mount namespaces looked
    // into this often, less often where a look takes long, so that these
    // cost a thousandth of a core at most.
    static constexpr std::chrono::seconds kElsewhereLook{2};
    static constexpr int kElsewhereShare = 1000;

    // `proc` is /proc: the processes to scan, their names and Yama's
    // ptrace_scope; `dev` holds the tty's node, watched for opens.
    // `add_watch` has the node watched where this process may not read it.
    explicit HeldPort(SerialTty tty, std::filesystem::path proc = "/proc",
                      Clock clock = &std::chrono::steady_clock::now,
                      const std::filesystem::path& dev = "/dev", WatchAdder add_watch = {});

    // TEVLA's own processes (the worker that holds a port it opened): this
    // process's own scan leaves them out, as the privileged part does.
    void LeaveOut(std::vector<pid_t> own) { cache_.LeaveOut(std::move(own)); }

    // One tick: read through a holder. An empty `borrow` means there is no
    // privileged part; the holder is still looked for, to be named.
    const HeldSample& Tick(const Borrow& borrow);

    const HeldSample& sample() const { return sample_; }
    const SerialTty& tty() const { return tty_; }
    const DriverLines& driver_lines() const { return driver_; }
    // Scans asked for (of the privileged part, or made here).
    int scans() const { return scans_ + cache_.scans(); }
    bool watching_opens() const { return watch_.watching(); }

private:
    const HeldSample& TickWithoutSampler();
    bool ScanDue(std::chrono::steady_clock::time_point now);
    bool LookDue(std::chrono::steady_clock::time_point now) const;
    Holder Named(pid_t pid);
    void Read(const Holder& holder, const BorrowResult& result);
    std::string NotHeldReason(int hidden, bool could_see_more, bool elsewhere) const;
    std::string FailedReason(const BorrowResult& result) const;
    std::string RefusedReason(const Holder& holder) const;

    SerialTty tty_;
    std::filesystem::path proc_;
    Clock clock_;
    const DriverLines& driver_;
    HolderCache cache_;  // without a privileged part
    OpenWatch watch_;
    bool scanned_ = false;       // asked for at least once
    bool opened_ = false;        // the node was opened since the last scan was asked for
    bool lost_ = false;          // the holders known were lost
    bool scan_pending_ = false;  // asked for, not yet ended
    bool sees_every_process_ = true;
    std::chrono::steady_clock::time_point scan_ended_{};
    std::chrono::milliseconds scan_took_{0};
    std::chrono::steady_clock::time_point looked_{};  // the last look elsewhere asked for
    std::chrono::microseconds look_took_{0};
    int scans_ = 0;
    Holder named_;  // the last holder named, to read its name once
    HeldSample sample_;
    // The last lines and counters read, to count the changes between.
    std::optional<LineStates> last_lines_;
    std::optional<LineCounters> last_counters_;
};

// "minicom (pid 1234)".
std::string HolderName(const Holder& holder);

// What to run so that TEVLA may look into every process and borrow from
// it: the grant of its file capabilities to its helper.
std::string GrantAdvice();

// The one remedy for this user: to join the group that may run the helper
// where they are not in it, else the grant ("grant TEVLA its
// capabilities: ...").
std::string GrantRemedy();

}  // namespace tevla
