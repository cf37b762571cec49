// SPDX-License-Identifier: MIT
// A process whose descriptors TEVLA could not look into, named for the
// user, who must judge whether it may hold a port: its pid comes from the
// scan (the privileged part tells nothing else of what it could not see),
// its command and owner from /proc/PID, which any process may read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tevla {

struct HiddenProcess {
    pid_t pid = 0;             // 0: none is known (a scan that named none)
    std::string command;       // /proc/PID/comm; empty where it cannot be read
    std::optional<uid_t> uid;  // the owner of /proc/PID, where it is there
    std::string user;          // that uid's name; empty where it has none
    bool operator==(const HiddenProcess&) const = default;
};

// Process `pid` under `proc`, as much of it as can be read now; a pid of 0
// gives an empty one.
HiddenProcess LookAtHidden(const std::filesystem::path& proc, pid_t pid);

// "pid 1 (process_api, user root)"; "pid 812 (uid 1005)" for a uid with no
// name, "pid 812" for a process gone meanwhile.
std::string HiddenProcessName(const HiddenProcess& process);

}  // namespace tevla
