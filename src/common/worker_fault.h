// SPDX-License-Identifier: MIT
// What became of one run of the privileged helper (a worker), as facts:
// why it did not start, or how it ended. The privileged part finds them
// out; words/ says them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tevla {

// What a worker's set-up could not do, as its hello or its exit status
// tells it (privilege/wire.h SetUpFault).
enum class SetUpFault : std::uint8_t {
    kOther,
    kDescriptors,   // put its descriptors in place
    kCapabilities,  // keep its capabilities alone
    kFilter,        // confine itself with seccomp
    kNoHelper,      // the helper could not be run at all (`error`: execve's errno)
    kNotGranted,    // it runs without a capability its job needs (`error`: which)
    kYamaForbids,   // no CAP_SYS_PTRACE, and Yama lets nobody borrow without it (`error`: scope)
    kNotItsForm,    // it was started with arguments it does not take (ENOTTY: no listed tty)
    kNoReport,      // the kernel's report would not open (`error`)
};

// How a worker ended.
struct WorkerEnd {
    enum class Kind : std::uint8_t {
        kNone,          // it has not ended
        kEnded,         // it ended; nothing more is known
        kClosedSocket,  // it closed its socket and did not exit (it was killed then)
        kSignal,        // killed by signal `number`
        kExited,        // exited with status `number`
        kSetUp,         // exited as its set-up failed: `set_up`
        kUnasked,       // it answered what no request asks, and is of no more use
    };
    Kind kind = Kind::kNone;
    int number = 0;
    SetUpFault set_up = SetUpFault::kOther;
    bool operator==(const WorkerEnd&) const = default;

    static WorkerEnd Of(Kind kind, int number = 0) {
        WorkerEnd end;
        end.kind = kind;
        end.number = number;
        return end;
    }
};

// Why a worker is not there to serve: it did not start, or it ended.
struct WorkerFault {
    enum class Kind : std::uint8_t {
        kNone,
        kNotAsked,        // nothing asked for it
        kOnlyTtys,        // the port worker: only serial ttys are watched, read by their drivers
        kNoHelperPath,    // the helper cannot be found: /proc/self/exe cannot be read
        kTooMany,         // TEVLA runs `number` processes of its own already
        kNoSocket,        // no socket pair for it (`error`)
        kNoFork,          // it could not be started (`error`)
        kBadTtyName,      // an opener asked for `tty`, which is no tty name
        kSetUp,           // its hello says its set-up failed: `set_up`, `error`
        kEndedAsStarted,  // it ended before its hello: `end`
        kNoHello,         // no hello within `number` ms
        kHelloFailed,     // waiting for its hello failed (`error`)
        kNoDescriptor,    // no descriptor within `number` ms
        kNoAnswer,        // it ended without handing over its descriptor
        kEnded,           // it served, then ended: `end`
    };
    Kind kind = Kind::kNone;
    SetUpFault set_up = SetUpFault::kOther;
    int error = 0;
    int number = 0;
    WorkerEnd end;
    // The helper it runs; empty where none was found.
    std::filesystem::path helper;
    // kSetUp of kNoHelper refused: the group whose members may run the
    // helper, and the user who may not.
    std::string group, user;
    // An opener's tty; its start-up failures are said as that worker's.
    std::string tty;
    bool operator==(const WorkerFault&) const = default;

    static WorkerFault Of(Kind kind, int error = 0) {
        WorkerFault fault;
        fault.kind = kind;
        fault.error = error;
        return fault;
    }
    static WorkerFault Ended(const WorkerEnd& end) {
        WorkerFault fault = Of(Kind::kEnded);
        fault.end = end;
        return fault;
    }
};

}  // namespace tevla
