// SPDX-License-Identifier: MIT
// The sampler for real, where this process may start one (root, or the
// file capabilities): its answers, what it holds, how it fails and ends,
// and its seccomp filter, run against a descriptor borrowed from another
// process that holds a pty, as a terminal program holds its port.
#include "privilege/sampler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "privilege/capabilities.h"
#include "privilege/sampler_filter.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned long kSysAdminBit = 1ul << 21;
constexpr unsigned long kSysPtraceBit = 1ul << 19;

std::map<std::string, std::string> Status(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

std::string CapabilityMask(unsigned long bits) {
    char text[17];
    std::snprintf(text, sizeof text, "%016lx", bits);
    return text;
}

std::size_t Descriptors(pid_t pid) {
    std::size_t count = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)fd;
        ++count;
    }
    return count;
}

// Waits until the kernel shows the process stopped.
void WaitStopped(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') {
            return;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    FAIL() << "process " << pid << " did not stop";
}

bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A fresh report file, and the sampler on it where this process may start
// one.
class PrivilegedSampler : public ::testing::Test {
protected:
    std::unique_ptr<Sampler> Start(SamplerConfig config = {}) {
        testing::WriteAll(dir_ / "serial", "serinfo:1.0 driver revision:\n");
        config.report = dir_ / "serial";
        std::string why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) ADD_FAILURE() << "no sampler: " << why;
        return sampler;
    }
    void SetUp() override {
        if (!HoldsCapability(Capability::kSysAdmin) || !HoldsCapability(Capability::kSysPtrace)) {
            GTEST_SKIP() << "the sampler needs CAP_SYS_ADMIN and CAP_SYS_PTRACE here";
        }
    }
    void Write(const std::string& text) { testing::WriteAll(dir_ / "serial", text); }

    testing::TempDir dir_;
};

TEST_F(PrivilegedSampler, AnswersEachReportAfreshAndHoldsOnlyItsTwoCapabilitiesUnderSeccomp) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    EXPECT_TRUE(sampler->can_report());
    EXPECT_TRUE(sampler->can_borrow());
    ReportAnswer answer = sampler->Report();
    EXPECT_EQ(answer.status, SamplerStatus::kOk);
    EXPECT_EQ(answer.text, "serinfo:1.0 driver revision:\n");
    Write("serinfo:1.0 driver revision:\n0: uart:16550A\n");
    answer = sampler->Report();
    EXPECT_EQ(answer.status, SamplerStatus::kOk);
    EXPECT_EQ(answer.text, "serinfo:1.0 driver revision:\n0: uart:16550A\n")
        << "read afresh for every request";

    const auto status = Status(sampler->pid());
    EXPECT_EQ(status.at("CapEff"), CapabilityMask(kSysAdminBit | kSysPtraceBit));
    EXPECT_EQ(status.at("CapPrm"), CapabilityMask(kSysAdminBit | kSysPtraceBit));
    EXPECT_EQ(status.at("CapInh"), CapabilityMask(0));
    EXPECT_EQ(status.at("CapAmb"), CapabilityMask(0));
    EXPECT_EQ(status.at("Seccomp"), "2");
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    EXPECT_EQ(Descriptors(sampler->pid()), 2u) << "the socket and the report, nothing else";
}

TEST_F(PrivilegedSampler, KeepsOnlyTheCapabilityOfEachJobAskedFor) {
    struct Case {
        bool report, borrow;
        unsigned long capabilities;
        std::size_t descriptors;
    };
    for (const Case& c :
         {Case{true, false, kSysAdminBit, 2}, Case{false, true, kSysPtraceBit, 1}}) {
        SamplerConfig config;
        config.read_report = c.report;
        config.borrow = c.borrow;
        auto sampler = Start(config);
        ASSERT_TRUE(sampler);
        EXPECT_EQ(sampler->can_report(), c.report);
        EXPECT_EQ(sampler->can_borrow(), c.borrow);
        EXPECT_EQ(Status(sampler->pid()).at("CapEff"), CapabilityMask(c.capabilities));
        EXPECT_EQ(Descriptors(sampler->pid()), c.descriptors);
        if (!c.report) {
            EXPECT_EQ(sampler->Report().status, SamplerStatus::kFailed);
            EXPECT_EQ(sampler->Report().error, EOPNOTSUPP);
        }
        if (!c.borrow) EXPECT_EQ(sampler->Borrow(::getpid(), 0, 0).error, EOPNOTSUPP);
        EXPECT_TRUE(sampler->running()) << "a job not done is refused here, not by its filter";
    }
}

TEST_F(PrivilegedSampler, NotStartedWhenTheReportCannotBeOpened) {
    SamplerConfig config;
    config.report = "/nonexistent/serial";
    config.borrow = false;
    std::string why;
    EXPECT_EQ(Sampler::Start(config, why), nullptr);
    EXPECT_EQ(why, "cannot open /nonexistent/serial: No such file or directory");

    // With borrowing to do, it starts for that alone and says why it has
    // no report.
    config.borrow = true;
    auto sampler = Sampler::Start(config, why);
    ASSERT_TRUE(sampler) << why;
    EXPECT_FALSE(sampler->can_report());
    EXPECT_TRUE(sampler->can_borrow());
    EXPECT_EQ(sampler->report_why(), "cannot open /nonexistent/serial: No such file or directory");
    EXPECT_EQ(Status(sampler->pid()).at("CapEff"), CapabilityMask(kSysPtraceBit))
        << "no CAP_SYS_ADMIN without a report to read";
}

TEST(Sampler, NotStartedFromAProcessRunningThreads) {
    std::promise<void> done;
    std::thread other([finished = done.get_future()] { finished.wait(); });
    std::string why;
    const auto sampler = Sampler::Start({}, why);
    done.set_value();
    other.join();
    EXPECT_EQ(sampler, nullptr);
    EXPECT_EQ(why,
              "cannot start the sampler from a process running 2 threads: its forked copy would "
              "hold only one of them");
}

TEST(Sampler, SaysWhichCapabilityIsMissing) {
    // As a user without the grant runs it: a process that holds the
    // capabilities (root) gives every one up in a child first.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string why = DropCapabilities();
        if (why.empty() && Sampler::Start({}, why)) why = "the sampler started";
        const ssize_t written = write(fds[1], why.data(), why.size());
        _exit(written == static_cast<ssize_t>(why.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(why,
              "no CAP_SYS_ADMIN to read the kernel's line report; no CAP_SYS_PTRACE to read a "
              "port through the program that holds it");
}

TEST_F(PrivilegedSampler, AFailedReadIsOneFailedRequestNotTheEnd) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    Write(std::string(64 * 1024, 'x'));  // more than any report: it would be cut short
    const ReportAnswer failed = sampler->Report();
    EXPECT_EQ(failed.status, SamplerStatus::kFailed);
    EXPECT_EQ(failed.error, EMSGSIZE);
    EXPECT_TRUE(sampler->running());
    Write("serinfo:1.0 driver revision:\n");
    EXPECT_EQ(sampler->Report().text, "serinfo:1.0 driver revision:\n");
}

TEST_F(PrivilegedSampler, AStoppedSamplerCostsOneFailedRequestEachThenIsEndedAndReaped) {
    SamplerConfig config;
    config.deadline = milliseconds(50);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pid();
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    for (int request = 1; request <= 3; ++request) {
        const auto begun = Clock::now();
        const ReportAnswer answer = sampler->Report();
        const auto took = Clock::now() - begun;
        EXPECT_EQ(answer.status, SamplerStatus::kTimedOut) << "request " << request;
        EXPECT_EQ(answer.error, ETIMEDOUT);
        EXPECT_GE(took, config.deadline);
        EXPECT_LT(took, milliseconds(1000)) << "waited far past the deadline";
        EXPECT_EQ(sampler->running(), request < 3) << "request " << request;
    }
    EXPECT_EQ(sampler->end_reason(), "stopped answering: 3 requests missed their 50 ms deadline");
    EXPECT_TRUE(Reaped(pid)) << "killed and reaped, not left stopped or a zombie";
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded);
    const BorrowResult borrow = sampler->Borrow(::getpid(), 0, 0);
    EXPECT_EQ(borrow.status, BorrowStatus::kSamplerFailed);
    EXPECT_EQ(borrow.error, 0);
}

int g_signals = 0;
void CountSignal(int) { ++g_signals; }

TEST_F(PrivilegedSampler, SigtermOrSigintWhileWaitingReturnsAtOnce) {
    SamplerConfig config;
    config.deadline = milliseconds(5000);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    ::kill(sampler->pid(), SIGSTOP);
    WaitStopped(sampler->pid());
    for (const int signal : {SIGTERM, SIGINT}) {
        // As the programs install their handlers: no SA_RESTART.
        struct sigaction action {
        }, before{};
        action.sa_handler = CountSignal;
        ::sigaction(signal, &action, &before);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signal;
        timer_t timer{};
        ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
        const itimerspec in_20_ms{{0, 0}, {0, 20 * 1000 * 1000}};
        ::timer_settime(timer, 0, &in_20_ms, nullptr);
        g_signals = 0;
        const auto begun = Clock::now();
        const ReportAnswer answer = sampler->Report();
        const auto took = Clock::now() - begun;
        ::timer_delete(timer);
        ::sigaction(signal, &before, nullptr);
        EXPECT_EQ(answer.status, SamplerStatus::kInterrupted) << strsignal(signal);
        EXPECT_EQ(answer.error, EINTR);
        EXPECT_EQ(g_signals, 1);
        EXPECT_LT(took, milliseconds(2500)) << "waited on after " << strsignal(signal);
        EXPECT_TRUE(sampler->running()) << "an interruption is no missed deadline";
    }
    ::kill(sampler->pid(), SIGCONT);
    Write("after\n");
    EXPECT_EQ(sampler->Report().text, "after\n") << "the interrupted requests' answers dropped";
}

TEST_F(PrivilegedSampler, AKilledSamplerIsEndedWithTheSignalAsItsReason) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pid();
    ::kill(pid, SIGKILL);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded);
    EXPECT_FALSE(sampler->running());
    EXPECT_EQ(sampler->end_reason(), "killed by signal 9 (SIGKILL)");
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded);
    EXPECT_EQ(sampler->Borrow(::getpid(), 0, 0).status, BorrowStatus::kSamplerFailed);
}

TEST_F(PrivilegedSampler, EndingAStoppedSamplerIsBoundedAndReapsIt) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pid();
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    const auto begun = Clock::now();
    sampler.reset();
    EXPECT_LT(Clock::now() - begun, milliseconds(2000));
    EXPECT_TRUE(Reaped(pid));
}

// A process holding the slave side of a raw pty and a pipe, until it is
// told to go. This process keeps its own copies, which share the holder's
// open files: what a borrower does to them shows here.
class PtyHolder {
public:
    PtyHolder() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        struct stat st {};
        ::fstat(slave_, &st);
        rdev_ = st.st_rdev;
        if (::pipe(go_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            char byte;
            (void)!::read(go_[0], &byte, 1);
            ::_exit(0);
        }
    }
    ~PtyHolder() {
        ::close(go_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(go_[0]);
        ::close(slave_);
        ::close(master_);
    }
    bool ok() const { return pid_ > 0 && slave_ >= 0; }
    pid_t pid() const { return pid_; }
    int tty() const { return slave_; }  // the same number in the holder
    int pipe() const { return go_[0]; }
    dev_t rdev() const { return rdev_; }
    int flags() const { return ::fcntl(slave_, F_GETFL); }
    int unread() const {
        int bytes = -1;
        ::ioctl(slave_, FIONREAD, &bytes);
        return bytes;
    }
    void Send(const char* text) const { (void)!::write(master_, text, std::strlen(text)); }

private:
    int master_ = -1, slave_ = -1;
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    dev_t rdev_ = 0;
};

TEST_F(PrivilegedSampler, BorrowsOnlyTheWatchedTtyAndNeverKeepsTheCopy) {
    const PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    holder.Send("ab");
    const int flags = holder.flags();
    pid_t exited = ::fork();
    if (exited == 0) ::_exit(0);
    ::waitpid(exited, nullptr, 0);
    auto sampler = Start();
    ASSERT_TRUE(sampler);

    struct Case {
        const char* what;
        pid_t pid;
        int fd;
        dev_t rdev;
        BorrowStatus status;
        int error;
    } const cases[] = {
        // A pty has no modem lines: the driver itself answers ENOTTY,
        // which shows both commands got through the filter to it.
        {"the tty", holder.pid(), holder.tty(), holder.rdev(), BorrowStatus::kLinesFailed, ENOTTY},
        {"another tty's number", holder.pid(), holder.tty(), holder.rdev() + 1,
         BorrowStatus::kNotThatTty, 0},
        {"a pipe", holder.pid(), holder.pipe(), holder.rdev(), BorrowStatus::kNotThatTty, 0},
        {"a closed descriptor", holder.pid(), 900, holder.rdev(), BorrowStatus::kGone, EBADF},
        {"a process gone", exited, holder.tty(), holder.rdev(), BorrowStatus::kGone, ESRCH},
    };
    for (const Case& c : cases) {
        const BorrowResult result = sampler->Borrow(c.pid, c.fd, c.rdev);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what << ": " << std::strerror(result.error);
        EXPECT_FALSE(result.counted) << c.what;
        EXPECT_TRUE(sampler->running()) << c.what << ": " << sampler->end_reason();
        EXPECT_EQ(Descriptors(sampler->pid()), 2u) << c.what << ": the copy was kept";
    }
    EXPECT_EQ(holder.flags(), flags);
    EXPECT_EQ(holder.unread(), 2) << "the holder's input taken";
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kOk) << "both jobs through one socket";
}

TEST_F(PrivilegedSampler, ALateAnswerIsNeverTakenForANewerRequest) {
    const PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    SamplerConfig config;
    config.deadline = milliseconds(200);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pid();
    const auto resume_in = [pid](milliseconds wait) {
        const pid_t helper = ::fork();
        if (helper == 0) {
            std::this_thread::sleep_for(wait);
            ::kill(pid, SIGCONT);
            ::_exit(0);
        }
        return helper;
    };

    // The late answer comes before the next request is sent...
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    EXPECT_EQ(sampler->Borrow(holder.pid(), holder.pipe(), holder.rdev()).status,
              BorrowStatus::kSamplerFailed);
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(sampler->Borrow(holder.pid(), holder.tty(), holder.rdev()).status,
              BorrowStatus::kLinesFailed);

    // ...or while it is waited for, just before its own.
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    EXPECT_EQ(sampler->Borrow(holder.pid(), holder.pipe(), holder.rdev()).status,
              BorrowStatus::kSamplerFailed);
    const pid_t helper = resume_in(milliseconds(50));
    const BorrowResult result = sampler->Borrow(holder.pid(), holder.tty(), holder.rdev());
    EXPECT_EQ(result.status, BorrowStatus::kLinesFailed) << "the earlier request's answer taken";
    EXPECT_EQ(result.error, ENOTTY);
    ::waitpid(helper, nullptr, 0);

    // Misses end the sampler only in a row: an answer in between starts
    // the count again.
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kTimedOut);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kTimedOut);
    EXPECT_TRUE(sampler->running());
    ::kill(pid, SIGCONT);
}

// --- The filter, run for real ----------------------------------------------

long Call(long number, long a = 0, long b = 0, long c = 0) { return ::syscall(number, a, b, c); }

// What became of a call made through a descriptor borrowed under the
// sampler's filter: the errno it returned (0 for success), or -1 when the
// filter killed the process for it.
int UnderTheFilter(const PtyHolder& holder, long (*call)(long copy)) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As the sampler sets itself up: the socket pinned, nothing else.
        ::dup2(sockets[1], kSamplerSocketFd);
        ::close_range(kSamplerSocketFd + 1, ~0U, 0);
        ::close_range(0, kSamplerSocketFd - 1, 0);
        if (!ConfineSampler({false, true})) ::_exit(200);
        const long pidfd = Call(SYS_pidfd_open, holder.pid(), 0);
        const long copy = Call(SYS_pidfd_getfd, pidfd, holder.tty(), 0);
        if (pidfd < 0 || copy < 0) Call(SYS_exit_group, 201);
        Call(SYS_close, pidfd);
        const long result = call(copy);
        Call(SYS_exit_group, result < 0 ? errno : 0);
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(SamplerFilter, LetsOnlyLookingAskingAndClosingReachABorrowedTty) {
    const PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    // Loading a filter needs no privilege; borrowing from a process of the
    // same user needs none either where Yama allows it.
    const int pidfd = static_cast<int>(Call(SYS_pidfd_open, holder.pid(), 0));
    const int copy = static_cast<int>(Call(SYS_pidfd_getfd, pidfd, holder.tty(), 0));
    const int error = errno;
    ::close(copy);
    ::close(pidfd);
    if (copy < 0) GTEST_SKIP() << "cannot borrow here: " << std::strerror(error);
    holder.Send("ab");
    const int flags = holder.flags();
    static int bits = 0;
    static char buffer[128];  // room for a serial_icounter_struct
    static struct stat st;
    constexpr long kHighBits = 1l << 32;
    constexpr int kRefused = -1;
    struct Case {
        const char* what;
        long (*call)(long copy);
        int expected;
    } const cases[] = {
        // The pty's own answer: the call reached its driver.
        {"TIOCMGET", [](long fd) { return Call(SYS_ioctl, fd, TIOCMGET, long(&bits)); }, ENOTTY},
        {"TIOCGICOUNT", [](long fd) { return Call(SYS_ioctl, fd, TIOCGICOUNT, long(buffer)); },
         ENOTTY},
        {"fstat", [](long fd) { return Call(SYS_fstat, fd, long(&st)); }, 0},
        {"close", [](long fd) { return Call(SYS_close, fd); }, 0},
        // Changing the lines, the holder's file or its input: refused.
        {"TIOCMSET", [](long fd) { return Call(SYS_ioctl, fd, TIOCMSET, long(&bits)); }, kRefused},
        {"TIOCMBIC", [](long fd) { return Call(SYS_ioctl, fd, TIOCMBIC, long(&bits)); }, kRefused},
        {"TIOCMGET with high bits",
         [](long fd) { return Call(SYS_ioctl, fd, TIOCMGET | kHighBits, long(&bits)); }, kRefused},
        {"TIOCMIWAIT", [](long fd) { return Call(SYS_ioctl, fd, TIOCMIWAIT, 0); }, kRefused},
        {"read", [](long fd) { return Call(SYS_read, fd, long(buffer), 1); }, kRefused},
        {"write", [](long fd) { return Call(SYS_write, fd, long(buffer), 1); }, kRefused},
        {"fcntl F_SETFL", [](long fd) { return Call(SYS_fcntl, fd, F_SETFL, O_RDWR | O_NONBLOCK); },
         kRefused},
        {"fcntl F_GETFL", [](long fd) { return Call(SYS_fcntl, fd, F_GETFL); }, kRefused},
        {"dup", [](long fd) { return Call(SYS_dup, fd); }, kRefused},
        {"dup2 onto the socket", [](long fd) { return Call(SYS_dup2, fd, kSamplerSocketFd); },
         kRefused},
        {"close the socket", [](long) { return Call(SYS_close, kSamplerSocketFd); }, kRefused},
        {"close the socket with high bits",
         [](long) { return Call(SYS_close, kSamplerSocketFd | kHighBits); }, kRefused},
        {"openat", [](long) { return Call(SYS_openat, AT_FDCWD, long("/dev/null"), O_RDONLY); },
         kRefused},
    };
    for (const Case& c : cases) {
        const int got = UnderTheFilter(holder, c.call);
        if (c.expected == ENOTTY && got == EINVAL) continue;  // older kernels' TIOCGICOUNT
        EXPECT_EQ(got, c.expected) << c.what << (got > 0 ? std::string(": ") + strerror(got) : "");
    }
    EXPECT_EQ(holder.flags(), flags) << "the holder's file flags changed";
    EXPECT_EQ(holder.unread(), 2) << "the holder's input taken";
}

}  // namespace
}  // namespace tevla
