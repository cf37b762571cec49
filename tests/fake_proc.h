// SPDX-License-Identifier: MIT
// A /proc of a few processes, as the holder scan reads it: PID/comm, and
// PID/fd/N links to real files, so that stat() gives a real device number.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tevla::testing {

class FakeProc {
public:
    FakeProc() {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    }

    // Process `pid` named `command`, with descriptor N linked to its path.
    void Add(int pid, const std::string& command, const std::map<int, std::string>& fds) {
        const auto process = path() / std::to_string(pid);
        std::filesystem::create_directories(process / "fd");
        WriteAll(process / "comm", command + "\n");
        for (const auto& [fd, target] : fds) {
            std::filesystem::create_symlink(target, process / "fd" / std::to_string(fd));
        }
    }

    ~FakeProc() {
        for (int pid : hidden_) ::chmod((path() / std::to_string(pid) / "fd").c_str(), 0700);
    }

    // Its descriptors cannot be looked into, as another user's.
    void Hide(int pid) {
        ::chmod((path() / std::to_string(pid) / "fd").c_str(), 0);
        hidden_.push_back(pid);
    }

    // Its descriptors can be listed but their links not followed, as those
    // of a process with more privileges than the scanner (root's, seen by
    // root without capabilities).
    void HideLinks(int pid) {
        ::chmod((path() / std::to_string(pid) / "fd").c_str(), 0444);
        hidden_.push_back(pid);
    }

    // Process `pid` (or "self") is in the mount namespace that the file
    // `ns` plays (its inode), and runs a program; `runs` false: a kernel
    // thread, which has no exe.
    void InMountNamespace(const std::string& pid, const std::filesystem::path& ns,
                          bool runs = true) {
        const auto process = path() / pid;
        std::filesystem::create_directories(process / "ns");
        std::filesystem::remove(process / "ns/mnt");
        std::filesystem::create_symlink(ns, process / "ns/mnt");
        if (runs && !std::filesystem::is_symlink(process / "exe")) {
            std::filesystem::create_symlink("/bin/sh", process / "exe");
        }
    }

    void Remove(int pid) { std::filesystem::remove_all(path() / std::to_string(pid)); }

    void SetYama(const std::string& value) {
        std::filesystem::create_directories(path() / "sys/kernel/yama");
        WriteAll(path() / "sys/kernel/yama/ptrace_scope", value + "\n");
    }

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<int> hidden_;
};

// The device number of a character device such as /dev/null.
inline dev_t DeviceOf(const char* path) {
    struct stat st {};
    ::stat(path, &st);
    return st.st_rdev;
}

// Runs `job` as a user with no rights over other users' files, so that a
// hidden folder is really unreadable: in a child that drops to nobody when
// the tests run as root, in the supplementary `groups` alone. Returns what
// the job returns.
inline std::string AsUnprivileged(const std::function<std::string()>& job,
                                  const std::vector<gid_t>& groups = {}) {
    if (::geteuid() != 0) return job();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        constexpr uid_t kNobody = 65534;
        std::string out = "could not drop to nobody";
        if (::setgroups(groups.size(), groups.data()) == 0 &&
            ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0) {
            out = job();
        }
        [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

}  // namespace tevla::testing
