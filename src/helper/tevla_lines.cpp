// SPDX-License-Identifier: MIT
// tevla-lines: the one program of TEVLA's that carries capabilities, and
// that only the serial group may run (installed 0750 root:dialout). tevla
// and tevla-cli carry none: each runs this program once for every confined
// worker it needs, on its end of a socket pair at descriptor 3, with an
// empty environment. One run is one worker: it opens what its job needs
// while it still holds the capabilities it was started with, keeps only its
// job's capabilities (often none), confines itself with seccomp and answers
// its fixed set of requests (workers.h). It reads no settings, no
// environment and no options beyond the fixed form below, and no process
// that parses the user's input or runs the toolkit ever holds a
// capability.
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
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/yama.h"
#include "helper/workers.h"
#include "lines/registers.h"
#include "privilege/capabilities.h"
#include "privilege/wire.h"
#include "ttys/serial_ttys.h"

namespace {

using namespace tevla;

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

// The real gid and the supplementary groups of the user who runs TEVLA.
std::vector<gid_t> UserGroups() {
    std::vector<gid_t> groups{::getgid()};
    if (const int count = ::getgroups(0, nullptr); count > 0) {
        groups.resize(1 + static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data() + 1);
        groups.resize(1 + static_cast<std::size_t>(got > 0 ? got : 0));
    }
    return groups;
}

[[noreturn]] void RunReport(pid_t parent, const Places& places, const char*) {
    if (!HoldsCapability(Capability::kSysAdmin)) FailSetUp(wire::kNotGranted, CAP_SYS_ADMIN);
    std::filesystem::path report = places.report;
    // Newer kernels name the 8250 driver's report after the driver.
    std::error_code error;
    if (const auto newer = report.parent_path() / "serial_8250";
        !places.moved && !std::filesystem::exists(report, error) &&
        std::filesystem::exists(newer, error)) {
        report = newer;
    }
    const int fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailSetUp(wire::kNoReport);
    // The lines whose byte counts may be told: those whose node the user
    // could open, as for a held port.
    const std::vector<gid_t> groups = UserGroups();
    std::uint64_t readable = 0;
    for (int line = 0; line < 64; ++line) {
        struct stat node {};
        const std::filesystem::path path = places.dev / ("ttyS" + std::to_string(line));
        if (::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
            UserMayRead(::getuid(), groups, node.st_mode, node.st_uid, node.st_gid)) {
            readable |= std::uint64_t{1} << line;
        }
    }
    RunReportWorker(parent, wire::kSocketFd, fd, readable);
}

[[noreturn]] void RunTty(pid_t parent, const Places& places, const char*) {
    TtyWorkerSetUp setup;
    setup.socket = wire::kSocketFd;
    setup.sys_ptrace = HoldsCapability(Capability::kSysPtrace);
    // Listing another user's folders serves only where their links can be
    // followed too: without CAP_SYS_PTRACE a worker keeps nothing.
    setup.dac_read_search = setup.sys_ptrace && HoldsCapability(Capability::kDacReadSearch);
    if (const int yama = YamaScope(places.yama); !setup.sys_ptrace && yama > 0) {
        FailSetUp(wire::kYamaForbids, yama);
    }
    setup.proc = ::open(places.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (setup.proc < 0) FailSetUp(wire::kNoDescriptors);
    setup.char_devices = ::open(places.char_devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (setup.char_devices < 0) FailSetUp(wire::kNoDescriptors);
    struct stat tty_class {};
    if (::stat(places.tty_class.c_str(), &tty_class) != 0) FailSetUp(wire::kNoDescriptors);
    setup.tty_class_dev = tty_class.st_dev;
    setup.tty_class_ino = tty_class.st_ino;
    // Whose tty's byte counts may be told: the user's who runs TEVLA.
    setup.user = ::getuid();
    setup.groups = UserGroups();
    RunTtyWorker(parent, setup);
}

[[noreturn]] void RunOpenerOf(pid_t parent, const Places& places, const char* name) {
    // It opens as the user would: every capability goes before it looks at
    // anything.
    if (!KeepOnly(kKeepNone)) FailSetUp(wire::kNoCapabilities);
    if (!IsPlainTtyName(name)) FailSetUp(wire::kNotItsForm, EINVAL);
    const int folder = ::open(places.dev.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) FailSetUp(wire::kNoDescriptors);
    RunOpener(parent, wire::kSocketFd, folder, name);
}

// The node `name` in `places.dev`, when it is a listed serial tty's
// (ListedSerialTty): its descriptor (O_PATH: no device is opened), or -1.
int SerialTtyNode(const Places& places, std::string_view name) {
    if (!IsPlainTtyName(name)) return -1;
    const int node = ::open((places.dev / name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (node < 0 || ::fstat(node, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    const int devices = ::open(places.char_devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat tty_class {};
    const bool listed = devices >= 0 && ::stat(places.tty_class.c_str(), &tty_class) == 0 &&
                        ListedSerialTty(devices, tty_class.st_dev, tty_class.st_ino, st.st_rdev);
    if (devices >= 0) ::close(devices);
    if (!listed) {
        ::close(node);
        return -1;
    }
    return node;
}

[[noreturn]] void RunWatch(pid_t, const Places& places, const char* name) {
    const int node = SerialTtyNode(places, name);
    if (node < 0) FailSetUp(wire::kNotItsForm, ENOTTY);
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) FailSetUp(wire::kNoDescriptors);
    // Through the descriptor, so that the watch is on the inode checked
    // above; adding it needs read permission on the node, or
    // CAP_DAC_READ_SEARCH.
    const std::string self = "/proc/self/fd/" + std::to_string(node);
    if (::inotify_add_watch(inotify, self.c_str(), IN_OPEN) < 0) FailSetUp(wire::kNoDescriptors);
    if (!KeepOnly(kKeepNone)) FailSetUp(wire::kNoCapabilities);
    if (!SendDescriptor(inotify)) ::_exit(1);
    ::_exit(0);
}

[[noreturn]] void RunPort(pid_t parent, const Places& places, const char*) {
    PortWorkerSetUp setup;
    setup.socket = wire::kSocketFd;
    setup.had_rawio = HoldsCapability(Capability::kSysRawio);
    setup.port = ::open(places.port_device.c_str(), O_RDONLY | O_CLOEXEC);
    setup.port_error = setup.port < 0 ? errno : 0;
    // The BIOS no longer runs under Linux: its COM table is read once and
    // /dev/mem closed at once.
    if (const int mem = ::open(places.mem_device.c_str(), O_RDONLY | O_CLOEXEC); mem < 0) {
        setup.mem_error = errno;
    } else {
        const ssize_t n = ::pread(mem, setup.com, sizeof setup.com, reg::kBiosDataAreaLinear);
        if (n != static_cast<ssize_t>(sizeof setup.com)) {
            setup.mem_error = n < 0 ? errno : EIO;
            setup.mem_short = true;
            std::memset(setup.com, 0, sizeof setup.com);
        }
        ::close(mem);
    }
    setup.ioports = ::open(places.ioports.c_str(), O_RDONLY | O_CLOEXEC);
    setup.ioports_error = setup.ioports < 0 ? errno : 0;
    RunPortWorker(parent, setup);
}

// Every kind of worker, by the name the front ends give it.
struct WorkerKind {
    const char* name;
    bool takes_name;  // a tty's name follows the kind
    // Never returns ([[noreturn]] belongs to a function, not to a pointer
    // to one: clang refuses it here).
    void (*run)(pid_t parent, const Places& places, const char* name);
};

constexpr WorkerKind kKinds[] = {
    {wire::kReportKind, false, RunReport},  {wire::kTtyKind, false, RunTty},
    {wire::kOpenerKind, true, RunOpenerOf}, {wire::kWatchKind, true, RunWatch},
    {wire::kPortKind, false, RunPort},
};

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
    const WorkerKind* kind = nullptr;
    for (const WorkerKind& known : kKinds) {
        if (argc >= 2 && std::strcmp(argv[1], known.name) == 0) kind = &known;
    }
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
    kind->run(parent, places, name);
    return 1;  // each kind ends the process itself
}
