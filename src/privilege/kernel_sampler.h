// SPDX-License-Identifier: MIT
// The one part of TEVLA that keeps a privilege: a small process that reads
// the kernel serial core's report for the main process, one request and
// one answer per tick.
//
// The kernel prints a port's lines in /proc/tty/driver/serial only to a
// reader holding CAP_SYS_ADMIN at the time of each read, and the folder is
// root's alone. So, before anything else happens, the program forks this
// sampler. It opens the report (CAP_DAC_READ_SEARCH), keeps CAP_SYS_ADMIN
// and nothing else, forbids itself new privileges and confines itself with
// seccomp to: reading the request socket and the report, seeking the report
// back to its start, writing the answer socket, and exiting. It parses
// nothing: the main process, which holds no capability, reads the text. It
// ends when the main process goes (its socket closes, and the kernel sends
// it SIGKILL besides).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tevla {

class KernelSampler {
public:
    // Forks the sampler when this process holds CAP_SYS_ADMIN and can open
    // `report`; otherwise null, with the reason in `why`.
    static std::unique_ptr<KernelSampler> Start(const std::filesystem::path& report,
                                                std::string& why);
    ~KernelSampler();
    KernelSampler(const KernelSampler&) = delete;
    KernelSampler& operator=(const KernelSampler&) = delete;

    // The report as the kernel writes it now; empty once the sampler is gone.
    std::optional<std::string> Sample();

    pid_t pid() const { return pid_; }

private:
    KernelSampler(pid_t pid, int socket) : pid_(pid), socket_(socket) {}

    pid_t pid_;
    int socket_;
};

}  // namespace tevla
