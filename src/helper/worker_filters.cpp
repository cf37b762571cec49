// SPDX-License-Identifier: MIT
#include "helper/worker_filters.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

#include "privilege/wire.h"

namespace tevla {

namespace {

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

scmp_arg_cmp Arg(unsigned index, scmp_compare op, scmp_datum_t value) {
    return scmp_arg_cmp{index, op, value, 0};
}

scmp_datum_t Datum(long value) { return static_cast<scmp_datum_t>(value); }

// A filter being built: the calls every worker makes, then the job's.
class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_KILL_PROCESS)), ok_(ctx_ != nullptr) {
        const scmp_arg_cmp on_socket = Arg(0, SCMP_CMP_EQ, wire::kSocketFd);
        Allow(SCMP_SYS(read), {on_socket});
        Allow(SCMP_SYS(write), {on_socket});
        // Usually answered in user space (vDSO); a clock source that is not
        // makes it a system call.
        Allow(SCMP_SYS(clock_gettime), {});
        Allow(SCMP_SYS(exit_group), {});
        Allow(SCMP_SYS(exit), {});
        if (kSanitized) Allow(SCMP_SYS(sigaltstack), {});
    }
    void Allow(int call, std::initializer_list<scmp_arg_cmp> args) {
        ok_ = ok_ && seccomp_rule_add_array(ctx_, SCMP_ACT_ALLOW, call,
                                            static_cast<unsigned>(args.size()), args.begin()) == 0;
    }
    // Loaded into every thread of the process, not the calling one alone.
    void CoverAllThreads() { ok_ = ok_ && seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1) == 0; }
    // The context is not released: freeing memory is no call the filter
    // allows, and the worker never returns from its loop.
    bool Load() { return ok_ && seccomp_load(ctx_) == 0; }

private:
    scmp_filter_ctx ctx_;
    bool ok_;
};

}  // namespace

bool ConfineReportWorker() {
    Filter filter;
    const scmp_arg_cmp on_report = Arg(0, SCMP_CMP_EQ, wire::kReportFd);
    filter.Allow(SCMP_SYS(read), {on_report});
    filter.Allow(SCMP_SYS(lseek),
                 {on_report, Arg(1, SCMP_CMP_EQ, 0), Arg(2, SCMP_CMP_EQ, SEEK_SET)});
    return filter.Load();
}

bool ConfineTtyWorker() {
    Filter filter;
    // Whole 64-bit arguments are compared: the kernel keeps only the low 32
    // bits of a descriptor, flags or an ioctl command, so a value with high
    // bits set is refused here rather than truncated to an allowed one.
    const scmp_arg_cmp on_proc = Arg(0, SCMP_CMP_EQ, wire::kProcFd);
    const scmp_arg_cmp on_folder = Arg(0, SCMP_CMP_EQ, wire::kFolderFd);
    filter.Allow(SCMP_SYS(openat),
                 {on_proc, Arg(2, SCMP_CMP_EQ, Datum(O_RDONLY | O_DIRECTORY | O_CLOEXEC))});
    filter.Allow(SCMP_SYS(getdents64), {on_proc});
    filter.Allow(SCMP_SYS(getdents64), {on_folder});
    filter.Allow(SCMP_SYS(lseek), {on_proc, Arg(1, SCMP_CMP_EQ, 0), Arg(2, SCMP_CMP_EQ, SEEK_SET)});
    filter.Allow(SCMP_SYS(statx), {on_folder, Arg(2, SCMP_CMP_EQ, AT_STATX_DONT_SYNC)});
    filter.Allow(SCMP_SYS(newfstatat),
                 {Arg(0, SCMP_CMP_EQ, wire::kCharDevicesFd), Arg(3, SCMP_CMP_EQ, 0)});
    filter.Allow(SCMP_SYS(pidfd_open), {Arg(1, SCMP_CMP_EQ, 0)});
    filter.Allow(SCMP_SYS(pidfd_getfd), {Arg(2, SCMP_CMP_EQ, 0)});
    // The borrowed copy lands below the pinned descriptors (0 to 2 are
    // closed): nothing is asked of the socket, /proc or /sys.
    const scmp_arg_cmp on_copy = Arg(0, SCMP_CMP_LT, wire::kSocketFd);
    // A look at the copy that asks its file system nothing (fstat would:
    // a holder may put a hung FUSE server's file under the number).
    filter.Allow(SCMP_SYS(statx),
                 {on_copy, Arg(2, SCMP_CMP_EQ, AT_EMPTY_PATH | AT_STATX_DONT_SYNC)});
    filter.Allow(SCMP_SYS(ioctl), {on_copy, Arg(1, SCMP_CMP_EQ, Datum(TIOCMGET))});
    filter.Allow(SCMP_SYS(ioctl), {on_copy, Arg(1, SCMP_CMP_EQ, Datum(TIOCGICOUNT))});
    filter.Allow(SCMP_SYS(close), {Arg(0, SCMP_CMP_LT, wire::kSocketFd)});
    return filter.Load();
}

bool ConfineOpener(long tgid, long waiter) {
    Filter filter;
    filter.CoverAllThreads();
    // The node looked at, then that inode opened through /proc/self/fd.
    filter.Allow(SCMP_SYS(openat), {Arg(0, SCMP_CMP_EQ, wire::kDevFd),
                                    Arg(2, SCMP_CMP_EQ, Datum(wire::kNodeLookFlags))});
    filter.Allow(SCMP_SYS(openat), {Arg(0, SCMP_CMP_EQ, wire::kSelfFdFd),
                                    Arg(2, SCMP_CMP_EQ, Datum(wire::kTtyOpenFlags))});
    for (const int fd : {wire::kPathFd, wire::kPortFd}) {
        filter.Allow(SCMP_SYS(fstat), {Arg(0, SCMP_CMP_EQ, fd)});
        filter.Allow(SCMP_SYS(close), {Arg(0, SCMP_CMP_EQ, fd)});
    }
    const scmp_arg_cmp on_port = Arg(0, SCMP_CMP_EQ, wire::kPortFd);
    for (const unsigned long command : {TCGETS, TIOCMGET, TIOCGICOUNT, TIOCMIWAIT}) {
        filter.Allow(SCMP_SYS(ioctl), {on_port, Arg(1, SCMP_CMP_EQ, Datum(long(command)))});
    }
    filter.Allow(SCMP_SYS(read), {Arg(0, SCMP_CMP_EQ, wire::kWakesReadFd)});
    filter.Allow(SCMP_SYS(write), {Arg(0, SCMP_CMP_EQ, wire::kWakesWriteFd)});
    filter.Allow(SCMP_SYS(read), {Arg(0, SCMP_CMP_EQ, wire::kGoReadFd)});
    filter.Allow(SCMP_SYS(write), {Arg(0, SCMP_CMP_EQ, wire::kGoWriteFd)});
    // The waiter interrupted, by its own process alone, and back from the
    // handler.
    filter.Allow(SCMP_SYS(tgkill),
                 {Arg(0, SCMP_CMP_EQ, Datum(tgid)), Arg(1, SCMP_CMP_EQ, Datum(waiter)),
                  Arg(2, SCMP_CMP_EQ, SIGUSR1)});
    filter.Allow(SCMP_SYS(rt_sigreturn), {});
    return filter.Load();
}

bool ConfinePortWorker() {
    Filter filter;
    filter.Allow(SCMP_SYS(pread64), {Arg(0, SCMP_CMP_EQ, wire::kPortDeviceFd),
                                     Arg(2, SCMP_CMP_EQ, 1), Arg(3, SCMP_CMP_LE, 0xFFFF)});
    const scmp_arg_cmp on_ioports = Arg(0, SCMP_CMP_EQ, wire::kIoportsFd);
    filter.Allow(SCMP_SYS(read), {on_ioports});
    filter.Allow(SCMP_SYS(lseek),
                 {on_ioports, Arg(1, SCMP_CMP_EQ, 0), Arg(2, SCMP_CMP_EQ, SEEK_SET)});
    return filter.Load();
}

}  // namespace tevla
