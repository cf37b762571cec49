// SPDX-License-Identifier: MIT
#include "helper/worker_filters.h"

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

// Every worker's: its socket, the clock, its end.
constexpr FilterRow kEveryWorker[] = {
    {SCMP_SYS(read), {Is(0, wire::kSocketFd)}},
    {SCMP_SYS(write), {Is(0, wire::kSocketFd)}},
    // Usually answered in user space (vDSO); a clock source that is not
    // makes it a system call.
    {SCMP_SYS(clock_gettime), {}},
    {SCMP_SYS(exit_group), {}},
    {SCMP_SYS(exit), {}},
};

bool Add(scmp_filter_ctx ctx, const FilterRow& row, const FilterValues& values) {
    scmp_arg_cmp args[3] = {};
    for (unsigned i = 0; i < row.count; ++i) {
        const FilterArg& arg = row.args[i];
        scmp_datum_t value = arg.value;
        if (arg.from == FilterValue::kOwnProcess)
            value = static_cast<scmp_datum_t>(values.own_process);
        if (arg.from == FilterValue::kWaiterThread) {
            value = static_cast<scmp_datum_t>(values.waiter_thread);
        }
        args[i] = scmp_arg_cmp{arg.index, arg.op, value, 0};
    }
    return seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, row.call, row.count, args) == 0;
}

}  // namespace

bool Confine(std::span<const FilterRow> rows, const FilterValues& values, bool all_threads) {
    // The context is not released: freeing memory is no call the filter
    // allows, and the worker never returns from its loop.
    const scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return false;
    bool ok = !all_threads || seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const FilterRow& row : kEveryWorker) ok = ok && Add(ctx, row, values);
    if (kSanitized) ok = ok && Add(ctx, FilterRow{SCMP_SYS(sigaltstack), {}}, values);
    for (const FilterRow& row : rows) ok = ok && Add(ctx, row, values);
    return ok && seccomp_load(ctx) == 0;
}

}  // namespace tevla
