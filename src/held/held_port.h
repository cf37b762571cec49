// SPDX-License-Identifier: MIT
// A tty another program holds, watched through that program's own
// descriptor: each tick finds the holder (from the cache), has the
// privileged sampler borrow its descriptor, and turns the answer into the
// lines the driver really reports, its counters and the pulses between two
// ticks. TEVLA never opens the tty itself: opening it raises DTR and RTS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "held/borrow.h"
#include "held/driver_lines.h"
#include "held/holder_scan.h"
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
};

struct HeldSample {
    LineStates lines = kUnreadableLines;   // those the driver really reports
    std::optional<LineCounters> counters;  // when the driver answered TIOCGICOUNT
    std::optional<Holder> holder;          // the one borrowed from, or refused by
    HeldFault fault = HeldFault::kNone;
    int error = 0;        // errno, for kDriverRefused and kSamplerFailed
    int hidden = 0;       // processes the last scan could not look into
    std::string reason;   // in English, when there is a fault
    LineChanges changes;  // since the last tick that read the lines
};

class HeldPort {
public:
    // `proc` is /proc: the processes to scan and Yama's ptrace_scope.
    explicit HeldPort(SerialTty tty, std::filesystem::path proc = "/proc",
                      HolderCache::Clock clock = &std::chrono::steady_clock::now);

    // One tick: borrow from the holder and read. An empty `borrow` means
    // there is no sampler; the holder is still looked for, to be named.
    const HeldSample& Tick(const Borrow& borrow);

    const HeldSample& sample() const { return sample_; }
    const SerialTty& tty() const { return tty_; }
    const DriverLines& driver_lines() const { return driver_; }
    int scans() const { return cache_.scans(); }

private:
    void Read(const Holder& holder, const BorrowResult& result);
    std::string NotHeldReason(int hidden) const;
    std::string FailedReason(const BorrowResult& result) const;
    std::string RefusedReason(const Holder& holder) const;

    SerialTty tty_;
    std::filesystem::path proc_;
    const DriverLines& driver_;
    HolderCache cache_;
    HeldSample sample_;
    // The last lines and counters read, to count the changes between.
    std::optional<LineStates> last_lines_;
    std::optional<LineCounters> last_counters_;
};

// "minicom (pid 1234)".
std::string HolderName(const Holder& holder);

}  // namespace tevla
