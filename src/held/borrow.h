// SPDX-License-Identifier: MIT
// A port another program holds, read through that program's own descriptor:
// what is asked of the privileged part and what it answers. The main
// process names the serial tty alone, by its device number; the privileged
// part finds the holders itself (it lists /proc/PID/fd), borrows a holder's
// descriptor (pidfd_getfd), checks that it is still the tty, reads the lines
// and counters, and closes it before it answers. So the main process learns
// the lines of serial ttys and which process to name, nothing of what other
// processes hold.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/worker_fault.h"
#include "lines/line_states.h"

namespace tevla {

enum class BorrowStatus {
    kOk,             // `tiocm` read; `counters` too when `counted`
    kNotHeld,        // no holder it can borrow from (`hidden` it could not look into)
    kRefused,        // the kernel will not let it borrow from `holder` (ptrace rules)
    kLinesFailed,    // the driver refused TIOCMGET (`error`)
    kNotSerial,      // the device is no serial tty this machine lists: refused
    kLooking,        // a scan is under way, or due (`lost`); ask again at the next tick
    kNotAnswering,   // the request for this port has not come back in time
    kSamplerFailed,  // no answer: no privileged part, or it failed (`error`)
};

// What became of the privileged workers that borrow, where one failed.
enum class WorkerTrouble : std::uint8_t {
    kNone,            // `error` alone tells it
    kAllWaiting,      // every worker waits on another port that does not answer
    kNoneLeft,        // no worker is left to read held ports (`worker_end`)
    kEndedReplaced,   // the worker asked ended (`worker_end`); a new one takes its place
    kEndedOtherLeft,  // the worker asked ended; another reads held ports from the next tick
    kEndedNoneLeft,   // the worker asked ended; no other is left to read held ports
};

struct BorrowResult {
    BorrowStatus status = BorrowStatus::kSamplerFailed;
    int error = 0;  // errno, where the status has one
    unsigned tiocm = 0;
    bool counted = false;  // TIOCGICOUNT answered
    LineCounters counters;
    // The counters' tx and rx are not the driver's: the user could not open
    // the tty, so its traffic is not told.
    bool bytes_withheld = false;
    pid_t holder = 0;  // borrowed from, or refused by (to name it)
    // Processes the last scan could not look into: among those it looked at,
    // when it stopped at a holder that answered; all of them otherwise.
    int hidden = 0;
    // The lowest pid of those, to name one; 0 for none.
    pid_t hidden_pid = 0;
    // The part that scanned lacks a capability that would show those.
    bool could_see_more = false;
    // The holders it knew were lost since its last scan (gone, closed, or a
    // descriptor hung up by an unplug): a scan would find the new ones.
    bool lost = false;
    // The worker's last answer again: it was asked sooner than it reads a
    // tty afresh, and ran nothing (a scan asked for was not run).
    bool repeated = false;
    // A scan ended with this answer (or with one given up on before); how
    // long it took.
    bool scanned = false;
    std::chrono::milliseconds scan_time{0};
    // Processes of other mount namespaces than TEVLA's run here (or ones
    // whose namespace could not be told): any may hold the tty through a
    // node of its own, whose opens no watch of TEVLA's node sees. As the
    // worker last listed the processes.
    bool other_mount_namespaces = false;
    // A look into those processes' descriptors alone ended with this
    // answer; how long it took.
    bool looked = false;
    std::chrono::microseconds look_time{0};
    // Only for kNotAnswering: the first request missed its deadline (a
    // healthy driver now and then), not one still outstanding.
    bool first_miss = false;
    // For kSamplerFailed, when there is more to say than `error`.
    WorkerTrouble trouble = WorkerTrouble::kNone;
    // How the worker ended, or why none would start, as its link tells it.
    WorkerFault worker_end;
};

// What is looked at for new holders before a borrow: nothing (the known
// holders are asked), every process, or only the processes of other mount
// namespaces (see `other_mount_namespaces`). The values are the wire's.
enum ScanScope : std::uint8_t { kNoScan = 0, kScanEveryProcess = 1, kScanElsewhere = 2 };

// Reads the serial tty `rdev` through a holder, after the look `scan` asks
// for.
using Borrow = std::function<BorrowResult(dev_t rdev, ScanScope scan)>;

}  // namespace tevla
