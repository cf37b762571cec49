// SPDX-License-Identifier: MIT
// Yama's ptrace_scope, which decides who may borrow another process's
// descriptor (pidfd_getfd checks ptrace access): read by the helper to
// refuse a worker it could not serve, and by the front end to tell why a
// holder refused.
#pragma once

#include <filesystem>

namespace tevla {

// Yama's ptrace_scope (0 to 3) from `file`, or -1 where there is no Yama
// (the file is missing or says no digit).
int YamaScope(const std::filesystem::path& file = "/proc/sys/kernel/yama/ptrace_scope");

}  // namespace tevla
