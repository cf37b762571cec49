// SPDX-License-Identifier: MIT
// The privileged part for real, where this process may start it (root, or
// the file capabilities; some cases as a plain user): its workers' answers,
// what each holds, how one slow or ended worker costs its own port alone,
// and their seccomp filters, run against the descriptor of another process
// that holds a pty, as a terminal program holds its port. A fake sysfs
// lists the pty as a serial tty: nothing else would be read.
#include "privilege/sampler.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/helper_path.h"
#include "fake_proc.h"
#include "held/held_port.h"
#include "held/open_watch.h"
#include "held/opened_port.h"
#include "helper/worker_kinds.h"
#include "privilege/capabilities.h"
#include "privilege/wire.h"
#include "privilege/worker_owner.h"
#include "proc_status.h"
#include "raw_worker.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::CapabilityMask;
using testing::Descriptors;
using testing::RawWorker;
using testing::Status;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Why a sampler did not start: the reasons of the jobs it was asked for.
std::string Said(const SamplerFaults& why) {
    const std::string report =
        why.report.kind == ReportWhy::Kind::kNotAsked ? "" : ReportWhyText(why.report);
    const std::string borrow =
        why.borrow.kind == WorkerFault::Kind::kNotAsked ? "" : WorkerFaultText(why.borrow);
    if (report.empty() || report == borrow) return borrow;
    if (borrow.empty()) return report;
    return report + "; " + borrow;
}

constexpr unsigned long kSysAdminBit = 1ul << 21;
constexpr unsigned long kSysPtraceBit = 1ul << 19;
constexpr unsigned long kDacReadSearchBit = 1ul << 2;
constexpr unsigned long kTtyWorkerBits = kSysPtraceBit | kDacReadSearchBit;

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

// A worker reads a device afresh only this long after its last reading:
// a test that changes what it would read waits for it.
void PastTheFreshGap() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(wire::kFreshGapNs) + milliseconds(5));
}

// A sysfs whose /sys/dev/char lists the given devices: as serial ttys (a
// tty-class device with a bound driver), or as something else.
class FakeSysfs {
public:
    FakeSysfs() {
        std::filesystem::create_directories(dir_.path() / "class/tty");
        std::filesystem::create_directories(dir_.path() / "class/mem");
        std::filesystem::create_directories(dir_.path() / "dev/char");
        std::filesystem::create_directories(dir_.path() / "devices");
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    }
    // So that a test run as nobody may list its own devices.
    void OpenToAll() {
        for (const char* folder : {"devices", "dev/char"}) {
            std::filesystem::permissions(dir_.path() / folder, std::filesystem::perms::all);
        }
    }
    enum class As { kSerialTty, kTtyWithoutDriver, kMemory };
    void List(dev_t rdev, As as = As::kSerialTty) {
        const std::string name = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
        const auto device = dir_.path() / "devices" / name;
        // Listed again (a pty's number taken again): as it is listed now.
        std::filesystem::remove_all(device);
        std::filesystem::remove(dir_.path() / "dev/char" / name);
        std::filesystem::create_directories(device);
        std::filesystem::create_symlink(
            dir_.path() / (as == As::kMemory ? "class/mem" : "class/tty"), device / "subsystem");
        if (as != As::kTtyWithoutDriver) {
            std::filesystem::create_directories(device / "device/driver");
        }
        std::filesystem::create_symlink(device, dir_.path() / "dev/char" / name);
    }
    std::filesystem::path char_devices() const { return dir_.path() / "dev/char"; }
    std::filesystem::path tty_class() const { return dir_.path() / "class/tty"; }

private:
    testing::TempDir dir_;
};

// A fresh report file, the fake sysfs, and the privileged part on them
// where this process may start it.
class PrivilegedSampler : public ::testing::Test {
protected:
    SamplerConfig Config() {
        SamplerConfig config;
        config.report = dir_ / "serial";
        config.char_devices = sysfs_.char_devices();
        config.tty_class = sysfs_.tty_class();
        config.yama = dir_ / "no-yama";
        // This machine's /proc may be large and the machine busy: a scan is
        // waited for here, so that each request has its own answer.
        config.scan_wait = config.first_scan_wait = std::chrono::seconds(10);
        return config;
    }
    std::unique_ptr<Sampler> Start(SamplerConfig config) {
        testing::WriteAll(dir_ / "serial", "serinfo:1.0 driver revision:\n");
        SamplerFaults why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) ADD_FAILURE() << "no sampler: " << Said(why);
        return sampler;
    }
    std::unique_ptr<Sampler> Start() { return Start(Config()); }
    void SetUp() override {
        if (!HoldsCapability(Capability::kSysAdmin) || !HoldsCapability(Capability::kSysPtrace) ||
            !HoldsCapability(Capability::kDacReadSearch)) {
            GTEST_SKIP() << "the workers need CAP_SYS_ADMIN, CAP_SYS_PTRACE and "
                            "CAP_DAC_READ_SEARCH here";
        }
    }
    void Write(const std::string& text) { testing::WriteAll(dir_ / "serial", text); }

    testing::TempDir dir_;
    FakeSysfs sysfs_;
};

TEST_F(PrivilegedSampler, EachWorkerHoldsOnlyItsJobsCapabilitiesAndDescriptorsUnderSeccomp) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    EXPECT_TRUE(sampler->can_report());
    EXPECT_TRUE(sampler->can_borrow());
    EXPECT_FALSE(sampler->borrows_unprivileged());
    const std::vector<pid_t> pids = sampler->pids();
    ASSERT_EQ(pids.size(), 1u + 1u) << "the report worker and one tty worker (more as ports hang)";
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto status = Status(pids[i]);
        const unsigned long bits = i == 0 ? kSysAdminBit : kTtyWorkerBits;
        EXPECT_EQ(status.at("CapEff"), CapabilityMask(bits)) << "worker " << i;
        EXPECT_EQ(status.at("CapPrm"), CapabilityMask(bits)) << "worker " << i;
        EXPECT_EQ(status.at("CapInh"), CapabilityMask(0)) << "worker " << i;
        EXPECT_EQ(status.at("CapAmb"), CapabilityMask(0)) << "worker " << i;
        EXPECT_EQ(status.at("Seccomp"), "2") << "worker " << i;
        EXPECT_EQ(status.at("NoNewPrivs"), "1") << "worker " << i;
        // The socket and the report; the socket, /proc and /sys/dev/char.
        EXPECT_EQ(Descriptors(pids[i]), i == 0 ? 2u : 3u) << "worker " << i;
    }
}

TEST_F(PrivilegedSampler, AnswersEachReportAfresh) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    ReportAnswer answer = sampler->Report();
    EXPECT_EQ(answer.status, SamplerStatus::kOk);
    EXPECT_EQ(answer.text, "serinfo:1.0 driver revision:\n");
    Write("serinfo:1.0 driver revision:\n0: uart:16550A\n");
    PastTheFreshGap();
    answer = sampler->Report();
    EXPECT_EQ(answer.status, SamplerStatus::kOk);
    EXPECT_EQ(answer.text, "serinfo:1.0 driver revision:\n0: uart:16550A\n")
        << "read afresh for every request";
}

TEST_F(PrivilegedSampler, StartsOnlyTheWorkersOfTheJobsAskedFor) {
    struct Case {
        bool report, borrow;
        std::size_t workers;
    };
    for (const Case& c : {Case{true, false, 1}, Case{false, true, 1}}) {
        SamplerConfig config = Config();
        config.read_report = c.report;
        config.borrow = c.borrow;
        auto sampler = Start(config);
        ASSERT_TRUE(sampler);
        EXPECT_EQ(sampler->can_report(), c.report);
        EXPECT_EQ(sampler->can_borrow(), c.borrow);
        EXPECT_EQ(sampler->pids().size(), c.workers);
        EXPECT_EQ(Status(sampler->pids()[0]).at("CapEff"),
                  CapabilityMask(c.report ? kSysAdminBit : kTtyWorkerBits));
        if (!c.report) {
            EXPECT_EQ(sampler->Report().status, SamplerStatus::kFailed);
            EXPECT_EQ(sampler->Report().error, EOPNOTSUPP);
        }
        if (!c.borrow) EXPECT_EQ(sampler->Tty(0, false).error, EOPNOTSUPP);
    }
}

TEST_F(PrivilegedSampler, NotStartedWhenTheReportCannotBeOpened) {
    SamplerConfig config = Config();
    config.report = "/nonexistent/serial";
    config.borrow = false;
    SamplerFaults why;
    EXPECT_EQ(Sampler::Start(config, why), nullptr);
    EXPECT_EQ(Said(why), "cannot open /nonexistent/serial: No such file or directory");

    // With borrowing to do, it starts for that alone and says why it has
    // no report.
    config.borrow = true;
    auto sampler = Sampler::Start(config, why);
    ASSERT_TRUE(sampler) << Said(why);
    EXPECT_FALSE(sampler->can_report());
    EXPECT_TRUE(sampler->can_borrow());
    EXPECT_EQ(ReportWhyText(sampler->report_why()),
              "cannot open /nonexistent/serial: No such file or directory");
    for (const pid_t pid : sampler->pids()) {
        EXPECT_EQ(Status(pid).at("CapEff"), CapabilityMask(kTtyWorkerBits))
            << "no CAP_SYS_ADMIN without a report to read";
    }
}

// The window starts workers while the toolkit's threads run: each is a
// run of the helper, not a forked copy of the window.
TEST(Sampler, StartsFromAProcessRunningThreads) {
    std::promise<void> done;
    std::thread other([finished = done.get_future()] { finished.wait(); });
    SamplerFaults why;
    SamplerConfig config;
    config.read_report = false;
    const auto sampler = Sampler::Start(config, why);
    done.set_value();
    other.join();
    EXPECT_EQ(Said(why).find("thread"), std::string::npos) << Said(why);
    if (sampler) EXPECT_FALSE(sampler->pids().empty());
}

// A plain user, as Debian's Yama (or none) lets them: the tty workers start
// with no capability, and a grant is advised where it would help.
TEST(Sampler, WithoutCapabilitiesTheTtyWorkersStartOnlyWhereYamaLetsThem) {
    testing::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    struct Case {
        const char* yama;  // null: no Yama at all
        const char* expected;
    } const cases[] = {
        {nullptr, "started: 1 tty workers, capabilities 0000000000000000"},
        {"0", "started: 1 tty workers, capabilities 0000000000000000"},
        {"1",
         "none: no CAP_SYS_ADMIN to read the kernel's line report; no CAP_SYS_PTRACE to read a "
         "port through the program that holds it (Yama's ptrace_scope is 1); grant TEVLA its "
         "capabilities: sudo setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin,"
         "cap_sys_ptrace+ep "},
    };
    for (const Case& c : cases) {
        const auto yama = dir / "ptrace_scope";
        std::filesystem::remove(yama);
        if (c.yama) testing::WriteAll(yama, std::string(c.yama) + "\n");
        const std::string seen = testing::AsUnprivileged([&] {
            SamplerConfig config;
            config.yama = yama;
            SamplerFaults why;
            const auto sampler = Sampler::Start(config, why);
            if (!sampler) return "none: " + Said(why);
            const auto pids = sampler->pids();
            return "started: " + std::to_string(pids.size()) + " tty workers, capabilities " +
                   Status(pids.at(0)).at("CapEff");
        });
        EXPECT_EQ(seen.substr(0, std::strlen(c.expected)), c.expected)
            << (c.yama ? c.yama : "no Yama");
    }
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
    PastTheFreshGap();
    EXPECT_EQ(sampler->Report().text, "serinfo:1.0 driver revision:\n");
}

TEST_F(PrivilegedSampler, AStoppedReportWorkerFailsEachRequestButIsNeverEnded) {
    SamplerConfig config = Config();
    config.deadline = milliseconds(50);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pids().at(0);
    ::kill(pid, SIGSTOP);
    WaitStopped(pid);
    for (int request = 1; request <= 5; ++request) {
        const auto begun = Clock::now();
        const ReportAnswer answer = sampler->Report();
        const auto took = Clock::now() - begun;
        EXPECT_EQ(answer.status, SamplerStatus::kTimedOut) << "request " << request;
        EXPECT_EQ(answer.error, ETIMEDOUT);
        if (request == 1) {
            EXPECT_GE(took, config.deadline);
            EXPECT_LT(took, milliseconds(1000)) << "waited far past the deadline";
        } else {
            EXPECT_LT(took, config.deadline) << "waited again on a worker that has not answered";
        }
        EXPECT_TRUE(sampler->running()) << "request " << request;
    }
    EXPECT_FALSE(Reaped(pid));
    // Going on, it answers the old request, then the new ones.
    ::kill(pid, SIGCONT);
    Write("after\n");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(sampler->Report().text, "after\n");
}

int g_signals = 0;
void CountSignal(int) { ++g_signals; }

TEST_F(PrivilegedSampler, SigtermOrSigintWhileWaitingReturnsAtOnce) {
    SamplerConfig config = Config();
    config.deadline = milliseconds(5000);
    for (const int signal : {SIGTERM, SIGINT}) {
        auto sampler = Start(config);
        ASSERT_TRUE(sampler);
        const pid_t pid = sampler->pids().at(0);
        ::kill(pid, SIGSTOP);
        WaitStopped(pid);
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
        ::kill(pid, SIGCONT);
        Write("after\n");
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(sampler->Report().text, "after\n") << "the interrupted request's answer dropped";
    }
}

// Said with the signal, replaced at the next request; killed again within
// replace_every, it stays ended.
TEST_F(PrivilegedSampler, AKilledReportWorkerIsEndedWithTheSignalAsItsReasonThenReplaced) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    const pid_t pid = sampler->pids().at(0);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded);
    EXPECT_FALSE(sampler->running());
    EXPECT_EQ(WorkerEndText(sampler->end()), "killed by signal 9 (SIGKILL)");
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kOk) << "replaced";
    const pid_t second = sampler->pids().at(0);
    EXPECT_NE(second, pid);
    ::kill(second, SIGKILL);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded);
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kEnded) << "not again within a minute";
    EXPECT_FALSE(sampler->running());
}

TEST_F(PrivilegedSampler, EndingStoppedWorkersIsBoundedAndReapsThem) {
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    const std::vector<pid_t> pids = sampler->pids();
    for (const pid_t pid : pids) {
        ::kill(pid, SIGSTOP);
        WaitStopped(pid);
    }
    const auto begun = Clock::now();
    sampler.reset();
    EXPECT_LT(Clock::now() - begun, milliseconds(5000));
    for (const pid_t pid : pids) EXPECT_TRUE(Reaped(pid)) << pid;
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
            // Only its tty and its end of the pipe: another holder's pipe
            // kept open here would keep that holder from ever ending.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != slave_ && fd != go_[0]) ::close(fd);
            }
            char byte;
            (void)!::read(go_[0], &byte, 1);
            ::_exit(0);
        }
    }
    ~PtyHolder() {
        if (go_[1] >= 0) ::close(go_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(go_[0]);
        ::close(slave_);
        ::close(master_);
    }
    bool ok() const { return pid_ > 0 && slave_ >= 0; }
    pid_t pid() const { return pid_; }
    int tty() const { return slave_; }  // the same number in the holder
    int pipe() const { return go_[0]; }
    int master() const { return master_; }
    dev_t rdev() const { return rdev_; }
    int flags() const { return ::fcntl(slave_, F_GETFL); }
    int unread() const {
        int bytes = -1;
        ::ioctl(slave_, FIONREAD, &bytes);
        return bytes;
    }
    void Send(const char* text) const { (void)!::write(master_, text, std::strlen(text)); }
    // The far side closes, as an unplugged adapter: every descriptor of the
    // tty is hung up, the holder's included.
    void HangUp() {
        ::close(master_);
        master_ = -1;
    }
    // The holder exits.
    void End() {
        ::close(go_[1]);
        go_[1] = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int master_ = -1, slave_ = -1;
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    dev_t rdev_ = 0;
};

std::string Text(BorrowStatus status) {
    switch (status) {
        case BorrowStatus::kOk:
            return "ok";
        case BorrowStatus::kNotHeld:
            return "not held";
        case BorrowStatus::kRefused:
            return "refused";
        case BorrowStatus::kLinesFailed:
            return "lines failed";
        case BorrowStatus::kNotSerial:
            return "not serial";
        case BorrowStatus::kLooking:
            return "looking";
        case BorrowStatus::kNotAnswering:
            return "not answering";
        case BorrowStatus::kSamplerFailed:
            return "failed";
    }
    return "?";
}

// "lines failed ENOTTY pid 1234 hidden 0": what a lamp learns.
std::string Said(const BorrowResult& result) {
    std::string text = Text(result.status);
    if (result.error != 0) text += std::string(" ") + ::strerrorname_np(result.error);
    if (result.holder != 0) text += " pid " + std::to_string(result.holder);
    text += " hidden " + std::to_string(result.hidden);
    if (result.lost) text += " lost";
    return text;
}

std::string Pid(pid_t pid) { return std::to_string(pid); }

TEST_F(PrivilegedSampler, FindsTheHolderItselfAndBorrowsOnlyAListedSerialTty) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    sysfs_.List(holder.rdev());
    holder.Send("ab");
    const int flags = holder.flags();
    auto sampler = Start();
    ASSERT_TRUE(sampler);

    // This process holds the tty too, with the same open file: the newest
    // process is asked first (one that has just opened a tty is met at
    // once), the holder's.
    const BorrowResult found = sampler->Tty(holder.rdev(), true);
    // A pty has no modem lines: the driver itself answers ENOTTY, which
    // shows both commands got through the filter to it.
    // (This machine's init may hide its links even from root: `hidden` is
    // this machine's, not checked.)
    EXPECT_EQ(Said(found), "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden " +
                               std::to_string(found.hidden));
    EXPECT_TRUE(found.scanned);
    EXPECT_FALSE(found.could_see_more);
    const BorrowResult again = sampler->Tty(holder.rdev(), false);
    EXPECT_EQ(Said(again), Said(found));
    EXPECT_FALSE(again.scanned) << "the holders found are kept";
    EXPECT_TRUE(again.repeated) << "read again sooner than the gap allows";
    for (const pid_t pid : sampler->pids()) {
        EXPECT_LE(Descriptors(pid), 3u) << "a copy or a folder was kept";
    }
    EXPECT_EQ(holder.flags(), flags);
    EXPECT_EQ(holder.unread(), 2) << "the holder's input taken";
    EXPECT_EQ(sampler->Report().status, SamplerStatus::kOk) << "the report apart";
}

// TEVLA's own processes (one holds the port --open opened) are neither a
// holder nor a process it could not look into.
TEST_F(PrivilegedSampler, LeavesTevlasOwnProcessesOut) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    sysfs_.List(holder.rdev());
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    const BorrowResult before = sampler->Tty(holder.rdev(), true);
    ASSERT_EQ(before.holder, holder.pid()) << Said(before);
    ASSERT_TRUE(sampler->Ignore(::getpid()));
    ASSERT_TRUE(sampler->Ignore(holder.pid()));
    PastTheFreshGap();
    const BorrowResult after = sampler->Tty(holder.rdev(), true);
    // A scan that stopped at the holder counted only the processes it met
    // before it; this one looked at every process.
    EXPECT_EQ(Said(after), "not held hidden " + std::to_string(after.hidden));
    EXPECT_GE(after.hidden, before.hidden);
}

// Every worker of TEVLA's, of whatever kind and whenever it was started,
// is one of TEVLA's own processes while it runs, and none once it has gone
// (its pid may be another process's by then): the scans leave out the
// processes the owner names, and nobody else keeps a list.
TEST_F(PrivilegedSampler, TheOwnerKnowsEveryWorkerWhileItRunsAndNoneAfter) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    sysfs_.List(holder.rdev());
    Write("serinfo:1.0 driver revision:\n");
    WorkerOwner owner;
    SamplerConfig config = Config();
    config.replace_every = std::chrono::seconds(30);
    PortReaderConfig port;
    port.port_device = dir_ / "no-port";
    port.mem_device = dir_ / "no-mem";
    port.ioports = dir_ / "no-ioports";
    owner.Start(config, &port);
    ASSERT_TRUE(owner.sampler()) << Said(owner.sampler_why());
    ASSERT_TRUE(owner.port_reader()) << WorkerFaultText(owner.port_why());
    const auto sorted = [](std::vector<pid_t> pids) {
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    std::vector<pid_t> workers = owner.sampler()->pids();
    workers.push_back(owner.port_reader()->pid());
    EXPECT_EQ(sorted(owner.Own()), sorted(workers)) << "the sampler's and the port worker";

    WorkerFault why;
    const Opener* opener = owner.StartOpener(HelperBesideThisProgram(), dir_.path(), "ttyT", why);
    ASSERT_TRUE(opener) << WorkerFaultText(why);
    workers.push_back(opener->pid());
    EXPECT_EQ(sorted(owner.Own()), sorted(workers)) << "an opener started after the sampler";

    // A tty worker killed, and another in its place.
    const pid_t killed = owner.sampler()->pids().at(1);
    ::kill(killed, SIGKILL);
    EXPECT_EQ(Said(owner.sampler()->Tty(holder.rdev(), true)), "failed ECHILD hidden 0");
    const pid_t replacement = owner.sampler()->pids().at(1);
    ASSERT_NE(replacement, killed);
    std::replace(workers.begin(), workers.end(), killed, replacement);
    EXPECT_EQ(sorted(owner.Own()), sorted(workers)) << "the ended one out, the new one in";

    // A watch run is TEVLA's own only while it runs: it has ended once
    // its descriptor is in.
    const int watch = owner.sampler()->WatchNode("/dev", "ttyS0", why);
    if (watch >= 0) ::close(watch);
    EXPECT_EQ(sorted(owner.Own()), sorted(workers));
}

TEST_F(PrivilegedSampler, RefusesADeviceThatIsNoSerialTtyTheMachineLists) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // held, by this process
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const int full = ::open("/dev/full", O_RDONLY | O_CLOEXEC);
    sysfs_.List(testing::DeviceOf("/dev/zero"), FakeSysfs::As::kMemory);
    sysfs_.List(testing::DeviceOf("/dev/full"), FakeSysfs::As::kTtyWithoutDriver);
    auto sampler = Start();
    ASSERT_TRUE(sampler);
    struct Case {
        const char* what;
        dev_t rdev;
    } const cases[] = {
        {"not listed at all", testing::DeviceOf("/dev/null")},
        {"another class's device", testing::DeviceOf("/dev/zero")},
        {"a tty with no driver (a console, a pty)", testing::DeviceOf("/dev/full")},
        {"the pty, which the fake lists not", holder.rdev()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Said(sampler->Tty(c.rdev, true)), "not serial hidden 0") << c.what;
    }
    // The same tty, once the machine lists it: read.
    sysfs_.List(holder.rdev());
    EXPECT_EQ(Text(sampler->Tty(holder.rdev(), true).status), "lines failed");
    // The machine's own sysfs lists no pty either.
    SamplerConfig real = Config();
    real.char_devices = "/sys/dev/char";
    real.tty_class = "/sys/class/tty";
    auto on_real = Start(real);
    ASSERT_TRUE(on_real);
    EXPECT_EQ(Said(on_real->Tty(holder.rdev(), true)), "not serial hidden 0");
    ::close(null);
    ::close(zero);
    ::close(full);
}

// The holder as a fake /proc shows it: its pid and descriptor number are
// real, so that the borrow works, and this process's own copy is not seen.
class HolderInFakeProc : public PrivilegedSampler {
protected:
    std::unique_ptr<Sampler> StartOn(const PtyHolder& holder) {
        proc_.Add(holder.pid(), "minicom", {{holder.tty(), ::ptsname(holder.master())}});
        sysfs_.List(holder.rdev());
        SamplerConfig config = Config();
        config.proc = proc_.path();
        return Start(config);
    }
    testing::FakeProc proc_;
};

TEST_F(HolderInFakeProc, AHolderThatEndedOrWasHungUpIsLost) {
    PtyHolder ending, hung;
    ASSERT_TRUE(ending.ok() && hung.ok());
    // Linked as the real /proc links it: through the holder's own descriptor,
    // which stays the tty's device number when it is hung up.
    proc_.Add(hung.pid(), "picocom",
              {{hung.tty(), "/proc/" + Pid(hung.pid()) + "/fd/" + std::to_string(hung.tty())}});
    sysfs_.List(hung.rdev());
    auto sampler = StartOn(ending);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(Said(sampler->Tty(ending.rdev(), true)),
              "lines failed ENOTTY pid " + Pid(ending.pid()) + " hidden 0");
    EXPECT_EQ(Said(sampler->Tty(hung.rdev(), true)),
              "lines failed ENOTTY pid " + Pid(hung.pid()) + " hidden 0");
    ending.End();
    PastTheFreshGap();
    // Lost. The scan that found it stopped at it, so the processes after it
    // were never looked into: "not held" waits for a look at every process.
    EXPECT_EQ(Said(sampler->Tty(ending.rdev(), false)), "looking hidden 0 lost");
    PastTheFreshGap();
    EXPECT_EQ(Said(sampler->Tty(ending.rdev(), false)), "looking hidden 0")
        << "until a scan is asked for";
    PastTheFreshGap();
    EXPECT_EQ(Said(sampler->Tty(ending.rdev(), true)), "not held hidden 0");
    // Unplugged: the holder's descriptor is still the tty's device number,
    // but hung up; it answers nothing again.
    hung.HangUp();
    EXPECT_EQ(Said(sampler->Tty(hung.rdev(), false)), "looking hidden 0 lost");
    // Every scan finds it again, as long as its holder keeps it open: it is
    // no holder, and asks for no scan more (else each would ask for the next).
    for (int scan = 0; scan < 3; ++scan) {
        PastTheFreshGap();
        const BorrowResult again = sampler->Tty(hung.rdev(), true);
        EXPECT_EQ(Said(again), "not held hidden 0") << scan;
        EXPECT_TRUE(again.scanned) << scan;
    }
}

// A container given the tty holds it through a node of its own, made with
// mknod in its own /dev: another inode of the device, whose open no watch
// of our node sees; or TEVLA itself runs in a pid namespace, and the
// holder's pid is not in its /proc at all. Neither is ever "nobody holds
// it", and the container's holder is read within 5 s of its open, long
// before a scan by the clock, through the privileged part as a front end
// asks it.
TEST_F(HolderInFakeProc, AHolderThroughANodeElsewhereIsFoundSoonAndNobodyIsNeverSaid) {
    using std::chrono::milliseconds;
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    testing::TempDir files, dev;
    ::chmod(files.path().c_str(), 0755);
    const auto node = files.path() / "ttyUSB0";
    if (::mknod(node.c_str(), S_IFCHR | 0600, holder.rdev()) != 0) {
        GTEST_SKIP() << "cannot make a node: " << std::strerror(errno);
    }
    testing::WriteAll(dev.path() / "ttyUSB0", "");  // the node TEVLA watches
    testing::WriteAll(files.path() / "own", "");
    testing::WriteAll(files.path() / "other", "");
    const std::string nobody = "no program holds ttyUSB0";
    struct Case {
        const char* what;
        const char* pid_namespace;  // /proc/self/ns/pid's link, where TEVLA has its own
        bool container;             // a process of another mount namespace from the start
        bool holder_comes;          // the holder's open, through the node, after the first tick
        const char* first;          // the start of the first tick's reason
    } const cases[] = {
        {"the holder in another pid namespace", "pid:[4026532777]", false, false,
         "no holder of ttyUSB0 found: TEVLA runs in a pid namespace of its own"},
        {"a container, idle", nullptr, true, false,
         "no holder of ttyUSB0 found: processes of other mount namespaces"},
        {"a container's holder, through its node", nullptr, true, true,
         "no holder of ttyUSB0 found: processes of other mount namespaces"},
        {"a holder through a node elsewhere, the first of its namespace", nullptr, false, true,
         nobody.c_str()},
        {"every process in TEVLA's namespaces, nobody holding it", nullptr, false, false,
         nobody.c_str()},
    };
    for (const Case& c : cases) {
        testing::FakeProc proc;
        proc.InMountNamespace("self", files.path() / "own");
        if (c.pid_namespace) {
            std::filesystem::create_symlink(c.pid_namespace, proc.path() / "self/ns/pid");
        }
        if (c.container) {
            proc.Add(1, "containerd-shim", {{0, "/dev/null"}});
            proc.InMountNamespace("1", files.path() / "other");
        }
        sysfs_.List(holder.rdev());
        SamplerConfig config = Config();
        config.proc = proc.path();
        auto sampler = Start(config);
        ASSERT_TRUE(sampler) << c.what;
        SerialTty tty;
        tty.name = "ttyUSB0";
        tty.rdev = holder.rdev();
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        HeldPort port(
            tty, proc.path(), [&now] { return now; }, dev.path());
        const Borrow borrow = [&sampler](dev_t rdev, ScanScope scan) {
            return sampler->Tty(rdev, scan);
        };
        const HeldSample& first = port.Tick(borrow);
        EXPECT_EQ(HeldText(WhyOf(first, tty)).substr(0, std::strlen(c.first)), c.first) << c.what;
        if (c.holder_comes) {
            proc.Add(holder.pid(), "picocom", {{holder.tty(), node.string()}});
            proc.InMountNamespace(Pid(holder.pid()), files.path() / "other");
        }
        // Ticks of 500 ms for 5 s.
        std::optional<pid_t> read_through;
        for (int tick = 0; tick < 10 && !read_through; ++tick) {
            now += milliseconds(500);
            PastTheFreshGap();
            const HeldSample& sample = port.Tick(borrow);
            if (sample.fault == HeldFault::kDriverRefused && sample.holder) {
                read_through = sample.holder->pid;
            }
            if (sample.fault == HeldFault::kNotHeld && c.first != nobody.c_str()) {
                EXPECT_FALSE(HeldText(WhyOf(sample, tty)).starts_with(nobody))
                    << c.what << " at tick " << tick;
            }
        }
        if (c.holder_comes) {
            EXPECT_EQ(read_through, holder.pid()) << c.what << ": not found within 5 s";
        } else {
            EXPECT_FALSE(read_through) << c.what;
        }
    }
}

TEST_F(HolderInFakeProc, ADescriptorThatAnswersNoIoctlIsNoHolder) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    // This process (the lower pid, asked first) holds the tty by O_PATH
    // alone: the device number, and no ioctl.
    const int path_only = ::open(::ptsname(holder.master()), O_PATH | O_CLOEXEC);
    ASSERT_GE(path_only, 0);
    proc_.Add(::getpid(), "find", {{path_only, ::ptsname(holder.master())}});
    auto sampler = StartOn(holder);
    ASSERT_TRUE(sampler);
    const std::string read = "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden 0";
    EXPECT_EQ(Said(sampler->Tty(holder.rdev(), true)), read) << "not lost: no scan is due";
    EXPECT_EQ(Said(sampler->Tty(holder.rdev(), false)), read);
    ::close(path_only);
}

// A plain user's own terminal program, read with no grant at all; and a
// process whose links cannot be followed, counted.
TEST(SamplerUnprivileged, ReadsItsOwnUsersHolderAndCountsWhatItCannotFollow) {
    if (std::filesystem::exists("/proc/sys/kernel/yama/ptrace_scope") &&
        testing::ReadAll("/proc/sys/kernel/yama/ptrace_scope") != "0\n") {
        GTEST_SKIP() << "Yama forbids borrowing without CAP_SYS_PTRACE here";
    }
    FakeSysfs sysfs;
    sysfs.OpenToAll();
    testing::FakeProc proc;
    const std::string seen = testing::AsUnprivileged([&] {
        // A plain user's programs may be looked into by that user; one
        // that changed its user may not.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        PtyHolder holder;
        if (!holder.ok()) return std::string("no pty");
        sysfs.List(holder.rdev());
        SamplerConfig config;
        config.char_devices = sysfs.char_devices();
        config.tty_class = sysfs.tty_class();
        SamplerFaults why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) return "no sampler: " + Said(why);
        // The real /proc: the holder is this user's.
        BorrowResult own = sampler->Tty(holder.rdev(), true);
        std::string out = Said(own) == "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden " +
                                           std::to_string(own.hidden)
                              ? "own holder read"
                              : "own holder: " + Said(own);
        out += own.could_see_more ? ", a grant would show more" : ", nothing more to see";
        return out;
    });
    EXPECT_EQ(seen, "own holder read, a grant would show more");

    // Links that cannot be followed, in a fake /proc.
    const dev_t zero = testing::DeviceOf("/dev/zero");
    sysfs.List(zero);
    proc.Add(100, "python3", {{3, "/dev/zero"}});
    proc.HideLinks(100);
    proc.Add(101, "getty", {{0, "/dev/zero"}});
    proc.Hide(101);
    const std::string hidden = testing::AsUnprivileged([&] {
        SamplerConfig config;
        config.proc = proc.path();
        config.char_devices = sysfs.char_devices();
        config.tty_class = sysfs.tty_class();
        SamplerFaults why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) return "no sampler: " + Said(why);
        const BorrowResult scan = sampler->Tty(zero, true);
        std::string out = Said(scan) + ", the lowest " + Pid(scan.hidden_pid);
        // A look into other mount namespaces alone tells what the last
        // scan could not look into, the one to name among them too.
        PastTheFreshGap();
        const BorrowResult look = sampler->Tty(zero, kScanElsewhere);
        return out + "; after a look: hidden " + std::to_string(look.hidden) + ", the lowest " +
               Pid(look.hidden_pid);
    });
    EXPECT_EQ(hidden, "not held hidden 2, the lowest 100; after a look: hidden 2, the lowest 100");
}

// Two held ports, each served by its own worker (the first port asked for
// goes to the first worker, the next to the next): a worker that stops
// answering, as one stuck for seconds in a hung adapter's TIOCMGET, costs
// its own port alone, and that port comes back once it answers.
TEST_F(HolderInFakeProc, AStuckWorkerCostsItsOwnPortAloneAndThePortComesBack) {
    PtyHolder slow, other, third;
    ASSERT_TRUE(slow.ok() && other.ok() && third.ok());
    proc_.Add(other.pid(), "cu", {{other.tty(), ::ptsname(other.master())}});
    sysfs_.List(other.rdev());
    proc_.Add(third.pid(), "screen", {{third.tty(), ::ptsname(third.master())}});
    sysfs_.List(third.rdev());
    SamplerConfig config = Config();
    config.deadline = milliseconds(50);
    config.tty_workers = config.most_tty_workers = 2;
    config.proc = proc_.path();
    proc_.Add(slow.pid(), "minicom", {{slow.tty(), ::ptsname(slow.master())}});
    sysfs_.List(slow.rdev());
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const auto said = [](const PtyHolder& h) {
        return "lines failed ENOTTY pid " + Pid(h.pid()) + " hidden 0";
    };
    EXPECT_EQ(Said(sampler->Tty(slow.rdev(), true)), said(slow));    // worker 1
    EXPECT_EQ(Said(sampler->Tty(other.rdev(), true)), said(other));  // worker 2
    EXPECT_EQ(Said(sampler->Tty(third.rdev(), true)), said(third));  // worker 1 again
    const pid_t stuck = sampler->pids().at(1);
    ::kill(stuck, SIGSTOP);
    WaitStopped(stuck);

    const BorrowResult missed = sampler->Tty(slow.rdev(), false);
    EXPECT_EQ(Said(missed), "not answering ETIMEDOUT hidden 0");
    EXPECT_TRUE(missed.first_miss);
    for (int tick = 0; tick < 3; ++tick) {
        const auto begun = Clock::now();
        const BorrowResult still = sampler->Tty(slow.rdev(), false);
        EXPECT_LT(Clock::now() - begun, config.deadline) << "waited again for the stuck worker";
        EXPECT_EQ(Said(still), "not answering ETIMEDOUT hidden 0");
        EXPECT_FALSE(still.first_miss);
        EXPECT_EQ(Said(sampler->Tty(other.rdev(), false)), said(other)) << "tick " << tick;
        // The stuck worker's other port moves to the free worker.
        EXPECT_EQ(Said(sampler->Tty(third.rdev(), false)), said(third)) << "tick " << tick;
        EXPECT_EQ(sampler->Report().status, SamplerStatus::kOk) << "tick " << tick;
    }
    EXPECT_FALSE(Reaped(stuck)) << "never ended for being slow";

    ::kill(stuck, SIGCONT);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(Said(sampler->Tty(slow.rdev(), false)), said(slow)) << "back by itself";
}

// One tty worker at start; when it is stuck on a port that does not answer,
// another is started for the ports that do, up to most_tty_workers.
TEST_F(HolderInFakeProc, AnotherWorkerStartsWhenEveryOneIsStuck) {
    PtyHolder hung, healthy, third;
    ASSERT_TRUE(hung.ok() && healthy.ok() && third.ok());
    for (const PtyHolder* h : {&hung, &healthy, &third}) {
        proc_.Add(h->pid(), "minicom", {{h->tty(), ::ptsname(h->master())}});
        sysfs_.List(h->rdev());
    }
    SamplerConfig config = Config();
    config.proc = proc_.path();
    config.tty_workers = 1;
    config.most_tty_workers = 2;
    config.deadline = milliseconds(50);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    ASSERT_EQ(sampler->pids().size(), 2u) << "the report worker and one tty worker";
    const auto said = [](const PtyHolder& h) {
        return "lines failed ENOTTY pid " + Pid(h.pid()) + " hidden 0";
    };
    EXPECT_EQ(Said(sampler->Tty(hung.rdev(), true)), said(hung));
    const pid_t first = sampler->pids().at(1);
    ::kill(first, SIGSTOP);
    WaitStopped(first);
    EXPECT_EQ(Said(sampler->Tty(hung.rdev(), false)), "not answering ETIMEDOUT hidden 0");
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(Said(sampler->Tty(healthy.rdev(), true)), said(healthy)) << "tick " << tick;
    }
    EXPECT_EQ(sampler->pids().size(), 3u) << "one more, and no more than it";
    // The most there may be, both busy or kept: a third port is read by the
    // free one.
    EXPECT_EQ(Said(sampler->Tty(third.rdev(), true)), said(third));
    EXPECT_EQ(sampler->pids().size(), 3u);
    ::kill(first, SIGCONT);
}

// A worker that ends is said and replaced, but not more than once in
// replace_every: one killed at each start is not started for ever.
TEST_F(HolderInFakeProc, AnEndedWorkerIsSaidAndReplacedAtMostOnceInItsTime) {
    PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    proc_.Add(holder.pid(), "minicom", {{holder.tty(), ::ptsname(holder.master())}});
    sysfs_.List(holder.rdev());
    SamplerConfig config = Config();
    config.proc = proc_.path();
    config.tty_workers = 1;
    config.replace_every = std::chrono::seconds(30);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const std::string read = "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden 0";
    EXPECT_EQ(Said(sampler->Tty(holder.rdev(), true)), read);
    const pid_t first = sampler->pids().at(1);
    ::kill(first, SIGKILL);
    const BorrowResult ended = sampler->Tty(holder.rdev(), false);
    EXPECT_EQ(Said(ended), "failed ECHILD hidden 0");
    EXPECT_EQ(ended.trouble, WorkerTrouble::kEndedReplaced);
    EXPECT_EQ(WorkerFaultText(ended.worker_end), "killed by signal 9 (SIGKILL)");
    const pid_t second = sampler->pids().at(1);
    EXPECT_NE(second, first);
    EXPECT_EQ(Said(sampler->Tty(holder.rdev(), false)), read);

    // Killed again within the time: not replaced, and said so.
    ::kill(second, SIGKILL);
    const BorrowResult again = sampler->Tty(holder.rdev(), false);
    EXPECT_EQ(again.trouble, WorkerTrouble::kEndedNoneLeft);
    EXPECT_EQ(WorkerFaultText(again.worker_end), "killed by signal 9 (SIGKILL)");
    EXPECT_EQ(sampler->pids().at(1), second) << "the ended one stays in its place";
    EXPECT_EQ(Said(sampler->Tty(holder.rdev(), false)).substr(0, 13), "failed ECHILD");
}

// Hung adapters never take the last free worker from the ports that
// answer: a port that missed its deadline is asked again only while
// another worker stays free. A stopped worker stands for one stuck in a
// hung adapter's TIOCMGET.
TEST_F(HolderInFakeProc, AHungPortIsAskedAgainOnlyWhileAWorkerStaysFreeForTheOthers) {
    PtyHolder a, b, healthy;
    ASSERT_TRUE(a.ok() && b.ok() && healthy.ok());
    for (const PtyHolder* h : {&a, &b, &healthy}) {
        proc_.Add(h->pid(), "minicom", {{h->tty(), ::ptsname(h->master())}});
        sysfs_.List(h->rdev());
    }
    SamplerConfig config = Config();
    config.proc = proc_.path();
    config.tty_workers = config.most_tty_workers = 2;  // no more may be started
    config.deadline = milliseconds(50);
    auto sampler = Start(config);
    ASSERT_TRUE(sampler);
    const auto said = [](const PtyHolder& h) {
        return "lines failed ENOTTY pid " + Pid(h.pid()) + " hidden 0";
    };
    EXPECT_EQ(Said(sampler->Tty(a.rdev(), true)), said(a));              // worker 1
    EXPECT_EQ(Said(sampler->Tty(b.rdev(), true)), said(b));              // worker 2
    EXPECT_EQ(Said(sampler->Tty(healthy.rdev(), true)), said(healthy));  // worker 1
    const pid_t w1 = sampler->pids().at(1), w2 = sampler->pids().at(2);
    // Both adapters hang at once.
    ::kill(w1, SIGSTOP);
    ::kill(w2, SIGSTOP);
    WaitStopped(w1);
    WaitStopped(w2);
    EXPECT_EQ(Said(sampler->Tty(a.rdev(), false)), "not answering ETIMEDOUT hidden 0");
    EXPECT_EQ(Said(sampler->Tty(b.rdev(), false)), "not answering ETIMEDOUT hidden 0");
    // b's worker comes back from the kernel's timeout; a's is still stuck.
    ::kill(w2, SIGCONT);
    std::this_thread::sleep_for(milliseconds(100));
    for (int tick = 0; tick < 3; ++tick) {
        const auto begun = Clock::now();
        EXPECT_EQ(Said(sampler->Tty(b.rdev(), false)), "not answering ETIMEDOUT hidden 0")
            << "b took the last free worker at tick " << tick;
        EXPECT_LT(Clock::now() - begun, config.deadline) << "b was asked at tick " << tick;
        EXPECT_EQ(Said(sampler->Tty(healthy.rdev(), false)), said(healthy)) << "tick " << tick;
    }
    // With a worker free besides, b is asked again, and is back.
    ::kill(w1, SIGCONT);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(Said(sampler->Tty(a.rdev(), false)), said(a));
    EXPECT_EQ(Said(sampler->Tty(b.rdev(), false)), said(b));
    EXPECT_EQ(Said(sampler->Tty(healthy.rdev(), false)), said(healthy));
}

// A user who may not read a serial tty's node (ttyS0 is root's 0600) has
// it watched for opens all the same: the helper adds the watch and hands
// over the descriptor. A node that is no serial tty is refused.
TEST(WatchNode, TheHelperWatchesASerialTtysNodeTheUserCannotRead) {
    struct stat node {};
    if (::stat("/dev/ttyS0", &node) != 0 || (node.st_mode & 0077) != 0 ||
        !std::filesystem::exists("/sys/class/tty/ttyS0/device/driver")) {
        GTEST_SKIP() << "no root-only serial tty ttyS0 here";
    }
    // The helper as a grant leaves it: a copy with its file capabilities.
    testing::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::filesystem::path granted = dir / "tevla-lines";
    std::filesystem::copy_file(HelperBesideThisProgram(), granted);
    const std::string grant =
        "setcap cap_sys_rawio,cap_dac_read_search,cap_sys_admin,"
        "cap_sys_ptrace+ep " +
        granted.string() + " 2>/dev/null";
    if (std::system(grant.c_str()) != 0) GTEST_SKIP() << "cannot grant capabilities here";
    const std::string seen = testing::AsUnprivileged([&] {
        std::string out;
        OpenWatch own("/dev/ttyS0");
        out += own.watching() ? "own watch; " : "no own watch; ";
        SamplerConfig config;
        config.helper = granted;
        config.read_report = false;
        SamplerFaults why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) return out + "no sampler: " + Said(why);
        OpenWatch helped("/dev/ttyS0", [&](const std::string& name) {
            WorkerFault failed;
            const int fd = sampler->WatchNode("/dev", name, failed);
            if (fd < 0) out += "refused: " + WorkerFaultText(failed) + "; ";
            return fd;
        });
        out += helped.watching() ? "watched through the helper" : "not watched";
        WorkerFault refused;
        out += sampler->WatchNode("/dev", "null", refused) < 0
                   ? "; null: " + WorkerFaultText(refused)
                   : "; null watched";
        out += sampler->WatchNode("/dev", "../dev/ttyS0", refused) < 0 ? "; path refused"
                                                                       : "; path watched";
        return out;
    });
    EXPECT_EQ(seen,
              "no own watch; watched through the helper; null: no serial tty this machine "
              "lists; path refused");
}

// --- What a client may make of the workers ---------------------------------

// A child process that holds what it is given (the descriptors `keep`, at
// their numbers) and what `first` opens in it, and runs `commands[i]` when
// told i: a holder whose descriptors change under a watcher. Nothing else
// of this process stays open in it.
class Keeper {
public:
    explicit Keeper(std::vector<int> keep, std::function<void()> first = {},
                    std::vector<std::function<void()>> commands = {}) {
        if (::pipe(to_) != 0 || ::pipe(from_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            keep.push_back(to_[0]);
            keep.push_back(from_[1]);
            for (int fd = 3; fd < 1024; ++fd) {
                if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
            }
            if (first) first();
            unsigned char command;
            while (::read(to_[0], &command, 1) == 1) {
                if (command < commands.size()) commands[command]();
                (void)!::write(from_[1], &command, 1);
            }
            ::_exit(0);
        }
        ::close(to_[0]);
        ::close(from_[1]);
        // Ready once it answers.
        Do(255);
    }
    ~Keeper() {
        ::close(to_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(from_[0]);
    }
    pid_t pid() const { return pid_; }
    void Do(unsigned char command) const {
        (void)!::write(to_[1], &command, 1);
        (void)!::read(from_[0], &command, 1);
    }

private:
    int to_[2] = {-1, -1}, from_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// `path` opened at descriptor `fd`.
void OpenAt(const std::string& path, int flags, int fd) {
    const int opened = ::open(path.c_str(), flags);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

// A pty this process holds only the master side of: its tty side is held
// by whichever Keeper opens `path()`.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) rdev_ = st.st_rdev;
    }
    ~Pty() { ::close(master_); }
    bool ok() const { return rdev_ != 0; }
    const std::string& path() const { return path_; }
    dev_t rdev() const { return rdev_; }

private:
    int master_ = -1;
    std::string path_;
    dev_t rdev_ = 0;
};

// The descriptors `pid` has open, by number.
std::set<int> OpenDescriptors(pid_t pid) {
    std::set<int> open;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        open.insert(std::stoi(entry.path().filename().string()));
    }
    return open;
}

wire::Request TtyRequest(std::uint32_t sequence, std::uint64_t rdev, bool scan) {
    wire::Request request{};
    request.sequence = sequence;
    request.kind = wire::kTty;
    request.rdev = rdev;
    request.scan = scan ? 1 : 0;
    return request;
}

// "lines failed ENOTTY pid 1234 hidden 0", from the wire.
std::string Said(const wire::TtyAnswer& answer) {
    BorrowResult result;
    result.status = static_cast<BorrowStatus>(answer.head.status);
    result.error = answer.head.error;
    result.holder = static_cast<pid_t>(answer.body.holder);
    result.hidden = answer.body.hidden;
    result.lost = answer.body.lost != 0;
    return Said(result);
}

class HostileClient : public PrivilegedSampler {
protected:
    // The tty worker's fixed form, on the fake /proc and sysfs.
    std::vector<std::string> TtyWorker(bool real_sysfs = false) const {
        std::vector<std::string> args{wire::kTtyKind, "--proc=" + proc_.path().string(),
                                      "--yama=" + (dir_ / "no-yama").string()};
        if (!real_sysfs) {
            args.push_back("--char-devices=" + sysfs_.char_devices().string());
            args.push_back("--tty-class=" + sysfs_.tty_class().string());
        }
        return args;
    }
    std::vector<std::string> ReportWorker() {
        Write("serinfo:1.0 driver revision:\n");
        return {wire::kReportKind, "--report=" + (dir_ / "serial").string()};
    }
    // Descriptor `fd` of `pid`, as the fake /proc shows it: a link to `path`.
    void Link(pid_t pid, int fd, const std::string& path) {
        const auto link = proc_.path() / std::to_string(pid) / "fd" / std::to_string(fd);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::remove(link);
        std::filesystem::create_symlink(path, link);
    }
    testing::FakeProc proc_;
};

// The machine's own sysfs judges: a character device that is no serial
// tty, or a number no device has, is refused before any process is looked
// at, however many hold it.
TEST_F(HostileClient, ATtyWorkerRefusesEveryDeviceButASerialTtyAndLooksAtNothing) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const Keeper keeper({}, [&] {
        OpenAt("/dev/null", O_RDONLY, 10);
        OpenAt(pty.path(), O_RDWR | O_NOCTTY, 13);
    });
    // Held, as the fake /proc tells: a worker that looked would borrow.
    Link(keeper.pid(), 10, "/dev/null");
    Link(keeper.pid(), 11, "/dev/tty1");
    Link(keeper.pid(), 12, "/dev/tty");
    Link(keeper.pid(), 13, pty.path());
    RawWorker worker(TtyWorker(/*real_sysfs=*/true));
    ASSERT_TRUE(worker.ready());
    const std::uint64_t ttyS0 = makedev(4, 64);
    const struct {
        const char* what;
        std::uint64_t rdev;
    } cases[] = {
        {"1:3, /dev/null", makedev(1, 3)},
        {"4:1, a virtual console", makedev(4, 1)},
        {"5:0, /dev/tty", makedev(5, 0)},
        {"a pty", pty.rdev()},
        {"0", 0},
        {"a major no kernel gives", makedev(4096, 64)},
        {"ttyS0's number with a high bit more", ttyS0 | (1ull << 32)},
        {"ttyS0's number in the high half", ttyS0 << 32},
        {"every bit", ~0ull},
    };
    std::uint32_t sequence = 0;
    for (const auto& c : cases) {
        for (const bool scan : {true, false}) {
            const auto answer =
                worker.AskFor<wire::TtyAnswer>(TtyRequest(++sequence, c.rdev, scan));
            EXPECT_EQ(answer.head.sequence, sequence) << c.what;
            EXPECT_EQ(Said(answer), "not serial hidden 0") << c.what;
            EXPECT_EQ(answer.body.scanned, 0u) << c.what << ": /proc looked at";
            EXPECT_EQ(answer.body.tiocm, 0u) << c.what;
            EXPECT_EQ(answer.body.counted, 0u) << c.what;
        }
    }
    EXPECT_TRUE(worker.Alive());
    EXPECT_EQ(worker.End(), "exited 0");
}

// Bytes that are no request of its kind: each gets a refusal and nothing
// else, and the next request is answered as ever. Only the end of its
// socket ends a worker.
// A user's low limit of open descriptors (ulimit -n) leaves a worker no
// room to move a descriptor up out of the pinned numbers: it must then say
// that it could not put its descriptors in place, never hello without them
// (its every answer a failure it cannot explain) or end without a word.
TEST_F(HostileClient, AWorkerWithoutRoomForItsDescriptorsSaysSo) {
    const struct {
        const char* kind;
        std::vector<std::string> args;
        bool ends;  // it hands over its descriptor with its hello and ends
    } workers[] = {
        {"report", ReportWorker(), false},
        {"tty", TtyWorker(), false},
        {"opener", {wire::kOpenerKind, "ttyTEST", "--dev=" + dir_.path().string()}, false},
        {"port",
         {wire::kPortKind, "--port-device=/dev/null", "--mem-device=" + (dir_ / "no-mem").string(),
          "--ioports=/proc/ioports"},
         false},
        {"watch", {wire::kWatchKind, "ttyS0"}, true},
    };
    for (const auto& w : workers) {
        SCOPED_TRACE(w.kind);
        std::set<int> pinned;  // as it keeps them with room enough
        {
            RawWorker roomy(w.args);
            // No serial tty ttyS0 on this machine to watch: nothing to try.
            if (w.ends && !roomy.ready()) continue;
            ASSERT_TRUE(roomy.ready());
            if (!w.ends) pinned = OpenDescriptors(roomy.pid());
        }
        // 16 is the first number a descriptor is moved up to: below 17 not
        // even the socket has room.
        for (const rlim_t most : {17, 18, 19, 20, 21}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(most));
            RawWorker worker(w.args, most);
            if (!worker.said_hello()) {
                ADD_FAILURE() << "ended without a hello: " << worker.End();
            } else if (worker.ready()) {
                if (!w.ends) EXPECT_EQ(OpenDescriptors(worker.pid()), pinned);
            } else {
                EXPECT_EQ(worker.hello().status, wire::kNoDescriptors);
                EXPECT_EQ(worker.hello().error, EMFILE) << strerrorname_np(worker.hello().error);
            }
        }
    }
}

TEST_F(HostileClient, EveryWorkerRefusesAMalformedRequestAndGoesOn) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const Keeper keeper({}, [&] { OpenAt(pty.path(), O_RDWR | O_NOCTTY, 20); });
    Link(keeper.pid(), 20, pty.path());
    sysfs_.List(pty.rdev());
    const std::string read = "lines failed ENOTTY pid " + Pid(keeper.pid()) + " hidden 0";

    struct Worker {
        const char* kind;
        std::vector<std::string> args;
        wire::Kind asks;
        wire::Kind others[2];     // what other workers are asked
        std::size_t answer_size;  // of a refusal
        std::int32_t refused;     // the status of a refusal
    } const workers[] = {
        {"tty",
         TtyWorker(),
         wire::kTty,
         {wire::kReport, wire::kOpen},
         sizeof(wire::TtyAnswer),
         static_cast<std::int32_t>(BorrowStatus::kSamplerFailed)},
        {"report",
         ReportWorker(),
         wire::kReport,
         {wire::kTty, wire::kOpen},
         sizeof(wire::AnswerHead),
         1},
        // It holds nothing yet: a read is answered as of a tty hung up.
        {"opener",
         {wire::kOpenerKind, "ttyTEST", "--dev=" + dir_.path().string()},
         wire::kRead,
         {wire::kTty, wire::kPortByte},
         sizeof(wire::AnswerHead) + offsetof(wire::OpenedBody, wake),
         static_cast<std::int32_t>(OpenedStatus::kOpenFailed)},
    };
    for (const Worker& w : workers) {
        RawWorker worker(w.args);
        ASSERT_TRUE(worker.ready()) << w.kind;
        wire::Request request = TtyRequest(0, pty.rdev(), true);
        request.kind = w.asks;
        std::vector<char> page(4096, '\x5a');
        std::memcpy(page.data(), &request, sizeof request);
        const std::uint32_t sequence = 77;
        std::memcpy(page.data(), &sequence, sizeof sequence);
        const auto of_kind = [&](std::uint32_t kind) {
            wire::Request other = request;
            other.sequence = sequence;
            other.kind = kind;
            std::vector<char> bytes(sizeof other);
            std::memcpy(bytes.data(), &other, sizeof other);
            return bytes;
        };
        const struct {
            const char* what;
            std::vector<char> bytes;
            std::uint32_t sequence;  // answered with
            int error;
        } cases[] = {
            {"an empty datagram", {}, 0, EPROTO},
            {"a sequence number alone", {page.begin(), page.begin() + 4}, sequence, EPROTO},
            {"a request one byte short",
             {page.begin(), page.begin() + sizeof(wire::Request) - 1},
             sequence,
             EPROTO},
            {"a request and one byte more",
             {page.begin(), page.begin() + sizeof(wire::Request) + 1},
             sequence,
             EPROTO},
            {"a page", page, sequence, EPROTO},
            {"a kind nobody answers", of_kind(99), sequence, EINVAL},
            {"a hello", of_kind(wire::kHello), sequence, EINVAL},
            {"another worker's kind", of_kind(w.others[0]), sequence, EINVAL},
            {"a third worker's kind", of_kind(w.others[1]), sequence, EINVAL},
        };
        std::uint32_t next = 100;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.kind) + ": " + c.what);
            const std::string refusal = worker.Ask(c.bytes.data(), c.bytes.size());
            ASSERT_EQ(refusal.size(), w.answer_size);
            wire::AnswerHead head{};
            std::memcpy(&head, refusal.data(), sizeof head);
            EXPECT_EQ(head.sequence, c.sequence);
            EXPECT_EQ(head.status, w.refused);
            EXPECT_EQ(head.error, c.error) << strerrorname_np(head.error);
            EXPECT_EQ(refusal.substr(sizeof head), std::string(w.answer_size - sizeof head, '\0'))
                << "a refusal tells nothing more";
            // And on it goes.
            request.sequence = ++next;
            const std::string answer = worker.Ask(&request, sizeof request);
            ASSERT_GE(answer.size(), sizeof head);
            std::memcpy(&head, answer.data(), sizeof head);
            EXPECT_EQ(head.sequence, next);
            if (w.asks == wire::kTty) {
                wire::TtyAnswer tty{};
                ASSERT_EQ(answer.size(), sizeof tty);
                std::memcpy(&tty, answer.data(), sizeof tty);
                EXPECT_EQ(Said(tty), read);
            } else if (w.asks == wire::kRead) {
                EXPECT_EQ(answer.size(), w.answer_size);
                EXPECT_EQ(head.status, static_cast<std::int32_t>(OpenedStatus::kHungUp));
                EXPECT_EQ(head.error, EBADF) << strerrorname_np(head.error);
            } else {
                EXPECT_EQ(head.status, 0);
                EXPECT_EQ(answer.substr(sizeof head), "serinfo:1.0 driver revision:\n");
            }
        }
        EXPECT_TRUE(worker.Alive()) << w.kind;
        EXPECT_EQ(worker.End(), "exited 0") << w.kind;
    }
}

// Thousands of requests as fast as they come, what they read changed
// before each:
// the tty is read afresh once in kFreshGapNs at most, and a request that
// comes sooner gets the last reading, whole, again. So no client can time
// a port's traffic (a serial console's keystrokes) by its counters.
TEST_F(HostileClient, AFloodOfTtyRequestsIsAnsweredFromTheLastReading) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const Keeper keeper({}, [&] { OpenAt(pty.path(), O_RDWR | O_NOCTTY, 20); });
    sysfs_.List(pty.rdev());
    RawWorker worker(TtyWorker());
    ASSERT_TRUE(worker.ready());
    const std::string held = "lines failed ENOTTY pid " + Pid(keeper.pid()) + " hidden 0";
    const std::string not_held = "not held hidden 0";
    int requests = 0, fresh = 0;
    std::string last_fresh;
    // Thousands, for a few tenths of a second at least, however busy the machine.
    const auto begun = Clock::now();
    while (requests < 3000 || Clock::now() - begun < milliseconds(300)) {
        // Held at every other request, as the fake /proc shows it; each
        // request asks for a scan.
        const bool holds = requests % 2 == 0;
        Link(keeper.pid(), 20, holds ? pty.path() : "/dev/null");
        ++requests;
        const auto answer = worker.AskFor<wire::TtyAnswer>(
            TtyRequest(static_cast<std::uint32_t>(requests), pty.rdev(), true));
        ASSERT_EQ(answer.head.sequence, static_cast<std::uint32_t>(requests));
        if (answer.body.repeated == 0) {
            ++fresh;
            ASSERT_EQ(Said(answer), holds ? held : not_held) << "request " << requests;
            EXPECT_EQ(answer.body.scanned, 1u);
            last_fresh = Said(answer);
        } else {
            ASSERT_EQ(Said(answer), last_fresh) << "request " << requests;
            EXPECT_EQ(answer.body.scanned, 0u) << "a scan said twice";
        }
    }
    const auto took = Clock::now() - begun;
    EXPECT_GE(fresh, 2);
    EXPECT_LE(fresh, took / std::chrono::nanoseconds(wire::kFreshGapNs) + 1)
        << requests << " requests";
    // A device it keeps no reading of yet is read at once.
    const Pty other;
    ASSERT_TRUE(other.ok());
    sysfs_.List(other.rdev());
    const auto first = worker.AskFor<wire::TtyAnswer>(TtyRequest(1, other.rdev(), true));
    EXPECT_EQ(first.body.repeated, 0u);
    EXPECT_EQ(Said(first), not_held);
    EXPECT_TRUE(worker.Alive());
}

TEST_F(HostileClient, AFloodOfReportRequestsReadsTheReportOnceInTheGap) {
    RawWorker worker(ReportWorker());
    ASSERT_TRUE(worker.ready());
    // Every read of the report, as the kernel's inotify counts them.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(reads, (dir_ / "serial").c_str(), IN_ACCESS), 0);
    const auto read_since = [reads] {
        char events[4096];
        bool any = false;
        while (::read(reads, events, sizeof events) > 0) any = true;
        return any;
    };
    int requests = 0, fresh = 0, counted = 0;
    std::string last_fresh;
    const auto begun = Clock::now();
    while (requests < 3000 || Clock::now() - begun < milliseconds(300)) {
        const std::string text = std::to_string(++requests) + "\n";
        Write(text);
        wire::Request request{};
        request.sequence = static_cast<std::uint32_t>(requests);
        request.kind = wire::kReport;
        const std::string answer = worker.Ask(&request, sizeof request);
        wire::AnswerHead head{};
        ASSERT_GE(answer.size(), sizeof head);
        std::memcpy(&head, answer.data(), sizeof head);
        ASSERT_EQ(head.sequence, request.sequence);
        ASSERT_EQ(head.status, 0);
        const std::string said = answer.substr(sizeof head);
        const bool was_read = read_since();
        if (said == text) {
            ++fresh;
            last_fresh = said;
        } else {
            ASSERT_EQ(said, last_fresh) << "request " << requests;
        }
        if (was_read) ++counted;
        EXPECT_EQ(was_read, said == text) << "request " << requests;
    }
    const auto took = Clock::now() - begun;
    EXPECT_GE(fresh, 2);
    EXPECT_EQ(counted, fresh) << "reads of the report";
    EXPECT_LE(fresh, took / std::chrono::nanoseconds(wire::kFreshGapNs) + 1)
        << requests << " requests";
    ::close(reads);
    EXPECT_TRUE(worker.Alive());
}

// The holder puts another file under the number it held the tty on (and
// keeps the tty on another). Through the real /proc the worker's look at
// the link sees it; through the fake one the link still says the tty, as
// when the swap comes between the look and the copy: then the copy itself
// is found to be another file, and it is closed unasked (a TIOCMGET on
// /dev/null or the other pty would answer ENOTTY). Either way the holder is
// lost, and found again on its new number.
TEST_F(HostileClient, ACopyOfAnotherFileUnderTheHoldersNumberIsLostAndNeverAsked) {
    for (const bool fake_proc : {true, false}) {
        for (const char* other_file : {"/dev/null", "another pty"}) {
            SCOPED_TRACE(std::string(other_file) +
                         (fake_proc ? ", the link looked at before the swap" : ", the link seen"));
            Pty pty, other;
            ASSERT_TRUE(pty.ok() && other.ok());
            const std::string other_path =
                std::string(other_file) == "/dev/null" ? "/dev/null" : other.path();
            constexpr int kTty = 20, kOther = 21, kMoved = 22;
            const Keeper keeper({},
                                [&] {
                                    OpenAt(pty.path(), O_RDWR | O_NOCTTY, kTty);
                                    OpenAt(other_path, O_RDWR | O_NOCTTY, kOther);
                                },
                                {[] {
                                    ::dup2(kTty, kMoved);
                                    ::dup2(kOther, kTty);
                                }});
            Link(keeper.pid(), kTty, pty.path());
            sysfs_.List(pty.rdev());
            SamplerConfig config = Config();
            if (fake_proc) config.proc = proc_.path();
            config.read_report = false;
            auto sampler = Start(config);
            ASSERT_TRUE(sampler);
            const std::string read = "lines failed ENOTTY pid " + Pid(keeper.pid()) + " hidden ";
            const BorrowResult first = sampler->Tty(pty.rdev(), true);
            EXPECT_EQ(Said(first), read + std::to_string(first.hidden));

            keeper.Do(0);
            PastTheFreshGap();
            // Lost, and its scan had stopped at it: a scan is due.
            const BorrowResult swapped = sampler->Tty(pty.rdev(), false);
            EXPECT_EQ(Said(swapped), "looking hidden " + std::to_string(first.hidden) + " lost");
            PastTheFreshGap();
            if (fake_proc) {
                // Where the fake /proc still shows the tty, the copy is all
                // there is to tell: nobody holds it.
                EXPECT_EQ(Said(sampler->Tty(pty.rdev(), true)), "not held hidden 0");
                Link(keeper.pid(), kTty, other_path);
                Link(keeper.pid(), kMoved, pty.path());
                PastTheFreshGap();
            }
            const BorrowResult found = sampler->Tty(pty.rdev(), true);
            EXPECT_EQ(Said(found), read + std::to_string(found.hidden)) << "on its new number";
        }
    }
}

// Descriptors that answer no ioctl (O_PATH ones, which need no permission
// on the tty at all) are met first, in a lower pid or on lower numbers of
// the same process, more of them than any room: the real holder after them
// is still found.
TEST_F(HostileClient, NoNumberOfPathOnlyDescriptorsHidesTheHolder) {
    constexpr int kPathOnly = 100;
    for (const bool same_process : {false, true}) {
        SCOPED_TRACE(same_process ? "on lower descriptors of the holder" : "in a lower pid");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const auto open_path_only = [&] {
            for (int i = 0; i < kPathOnly; ++i) OpenAt(pty.path(), O_PATH, 100 + i);
        };
        // Started first: the lower pid, looked into first.
        const Keeper crowd({}, same_process ? std::function<void()>{} : open_path_only);
        const Keeper holder({}, [&] {
            if (same_process) open_path_only();
            OpenAt(pty.path(), O_RDWR | O_NOCTTY, 300);
        });
        ASSERT_LT(crowd.pid(), holder.pid());
        sysfs_.List(pty.rdev());
        SamplerConfig config = Config();
        config.read_report = false;
        auto sampler = Start(config);
        ASSERT_TRUE(sampler);
        const BorrowResult found = sampler->Tty(pty.rdev(), true);
        EXPECT_EQ(Said(found), "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden " +
                                   std::to_string(found.hidden));
        PastTheFreshGap();
        EXPECT_EQ(Said(sampler->Tty(pty.rdev(), false)), Said(found)) << "kept";
    }
}

// The bytes a tty sent and received are told only where its user could
// open the tty: judged by its node's owner, group and mode for the user's
// uid and groups, as the holder opened it. A pty of root's, held by one of
// the user's own processes (opened as root, then handed down), read by
// that user without any grant.
TEST(SamplerUnprivileged, TellsTheBytesOnlyOfATtyTheUserCouldOpen) {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kGroup = 4242;  // a group the user may be in
    FakeSysfs sysfs;
    sysfs.OpenToAll();
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool in_group;
        bool told;
    } cases[] = {
        {"root's, 0600", 0, 0, 0600, false, false},
        {"root's, group tty, 0620 (a terminal's)", 0, 5, 0620, false, false},
        {"root's, readable by all", 0, 0, 0604, false, true},
        {"the user's, 0600", kNobody, 0, 0600, false, true},
        {"the user's, which the user may not read though others may", kNobody, 0, 0266, false,
         false},
        {"its group may read, the user in it", 0, kGroup, 0640, true, true},
        {"its group may read, the user not in it", 0, kGroup, 0640, false, false},
        {"only others may read, the user in its group", 0, kGroup, 0604, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        sysfs.List(pty.rdev());
        const Keeper holder({}, [&] {
            OpenAt(pty.path(), O_RDWR | O_NOCTTY, 20);
            // The user's own process, which that user may borrow from.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0) {
                ::_exit(1);
            }
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        });
        testing::FakeProc proc;
        proc.Add(holder.pid(), "getty", {{20, pty.path()}});
        ASSERT_EQ(::chown(pty.path().c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(pty.path().c_str(), c.mode), 0);
        const std::string seen = testing::AsUnprivileged(
            [&] {
                SamplerConfig config;
                config.read_report = false;
                config.tty_workers = 1;
                config.proc = proc.path();
                config.char_devices = sysfs.char_devices();
                config.tty_class = sysfs.tty_class();
                SamplerFaults why;
                auto sampler = Sampler::Start(config, why);
                if (!sampler) return "no sampler: " + Said(why);
                const BorrowResult result = sampler->Tty(pty.rdev(), true);
                return Said(result) + (result.bytes_withheld ? ", bytes withheld" : ", bytes told");
            },
            c.in_group ? std::vector<gid_t>{kGroup} : std::vector<gid_t>{});
        // A pty has no modem lines: the driver's own ENOTTY.
        EXPECT_EQ(seen, "lines failed ENOTTY pid " + Pid(holder.pid()) + " hidden 0" +
                            (c.told ? ", bytes told" : ", bytes withheld"));
    }
}

// A scan stops at the holder that answers; once that holder is gone, a
// scan is due, and "nobody holds it" is said only with the processes that
// could not be looked into counted, wherever they were in the listing.
TEST(SamplerUnprivileged, OnceTheHolderIsGoneWhatCouldNotBeLookedIntoIsCounted) {
    constexpr uid_t kNobody = 65534;
    FakeSysfs sysfs;
    sysfs.OpenToAll();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    sysfs.List(pty.rdev());
    const Keeper holder({}, [&] {
        OpenAt(pty.path(), O_RDWR | O_NOCTTY, 20);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(1);
        }
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    });
    // Some before it in the listing and some after, whatever its order.
    testing::FakeProc proc;
    proc.Add(100, "python3", {{3, pty.path()}});
    proc.HideLinks(100);
    proc.Add(101, "getty", {{0, pty.path()}});
    proc.Hide(101);
    proc.Add(holder.pid(), "minicom", {{20, pty.path()}});
    proc.Add(200000, "sshd", {{0, pty.path()}});
    proc.Hide(200000);
    const std::string seen = testing::AsUnprivileged([&] {
        SamplerConfig config;
        config.read_report = false;
        config.tty_workers = 1;
        config.proc = proc.path();
        config.char_devices = sysfs.char_devices();
        config.tty_class = sysfs.tty_class();
        SamplerFaults why;
        auto sampler = Sampler::Start(config, why);
        if (!sampler) return "no sampler: " + Said(why);
        std::string out = Text(sampler->Tty(pty.rdev(), true).status) + "; ";
        // The holder ends (its link stays: the fake /proc is not the user's).
        const int gone = static_cast<int>(::syscall(SYS_pidfd_open, holder.pid(), 0));
        ::kill(holder.pid(), SIGKILL);
        pollfd ended{gone, POLLIN, 0};
        ::poll(&ended, 1, 5000);
        ::close(gone);
        PastTheFreshGap();
        // How many the stopped scan had met depends on the listing's order.
        const BorrowResult lost = sampler->Tty(pty.rdev(), false);
        out += Text(lost.status) + (lost.lost ? " lost; " : "; ");
        PastTheFreshGap();
        return out + Said(sampler->Tty(pty.rdev(), true));
    });
    EXPECT_EQ(seen, "lines failed; looking lost; not held hidden 3");
}

// --- The filters, run for real ---------------------------------------------

long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return ::syscall(number, a, b, c, d, e);
}

// What became of a call made under a worker's filter (after a tty worker
// has borrowed the holder's tty, as `copy`): the errno it returned (0 for
// success), or -1 when the filter killed the process for it.
int UnderTheFilter(bool tty_worker, const PtyHolder& holder, long (*call)(long copy)) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As the worker sets itself up: its descriptors pinned, nothing else.
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY);
        const int devices = ::open("/sys/dev/char", O_RDONLY | O_DIRECTORY);
        const int report = ::open("/dev/null", O_RDONLY);
        ::dup2(sockets[1], wire::kSocketFd);
        ::dup2(tty_worker ? proc : report, wire::kProcFd);
        ::dup2(devices, wire::kCharDevicesFd);
        ::close_range(wire::kCharDevicesFd + 1, ~0U, 0);
        ::close_range(0, wire::kSocketFd - 1, 0);
        if (!ConfineAs(*KindNamed(tty_worker ? wire::kTtyKind : wire::kReportKind))) ::_exit(200);
        long copy = -1;
        if (tty_worker) {
            const long pidfd = Call(SYS_pidfd_open, holder.pid(), 0);
            copy = Call(SYS_pidfd_getfd, pidfd, holder.tty(), 0);
            if (pidfd < 0 || copy < 0) Call(SYS_exit_group, 201);
            Call(SYS_close, pidfd);
        }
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

constexpr int kKilled = -1;

TEST(WorkerFilters, LetOnlyLookingAskingAndClosingReachABorrowedTty) {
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
    static char buffer[256];  // room for a serial_icounter_struct, a termios, a winsize
    static struct stat st;
    static struct statx stx;
    constexpr long kHighBits = 1l << 32;
    // Every command that changes a line or a setting of the tty, or its
    // input: refused, whatever the driver would do.
    const unsigned long changing[] = {
        TIOCMSET,  TIOCMBIC, TIOCMBIS,  TCSETS,    TCSETSW,     TCSETSF,  TCSETA,      TCSETAW,
        TCSETAF,   TIOCSBRK, TIOCCBRK,  TCSBRK,    TCSBRKP,     TCFLSH,   TCXONC,      TIOCSTI,
        TIOCEXCL,  TIOCNXCL, TIOCSCTTY, TIOCNOTTY, TIOCSWINSZ,  TIOCSETD, TIOCSSERIAL, TIOCMIWAIT,
        TIOCSPGRP, TIOCCONS, FIONBIO,   FIOASYNC,  TIOCSSOFTCAR};
    for (const unsigned long command : changing) {
        static unsigned long current;
        current = command;
        const int got = UnderTheFilter(true, holder, [](long fd) {
            return Call(SYS_ioctl, fd, static_cast<long>(current), long(buffer));
        });
        EXPECT_EQ(got, kKilled) << "ioctl 0x" << std::hex << command;
    }
    struct Case {
        const char* what;
        long (*call)(long copy);
        int expected;
    } const cases[] = {
        // The pty's own answer: the call reached its driver.
        {"TIOCMGET", [](long fd) { return Call(SYS_ioctl, fd, TIOCMGET, long(&bits)); }, ENOTTY},
        {"TIOCGICOUNT", [](long fd) { return Call(SYS_ioctl, fd, TIOCGICOUNT, long(buffer)); },
         ENOTTY},
        {"a look that asks its file system nothing",
         [](long fd) {
             return Call(SYS_statx, fd, long(""), AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE,
                         long(&stx));
         },
         0},
        {"fstat, which may wait on its file system",
         [](long fd) { return Call(SYS_fstat, fd, long(&st)); }, kKilled},
        {"a look that refreshes the attributes",
         [](long fd) {
             return Call(SYS_statx, fd, long(""), AT_EMPTY_PATH, STATX_TYPE, long(&stx));
         },
         kKilled},
        {"close", [](long fd) { return Call(SYS_close, fd); }, 0},
        {"TIOCMGET with high bits",
         [](long fd) { return Call(SYS_ioctl, fd, TIOCMGET | kHighBits, long(&bits)); }, kKilled},
        {"read", [](long fd) { return Call(SYS_read, fd, long(buffer), 1); }, kKilled},
        {"write", [](long fd) { return Call(SYS_write, fd, long(buffer), 1); }, kKilled},
        {"fcntl F_SETFL", [](long fd) { return Call(SYS_fcntl, fd, F_SETFL, O_RDWR | O_NONBLOCK); },
         kKilled},
        {"fcntl F_GETFL", [](long fd) { return Call(SYS_fcntl, fd, F_GETFL); }, kKilled},
        {"dup", [](long fd) { return Call(SYS_dup, fd); }, kKilled},
        {"dup2 onto the socket", [](long fd) { return Call(SYS_dup2, fd, wire::kSocketFd); },
         kKilled},
        {"close the socket", [](long) { return Call(SYS_close, wire::kSocketFd); }, kKilled},
        {"close /proc", [](long) { return Call(SYS_close, wire::kProcFd); }, kKilled},
        {"close the socket with high bits",
         [](long) { return Call(SYS_close, wire::kSocketFd | kHighBits); }, kKilled},
    };
    for (const Case& c : cases) {
        const int got = UnderTheFilter(true, holder, c.call);
        if (c.expected == ENOTTY && got == EINVAL) continue;  // older kernels' TIOCGICOUNT
        EXPECT_EQ(got, c.expected) << c.what << (got > 0 ? std::string(": ") + strerror(got) : "");
    }
    EXPECT_EQ(holder.flags(), flags) << "the holder's file flags changed";
    EXPECT_EQ(holder.unread(), 2) << "the holder's input taken";
}

// A tty worker lists folders and follows links; it never opens a file.
TEST(WorkerFilters, LetATtyWorkerOpenOnlyFoldersOfProcAndStatOnlyThroughThem) {
    const PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    static char entries[4096];
    static struct stat st;
    static struct statx stx;
    constexpr long kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    struct Case {
        const char* what;
        long (*call)(long copy);
        int expected;
    } const cases[] = {
        {"a /proc/PID/fd folder",
         [](long) { return Call(SYS_openat, wire::kProcFd, long("self/fd"), kFolder); }, 0},
        {"its listing and its links, at descriptor 0",
         [](long) {
             Call(SYS_close, 0);
             Call(SYS_close, 1);
             Call(SYS_close, 2);
             if (Call(SYS_openat, wire::kProcFd, long("self/fd"), kFolder) != 0) return -1l;
             if (Call(SYS_getdents64, 0, long(entries), sizeof entries) <= 0) return -1l;
             return Call(SYS_statx, 0, long("3"), AT_STATX_DONT_SYNC, STATX_TYPE, long(&stx));
         },
         0},
        {"a device's links",
         [](long) {
             return Call(SYS_newfstatat, wire::kCharDevicesFd, long("1:3/subsystem"), long(&st), 0);
         },
         0},
        {"/proc listed and rewound",
         [](long) {
             if (Call(SYS_getdents64, wire::kProcFd, long(entries), sizeof entries) <= 0)
                 return -1l;
             return Call(SYS_lseek, wire::kProcFd, 0, SEEK_SET);
         },
         0},
        {"openat without O_CLOEXEC",
         [](long) {
             return Call(SYS_openat, wire::kProcFd, long("self/fd"), O_RDONLY | O_DIRECTORY);
         },
         kKilled},
        {"openat of a file",
         [](long) {
             return Call(SYS_openat, wire::kProcFd, long("self/comm"), O_RDONLY | O_CLOEXEC);
         },
         kKilled},
        {"openat to write",
         [](long) { return Call(SYS_openat, wire::kProcFd, long("self/fd"), kFolder | O_RDWR); },
         kKilled},
        {"openat with high bits in its flags",
         [](long) {
             return Call(SYS_openat, wire::kProcFd, long("self/fd"), kFolder | (1l << 32));
         },
         kKilled},
        {"openat from the working folder",
         [](long) { return Call(SYS_openat, AT_FDCWD, long("/proc"), kFolder); }, kKilled},
        {"openat under /sys/dev/char",
         [](long) { return Call(SYS_openat, wire::kCharDevicesFd, long("1:3"), kFolder); },
         kKilled},
        {"open", [](long) { return Call(SYS_open, long("/proc"), kFolder); }, kKilled},
        {"newfstatat without following the link",
         [](long) {
             return Call(SYS_newfstatat, wire::kProcFd, long("self"), long(&st),
                         AT_SYMLINK_NOFOLLOW);
         },
         kKilled},
        {"newfstatat of another descriptor",
         [](long) { return Call(SYS_newfstatat, 1, long("x"), long(&st), 0); }, kKilled},
        {"newfstatat of a device's links with other flags",
         [](long) {
             return Call(SYS_newfstatat, wire::kCharDevicesFd, long("1:3/subsystem"), long(&st),
                         AT_SYMLINK_NOFOLLOW);
         },
         kKilled},
        {"newfstatat of a folder's link, which may wait on a hung file system",
         [](long) { return Call(SYS_newfstatat, 0, long("3"), long(&st), 0); }, kKilled},
        {"statx that refreshes the attributes",
         [](long) {
             return Call(SYS_statx, 0, long("3"), AT_STATX_FORCE_SYNC, STATX_TYPE, long(&stx));
         },
         kKilled},
        {"statx without following the link",
         [](long) {
             return Call(SYS_statx, 0, long("3"), AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW,
                         STATX_TYPE, long(&stx));
         },
         kKilled},
        {"statx from the working folder",
         [](long) {
             return Call(SYS_statx, AT_FDCWD, long("/proc"), AT_STATX_DONT_SYNC, STATX_TYPE,
                         long(&stx));
         },
         kKilled},
        {"getdents64 of the socket",
         [](long) { return Call(SYS_getdents64, wire::kSocketFd, long(entries), sizeof entries); },
         kKilled},
        {"readlinkat",
         [](long) {
             return Call(SYS_readlinkat, wire::kProcFd, long("self/exe"), long(entries), 64);
         },
         kKilled},
    };
    for (const Case& c : cases) {
        const int got = UnderTheFilter(true, holder, c.call);
        EXPECT_EQ(got, c.expected) << c.what << (got > 0 ? std::string(": ") + strerror(got) : "");
    }
}

TEST(WorkerFilters, LetTheReportWorkerOnlyReadAndRewindItsReport) {
    const PtyHolder holder;
    ASSERT_TRUE(holder.ok());
    static char buffer[64];
    struct Case {
        const char* what;
        long (*call)(long);
        int expected;
    } const cases[] = {
        {"read the report", [](long) { return Call(SYS_read, wire::kReportFd, long(buffer), 1); },
         0},
        {"rewind it", [](long) { return Call(SYS_lseek, wire::kReportFd, 0, SEEK_SET); }, 0},
        {"seek elsewhere", [](long) { return Call(SYS_lseek, wire::kReportFd, 5, SEEK_SET); },
         kKilled},
        {"pidfd_open", [](long) { return Call(SYS_pidfd_open, ::getppid(), 0); }, kKilled},
        {"openat", [](long) { return Call(SYS_openat, wire::kReportFd, long("x"), O_RDONLY); },
         kKilled},
        {"ioctl", [](long) { return Call(SYS_ioctl, wire::kReportFd, TIOCMGET, long(buffer)); },
         kKilled},
        {"close", [](long) { return Call(SYS_close, 0); }, kKilled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnderTheFilter(false, holder, c.call), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tevla
