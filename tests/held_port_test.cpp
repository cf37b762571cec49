// SPDX-License-Identifier: MIT
#include "held/held_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <deque>

#include "fake_proc.h"

namespace tevla {
namespace {

using testing::AsUnprivileged;
using testing::DeviceOf;
using testing::FakeProc;

struct Call {
    pid_t pid;
    int fd;
    dev_t rdev;
    bool operator==(const Call&) const = default;
};

// The sampler's answers, in order, and the borrows asked of it.
struct FakeSampler {
    std::deque<BorrowResult> answers;
    std::vector<Call> calls;
    Borrow borrow() {
        return [this](pid_t pid, int fd, dev_t rdev) {
            calls.push_back({pid, fd, rdev});
            if (answers.empty()) return BorrowResult{};
            BorrowResult answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

BorrowResult Lines(unsigned tiocm) { return {BorrowStatus::kOk, 0, tiocm, false, {}}; }
BorrowResult Counted(unsigned tiocm, LineCounters counters) {
    return {BorrowStatus::kOk, 0, tiocm, true, counters};
}
BorrowResult Status(BorrowStatus status, int error = 0) { return {status, error, 0, false, {}}; }

class HeldPortTest : public ::testing::Test {
protected:
    // ttyUSB0 is played by /dev/zero: its holders are the processes with a
    // descriptor of /dev/zero.
    HeldPort Port(const char* driver) {
        SerialTty tty;
        tty.name = "ttyUSB0";
        tty.rdev = DeviceOf("/dev/zero");
        tty.driver = driver;
        return HeldPort(tty, proc.path(), [this] { return now; });
    }
    FakeProc proc;
    FakeSampler sampler;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// A process names itself: its name is shown with its control bytes
// escaped, never sent to a terminal as they are.
TEST(HolderNameTest, ControlBytesInACommandAreEscaped) {
    EXPECT_EQ(HolderName({1234, 3, "minicom"}), "minicom (pid 1234)");
    EXPECT_EQ(HolderName({7, 0, "\x1b[2J\nfake"}), "\\x1B[2J\\x0Afake (pid 7)");
    EXPECT_EQ(HolderName({7, 0, ""}), "a process (pid 7)");
}

TEST_F(HeldPortTest, ReadsTheLinesThroughTheHoldersDescriptor) {
    proc.Add(1234, "minicom", {{0, "/dev/null"}, {3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    LineCounters counters;
    counters.dsr = 3;
    counters.tx = 45;
    sampler.answers = {Counted(TIOCM_DTR | TIOCM_DSR | TIOCM_CD, counters)};
    const HeldSample& sample = port.Tick(sampler.borrow());

    EXPECT_EQ(sampler.calls, (std::vector<Call>{{1234, 3, DeviceOf("/dev/zero")}}));
    EXPECT_EQ(sample.fault, HeldFault::kNone);
    EXPECT_EQ(sample.lines,
              (LineStates{{Line::kOff, Line::kOff, Line::kOn, Line::kOn, Line::kOn, Line::kOff}}));
    EXPECT_EQ(sample.counters, counters);
    EXPECT_EQ(sample.holder, (Holder{1234, 3, "minicom"}));
    EXPECT_TRUE(sample.reason.empty());
}

TEST_F(HeldPortTest, ALineTheDriverDoesNotReportIsUnreadable) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("cdc_acm");
    // cdc_acm's TIOCMGET says CTS on whatever the device does.
    sampler.answers = {Lines(TIOCM_CTS | TIOCM_DSR)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.lines[Signal::kCts], Line::kUnreadable);
    EXPECT_EQ(sample.lines[Signal::kDsr], Line::kOn);
    EXPECT_EQ(sample.lines[Signal::kDcd], Line::kOff);
    EXPECT_FALSE(sample.counters);
}

TEST_F(HeldPortTest, BorrowsFromTheKnownHolderWithoutScanningAgain) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Lines(0), Lines(0), Lines(0), Lines(0)};
    for (int tick = 0; tick < 4; ++tick) {
        port.Tick(sampler.borrow());
        now += std::chrono::milliseconds(500);
    }
    EXPECT_EQ(port.scans(), 1);
    EXPECT_EQ(sampler.calls.size(), 4u);
}

TEST_F(HeldPortTest, ALostHolderIsFoundAgainInTheSameTickOnceASecondIsUp) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Lines(0)};
    port.Tick(sampler.borrow());

    // minicom ended; picocom holds the port now. Within the second: not held.
    proc.Remove(1234);
    proc.Add(2000, "picocom", {{5, "/dev/zero"}});
    now += std::chrono::milliseconds(500);
    sampler.answers = {Status(BorrowStatus::kGone)};
    EXPECT_EQ(port.Tick(sampler.borrow()).fault, HeldFault::kNotHeld);
    EXPECT_EQ(port.scans(), 1);

    now += std::chrono::milliseconds(500);
    sampler.answers = {Lines(TIOCM_DTR)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.fault, HeldFault::kNone);
    EXPECT_EQ(sample.holder, (Holder{2000, 5, "picocom"}));
    EXPECT_EQ(port.scans(), 2);
}

TEST_F(HeldPortTest, ADescriptorThatIsNowAnotherFileMakesItLookAgainAtOnce) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Lines(0)};
    port.Tick(sampler.borrow());
    // minicom closed fd 3 and opened the port again as fd 4.
    proc.Remove(1234);
    proc.Add(1234, "minicom", {{3, "/dev/null"}, {4, "/dev/zero"}});
    now += std::chrono::seconds(2);
    sampler.answers = {Status(BorrowStatus::kNotThatTty), Lines(0)};
    EXPECT_EQ(port.Tick(sampler.borrow()).fault, HeldFault::kNone);
    EXPECT_EQ(sampler.calls.back(), (Call{1234, 4, DeviceOf("/dev/zero")}));
}

TEST_F(HeldPortTest, NobodyHoldingThePortIsSaid) {
    proc.Add(1, "init", {{0, "/dev/null"}});
    HeldPort port = Port("ftdi_sio");
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.fault, HeldFault::kNotHeld);
    EXPECT_EQ(sample.lines, kUnreadableLines);
    EXPECT_EQ(sample.reason,
              "no program holds ttyUSB0 open; TEVLA never opens a port itself, since opening it "
              "raises DTR and RTS");
    EXPECT_TRUE(sampler.calls.empty());
}

TEST_F(HeldPortTest, ProcessesThatCannotBeLookedIntoAreCounted) {
    proc.Add(1, "init", {{0, "/dev/zero"}});
    proc.Add(2, "getty", {{0, "/dev/zero"}});
    proc.Add(3, "sshd", {{0, "/dev/null"}});
    proc.Hide(1);
    proc.Hide(2);
    proc.Hide(3);
    const std::string reason = AsUnprivileged([&] {
        HeldPort port = Port("ftdi_sio");
        return port.Tick(sampler.borrow()).reason;
    });
    EXPECT_EQ(
        reason,
        "no program TEVLA can look into holds ttyUSB0 open (processes of other users, or with "
        "more privileges than TEVLA keeps, cannot be looked into); TEVLA never opens a port "
        "itself, since opening it raises DTR and RTS");
}

TEST_F(HeldPortTest, ARefusedBorrowNamesYamasSetting) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    proc.SetYama("1");
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Status(BorrowStatus::kRefused, EPERM)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.fault, HeldFault::kRefused);
    EXPECT_EQ(sample.holder, (Holder{1234, 3, "minicom"}));
    EXPECT_EQ(sample.reason,
              "the kernel will not let TEVLA borrow ttyUSB0 from minicom (pid 1234): ptrace access "
              "is refused (Yama's ptrace_scope is 1: only a parent or CAP_SYS_PTRACE may attach)");
    EXPECT_EQ(sample.lines, kUnreadableLines);
}

TEST_F(HeldPortTest, ARefusedBorrowWithoutYamaNamesASecurityModule) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Status(BorrowStatus::kRefused, EPERM)};
    EXPECT_NE(port.Tick(sampler.borrow()).reason.find("a security module such as AppArmor"),
              std::string::npos);
    // The holder stays known: refused is no reason to scan.
    now += std::chrono::seconds(5);
    sampler.answers = {Status(BorrowStatus::kRefused, EPERM)};
    EXPECT_EQ(port.Tick(sampler.borrow()).fault, HeldFault::kRefused);
    EXPECT_EQ(port.scans(), 1);
}

TEST_F(HeldPortTest, AnotherHolderServesWhenOneRefuses) {
    proc.Add(100, "sudo", {{3, "/dev/zero"}});
    proc.Add(200, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Status(BorrowStatus::kRefused, EPERM), Lines(TIOCM_RTS)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.fault, HeldFault::kNone);
    EXPECT_EQ(sample.holder->pid, 200);
    // From now on the one that worked is asked first.
    sampler.answers = {Lines(TIOCM_RTS)};
    port.Tick(sampler.borrow());
    EXPECT_EQ(sampler.calls.back().pid, 200);
    EXPECT_EQ(sampler.calls.size(), 3u);
}

TEST_F(HeldPortTest, TheDriversRefusalIsSaidWithItsError) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Status(BorrowStatus::kLinesFailed, EIO)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.fault, HeldFault::kDriverRefused);
    EXPECT_EQ(sample.error, EIO);
    EXPECT_EQ(sample.reason,
              "the ftdi_sio driver refused to report ttyUSB0's lines: Input/output error");
    EXPECT_EQ(sample.lines, kUnreadableLines);
}

TEST_F(HeldPortTest, NoSamplerOrOneThatFailsIsSaid) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    const HeldSample& none = port.Tick(Borrow{});
    EXPECT_EQ(none.fault, HeldFault::kNoSampler);
    EXPECT_EQ(none.reason,
              "ttyUSB0 is held by minicom (pid 1234), but there is no privileged sampler to "
              "borrow its descriptor");

    sampler.answers = {Status(BorrowStatus::kSamplerFailed, ETIMEDOUT)};
    const HeldSample& failed = port.Tick(sampler.borrow());
    EXPECT_EQ(failed.fault, HeldFault::kSamplerFailed);
    EXPECT_EQ(failed.reason,
              "the privileged sampler did not answer for ttyUSB0: Connection timed out");
    EXPECT_EQ(failed.lines, kUnreadableLines);
}

TEST_F(HeldPortTest, CountsThePulsesBetweenTwoTicks) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("cdc_acm");
    LineCounters first, second;
    first.dsr = first.dcd = 10;
    second.dsr = second.dcd = 12;  // a 40 ms pulse of the gadget: +2 each
    sampler.answers = {Counted(TIOCM_DTR, first), Status(BorrowStatus::kSamplerFailed),
                       Counted(TIOCM_DTR, second)};
    EXPECT_TRUE(port.Tick(sampler.borrow()).changes.pulses.empty());
    port.Tick(sampler.borrow());  // a failed tick in between: measured from the last read
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.changes.pulses,
              (std::vector<Pulse>{{Signal::kDsr, 2, Line::kOff}, {Signal::kDcd, 2, Line::kOff}}));
}

TEST_F(HeldPortTest, WithoutCountersOnlyTheChangesTheLampsShow) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("pl2303");
    sampler.answers = {Lines(0), Lines(TIOCM_CTS)};
    port.Tick(sampler.borrow());
    const HeldSample& sample = port.Tick(sampler.borrow());
    EXPECT_EQ(sample.changes.Of(Signal::kCts), 1u);
    EXPECT_TRUE(sample.changes.pulses.empty());
}

}  // namespace
}  // namespace tevla
