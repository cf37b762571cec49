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
#include <string_view>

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

// What the user may do so that TEVLA can look into every process and
// borrow from it: join the group that may run the helper where they cannot
// run it, else grant the helper its capabilities.
struct Remedy {
    enum class Kind : std::uint8_t { kGrant, kJoinGroup };
    Kind kind = Kind::kGrant;
    // The helper beside this program; empty where there is none.
    std::filesystem::path helper;
    // kJoinGroup: the group whose members may run the helper, and the user.
    std::string group, user;
    bool operator==(const Remedy&) const = default;
};

// The remedy for the user who runs this process.
Remedy ThisUsersRemedy();

// "not held", "refused", "driver refused", ...: the fault's name, for a trace.
std::string_view HeldFaultName(HeldFault fault);

struct HeldSample {
    LineStates lines = kUnreadableLines;   // those the driver really reports
    std::optional<LineCounters> counters;  // when the driver answered TIOCGICOUNT
    std::optional<Holder> holder;          // the one borrowed from, or refused by
    HeldFault fault = HeldFault::kNone;
    int error = 0;   // errno, for kDriverRefused and kSamplerFailed
    int hidden = 0;  // processes the last scan could not look into
    // The lowest pid of those, to name one; 0 for none.
    pid_t hidden_pid = 0;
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
    // kRefused: Yama's ptrace_scope when the refusal began; -1 without Yama.
    int yama_scope = -1;
    // kSamplerFailed: what became of the workers, and how one ended.
    WorkerTrouble trouble = WorkerTrouble::kNone;
    WorkerFault worker_end;
    // What would let TEVLA see the hidden processes or borrow at all.
    Remedy remedy;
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

    // The kernel's report gives the port's lines: a holder adds only its
    // counters, so the processes of other mount namespaces are not looked
    // into every few seconds for it (the scans by the clock find such a
    // holder): on an idle machine those looks would be most of the
    // watch's cost.
    void LinesFromKernel(bool served) { lines_from_kernel_ = served; }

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
    Remedy remedy_ = ThisUsersRemedy();
    std::chrono::steady_clock::time_point scan_ended_{};
    std::chrono::milliseconds scan_took_{0};
    std::chrono::steady_clock::time_point looked_{};  // the last look elsewhere asked for
    bool lines_from_kernel_ = false;
    std::chrono::microseconds look_took_{0};
    int scans_ = 0;
    Holder named_;  // the last holder named, to read its name once
    HeldSample sample_;
    // The last lines and counters read, to count the changes between.
    std::optional<LineStates> last_lines_;
    std::optional<LineCounters> last_counters_;
};

// Why a held port's lines could not be read, as its words are made: the
// facts of a sample that hold from one tick to the next (that some
// processes are hidden, not how many), with the tty they are of.
struct HeldWhy {
    HeldFault fault = HeldFault::kNone;
    std::string tty;     // "ttyUSB0"
    std::string driver;  // "ftdi_sio"; empty where unknown
    std::optional<Holder> holder;
    int error = 0;
    bool some_hidden = false;
    bool sees_every_process = true;
    // Processes of other mount namespaces run here: one may open the tty
    // through a node of its own, which the watch of ours does not see.
    bool other_mount_namespaces = false;
    bool could_see_more = false;
    int yama_scope = -1;
    WorkerTrouble trouble = WorkerTrouble::kNone;
    WorkerFault worker_end;
    Remedy remedy;
    bool operator==(const HeldWhy&) const = default;
};
HeldWhy WhyOf(const HeldSample& sample, const SerialTty& tty);

// "minicom (pid 1234)".
std::string HolderName(const Holder& holder);

// What to run to grant the helper (`helper`; empty where none was found)
// its file capabilities: "sudo setcap ... (or sudo
// scripts/grant-capabilities; see README)".
std::string GrantCommand(const std::filesystem::path& helper);

// What to run to grant the helper beside this program its capabilities.
std::string GrantAdvice();

}  // namespace tevla
