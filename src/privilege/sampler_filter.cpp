// SPDX-License-Identifier: MIT
#include "privilege/sampler_filter.h"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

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

}  // namespace

bool ConfineSampler(const SamplerCalls& calls) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return false;
    bool ok = true;
    const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args) {
        ok = ok && seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call,
                                          static_cast<unsigned>(args.size()), args.begin()) == 0;
    };
    const scmp_arg_cmp on_socket = Arg(0, SCMP_CMP_EQ, kSamplerSocketFd);
    allow(SCMP_SYS(read), {on_socket});
    allow(SCMP_SYS(write), {on_socket});
    allow(SCMP_SYS(exit_group), {});
    allow(SCMP_SYS(exit), {});
    if (kSanitized) allow(SCMP_SYS(sigaltstack), {});
    if (calls.report) {
        const scmp_arg_cmp on_report = Arg(0, SCMP_CMP_EQ, kSamplerReportFd);
        allow(SCMP_SYS(read), {on_report});
        allow(SCMP_SYS(lseek), {on_report, Arg(1, SCMP_CMP_EQ, 0), Arg(2, SCMP_CMP_EQ, SEEK_SET)});
    }
    if (calls.borrow) {
        allow(SCMP_SYS(pidfd_open), {Arg(1, SCMP_CMP_EQ, 0)});
        allow(SCMP_SYS(pidfd_getfd), {Arg(2, SCMP_CMP_EQ, 0)});
        allow(SCMP_SYS(fstat), {});
        // The whole 64-bit command is compared: the kernel keeps only its
        // low 32 bits, so one with high bits set would be refused here.
        allow(SCMP_SYS(ioctl), {Arg(1, SCMP_CMP_EQ, Datum(TIOCMGET))});
        allow(SCMP_SYS(ioctl), {Arg(1, SCMP_CMP_EQ, Datum(TIOCGICOUNT))});
        // Only the descriptors below the pinned ones: stdin, stdout and
        // stderr are closed, so the pidfd and the copy always take those
        // numbers. The whole 64-bit argument is compared, as for the
        // commands: a value with high bits set would be truncated by the
        // kernel to a pinned descriptor.
        allow(SCMP_SYS(close), {Arg(0, SCMP_CMP_LT, kSamplerSocketFd)});
    }
    ok = ok && seccomp_load(ctx) == 0;
    // The context is not released: freeing memory is no call the filter
    // allows, and the process never returns from its work loop.
    return ok;
}

}  // namespace tevla
