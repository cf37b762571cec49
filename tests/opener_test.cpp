// SPDX-License-Identifier: MIT
// The worker that opens a serial tty on request (--open), against a pty:
// what it opens, how, that the descriptor stays in it, that it goes with
// it; and its filter. A pty has no modem lines, so its driver's own
// answers (ENOTTY) show that the calls got through to it.
#include "privilege/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <seccomp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/helper_path.h"
#include "helper/worker_kinds.h"
#include "privilege/wire.h"
#include "proc_status.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::CapabilityMask;
using testing::Status;

// A pty's far side, and its tty side's path and device number.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) rdev_ = st.st_rdev;
    }
    ~Pty() { HangUp(); }
    bool ok() const { return rdev_ != 0; }
    const std::string& path() const { return path_; }
    dev_t rdev() const { return rdev_; }
    // The far side closes: every descriptor of the tty is hung up.
    void HangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
    dev_t rdev_ = 0;
};

// Where descriptor `fd` of process `pid` leads; "" when it is not open.
std::string Target(pid_t pid, int fd) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? "" : target.string();
}

// The descriptors of `pid` that lead to `path`.
int Holding(pid_t pid, const std::string& path) {
    int count = 0;
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(fd.path(), link_error).string() == path) ++count;
    }
    return count;
}

// The open file flags of descriptor `fd` of `pid`, as the kernel shows them.
long FileFlags(pid_t pid, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string field;
    std::string value;
    while (in >> field >> value) {
        if (field == "flags:") return std::strtol(value.c_str(), nullptr, 8);
    }
    return -1;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class OpenerOfAPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        Link(pty_);
    }
    void Link(const Pty& pty) {
        std::error_code error;
        std::filesystem::remove(dir_ / "ttyTEST", error);
        std::filesystem::create_symlink(pty.path(), dir_ / "ttyTEST");
    }
    std::unique_ptr<Opener> Start(const std::string& name = "ttyTEST") {
        WorkerFault why;
        auto opener = Opener::Start(HelperBesideThisProgram(), dir_.path(), name, why);
        if (!opener) ADD_FAILURE() << "no opener: " << WorkerFaultText(why);
        return opener;
    }

    testing::TempDir dir_;
    Pty pty_;
};

TEST_F(OpenerOfAPty, OpensOnlyWhenAskedReadOnlyAndKeepsTheDescriptorToItself) {
    auto opener = Start();
    ASSERT_TRUE(opener);
    const pid_t pid = opener->pid();
    const auto status = Status(pid);
    EXPECT_EQ(status.at("CapEff"), CapabilityMask(0));
    EXPECT_EQ(status.at("CapPrm"), CapabilityMask(0));
    EXPECT_EQ(status.at("Seccomp"), "2");
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    EXPECT_EQ(status.at("Threads"), "2") << "the waiter beside the answers";
    EXPECT_EQ(Holding(pid, pty_.path()), 0) << "opened before it was asked";

    const OpenedAnswer opened = opener->Open(pty_.rdev());
    EXPECT_EQ(opened.status, OpenedStatus::kLinesFailed) << "held, the lines refused";
    EXPECT_EQ(opened.error, ENOTTY);
    EXPECT_FALSE(opened.speed_zero) << "a fresh pty runs at 38400";
    EXPECT_EQ(Target(pid, wire::kPortFd), pty_.path());
    const long flags = FileFlags(pid, wire::kPortFd);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_NE(flags & O_CLOEXEC, 0);
    EXPECT_EQ(Holding(::getpid(), pty_.path()), 0) << "the descriptor reached this process";

    // Asked again, the port is the one it holds: not opened twice.
    EXPECT_EQ(opener->Open(pty_.rdev()).status, OpenedStatus::kLinesFailed);
    EXPECT_EQ(Holding(pid, pty_.path()), 1);

    // The waiter cannot wait on a pty: it says so, and the worker goes on.
    OpenedAnswer read;
    for (int i = 0; i < 200 && read.wait_error == 0; ++i) {
        read = opener->Read();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read.status, OpenedStatus::kLinesFailed);
    EXPECT_EQ(read.wait_error, ENOTTY);

    // Gone with the program, and the tty with it.
    opener.reset();
    EXPECT_TRUE(Gone(pid));
}

TEST_F(OpenerOfAPty, OpensNothingButTheTtyAskedFor) {
    testing::WriteAll(dir_ / "plain", "not a tty\n");
    testing::WriteAll(dir_ / "closed", "");
    std::filesystem::permissions(dir_ / "closed", std::filesystem::perms::none);
    struct Case {
        const char* name;
        dev_t rdev;
        OpenedStatus status;
        int error;
    } const cases[] = {
        {"ttyTEST", pty_.rdev() + 1, OpenedStatus::kNotTheTty, 0},  // another device under its name
        {"plain", pty_.rdev(), OpenedStatus::kNotTheTty, 0},
        {"missing", pty_.rdev(), OpenedStatus::kOpenFailed, ENOENT},
        {"closed", pty_.rdev(), OpenedStatus::kOpenFailed, EACCES},
    };
    for (const Case& c : cases) {
        if (c.error == EACCES && ::geteuid() == 0) continue;  // root opens it
        auto opener = Start(c.name);
        ASSERT_TRUE(opener);
        const OpenedAnswer answer = opener->Open(c.rdev);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.error, c.error) << c.name;
        EXPECT_EQ(Target(opener->pid(), wire::kPortFd), "") << c.name << ": kept open";
        EXPECT_EQ(opener->Read().status, OpenedStatus::kHungUp) << c.name << ": nothing held";
    }
    for (const char* name : {"", "../ttyTEST", ".", ".."}) {
        WorkerFault why;
        EXPECT_FALSE(Opener::Start(HelperBesideThisProgram(), dir_.path(), name, why)) << name;
        EXPECT_NE(WorkerFaultText(why), "") << name;
    }
}

// Opening a tty raises its DTR and RTS, and closing it drops them: a node
// that is not the device asked for must be refused before it is opened,
// not closed again after (a stat of the node opens nothing). inotify sees
// every open of the node's inode, whatever path was taken.
TEST_F(OpenerOfAPty, ANodeOfAnotherDeviceIsRefusedWithoutBeingOpened) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pty_.path().c_str(), IN_OPEN), 0);
    auto opener = Start();
    ASSERT_TRUE(opener);
    EXPECT_EQ(opener->Open(pty_.rdev() + 1).status, OpenedStatus::kNotTheTty);
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    EXPECT_LT(n, 0) << "the node of another device was opened (and closed again)";
    ::close(watch);
}

TEST_F(OpenerOfAPty, AHungUpTtyIsClosedAndTheNextOneUnderItsNameIsOpenedAfresh) {
    auto opener = Start();
    ASSERT_TRUE(opener);
    ASSERT_EQ(opener->Open(pty_.rdev()).status, OpenedStatus::kLinesFailed);
    pty_.HangUp();
    EXPECT_EQ(opener->Read().status, OpenedStatus::kHungUp);
    EXPECT_EQ(Target(opener->pid(), wire::kPortFd), "") << "a hung-up tty kept open";

    Pty next;
    ASSERT_TRUE(next.ok());
    Link(next);
    EXPECT_EQ(opener->Open(next.rdev()).status, OpenedStatus::kLinesFailed);
    EXPECT_EQ(Target(opener->pid(), wire::kPortFd), next.path());
}

// What a waiter of a driver that waits but refuses TIOCGICOUNT handed over.
struct UncountedWait {
    int status = -1;  // OpenedStatus of the read that carried wake-ups
    int wait_error = -1;
    unsigned wakes = 0;
    int lines_read = 0;  // the wake-ups that carry the lines read
    int counted = -1;
};

// ch341 and pl2303 answer TIOCMIWAIT and refuse TIOCGICOUNT (ENOTTY). A
// filter of the test's own makes the pty such a driver for the opener it
// starts: TIOCMIWAIT returns at once, as for a line change, TIOCGICOUNT
// fails with ENOTTY and TIOCMGET answers (every line off). Run in a child,
// so that the filter stays there.
UncountedWait WaitOnADriverThatCountsNothing(const std::filesystem::path& dev, dev_t rdev) {
    int result[2];
    if (::pipe(result) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        UncountedWait got;
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        const auto on_port = [&](unsigned long command, std::uint32_t action) {
            return seccomp_rule_add(ctx, action, SCMP_SYS(ioctl), 2,
                                    SCMP_A0(SCMP_CMP_EQ, wire::kPortFd),
                                    SCMP_A1(SCMP_CMP_EQ, command)) == 0;
        };
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !ctx ||
            !on_port(TIOCMIWAIT, SCMP_ACT_ERRNO(0)) || !on_port(TIOCMGET, SCMP_ACT_ERRNO(0)) ||
            !on_port(TIOCGICOUNT, SCMP_ACT_ERRNO(ENOTTY)) || seccomp_load(ctx) != 0) {
            ::_exit(2);
        }
        WorkerFault why;
        auto opener = Opener::Start(HelperBesideThisProgram(), dev, "ttyTEST", why);
        if (!opener) ::_exit(3);
        if (opener->Open(rdev).status == OpenedStatus::kOk) {
            for (int i = 0; i < 200; ++i) {
                const OpenedAnswer read = opener->Read();
                got.status = static_cast<int>(read.status);
                got.wait_error = read.wait_error;
                got.counted = read.counted;
                got.wakes = static_cast<unsigned>(read.wakes.size());
                for (const WaitSample& wake : read.wakes) got.lines_read += wake.tiocm ? 1 : 0;
                if (got.wakes > 0 || got.wait_error != 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        opener.reset();
        (void)!::write(result[1], &got, sizeof got);
        ::_exit(0);
    }
    ::close(result[1]);
    UncountedWait got;
    if (::read(result[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) got = {};
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    return got;
}

// TIOCGICOUNT refused after a TIOCMIWAIT that worked is no refusal of the
// wait: each wake-up is read with TIOCMGET instead, and the edges are timed.
TEST_F(OpenerOfAPty, AWaiterWhoseDriverRefusesTheCountersReadsTheLinesAtEachWakeUp) {
    const UncountedWait got = WaitOnADriverThatCountsNothing(dir_.path(), pty_.rdev());
    EXPECT_EQ(got.status, static_cast<int>(OpenedStatus::kOk));
    EXPECT_EQ(got.counted, 0) << "TIOCGICOUNT is refused";
    EXPECT_EQ(got.wait_error, 0) << "TIOCGICOUNT's ENOTTY taken for TIOCMIWAIT's: "
                                 << strerror(got.wait_error);
    EXPECT_GT(got.wakes, 0u);
    EXPECT_EQ(got.lines_read, static_cast<int>(got.wakes)) << "a wake-up without its lines";
}

// The opener's threads but the first: its waiter.
std::vector<pid_t> OtherThreads(pid_t pid) {
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid != pid) threads.push_back(tid);
    }
    return threads;
}

// The state letter of thread `tid` of `pid` ('S': asleep in a call).
char ThreadState(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// The main thread stops a waiter with SIGUSR1 when it has not yet seen it
// stop; the waiter may stop by itself (its tty hung up: TIOCMIWAIT ends in
// EIO) between that look and the signal, and then sits waiting for the next
// open. The signal must end no more than the call it interrupts.
TEST_F(OpenerOfAPty, AStopSignalThatComesAfterTheWaiterStoppedEndsNothing) {
    auto opener = Start();
    ASSERT_TRUE(opener);
    ASSERT_EQ(opener->Open(pty_.rdev()).status, OpenedStatus::kLinesFailed);
    // A pty has no TIOCMIWAIT: its waiter stops at once, and says so.
    OpenedAnswer read;
    for (int i = 0; i < 100 && read.wait_error == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        read = opener->Read();
    }
    ASSERT_EQ(read.wait_error, ENOTTY);
    const std::vector<pid_t> waiter = OtherThreads(opener->pid());
    ASSERT_EQ(waiter.size(), 1u);
    for (int i = 0; i < 100 && ThreadState(opener->pid(), waiter[0]) != 'S'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::syscall(SYS_tgkill, opener->pid(), waiter[0], SIGUSR1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const OpenedAnswer after = opener->Read();
    EXPECT_EQ(after.status, OpenedStatus::kLinesFailed)
        << "no longer held: " << WorkerFaultText(after.why);
}

long Call(long number, long a = 0, long b = 0, long c = 0) { return ::syscall(number, a, b, c); }

constexpr int kKilled = -1;
constexpr int kInterrupted = -4;  // the signal got through (no handler here)
pid_t g_child = 0;                // the child under the filter, its only thread
constexpr long kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Runs `call` in a child set up as the opener, its tty's node looked at
// (0) and open (1) through the filter; its errno (0 for success), or
// kKilled.
int UnderTheOpenersFilter(const std::filesystem::path& dev, long (*call)()) {
    int sockets[2], wakes[2], go[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0 || ::pipe(wakes) != 0 ||
        ::pipe(go) != 0) {
        return -2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int folder = ::open(dev.c_str(), O_PATH | O_DIRECTORY);
        const int self = ::open("/proc/self/fd", O_PATH | O_DIRECTORY);
        const int moved[] = {::fcntl(sockets[1], F_DUPFD, 20), ::fcntl(folder, F_DUPFD, 20),
                             ::fcntl(wakes[0], F_DUPFD, 20),   ::fcntl(wakes[1], F_DUPFD, 20),
                             ::fcntl(go[0], F_DUPFD, 20),      ::fcntl(go[1], F_DUPFD, 20),
                             ::fcntl(self, F_DUPFD, 20)};
        for (int i = 0; i < 7; ++i) ::dup2(moved[i], wire::kSocketFd + i);
        ::close_range(wire::kSelfFdFd + 1, ~0U, 0);
        ::close_range(0, wire::kSocketFd - 1, 0);
        g_child = ::getpid();  // asked before the filter: getpid is no call it allows
        if (!ConfineAs(*KindNamed(wire::kOpenerKind), {g_child, g_child})) ::_exit(200);
        if (Call(SYS_openat, wire::kDevFd, long("ttyTEST"), O_PATH | O_CLOEXEC) != wire::kPathFd ||
            Call(SYS_openat, wire::kSelfFdFd, long("0"), kFlags) != wire::kPortFd) {
            Call(SYS_exit_group, 201);
        }
        const long result = call();
        Call(SYS_exit_group, result < 0 ? errno : 0);
    }
    for (int fd : {sockets[0], sockets[1], wakes[0], wakes[1], go[0], go[1]}) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return kKilled;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) return kInterrupted;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST_F(OpenerOfAPty, ItsFilterLetsItOnlyLookAtItsTtyAndWaitForALineChange) {
    static char buffer[256];
    static int bits = 0;
    static struct stat st;
    struct Case {
        const char* what;
        long (*call)();
        int expected;
    } const cases[] = {
        {"TCGETS", [] { return Call(SYS_ioctl, wire::kPortFd, TCGETS, long(buffer)); }, 0},
        {"TIOCMGET", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMGET, long(&bits)); }, ENOTTY},
        {"TIOCMIWAIT", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMIWAIT, TIOCM_CTS); },
         ENOTTY},
        {"fstat", [] { return Call(SYS_fstat, wire::kPortFd, long(&st)); }, 0},
        {"close", [] { return Call(SYS_close, wire::kPortFd); }, 0},
        {"a wake-up written", [] { return Call(SYS_write, wire::kWakesWriteFd, long(buffer), 8); },
         0},
        {"the node looked at", [] { return Call(SYS_fstat, wire::kPathFd, long(&st)); }, 0},
        {"its waiter interrupted", [] { return Call(SYS_tgkill, g_child, g_child, SIGUSR1); },
         kInterrupted},
        {"another signal sent", [] { return Call(SYS_tgkill, g_child, g_child, SIGTERM); },
         kKilled},
        {"a signal to another process", [] { return Call(SYS_tgkill, 1, 1, SIGUSR1); }, kKilled},
        {"the node opened for reading without a look first",
         [] { return Call(SYS_openat, wire::kDevFd, long("ttyTEST"), kFlags); }, kKilled},
        // Every change to the tty, its lines or its input: refused.
        {"TIOCMSET", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMSET, long(&bits)); }, kKilled},
        {"TIOCMBIC", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMBIC, long(&bits)); }, kKilled},
        {"TIOCMBIS", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMBIS, long(&bits)); }, kKilled},
        {"TCSETS", [] { return Call(SYS_ioctl, wire::kPortFd, TCSETS, long(buffer)); }, kKilled},
        {"TIOCSBRK", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCSBRK); }, kKilled},
        {"TCFLSH", [] { return Call(SYS_ioctl, wire::kPortFd, TCFLSH, TCIFLUSH); }, kKilled},
        {"TIOCSTI", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCSTI, long(buffer)); }, kKilled},
        {"TIOCEXCL", [] { return Call(SYS_ioctl, wire::kPortFd, TIOCEXCL); }, kKilled},
        {"TIOCMGET with high bits",
         [] { return Call(SYS_ioctl, wire::kPortFd, TIOCMGET | (1l << 32), long(&bits)); },
         kKilled},
        {"read of the tty", [] { return Call(SYS_read, wire::kPortFd, long(buffer), 1); }, kKilled},
        {"write to the tty", [] { return Call(SYS_write, wire::kPortFd, long(buffer), 1); },
         kKilled},
        {"fcntl", [] { return Call(SYS_fcntl, wire::kPortFd, F_SETFL, O_RDWR); }, kKilled},
        {"the node opened for writing",
         [] { return Call(SYS_openat, wire::kDevFd, long("ttyTEST"), O_RDWR | O_NOCTTY); },
         kKilled},
        {"another folder's file",
         [] { return Call(SYS_openat, AT_FDCWD, long("/etc/passwd"), kFlags); }, kKilled},
        {"the socket's descriptor closed", [] { return Call(SYS_close, wire::kSocketFd); },
         kKilled},
        {"ioctl of another descriptor",
         [] { return Call(SYS_ioctl, wire::kSocketFd, TIOCMGET, long(&bits)); }, kKilled},
    };
    for (const Case& c : cases) {
        const int got = UnderTheOpenersFilter(dir_.path(), c.call);
        EXPECT_EQ(got, c.expected) << c.what << (got > 0 ? std::string(": ") + strerror(got) : "");
    }
}

}  // namespace
}  // namespace tevla
