// SPDX-License-Identifier: MIT
#include "helper/workers.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "privilege/wire.h"

namespace tevla {

long WorkerCall(long number, long a, long b, long c, long d) {
    return ::syscall(number, a, b, c, d);
}

void WorkerExit(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

bool BecomeWorker(pid_t parent, int socket) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return false;
    socket = MoveUp(socket);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // Nobody may attach to it, not even its own user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (!PinDescriptor(socket, wire::kSocketFd)) ::_exit(wire::kNoDescriptors);
    return true;
}

int MoveUp(int fd) { return ::fcntl(fd, F_DUPFD, 16); }

bool PinDescriptor(int fd, int number) { return fd >= 0 && ::dup2(fd, number) == number; }

void CloseAllBut(int last) {
    ::close_range(static_cast<unsigned>(last) + 1, ~0U, 0);
    ::close_range(0, wire::kSocketFd - 1, 0);
}

bool KeepOnly(unsigned keep) {
    capng_clear(CAPNG_SELECT_CAPS);
    const auto sets = static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED);
    if (keep & kKeepSysAdmin) capng_update(CAPNG_ADD, sets, CAP_SYS_ADMIN);
    if (keep & kKeepSysPtrace) capng_update(CAPNG_ADD, sets, CAP_SYS_PTRACE);
    if (keep & kKeepDacReadSearch) capng_update(CAPNG_ADD, sets, CAP_DAC_READ_SEARCH);
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) {
        // A worker that keeps nothing may run where capset() is forbidden.
        capng_get_caps_process();
        if (keep != kKeepNone || capng_have_capabilities(CAPNG_SELECT_CAPS) != CAPNG_NONE) {
            return false;
        }
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return false;
    }
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

void FailSetUp(int fault) { FailSetUp(fault, errno); }

void FailSetUp(int fault, int error) {
    const wire::AnswerHead head{0, wire::kHello, fault, error};
    (void)!::write(wire::kSocketFd, &head, sizeof head);
    ::_exit(fault);
}

bool SendDescriptor(int fd) {
    wire::AnswerHead hello{0, wire::kHello, wire::kSetUpDone, 0};
    iovec part{&hello, sizeof hello};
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
    return ::sendmsg(wire::kSocketFd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof hello);
}

bool SayHello(int detail) {
    const wire::AnswerHead hello{0, wire::kHello, wire::kSetUpDone, detail};
    return WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(&hello), sizeof hello) >=
           0;
}

}  // namespace tevla
