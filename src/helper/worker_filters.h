// SPDX-License-Identifier: MIT
// A worker's seccomp allow-list as data: rows of a call and the arguments
// it must have. Any other call, or an allowed one with other arguments,
// kills the worker (SIGSYS). Every kind's rows, with why each is there,
// are in its record (worker_kinds.cpp); the rows every worker has (read and
// write of its socket, clock_gettime, exit) are added here. The
// descriptors must be in place first (wire.h gives their numbers).
#pragma once

#include <seccomp.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace tevla {

// Where an argument's value comes from: a constant of the row, or what is
// known only once the worker runs.
enum class FilterValue : std::uint8_t {
    kConstant,
    kOwnProcess,    // the worker's own process id
    kWaiterThread,  // the thread id of its waiter (the opener's)
};

struct FilterArg {
    unsigned index = 0;
    scmp_compare op = SCMP_CMP_EQ;
    // Whole 64-bit arguments are compared: the kernel keeps only the low
    // 32 bits of a descriptor, flags or an ioctl command, so a value with
    // high bits set is refused rather than truncated to an allowed one.
    std::uint64_t value = 0;
    FilterValue from = FilterValue::kConstant;
};

constexpr FilterArg Is(unsigned index, long value) {
    return {index, SCMP_CMP_EQ, static_cast<std::uint64_t>(value)};
}
constexpr FilterArg Is(unsigned index, FilterValue from) { return {index, SCMP_CMP_EQ, 0, from}; }
constexpr FilterArg Below(unsigned index, long value) {
    return {index, SCMP_CMP_LT, static_cast<std::uint64_t>(value)};
}
constexpr FilterArg AtMost(unsigned index, long value) {
    return {index, SCMP_CMP_LE, static_cast<std::uint64_t>(value)};
}

// One call allowed, with these arguments (none: any).
struct FilterRow {
    constexpr FilterRow(int call_number, std::initializer_list<FilterArg> arguments)
        : call(call_number), count(static_cast<unsigned>(arguments.size())) {
        unsigned at = 0;
        for (const FilterArg& arg : arguments) args[at++] = arg;
    }
    int call;
    std::array<FilterArg, 3> args{};
    unsigned count;
};

// What the rows' runtime values are in this worker.
struct FilterValues {
    long own_process = 0;
    long waiter_thread = 0;
};

// Loads every worker's rows and `rows` into this process for good (into
// each of its threads with `all_threads`); false if it could not be loaded.
bool Confine(std::span<const FilterRow> rows, const FilterValues& values = {},
             bool all_threads = false);

}  // namespace tevla
