// SPDX-License-Identifier: MIT
// Which processes hold a tty open: every descriptor under /proc/PID/fd
// whose file is that character device (st_rdev), whatever path it was
// opened by. Unprivileged, only this user's processes can be looked into;
// the others are counted, so that "nobody holds it" is never said of a
// port that someone we cannot see may hold.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tevla {

struct Holder {
    pid_t pid = 0;
    int fd = -1;
    std::string command;  // /proc/PID/comm: "minicom"
    bool operator==(const Holder&) const = default;
};

struct HolderScan {
    std::vector<Holder> holders;  // by pid, then by descriptor
    int hidden = 0;               // processes whose descriptors could not be looked into
    // The lowest pid of those, to name one; 0 for none.
    pid_t lowest_hidden = 0;
};

// The command name of process `pid` under `proc`, as ps shows it ("minicom");
// empty when it cannot be read.
std::string ProcessCommand(const std::filesystem::path& proc, pid_t pid);

// Every descriptor of every process under `proc` (normally /proc) that is
// the character device `rdev`. A process whose descriptors cannot be
// listed, or whose links cannot be followed (one with more privileges than
// this process), counts as hidden; kernel threads do not.
// `own` are TEVLA's own processes: neither holders nor hidden.
HolderScan ScanHolders(const std::filesystem::path& proc, dev_t rdev,
                       const std::vector<pid_t>& own = {});

// The same scan as bare system calls on a /proc already open (`proc_fd`,
// rewound first), allocating nothing: the privileged part runs it under a
// seccomp filter that allows exactly openat(proc_fd, "PID/fd",
// O_RDONLY|O_DIRECTORY|O_CLOEXEC), getdents64 and close of that folder,
// and statx(folder, "N", AT_STATX_DONT_SYNC, ...). Each folder must get the descriptor
// number `folder_fd` (or any, for -1): a scan that is given another fails.
struct Descriptor {
    pid_t pid = 0;
    int fd = -1;
};
struct DescriptorScan {
    int found = 0;          // descriptors of the device met (into the room, for a room)
    int hidden = 0;         // processes whose descriptors could not be looked into
    int error = 0;          // errno of a scan that failed as a whole
    bool overflow = false;  // more holders than room
    // The lowest pid of the `hidden`; 0 for none.
    pid_t lowest_hidden = 0;
    // The visitor ended it: the processes after are not looked at (and not
    // counted in `hidden`).
    bool stopped = false;
};
// `kernel_thread` tells, for a process whose folder cannot be listed,
// whether it is a kernel thread (not hidden); null counts them all hidden.
// The `skipped` processes (0 for none) are neither holders nor hidden.
using KernelThreadTest = bool (*)(int proc_fd, const char* pid);

// Told of each descriptor of the device as the scan meets it, while its
// process's folder is open at `folder` (the link is `link` there), so that
// it can borrow it at once: no number of other descriptors of the device
// (O_PATH ones, say) can then crowd the one it wants out of a room. True
// ends the scan. A plain function, not a virtual one: a sanitizer's check of
// a virtual call makes system calls of its own, which a worker's filter
// forbids.
using DescriptorVisit = bool (*)(void* context, const Descriptor& found, int folder,
                                 const char* link);
DescriptorScan VisitDescriptors(int proc_fd, dev_t rdev, DescriptorVisit visit, void* context,
                                int folder_fd = -1, KernelThreadTest kernel_thread = nullptr,
                                const std::int32_t* skipped = nullptr, int skipped_count = 0);

// Every descriptor of the device, into the caller's room, by pid then
// descriptor.
DescriptorScan ScanDescriptors(int proc_fd, dev_t rdev, Descriptor* room, int room_size,
                               int folder_fd = -1, KernelThreadTest kernel_thread = nullptr,
                               const std::int32_t* skipped = nullptr, int skipped_count = 0);

// Whether `holder`'s descriptor under `proc` is still the character device
// `rdev` (the process may have closed it, ended, or reused the number).
bool StillHolds(const std::filesystem::path& proc, const Holder& holder, dev_t rdev);

// The processes of mount namespaces other than this process's own. Each
// may hold a tty through a node of its own (a container's /dev, where the
// device it was given was made with mknod), whose opens no watch of our
// node sees: looking into their descriptors alone, every few seconds,
// finds such a holder soon, for a small part of a whole scan's cost. Kept
// from listing to listing: a refresh asks only the pids it has not met
// for their namespace (a process that moves to another namespace keeps its
// pid, so Forget() has every one asked again now and then). Its room is
// set when it is made and nothing is allocated after: the privileged part
// refreshes it under a filter that forbids asking for memory, with the
// calls a scan makes (openat of "PID" and "PID/fd" on /proc, a statx of
// "ns/mnt" and "exe" through that folder, getdents64 and close).
class MountNamespaces {
public:
    static constexpr int kRoom = 32768;

    // Each folder it opens must get the number `folder_fd` (or any, for
    // -1), as for VisitDescriptors.
    explicit MountNamespaces(int folder_fd = -1);

    // Lists the processes of `proc_fd` (rewound first) afresh; the errno of
    // a listing that failed, else 0.
    int Refresh(int proc_fd);
    // The next refresh asks every process again, this one's own namespace
    // included.
    void Forget();

    // Processes found in another mount namespace, and those whose namespace
    // could not be told but whose descriptors can be looked into (or that
    // did not fit the room): any of them may hold a tty through a node we
    // cannot watch. Processes that can be looked into no more than their
    // namespace can are hidden, as a scan counts them, and not here.
    int elsewhere() const { return elsewhere_; }
    bool refreshed() const { return refreshed_; }

    // The descriptors of the `elsewhere()` processes alone, newest first,
    // as VisitDescriptors visits them.
    DescriptorScan Visit(int proc_fd, dev_t rdev, DescriptorVisit visit, void* context,
                         const std::int32_t* skipped = nullptr, int skipped_count = 0);

private:
    enum Kind : std::uint8_t { kOwn, kOther, kUntold, kHidden };
    struct Namespace {
        bool known = false;
        std::uint64_t ino = 0;
        std::uint32_t dev_major = 0, dev_minor = 0;
        bool operator==(const Namespace&) const = default;
    };
    // The errno of a namespace that cannot be read: ENOENT when there is
    // no such link (the process ended, or a test's /proc that does not
    // say). `runs`: the process runs a program (no kernel thread).
    int Read(int proc_fd, const char* pid, Namespace& ns, bool& runs) const;
    Kind Classify(int proc_fd, pid_t pid) const;

    int folder_fd_;
    bool refreshed_ = false;
    bool own_read_ = false;
    Namespace own_;
    std::unique_ptr<std::int32_t[]> pids_, listing_;
    std::unique_ptr<Kind[]> kinds_, next_kinds_;
    int count_ = 0;
    int elsewhere_ = 0;
};

// The holders of one tty, found again only when they are lost: the known
// ones serve while borrowing from them works. A scan looks at every
// descriptor on the machine, so it runs at most once a second.
class HolderCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kScanInterval{1};

    HolderCache(std::filesystem::path proc, dev_t rdev,
                Clock clock = &std::chrono::steady_clock::now);

    // TEVLA's own processes, left out of every scan.
    void LeaveOut(std::vector<pid_t> own) { own_ = std::move(own); }

    // The holders to borrow from, best first: the known ones, or a fresh
    // scan when there are none (or they were lost) and the last scan is a
    // second old.
    const HolderScan& Holders();

    // `holder` no longer is the tty (the process or its descriptor is gone,
    // or the number now names another file): forget it and scan again as
    // soon as a scan is allowed.
    void Lost(const Holder& holder);

    int scans() const { return scans_; }

private:
    std::filesystem::path proc_;
    dev_t rdev_;
    Clock clock_;
    std::vector<pid_t> own_;
    HolderScan known_;
    bool stale_ = true;
    bool scanned_ = false;
    std::chrono::steady_clock::time_point last_scan_{};
    int scans_ = 0;
};

}  // namespace tevla
