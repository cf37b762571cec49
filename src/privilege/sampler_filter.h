// SPDX-License-Identifier: MIT
// What the sampler may call, once confined: its seccomp allow-list. Any
// other call, or an allowed one with other arguments, kills it (SIGSYS).
//
// The sampler keeps its socket and the report at fixed descriptor numbers,
// 3 and 4, and may read and write only those. Descriptors 0 to 2 are closed,
// so the pidfd and the borrowed copy always land there, and only those may
// be closed. A borrowed descriptor can therefore never be read, written or
// changed by fcntl: it can only be looked at (fstat), asked for its lines
// and counters (two ioctl commands), and closed.
#pragma once

namespace tevla {

inline constexpr int kSamplerSocketFd = 3;
inline constexpr int kSamplerReportFd = 4;  // only when the report is read

struct SamplerCalls {
    bool report = false;  // read and seek kSamplerReportFd
    bool borrow = false;  // pidfd_open, pidfd_getfd, fstat, the two ioctls, close
};

// Loads the allow-list into this process for good; false if it could not
// be loaded. Besides the jobs' calls: read and write of kSamplerSocketFd,
// and exit. The descriptors must be in place before (see above).
bool ConfineSampler(const SamplerCalls& calls);

}  // namespace tevla
