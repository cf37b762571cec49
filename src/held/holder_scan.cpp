// SPDX-License-Identifier: MIT
#include "held/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tevla {

namespace {

// A whole non-negative decimal number ("1234"); not ".", "self" or "12a".
template <typename T>
bool DecimalName(const char* name, T& value) {
    const char* end = name + std::strlen(name);
    if (name == end) return false;
    const auto [stop, error] = std::from_chars(name, end, value);
    return error == std::errc{} && stop == end && value >= 0;
}

// The process's command name, as ps shows it: at most 15 bytes.
std::string Command(int proc_fd, const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    const int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    std::string command(buffer, static_cast<std::size_t>(n));
    while (!command.empty() && command.back() == '\n') command.pop_back();
    return command;
}

// A thread of the kernel's own, which holds no file: its stat's flags have
// PF_KTHREAD. Their descriptors are root's to list, yet there is nothing in
// them to miss.
bool KernelThread(int proc_fd, const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/stat", pid);
    const int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // "pid (comm) state ppid pgrp session tty_nr tpgid flags ...": the
    // command may hold blanks and parentheses, so count from its end.
    const char* field = std::strrchr(buffer, ')');
    for (int i = 0; field && i < 7; ++i) field = std::strchr(field + 1, ' ');
    if (!field) return false;
    constexpr unsigned long kPfKthread = 0x00200000;
    return (std::strtoul(field + 1, nullptr, 10) & kPfKthread) != 0;
}

// The descriptors of one process that are the tty. False when the
// process's descriptors cannot be looked into (another user's, or one
// that is not dumpable).
bool ScanProcess(int proc_fd, const char* pid_name, pid_t pid, dev_t rdev,
                 std::vector<Holder>& holders) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/fd", pid_name);
    const int fd_dir = ::openat(proc_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) {
        // ENOENT: it has just ended.
        return (errno != EACCES && errno != EPERM) || KernelThread(proc_fd, pid_name);
    }
    DIR* dir = ::fdopendir(fd_dir);
    if (dir == nullptr) {
        ::close(fd_dir);
        return true;
    }
    const std::size_t first = holders.size();
    while (const dirent* entry = ::readdir(dir)) {
        int fd = 0;
        if (!DecimalName(entry->d_name, fd)) continue;
        struct stat st {};
        // The link's target, as the kernel resolves it: a descriptor of the
        // tty however it was opened (a /dev/serial/by-id link, a copy of
        // the node elsewhere).
        if (::fstatat(fd_dir, entry->d_name, &st, 0) != 0) continue;
        if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) holders.push_back({pid, fd, {}});
    }
    ::closedir(dir);
    if (holders.size() > first) {
        const std::string command = Command(proc_fd, pid_name);
        for (std::size_t i = first; i < holders.size(); ++i) holders[i].command = command;
    }
    return true;
}

}  // namespace

HolderScan ScanHolders(const std::filesystem::path& proc, dev_t rdev) {
    HolderScan scan;
    const int proc_fd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return scan;
    const int list_fd = ::dup(proc_fd);
    DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (dir == nullptr) {
        if (list_fd >= 0) ::close(list_fd);
        ::close(proc_fd);
        return scan;
    }
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!DecimalName(entry->d_name, pid)) continue;
        if (!ScanProcess(proc_fd, entry->d_name, pid, rdev, scan.holders)) ++scan.hidden;
    }
    ::closedir(dir);
    ::close(proc_fd);
    std::sort(scan.holders.begin(), scan.holders.end(), [](const Holder& a, const Holder& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.fd < b.fd;
    });
    return scan;
}

HolderCache::HolderCache(std::filesystem::path proc, dev_t rdev, Clock clock)
    : proc_(std::move(proc)), rdev_(rdev), clock_(std::move(clock)) {}

const HolderScan& HolderCache::Holders() {
    if (!stale_ && !known_.holders.empty()) return known_;
    const auto now = clock_();
    if (scanned_ && now - last_scan_ < kScanInterval) return known_;
    known_ = ScanHolders(proc_, rdev_);
    scanned_ = true;
    last_scan_ = now;
    ++scans_;
    stale_ = false;
    return known_;
}

void HolderCache::Lost(const Holder& holder) {
    std::erase(known_.holders, holder);
    stale_ = true;
}

void HolderCache::Worked(const Holder& holder) {
    const auto it = std::find(known_.holders.begin(), known_.holders.end(), holder);
    if (it != known_.holders.end()) std::rotate(known_.holders.begin(), it, it + 1);
}

}  // namespace tevla
