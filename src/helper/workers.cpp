// SPDX-License-Identifier: MIT
#include "helper/workers.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "privilege/wire.h"

namespace tevla {

// Steps a worker process takes to shed its privileges, and the calls it makes afterwards over one
// socket. BecomeWorker ties the process to its parent and puts the socket at wire::kSocketFd;
// FailSetUp, SendDescriptor, ReceiveRequest and SayHello then use that number directly, so it has
// to run before them. Set-up steps go through ordinary library wrappers, while the hello, the
// request loop and the tty check go through WorkerCall.
long WorkerCall(long number, long a, long b, long c, long d, long e) {
    return ::syscall(number, a, b, c, d, e);
}

// exit_group ends all threads of the process, where a bare exit call would end just the calling
// one.
void WorkerExit(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

bool BecomeWorker(pid_t parent, int socket) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that dies after the prctl. One that died before it shows
    // here, because the process has been given another parent, so the check has to come second.
    if (::getppid() != parent) return false;
    socket = MoveUp(socket);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // A write to a front end that is gone fails (EPIPE), and the worker ends.
    ::signal(SIGPIPE, SIG_IGN);
    // Nobody may attach to it, not even its own user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (!PinDescriptor(socket, wire::kSocketFd)) ::_exit(wire::kNoDescriptors);
    return true;
}

// F_DUPFD takes the lowest free number from 16 up. On failure it gives -1, which PinDescriptor
// turns into false.
int MoveUp(int fd) { return ::fcntl(fd, F_DUPFD, 16); }

int MovedUp(int fd) {
    if (fd < 0) return -1;
    const int moved = MoveUp(fd);
    ::close(fd);
    return moved;
}

// dup2 silently closes whatever was open at `number`, which is why descriptors are moved up before
// the first one is pinned.
bool PinDescriptor(int fd, int number) { return fd >= 0 && ::dup2(fd, number) == number; }

// Standard input, output and error go too, being below the socket. Everything from kSocketFd to
// `last` stays open, pinned or not.
void CloseAllBut(int last) {
    ::close_range(static_cast<unsigned>(last) + 1, ~0U, 0);
    ::close_range(0, wire::kSocketFd - 1, 0);
}

bool KeepOnly(unsigned keep) {
    // This clears the library's own picture; the process changes at capng_apply.
    capng_clear(CAPNG_SELECT_CAPS);
    const auto sets = static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED);
    if (keep & kKeepSysAdmin) capng_update(CAPNG_ADD, sets, CAP_SYS_ADMIN);
    if (keep & kKeepSysPtrace) capng_update(CAPNG_ADD, sets, CAP_SYS_PTRACE);
    if (keep & kKeepDacReadSearch) capng_update(CAPNG_ADD, sets, CAP_DAC_READ_SEARCH);
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) {
        // A worker that keeps nothing may run where capset() is forbidden.
        capng_get_caps_process();
        // A failed apply is forgiven in one case: nothing was to be kept, and the state just read
        // back shows nothing is held.
        if (keep != kKeepNone || capng_have_capabilities(CAPNG_SELECT_CAPS) != CAPNG_NONE) {
            return false;
        }
    }
    // EINVAL comes from a kernel without ambient capabilities, where there is no such set to
    // clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return false;
    }
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// errno is read here as an argument, before the write below can change it.
void FailSetUp(int fault) { FailSetUp(fault, errno); }

// The fault goes out twice, in the hello and as the exit status, so the parent can still learn it
// if the write fails.
void FailSetUp(int fault, int error) {
    const wire::AnswerHead head{0, wire::kHello, fault, error};
    (void)!::write(wire::kSocketFd, &head, sizeof head);
    ::_exit(fault);
}

bool SendDescriptor(int fd) {
    wire::AnswerHead hello{0, wire::kHello, wire::kSetUpDone, 0};
    iovec part{&hello, sizeof hello};
    // The buffer needs CMSG_SPACE, which counts the trailing padding, while cmsg_len below takes
    // CMSG_LEN, which does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    return WorkerCall(SYS_sendmsg, wire::kSocketFd, reinterpret_cast<long>(&message),
                      MSG_NOSIGNAL) == static_cast<long>(sizeof hello);
}

void Decimal(char* text, unsigned long value) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 188 gives 8, 8, 1, then "188".
    // The do-while makes 0 print as "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *text++ = digits[--n];
    *text = '\0';
}

namespace {

// "188:0" followed by `tail`, into `path`.
void DevicePath(char* path, dev_t rdev, const char* tail) {
    Decimal(path, major(rdev));
    std::size_t at = std::strlen(path);
    path[at++] = ':';
    Decimal(path + at, minor(rdev));
    std::strcat(path, tail);
}

}  // namespace

bool ListedSerialTty(int char_devices, dev_t tty_class_dev, ino_t tty_class_ino, dev_t rdev) {
    // At most ten digits, a colon, ten digits and the 14 characters of "/device/driver" make 35,
    // plus the terminator.
    char path[64];
    struct stat st {};
    DevicePath(path, rdev, "/subsystem");
    // Flags of 0 follow the link, so `st` describes the class folder itself and can be compared by
    // device and inode.
    if (WorkerCall(SYS_newfstatat, char_devices, reinterpret_cast<long>(path),
                   reinterpret_cast<long>(&st), 0) != 0) {
        return false;
    }
    if (st.st_dev != tty_class_dev || st.st_ino != tty_class_ino) return false;
    DevicePath(path, rdev, "/device/driver");
    return WorkerCall(SYS_newfstatat, char_devices, reinterpret_cast<long>(path),
                      reinterpret_cast<long>(&st), 0) == 0 &&
           S_ISDIR(st.st_mode);
}

std::vector<gid_t> UserGroups() {
    std::vector<gid_t> groups{::getgid()};
    if (const int count = ::getgroups(0, nullptr); count > 0) {
        groups.resize(1 + static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data() + 1);
        // Trims entries that were not filled in; left at zero they would read as membership of
        // group 0.
        groups.resize(1 + static_cast<std::size_t>(got > 0 ? got : 0));
    }
    return groups;
}

// The first class that matches decides, with no falling through: an owner facing mode 0044 is
// refused although others may read. With mode 0640, a user who is not the owner passes by being in
// the group.
bool UserMayRead(uid_t user, std::span<const gid_t> groups, std::uint32_t mode, uid_t owner,
                 gid_t group) {
    if (user == 0) return true;
    if (user == owner) return (mode & S_IRUSR) != 0;
    if (std::find(groups.begin(), groups.end(), group) != groups.end()) {
        return (mode & S_IRGRP) != 0;
    }
    return (mode & S_IROTH) != 0;
}

long long MonotonicNs() {
    timespec now{};
    WorkerCall(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&now));
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

Received ReceiveRequest(wire::Request& request) {
    // One byte more than a request: a longer datagram is seen as one, not
    // cut to size and taken.
    struct {
        wire::Request request;
        char more;
    } datagram{};
    const long n =
        WorkerCall(SYS_read, wire::kSocketFd, reinterpret_cast<long>(&datagram), sizeof datagram);
    if (n < 0) return Received::kEnded;
    // Copied before the size is checked, so a malformed request still has its sequence to answer.
    // After a short datagram the rest is zero.
    request = datagram.request;
    return n == static_cast<long>(sizeof request) ? Received::kRequest : Received::kMalformed;
}

bool SayHello(int detail) {
    const wire::AnswerHead hello{0, wire::kHello, wire::kSetUpDone, detail};
    return WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(&hello), sizeof hello) >=
           0;
}

}  // namespace tevla
