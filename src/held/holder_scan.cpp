// SPDX-License-Identifier: MIT
#include "held/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

// Bare system calls: under the privileged part's filter a library's
// wrapper (a sanitizer's, say) might make others of its own.
long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return ::syscall(number, a, b, c, d, e);
}

template <typename T>
long Address(T* object) {
    return reinterpret_cast<long>(object);
}

// One directory's entries, read with getdents64 into a caller's buffer.
class Entries {
public:
    Entries(int fd, char* buffer, std::size_t size) : fd_(fd), buffer_(buffer), size_(size) {}
    // The next entry's name, or null at the end (`error` set on a failure).
    const char* Next() {
        if (at_ >= filled_) {
            const long n = Call(SYS_getdents64, fd_, Address(buffer_), static_cast<long>(size_));
            if (n <= 0) {
                error_ = n < 0 ? errno : 0;
                return nullptr;
            }
            filled_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
        const char* entry = buffer_ + at_;
        unsigned short length = 0;
        std::memcpy(&length, entry + 16, sizeof length);
        at_ += length;
        return entry + 19;
    }
    int error() const { return error_; }

private:
    int fd_;
    char* buffer_;
    std::size_t size_;
    std::size_t filled_ = 0, at_ = 0;
    int error_ = 0;
};

bool Refusal(int error) { return error == EACCES || error == EPERM; }

}  // namespace

namespace {

// What one walk over processes' descriptors looks for, and where.
struct Walk {
    int proc_fd;
    dev_t rdev;
    DescriptorVisit visit;
    void* context;
    int folder_fd;
    KernelThreadTest kernel_thread;
    const std::int32_t* skipped;
    int skipped_count;
    char* buffer;  // for one folder's entries
    std::size_t buffer_size;
};

bool Skipped(const Walk& walk, pid_t pid) {
    for (int i = 0; i < walk.skipped_count; ++i) {
        if (walk.skipped[i] != 0 && walk.skipped[i] == pid) return true;
    }
    return false;
}

// "1234/fd" for pid 1234, or another folder of it; false when it does
// not fit.
bool ProcessPath(char (&path)[32], pid_t pid, const char* folder) {
    const auto [end, error] = std::to_chars(path, path + 16, pid);
    if (error != std::errc{}) return false;
    *end = '/';
    std::memcpy(end + 1, folder, std::strlen(folder) + 1);
    return true;
}

// A process the walk could not look into; the lowest is kept, to be named.
void CountHidden(DescriptorScan& scan, pid_t pid) {
    if (scan.hidden++ == 0 || pid < scan.lowest_hidden) scan.lowest_hidden = pid;
}

// One process's descriptors: true when the walk is over (a visit stopped
// it, or a folder would not go where it must). `shut`, where given, is
// set when not one of its links could be followed: a process that is
// hidden whole.
bool VisitProcess(const Walk& walk, pid_t pid, DescriptorScan& scan, bool* shut = nullptr) {
    if (shut) *shut = false;
    if (Skipped(walk, pid)) return false;
    char path[32];
    if (!ProcessPath(path, pid, "fd")) return false;
    const long dir =
        Call(SYS_openat, walk.proc_fd, Address(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // ENOENT: it has just ended.
        if (Refusal(errno)) {
            *std::strchr(path, '/') = '\0';
            if (!(walk.kernel_thread && walk.kernel_thread(walk.proc_fd, path))) {
                CountHidden(scan, pid);
            }
        }
        return false;
    }
    if (walk.folder_fd >= 0 && dir != walk.folder_fd) {
        Call(SYS_close, dir);
        scan.error = EMFILE;
        return true;
    }
    Entries links(static_cast<int>(dir), walk.buffer, walk.buffer_size);
    bool refused = false, followed = false;
    while (const char* link = links.Next()) {
        int fd = 0;
        if (!DecimalName(link, fd)) continue;
        struct statx st {};
        // The link's target, as the kernel resolves it: a descriptor of
        // the tty however it was opened (a /dev/serial/by-id link, a copy
        // of the node elsewhere). It opens nothing, and with
        // AT_STATX_DONT_SYNC it asks no file system for fresh
        // attributes: a file of a hung FUSE server (or of an NFS server
        // gone) would otherwise hold the scan in the kernel until it
        // answers.
        if (Call(SYS_statx, dir, Address(link), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE,
                 Address(&st)) != 0) {
            // A process with more privileges than this one, or a file
            // its file system will not show us (another user's FUSE
            // mount): that link is not ours to follow, the others may be.
            if (Refusal(errno)) refused = true;
            continue;  // or closed meanwhile
        }
        followed = true;
        if (!S_ISCHR(st.stx_mode) || st.stx_rdev_major != major(walk.rdev) ||
            st.stx_rdev_minor != minor(walk.rdev)) {
            continue;
        }
        ++scan.found;
        if (walk.visit(walk.context, {pid, fd}, static_cast<int>(dir), link)) {
            scan.stopped = true;
            break;
        }
    }
    // Counted once, whatever else it showed: it may hold the tty on a
    // descriptor we could not see.
    if (refused) CountHidden(scan, pid);
    if (shut) *shut = refused && !followed;
    Call(SYS_close, dir);
    return scan.stopped;
}

}  // namespace

DescriptorScan VisitDescriptors(int proc_fd, dev_t rdev, DescriptorVisit visit, void* context,
                                int folder_fd, KernelThreadTest kernel_thread,
                                const std::int32_t* skipped, int skipped_count) {
    DescriptorScan scan;
    if (Call(SYS_lseek, proc_fd, 0, SEEK_SET) != 0) {
        scan.error = errno;
        return scan;
    }
    char processes[8192];
    char descriptors[8192];
    const Walk walk{proc_fd,       rdev,    visit,         context,     folder_fd,
                    kernel_thread, skipped, skipped_count, descriptors, sizeof descriptors};
    // The newest processes first: one that has just opened the tty (the
    // scan an open of its node asks for) is met at once, and a scan that
    // stops at the first holder that answers stops there. A machine of more
    // processes than there is room for is visited on in the listing's
    // order, once the room's are.
    constexpr int kPidRoom = 32768;
    pid_t pids[kPidRoom];
    int count = 0;
    Entries listing(proc_fd, processes, sizeof processes);
    while (count < kPidRoom) {
        const char* name = listing.Next();
        if (!name) break;
        pid_t pid = 0;
        if (DecimalName(name, pid)) pids[count++] = pid;
    }
    std::sort(pids, pids + count, [](pid_t a, pid_t b) { return a > b; });
    for (int i = 0; i < count; ++i) {
        if (VisitProcess(walk, pids[i], scan)) return scan;
    }
    if (count == kPidRoom) {
        while (const char* name = listing.Next()) {
            pid_t pid = 0;
            if (DecimalName(name, pid) && VisitProcess(walk, pid, scan)) return scan;
        }
    }
    if (listing.error() != 0) scan.error = listing.error();
    return scan;
}

DescriptorScan ScanDescriptors(int proc_fd, dev_t rdev, Descriptor* room, int room_size,
                               int folder_fd, KernelThreadTest kernel_thread,
                               const std::int32_t* skipped, int skipped_count) {
    struct Room {
        Descriptor* room;
        int size;
        int filled = 0;
        bool overflow = false;
        static bool Put(void* context, const Descriptor& found, int, const char*) {
            Room& into = *static_cast<Room*>(context);
            if (into.filled == into.size) {
                into.overflow = true;
            } else {
                into.room[into.filled++] = found;
            }
            return false;
        }
    } filler{room, room_size};
    DescriptorScan scan = VisitDescriptors(proc_fd, rdev, &Room::Put, &filler, folder_fd,
                                           kernel_thread, skipped, skipped_count);
    scan.found = filler.filled;
    scan.overflow = filler.overflow;
    // By pid, then descriptor; a handful at most.
    for (int i = 1; i < scan.found; ++i) {
        for (int j = i; j > 0; --j) {
            const Descriptor a = room[j - 1], b = room[j];
            if (a.pid < b.pid || (a.pid == b.pid && a.fd < b.fd)) break;
            room[j - 1] = b;
            room[j] = a;
        }
    }
    return scan;
}

MountNamespaces::MountNamespaces(int folder_fd)
    : folder_fd_(folder_fd),
      pids_(new std::int32_t[kRoom]),
      listing_(new std::int32_t[kRoom]),
      kinds_(new Kind[kRoom]),
      next_kinds_(new Kind[kRoom]) {}

void MountNamespaces::Forget() {
    own_read_ = false;
    count_ = 0;
}

int MountNamespaces::Read(int proc_fd, const char* pid, Namespace& ns, bool& runs) const {
    const long dir = Call(SYS_openat, proc_fd, Address(pid), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    if (folder_fd_ >= 0 && dir != folder_fd_) {
        Call(SYS_close, dir);
        return EMFILE;
    }
    struct statx st {};
    // Through the link, to the namespace's own inode; it asks no file
    // system anything.
    long got = Call(SYS_statx, dir, Address("ns/mnt"), AT_STATX_DONT_SYNC, STATX_INO, Address(&st));
    const int error = got == 0 ? 0 : errno;
    if (error == 0) {
        ns = {true, st.stx_ino, st.stx_dev_major, st.stx_dev_minor};
        // A kernel thread (kdevtmpfs has a namespace of its own) or a
        // zombie runs no program and holds no file.
        struct statx exe {};
        got = Call(SYS_statx, dir, Address("exe"), AT_STATX_DONT_SYNC, STATX_TYPE, Address(&exe));
        runs = got == 0 || errno != ENOENT;
    }
    Call(SYS_close, dir);
    return error;
}

MountNamespaces::Kind MountNamespaces::Classify(int proc_fd, pid_t pid) const {
    char name[16];
    const auto [end, failed] = std::to_chars(name, name + sizeof name - 1, pid);
    if (failed != std::errc{}) return kUntold;
    *end = '\0';
    Namespace ns;
    bool runs = true;
    const int error = Read(proc_fd, name, ns, runs);
    if (error == 0) return ns == own_ || !runs ? kOwn : kOther;
    // Ended since the listing; or, in a test's /proc, not said either way.
    if (error == ENOENT) return kOwn;
    if (!Refusal(error)) return kUntold;
    // Not ours to know: its descriptors may be (then it is looked into with
    // the others), or not (then a scan counts it hidden).
    char path[32];
    if (!ProcessPath(path, pid, "fd")) return kUntold;
    const long dir = Call(SYS_openat, proc_fd, Address(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT ? kOwn : kHidden;
    Call(SYS_close, dir);
    return kUntold;
}

int MountNamespaces::Refresh(int proc_fd) {
    if (!own_read_) {
        own_ = {};
        bool runs = true;
        Read(proc_fd, "self", own_, runs);
        own_read_ = true;
    }
    if (Call(SYS_lseek, proc_fd, 0, SEEK_SET) != 0) return errno;
    char processes[8192];
    Entries listing(proc_fd, processes, sizeof processes);
    int listed = 0;
    bool overflow = false;
    while (const char* name = listing.Next()) {
        pid_t pid = 0;
        if (!DecimalName(name, pid)) continue;
        if (listed == kRoom) {
            overflow = true;
            break;
        }
        listing_[static_cast<std::size_t>(listed++)] = pid;
    }
    if (listing.error() != 0) return listing.error();
    std::int32_t* const next = listing_.get();
    std::sort(next, next + listed);
    // Both in order: a pid met before keeps what it was found to be.
    int before = 0;
    elsewhere_ = overflow ? 1 : 0;
    for (int i = 0; i < listed; ++i) {
        const std::int32_t pid = next[i];
        while (before < count_ && pids_[static_cast<std::size_t>(before)] < pid) ++before;
        const bool met = before < count_ && pids_[static_cast<std::size_t>(before)] == pid;
        const Kind kind = met ? kinds_[static_cast<std::size_t>(before)] : Classify(proc_fd, pid);
        next_kinds_[static_cast<std::size_t>(i)] = kind;
        if (kind == kOther || kind == kUntold) ++elsewhere_;
    }
    std::swap(pids_, listing_);
    std::swap(kinds_, next_kinds_);
    count_ = listed;
    refreshed_ = true;
    return 0;
}

DescriptorScan MountNamespaces::Visit(int proc_fd, dev_t rdev, DescriptorVisit visit, void* context,
                                      const std::int32_t* skipped, int skipped_count) {
    DescriptorScan scan;
    char descriptors[8192];
    const Walk walk{proc_fd, rdev,    visit,         context,     folder_fd_,
                    nullptr, skipped, skipped_count, descriptors, sizeof descriptors};
    for (int i = count_ - 1; i >= 0; --i) {
        const Kind kind = kinds_[static_cast<std::size_t>(i)];
        if (kind != kOther && kind != kUntold) continue;
        bool shut = false;
        const bool over = VisitProcess(walk, pids_[static_cast<std::size_t>(i)], scan, &shut);
        // Not one link of it can be followed (a process even root may not
        // look into): it is hidden, as a scan counts it, and not looked
        // into again at every look, till the next refresh asks every pid
        // afresh (Forget).
        if (shut) {
            kinds_[static_cast<std::size_t>(i)] = kHidden;
            --elsewhere_;
        }
        if (over) break;
    }
    return scan;
}

std::string ProcessCommand(const std::filesystem::path& proc, pid_t pid) {
    const int proc_fd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return {};
    std::string command = Command(proc_fd, std::to_string(pid).c_str());
    ::close(proc_fd);
    return command;
}

HolderScan ScanHolders(const std::filesystem::path& proc, dev_t rdev,
                       const std::vector<pid_t>& own) {
    HolderScan scan;
    const int proc_fd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return scan;
    constexpr int kRoom = 256;
    std::vector<Descriptor> found(kRoom);
    const std::vector<std::int32_t> skipped(own.begin(), own.end());
    const DescriptorScan descriptors =
        ScanDescriptors(proc_fd, rdev, found.data(), kRoom, -1, &KernelThread, skipped.data(),
                        static_cast<int>(skipped.size()));
    scan.hidden = descriptors.hidden;
    scan.lowest_hidden = descriptors.lowest_hidden;
    for (int i = 0; i < descriptors.found; ++i) {
        const Descriptor& d = found[static_cast<std::size_t>(i)];
        std::string command;
        if (!scan.holders.empty() && scan.holders.back().pid == d.pid) {
            command = scan.holders.back().command;
        } else {
            command = Command(proc_fd, std::to_string(d.pid).c_str());
        }
        scan.holders.push_back({d.pid, d.fd, std::move(command)});
    }
    ::close(proc_fd);
    return scan;
}

bool StillHolds(const std::filesystem::path& proc, const Holder& holder, dev_t rdev) {
    const std::filesystem::path link =
        proc / std::to_string(holder.pid) / "fd" / std::to_string(holder.fd);
    struct stat st {};
    return ::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

HolderCache::HolderCache(std::filesystem::path proc, dev_t rdev, Clock clock)
    : proc_(std::move(proc)), rdev_(rdev), clock_(std::move(clock)) {}

const HolderScan& HolderCache::Holders() {
    if (!stale_ && !known_.holders.empty()) return known_;
    const auto now = clock_();
    if (scanned_ && now - last_scan_ < kScanInterval) return known_;
    known_ = ScanHolders(proc_, rdev_, own_);
    scanned_ = true;
    // Stamped when it ends: a scan that takes long is never run back to back.
    last_scan_ = clock_();
    ++scans_;
    stale_ = false;
    return known_;
}

void HolderCache::Lost(const Holder& holder) {
    std::erase(known_.holders, holder);
    stale_ = true;
}

}  // namespace tevla
