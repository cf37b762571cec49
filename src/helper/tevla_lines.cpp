// SPDX-License-Identifier: MIT
// tevla-lines: the one program of TEVLA's that carries capabilities, and
// that only the serial group may run (installed 0750 root:dialout). tevla
// and tevla-cli carry none: each runs this program once for every confined
// worker it needs, on its end of a socket pair at descriptor 3, with an
// empty environment. One run is one worker: it opens what its job needs
// while it still holds the capabilities it was started with, keeps only its
// job's capabilities (often none), confines itself with seccomp and answers
// its fixed set of requests (worker_kinds.h). It reads no settings, no
// environment and no options beyond the fixed form below, and no process
// that parses the user's input or runs the toolkit ever holds a
// capability. Each kind, what it opens, keeps and may call, is one record
// of helper/worker_kinds.cpp.
//
//   tevla-lines report             the kernel's serial report
//   tevla-lines tty                a held serial tty's lines, through a holder
//   tevla-lines opener NAME        opens the serial tty /dev/NAME when asked
//   tevla-lines watch NAME         hands over an inotify descriptor watching
//                                  the node of the serial tty /dev/NAME for
//                                  opens, and ends
//   tevla-lines port               reads the I/O ports no kernel driver claims
//
// A test may move the places a worker looks at (--proc=DIR, ...). Moved
// places are honoured with capabilities only for root, who could read them
// anyway; anyone else who moves one runs with no capability at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "helper/worker_kinds.h"
#include "helper/workers.h"
#include "privilege/wire.h"

namespace {

using namespace tevla;

// "--proc=DIR" and the like, into `places`; false for anything else.
bool TakePlace(std::string_view arg, Places& places) {
    const struct {
        std::string_view option;
        std::filesystem::path Places::*place;
    } kPlaces[] = {
        {"--report=", &Places::report},
        {"--proc=", &Places::proc},
        {"--char-devices=", &Places::char_devices},
        {"--tty-class=", &Places::tty_class},
        {"--yama=", &Places::yama},
        {"--dev=", &Places::dev},
        {"--port-device=", &Places::port_device},
        {"--mem-device=", &Places::mem_device},
        {"--ioports=", &Places::ioports},
    };
    for (const auto& [option, place] : kPlaces) {
        if (arg.substr(0, option.size()) == option && arg.size() > option.size()) {
            places.*place = std::filesystem::path(arg.substr(option.size()));
            places.moved = true;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Started by a front end, its socket at 3; by hand, it says what it is.
    struct stat socket {};
    if (::fstat(wire::kSocketFd, &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
        std::fputs(
            "tevla-lines: the privileged helper of tevla and tevla-cli; they run it, on a "
            "socket of their own, for each worker they need\n",
            stderr);
        return 2;
    }
    // Nothing it was handed but its socket is kept.
    ::close_range(wire::kSocketFd + 1, ~0U, 0);
    const pid_t parent = ::getppid();
    const WorkerKind* kind = argc >= 2 ? KindNamed(argv[1]) : nullptr;
    if (!kind) FailSetUp(wire::kNotItsForm, EINVAL);
    int next = 2;
    const char* name = "";
    if (kind->takes_name) {
        if (argc <= next) FailSetUp(wire::kNotItsForm, EINVAL);
        name = argv[next++];
    }
    Places places;
    for (; next < argc; ++next) {
        if (!TakePlace(argv[next], places)) FailSetUp(wire::kNotItsForm, EINVAL);
    }
    if (places.moved && ::getuid() != 0 && !KeepOnly(kKeepNone)) {
        FailSetUp(wire::kNoCapabilities);
    }
    RunWorker(*kind, parent, places, name);
}
