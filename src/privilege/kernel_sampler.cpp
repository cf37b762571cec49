// SPDX-License-Identifier: MIT
#include "privilege/kernel_sampler.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevla {

namespace {

// Larger than any report: a line is under 100 bytes, and the kernel has at
// most a few dozen serial lines.
constexpr std::size_t kMaxReport = 64 * 1024;

// AddressSanitizer's runtime asks for the signal stack as the filter's
// loading returns; the sanitizer builds allow it that.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The first argument equal to `fd`.
scmp_arg_cmp OnDescriptor(int fd) {
    return scmp_arg_cmp{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0};
}

// The sampler's allow-list; anything else kills it.
bool Confine(int socket, int report) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return false;
    const auto allow = [ctx](int call, int fd) {
        return fd < 0 ? seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0
                      : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, OnDescriptor(fd)) == 0;
    };
    const bool ok = allow(SCMP_SYS(read), socket) && allow(SCMP_SYS(read), report) &&
                    allow(SCMP_SYS(lseek), report) && allow(SCMP_SYS(write), socket) &&
                    allow(SCMP_SYS(exit_group), -1) && allow(SCMP_SYS(exit), -1) &&
                    (!kSanitized || allow(SCMP_SYS(sigaltstack), -1)) && seccomp_load(ctx) == 0;
    // The context is not released: freeing memory is no call the filter
    // allows, and the process never returns from here.
    return ok;
}

// Keeps CAP_SYS_ADMIN alone, in the effective and permitted sets.
bool KeepOnlySysAdmin() {
    capng_clear(CAPNG_SELECT_CAPS);
    capng_update(CAPNG_ADD, static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED),
                 CAP_SYS_ADMIN);
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) return false;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return false;
    }
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Once confined, only the allowed calls may be made, so they are made as
// bare system calls: a library's wrapper (a sanitizer's, say) may make
// others of its own.
long Call(long number, long a, long b, long c) { return ::syscall(number, a, b, c); }

[[noreturn]] void Exit() {
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

[[noreturn]] void Serve(int socket, int report) {
    static char buffer[kMaxReport];
    for (;;) {
        char request;
        // The main process is gone when its end of the socket closes.
        if (Call(SYS_read, socket, reinterpret_cast<long>(&request), 1) != 1) Exit();
        std::size_t size = 0;
        if (Call(SYS_lseek, report, 0, SEEK_SET) == 0) {
            for (;;) {
                const long n = Call(SYS_read, report, reinterpret_cast<long>(buffer + size),
                                    static_cast<long>(sizeof buffer - size));
                if (n <= 0) break;
                size += static_cast<std::size_t>(n);
                if (size == sizeof buffer) break;
            }
        }
        // One datagram an answer; an empty one says the report failed.
        if (Call(SYS_write, socket, reinterpret_cast<long>(buffer), static_cast<long>(size)) < 0) {
            Exit();
        }
    }
}

[[noreturn]] void RunSampler(pid_t parent, int socket, const std::filesystem::path& report_path) {
    // Gone with the main process; and ^C in the terminal is for the main
    // process, which finishes its line and then closes the socket.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // Only the socket and the report: no descriptor of the main process,
    // not even its terminal.
    if (::dup2(socket, 3) != 3) ::_exit(1);
    ::close_range(4, ~0U, 0);
    ::close_range(0, 2, 0);
    const int report = ::open(report_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (report < 0 || !KeepOnlySysAdmin() || !Confine(3, report)) ::_exit(1);
    Serve(3, report);
}

}  // namespace

std::unique_ptr<KernelSampler> KernelSampler::Start(const std::filesystem::path& report,
                                                    std::string& why) {
    capng_get_caps_process();
    if (capng_have_capability(CAPNG_EFFECTIVE, CAP_SYS_ADMIN) == 0) {
        why = "no CAP_SYS_ADMIN to read the kernel's line report";
        return nullptr;
    }
    // Whether the report opens is only known with the sampler's own
    // privileges; try here first, so that a sampler that could only fail
    // is never started.
    const int probe = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        why = "cannot open " + report.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    ::close(probe);
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::string("cannot make the sampler's socket: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("cannot start the sampler: ") + std::strerror(errno);
        ::close(sockets[0]);
        ::close(sockets[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::close(sockets[0]);
        RunSampler(parent, sockets[1], report);
    }
    ::close(sockets[1]);
    return std::unique_ptr<KernelSampler>(new KernelSampler(pid, sockets[0]));
}

KernelSampler::~KernelSampler() {
    if (socket_ >= 0) ::close(socket_);  // the sampler sees the end and exits
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<std::string> KernelSampler::Sample() {
    if (socket_ < 0) return std::nullopt;
    const char request = 'r';
    std::string answer(kMaxReport, '\0');
    ssize_t n = -1;
    if (::send(socket_, &request, 1, MSG_NOSIGNAL) == 1) {
        do {
            n = ::recv(socket_, answer.data(), answer.size(), 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
        // Gone (or the report failed): from now on the registers are read.
        ::close(socket_);
        socket_ = -1;
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(n));
    return answer;
}

}  // namespace tevla
