// SPDX-License-Identifier: MIT
// A port another program holds, read through that program's own descriptor:
// what is asked of the privileged sampler and what it answers. The sampler
// borrows the descriptor (pidfd_getfd), checks that it is still the watched
// tty, reads the lines and counters, and closes it before it answers.
#pragma once

#include <sys/types.h>

#include <functional>

#include "lines/line_states.h"

namespace tevla {

enum class BorrowStatus {
    kOk,             // `tiocm` read; `counters` too when `counted`
    kGone,           // the process or its descriptor no longer exists
    kNotThatTty,     // the descriptor is now something else: find the holder again
    kRefused,        // the kernel will not let us borrow (ptrace rules: Yama, a security module)
    kLinesFailed,    // the driver refused TIOCMGET (`error`)
    kSamplerFailed,  // no answer: no sampler, a missed deadline, a failed request
};

struct BorrowResult {
    BorrowStatus status = BorrowStatus::kSamplerFailed;
    int error = 0;  // errno, where the status has one
    unsigned tiocm = 0;
    bool counted = false;  // TIOCGICOUNT answered
    LineCounters counters;
};

// Borrows descriptor `fd` of process `pid`, expecting the tty `rdev`.
using Borrow = std::function<BorrowResult(pid_t pid, int fd, dev_t rdev)>;

}  // namespace tevla
