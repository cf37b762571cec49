// SPDX-License-Identifier: MIT
// The inventory of the helper's workers: each kind is one record (what it
// opens and where its descriptors go, which capabilities it keeps, its
// seccomp rows, the function that answers its requests), and one function
// runs every kind the same way (RunWorker):
//
//   become a worker   gone with the front end, deaf to ^C, undumpable
//   open              what its job needs, with the capabilities the helper
//                     was started with (none for a kind that opens as the
//                     user would), and what it will need before the filter
//                     forbids asking for memory
//   pin               its descriptors at their numbers (wire.h), every
//                     other closed
//   keep only         its capabilities, those of them that were granted;
//                     no new privileges
//   start             a thread of its own, where it has one
//   confine           its rows (worker_filters.h)
//   hello             confined and ready; then one answer a request until
//                     the front end goes
//
// The records themselves, with their rows and why each is there, are in
// worker_kinds.cpp; each kind's job is in its own file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "helper/worker_filters.h"
#include "helper/workers.h"
#include "privilege/wire.h"

namespace tevla {

// Where a worker looks. A test may move them (--proc=DIR, ...): moved
// places are honoured with capabilities only for root.
struct Places {
    std::filesystem::path report = "/proc/tty/driver/serial";
    std::filesystem::path proc = "/proc";
    std::filesystem::path char_devices = "/sys/dev/char";
    std::filesystem::path tty_class = "/sys/class/tty";
    std::filesystem::path yama = "/proc/sys/kernel/yama/ptrace_scope";
    std::filesystem::path dev = "/dev";
    std::filesystem::path port_device = "/dev/port";
    std::filesystem::path mem_device = "/dev/mem";
    std::filesystem::path ioports = "/proc/ioports";
    bool moved = false;
};

inline constexpr std::size_t kMostPinned = 6;

// What a kind's open gives the fixed sequence.
struct WorkerSetUp {
    // Its descriptors, in the order of its record's `pins` (-1: one that
    // would not open, where its job goes on without it).
    int fds[kMostPinned] = {-1, -1, -1, -1, -1, -1};
    // The capabilities it keeps: its record's that were granted, which its
    // open may narrow further.
    unsigned keep = kKeepNone;
    int hello = 0;  // what its hello's `error` carries (wire.h)
    FilterValues values;
    void* job = nullptr;  // its own state, handed to its start and serve
};

// One answer, made before the filter was loaded.
struct WorkerAnswer {
    const void* data = nullptr;
    long size = 0;
};

struct WorkerKind {
    const char* name;  // as the front ends name it (wire.h)
    bool takes_name;   // a tty's name follows the kind
    // It gives up every capability before it looks at anything: it opens
    // as the user would.
    bool opens_as_user;
    unsigned keeps;             // the capabilities it keeps, where granted (Keep)
    std::span<const int> pins;  // where its descriptors go (wire.h)
    std::span<const FilterRow> filter;
    bool filter_all_threads;  // it runs a thread of its own
    // Opens what its job needs into `setup`; FailSetUp when it cannot.
    void (*open)(const Places& places, const char* name, WorkerSetUp& setup);
    // Starts its thread, once its descriptors are in place and its
    // capabilities gone; may be null.
    void (*start)(WorkerSetUp& setup);
    // Answers one request (`got` says whether it was one), or refuses it;
    // null for a kind that hands over its first descriptor with its hello
    // and ends.
    WorkerAnswer (*serve)(void* job, Received got, const wire::Request& request);
};

// The kind of that name; null for none.
const WorkerKind* KindNamed(std::string_view name);

// The fixed sequence and the serve loop, for a worker of `kind` started by
// `parent`; `name` is the tty's, for a kind that takes one.
[[noreturn]] void RunWorker(const WorkerKind& kind, pid_t parent, const Places& places,
                            const char* name);

// Loads `kind`'s filter into this process, as its worker does.
bool ConfineAs(const WorkerKind& kind, const FilterValues& values = {});

// --- Each kind's job, in its own file ---------------------------------------

void OpenReport(const Places& places, const char* name, WorkerSetUp& setup);
WorkerAnswer ServeReport(void* job, Received got, const wire::Request& request);

void OpenTty(const Places& places, const char* name, WorkerSetUp& setup);
WorkerAnswer ServeTty(void* job, Received got, const wire::Request& request);

void OpenOpener(const Places& places, const char* name, WorkerSetUp& setup);
void StartOpener(WorkerSetUp& setup);
WorkerAnswer ServeOpener(void* job, Received got, const wire::Request& request);

void OpenPort(const Places& places, const char* name, WorkerSetUp& setup);
WorkerAnswer ServePort(void* job, Received got, const wire::Request& request);

void OpenNodeWatch(const Places& places, const char* name, WorkerSetUp& setup);

}  // namespace tevla
