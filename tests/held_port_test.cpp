// SPDX-License-Identifier: MIT
#include "held/held_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "fake_proc.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::AsUnprivileged;
using testing::DeviceOf;
using testing::FakeProc;

// What the user is told of the port's last tick.
std::string Said(const HeldPort& port) { return HeldText(WhyOf(port.sample(), port.tty())); }

struct Call {
    dev_t rdev;
    bool scan;          // every process
    bool look = false;  // the processes of other mount namespaces alone
    bool operator==(const Call&) const = default;
};

// The privileged part's answers, in order, and the requests made of it.
struct FakeSampler {
    std::deque<BorrowResult> answers;
    std::vector<Call> calls;
    Borrow borrow() {
        return [this](dev_t rdev, ScanScope scan) {
            calls.push_back({rdev, scan == kScanEveryProcess, scan == kScanElsewhere});
            if (answers.empty()) return BorrowResult{};
            BorrowResult answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
    std::vector<bool> scans() const {
        std::vector<bool> scans;
        for (const Call& call : calls) scans.push_back(call.scan);
        return scans;
    }
};

BorrowResult Lines(unsigned tiocm, pid_t holder = 1234) {
    BorrowResult result;
    result.status = BorrowStatus::kOk;
    result.tiocm = tiocm;
    result.holder = holder;
    return result;
}
BorrowResult Counted(unsigned tiocm, LineCounters counters) {
    BorrowResult result = Lines(tiocm);
    result.counted = true;
    result.counters = counters;
    return result;
}
BorrowResult Status(BorrowStatus status, int error = 0, pid_t holder = 1234) {
    BorrowResult result;
    result.status = status;
    result.error = error;
    result.holder = holder;
    return result;
}
BorrowResult NotHeld(int hidden = 0, bool lost = false) {
    BorrowResult result = Status(BorrowStatus::kNotHeld, 0, 0);
    result.hidden = hidden;
    result.lost = lost;
    return result;
}
// A holder that refuses to lend its descriptor: the port is asked every
// tick, so that each tick says whether it scanned.
BorrowResult Refused(bool lost = false) {
    BorrowResult result = Status(BorrowStatus::kRefused);
    result.lost = lost;
    return result;
}
// Processes of other mount namespaces run here; `took` of a look into
// them that ended with this answer.
BorrowResult Elsewhere(BorrowResult result,
                       std::optional<std::chrono::microseconds> took = std::nullopt) {
    result.other_mount_namespaces = true;
    if (took) {
        result.looked = true;
        result.look_time = *took;
    }
    return result;
}
BorrowResult Scanned(BorrowResult result, std::chrono::milliseconds took) {
    result.scanned = true;
    result.scan_time = took;
    return result;
}

class HeldPortTest : public ::testing::Test {
protected:
    // ttyUSB0 is played by /dev/zero; its node, watched for opens, by a
    // file of that name.
    HeldPort Port(const char* driver) {
        // The node is written before the port is built, so there is a file to watch from the
        // start. The clock passed in reads the fixture's now at each call, so a test moves the
        // port's time by adding to now.
        SerialTty tty;
        tty.name = "ttyUSB0";
        tty.rdev = DeviceOf("/dev/zero");
        tty.driver = driver;
        testing::WriteAll(dev.path() / "ttyUSB0", "");
        return HeldPort(
            tty, proc.path(), [this] { return now; }, dev.path());
    }
    // Closed again at once: the open itself is the event the port watches for, and no descriptor
    // is left behind.
    void Open() const { ::close(::open((dev.path() / "ttyUSB0").c_str(), O_RDONLY)); }
    FakeProc proc;
    testing::TempDir dev;
    FakeSampler sampler;
    // Stands still unless a test moves it, so waits can be checked exactly at their limits.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// A process names itself: its name is shown with its control bytes
// escaped, never sent to a terminal as they are.
TEST(HolderNameTest, ControlBytesInACommandAreEscaped) {
    EXPECT_EQ(HolderName({1234, 3, "minicom"}), "minicom (pid 1234)");
    // Each control byte becomes four printable characters, such as \x1B for escape and \x0A for
    // newline; the printable rest is kept as it is.
    EXPECT_EQ(HolderName({7, 0, "\x1b[2J\nfake"}), "\\x1B[2J\\x0Afake (pid 7)");
    // With no name to show, the pid still tells which process it is.
    EXPECT_EQ(HolderName({7, 0, ""}), "a process (pid 7)");
}

TEST_F(HeldPortTest, ReadsTheLinesThroughTheHolderTheSamplerFound) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    LineCounters counters;
    counters.dsr = 3;
    counters.tx = 45;
    sampler.answers = {Counted(TIOCM_DTR | TIOCM_DSR | TIOCM_CD, counters)};
    const HeldSample& sample = port.Tick(sampler.borrow());

    // Only the tty is named; the privileged part finds its holders.
    EXPECT_EQ(sampler.calls, (std::vector<Call>{{DeviceOf("/dev/zero"), true}}));
    EXPECT_EQ(sample.fault, HeldFault::kNone);
    EXPECT_EQ(sample.lines,
              (LineStates{{Line::kOff, Line::kOff, Line::kOn, Line::kOn, Line::kOn, Line::kOff}}));
    EXPECT_EQ(sample.counters, counters);
    EXPECT_EQ(sample.holder, (Holder{1234, -1, "minicom"})) << "named from its comm";
    EXPECT_EQ(Said(port), "");
}

TEST_F(HeldPortTest, ALineTheDriverDoesNotReportIsUnreadable) {
    HeldPort port = Port("cdc_acm");
    // cdc_acm's TIOCMGET says CTS on whatever the device does.
    sampler.answers = {Lines(TIOCM_CTS | TIOCM_DSR)};
    const HeldSample& sample = port.Tick(sampler.borrow());
    // The bit is set in the answer, yet the line is not shown as on: what the driver can report
    // outranks what it returned. DCD, whose bit is clear, is off and not unreadable, so the two
    // stay distinct.
    EXPECT_EQ(sample.lines[Signal::kCts], Line::kUnreadable);
    EXPECT_EQ(sample.lines[Signal::kDsr], Line::kOn);
    EXPECT_EQ(sample.lines[Signal::kDcd], Line::kOff);
    EXPECT_FALSE(sample.counters);
}

TEST_F(HeldPortTest, ScansAtStartThenNotWhileTheHolderServes) {
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Lines(0), Lines(0), Lines(0), Lines(0)};
    for (int tick = 0; tick < 4; ++tick) {
        port.Tick(sampler.borrow());
        Open();  // a second opener matters only once the first is gone
        // Longer than the fallback interval, so neither the clock nor the open above brings a scan
        // while the holder answers.
        now += std::chrono::minutes(5);
    }
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, false, false, false}));
}

// When the holders are looked for again while the port is not read: when
// they were lost, when the node is opened, by the clock; never sooner after
// the last scan ended than three times what it took.
TEST_F(HeldPortTest, ScansWhenAHolderMayHaveComeAndNeverBackToBack) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    HeldPort port = Port("ftdi_sio");
    ASSERT_TRUE(port.watching_opens());
    // "scan", "read" (asked without a scan), or "-" (not asked at all).
    const auto tick = [&](BorrowResult answer, std::chrono::steady_clock::duration after) {
        now += after;
        sampler.answers = {answer};
        sampler.calls.clear();
        port.Tick(sampler.borrow());
        return sampler.calls.empty()      ? "-"
               : sampler.calls.at(0).scan ? "scan"
               : sampler.calls.at(0).look ? "look"
                                          : "read";
    };
    const auto refused = Status(BorrowStatus::kRefused);
    EXPECT_STREQ(tick(Scanned(refused, milliseconds(400)), {}), "scan") << "at start";
    EXPECT_STREQ(tick(refused, milliseconds(500)), "read") << "nothing came";
    Open();
    EXPECT_STREQ(tick(refused, milliseconds(500)), "read")
        << "an open, but 1 s after a 400 ms scan";
    EXPECT_STREQ(tick(Scanned(refused, milliseconds(100)), milliseconds(300)), "scan")
        << "the open, once 1.2 s have passed";
    EXPECT_STREQ(tick(refused, seconds(1)), "read");
    EXPECT_STREQ(tick(NotHeld(0, true), seconds(1)), "read") << "told of a lost holder";
    EXPECT_STREQ(tick(Scanned(NotHeld(), milliseconds(100)), {}), "scan")
        << "lost: looked for again";
    // Nobody holds it: nothing to ask between the looks but the one into
    // the processes of other mount namespaces.
    EXPECT_STREQ(tick(NotHeld(), seconds(1)), "-");
    EXPECT_STREQ(tick(NotHeld(), HeldPort::kFallbackScan - seconds(2)), "look");
    EXPECT_STREQ(tick(Scanned(NotHeld(), milliseconds(100)), seconds(1)), "scan") << "by the clock";
    Open();
    EXPECT_STREQ(tick(Scanned(refused, milliseconds(100)), seconds(1)), "scan") << "an open";
    // A long scan: the next waits three times its length, from its end.
    EXPECT_STREQ(tick(Scanned(NotHeld(0, true), seconds(2)), HeldPort::kFallbackScan), "scan")
        << "by the clock";
    EXPECT_STREQ(tick(NotHeld(0, true), seconds(1)), "-") << "lost, but 1 s after a 2 s scan";
    EXPECT_STREQ(tick(NotHeld(), seconds(5)), "scan") << "6 s after it";
}

// A holder that opened the tty through a node of its own (a container's
// /dev) is no open the node's watch sees: while nobody holds the port, the
// processes of other mount namespaces are looked into every couple of
// seconds, less often where a look takes long, and not at all once a holder
// reads.
TEST_F(HeldPortTest, WhileNobodyHoldsItTheOtherNamespacesAreLookedIntoEveryCoupleOfSeconds) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    HeldPort port = Port("ftdi_sio");
    BorrowResult answer;  // to every request, until changed
    std::string asked;
    const Borrow borrow = [&](dev_t, ScanScope scan) {
        asked += scan == kScanEveryProcess ? "S" : scan == kScanElsewhere ? "L" : "r";
        return answer;
    };
    // Ticks of 500 ms: "-" where nothing was asked.
    const auto ticks = [&](int count, const BorrowResult& answering) {
        answer = answering;
        for (int i = 0; i < count; ++i) {
            const std::size_t before = asked.size();
            port.Tick(borrow);
            if (asked.size() == before) asked += "-";
            now += milliseconds(500);
        }
        asked += " ";
    };
    ticks(1, Scanned(Elsewhere(NotHeld()), milliseconds(100)));
    ticks(8, Elsewhere(NotHeld(), microseconds(300)));
    // Looks of 5 ms: the next waits a thousand times that.
    ticks(13, Elsewhere(NotHeld(), microseconds(5000)));
    // The holder a look finds reads from then on.
    ticks(6, Elsewhere(Lines(TIOCM_CTS), microseconds(300)));
    EXPECT_EQ(asked, "S ---L---L ---L--------- Lrrrrr ");
    EXPECT_TRUE(port.sample().holder) << "found by the look";
}

// Where the kernel's report gives the lines, a holder would add only its
// counters: no look elsewhere is asked for it, the scans by the clock
// alone look; once the report no longer serves, the looks come back.
TEST_F(HeldPortTest, WhileTheKernelsReportServesTheOtherNamespacesAreNotLookedInto) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    HeldPort port = Port("serial");
    std::string asked;
    const Borrow borrow = [&](dev_t, ScanScope scan) {
        asked += scan == kScanEveryProcess ? "S" : scan == kScanElsewhere ? "L" : "r";
        return asked.size() == 1 ? Scanned(Elsewhere(NotHeld()), milliseconds(100))
                                 : Elsewhere(NotHeld(), microseconds(300));
    };
    const auto ticks = [&](int count, bool from_kernel) {
        port.LinesFromKernel(from_kernel);
        for (int i = 0; i < count; ++i) {
            const std::size_t before = asked.size();
            port.Tick(borrow);
            if (asked.size() == before) asked += "-";
            now += milliseconds(500);
        }
        asked += " ";
    };
    ticks(12, true);
    ticks(6, false);
    EXPECT_EQ(asked, "S----------- L---L- ");
}

// Thousands of processes elsewhere: a look outlasts the tick's wait, and
// its answer comes at a later tick; the next look waits a thousand times
// what it took all the same.
TEST_F(HeldPortTest, ALookThatEndsLateSpacesTheNextByItsLength) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    HeldPort port = Port("ftdi_sio");
    std::deque<BorrowResult> answers = {Scanned(NotHeld(), milliseconds(100)),
                                        Status(BorrowStatus::kLooking, ETIMEDOUT, 0),
                                        Elsewhere(NotHeld(), milliseconds(250))};
    std::string asked;
    const Borrow borrow = [&](dev_t, ScanScope scan) {
        asked += scan == kScanEveryProcess ? "S" : scan == kScanElsewhere ? "L" : "r";
        BorrowResult answer = answers.empty() ? Elsewhere(NotHeld()) : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    };
    for (int tick = 0; tick < 40; ++tick) {
        const std::size_t before = asked.size();
        port.Tick(borrow);
        if (asked.size() == before) asked += "-";
        now += milliseconds(500);
    }
    EXPECT_EQ(asked, "S---Lr" + std::string(34, '-'));
}

TEST_F(HeldPortTest, AScanThatEndsLateIsStampedWhenItEnds) {
    using std::chrono::milliseconds;
    HeldPort port = Port("ftdi_sio");
    // The scan is under way for three ticks, then its answer comes.
    sampler.answers = {Status(BorrowStatus::kLooking, ETIMEDOUT), Status(BorrowStatus::kLooking),
                       Scanned(Refused(true), milliseconds(1200)), Refused(true), Refused(true)};
    for (int i = 0; i < 5; ++i) {
        port.Tick(sampler.borrow());
        now += milliseconds(500);
    }
    // 3.6 s from the end of the last scan: the fifth tick was 1 s after.
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, false, false, false, false}));
    sampler.answers = {Refused(true), Refused()};
    // 4 s after it was asked for, 3 s after it ended: not yet.
    now += milliseconds(1500);
    port.Tick(sampler.borrow());
    EXPECT_FALSE(sampler.calls.back().scan) << "the gap runs from the scan's end";
    now += milliseconds(1500);
    port.Tick(sampler.borrow());
    EXPECT_TRUE(sampler.calls.back().scan);
}

// A scan whose borrow takes long (thousands of processes): the clock
// moves while the call runs, and the next scan is timed from the call's
// end, not from the tick that began it.
TEST_F(HeldPortTest, AScanWhoseBorrowTakesLongIsSpacedFromItsEnd) {
    using std::chrono::seconds;
    HeldPort port = Port("ftdi_sio");
    std::vector<bool> scans;
    const Borrow slow = [&](dev_t, bool scan) {
        scans.push_back(scan);
        BorrowResult result = Refused(true);  // lost: a scan is wanted as soon as allowed
        if (scan) {
            now += seconds(2);
            result = Scanned(result, seconds(2));
        }
        return result;
    };
    port.Tick(slow);
    // 7 s after the tick that asked for it, 5 s after its end: the gap is
    // three times the scan's 2 s.
    now += seconds(5);
    port.Tick(slow);
    now += seconds(1);
    port.Tick(slow);
    EXPECT_EQ(scans, (std::vector<bool>{true, false, true}));
}

// The holder is lost, and the scan that found it had stopped there: the
// privileged part says it is looking, and a scan is asked for at the next
// tick the gap allows, also when that scan's own answer came late, and
// again when the worker answered it with its last answer.
TEST_F(HeldPortTest, AHolderLostAfterAScanThatStoppedAtItIsLookedForAgain) {
    using std::chrono::milliseconds;
    BorrowResult looking = Status(BorrowStatus::kLooking, 0, 0);
    looking.lost = true;
    BorrowResult late = looking;  // the late scan's answer taken with it
    late.scanned = true;
    late.scan_time = milliseconds(100);
    BorrowResult again = Status(BorrowStatus::kLooking, 0, 0);  // asked within its gap
    again.repeated = true;
    const struct {
        const char* what;
        std::vector<BorrowResult> answers;
        std::vector<bool> scans;
    } cases[] = {
        {"the scan answered in time",
         {Scanned(Lines(0), milliseconds(100)), looking, NotHeld()},
         {true, false, true}},
        {"the scan answered late",
         {Status(BorrowStatus::kLooking, ETIMEDOUT, 0), late, NotHeld()},
         {true, false, true}},
        {"a scan asked within the worker's gap (a short poll interval), not run",
         {Scanned(Lines(0), milliseconds(100)), looking, again, NotHeld()},
         {true, false, true, true}},
    };
    for (const auto& c : cases) {
        HeldPort port = Port("ftdi_sio");
        sampler.calls.clear();
        sampler.answers = {c.answers.begin(), c.answers.end()};
        for (std::size_t tick = 0; tick < c.answers.size(); ++tick) {
            const HeldSample& sample = port.Tick(sampler.borrow());
            if (tick == 1) {
                EXPECT_EQ(sample.fault, HeldFault::kLooking) << c.what;
                EXPECT_TRUE(sample.transient) << c.what;
            }
            now += milliseconds(500);
        }
        EXPECT_EQ(sampler.scans(), c.scans) << c.what;
    }
}

TEST_F(HeldPortTest, AScanAskedOfABusyPortIsAskedAgain) {
    HeldPort port = Port("ftdi_sio");
    // Its worker still stuck on an earlier request: the scan was not run.
    sampler.answers = {Status(BorrowStatus::kNotAnswering, ETIMEDOUT, 0), Refused()};
    port.Tick(sampler.borrow());
    now += std::chrono::seconds(1);
    port.Tick(sampler.borrow());
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, true}));
}

TEST_F(HeldPortTest, AScanThatTakesLongIsRunByTheClockLessOften) {
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Scanned(Refused(), std::chrono::seconds(2)), Refused(), Refused()};
    port.Tick(sampler.borrow());
    now += HeldPort::kFallbackScan;
    port.Tick(sampler.borrow());  // kClockScanShare times the scan is not up
    now += HeldPort::kClockScanShare * std::chrono::seconds(2) - HeldPort::kFallbackScan;
    port.Tick(sampler.borrow());
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, false, true}));
}

TEST_F(HeldPortTest, WithoutAWatchOnTheNodeTheClockScansSooner) {
    SerialTty tty;
    tty.name = "ttyUSB9";  // no node to watch
    tty.rdev = DeviceOf("/dev/zero");
    HeldPort port(
        tty, proc.path(), [this] { return now; }, dev.path());
    EXPECT_FALSE(port.watching_opens());
    sampler.answers = {Refused(), Refused(), Refused()};
    port.Tick(sampler.borrow());
    now += HeldPort::kUnwatchedScan - std::chrono::seconds(1);
    port.Tick(sampler.borrow());
    now += std::chrono::seconds(1);
    port.Tick(sampler.borrow());
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, false, true}));
}

TEST_F(HeldPortTest, ANodeMadeAgainIsWatchedAgainAndLookedAt) {
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Refused(), Refused(), Refused()};
    port.Tick(sampler.borrow());
    // Unplugged and plugged in again: a new node under the same name.
    std::filesystem::remove(dev.path() / "ttyUSB0");
    now += std::chrono::seconds(1);
    port.Tick(sampler.borrow());
    testing::WriteAll(dev.path() / "ttyUSB0", "");
    now += std::chrono::seconds(1);
    port.Tick(sampler.borrow());
    EXPECT_TRUE(port.watching_opens());
    EXPECT_EQ(sampler.scans(), (std::vector<bool>{true, false, true}));
}

// In a pid namespace of its own (a container) TEVLA's /proc shows only
// the processes inside: a holder outside is never seen, so "nobody holds
// it" can never be said.
TEST_F(HeldPortTest, InAPidNamespaceOfItsOwnNoHolderIsFoundNotNobodyHoldsIt) {
    struct Case {
        const char* ns;  // /proc/self/ns/pid's link; null: none (a test's /proc)
        bool sees;
        const char* reason_start;
    } const cases[] = {
        {"pid:[4026531836]", true, "no program holds ttyUSB0 open"},
        {nullptr, true, "no program holds ttyUSB0 open"},
        {"pid:[4026532777]", false,
         "no holder of ttyUSB0 found: TEVLA runs in a pid namespace of its own (a container, "
         "say), and the processes outside it cannot be seen"},
    };
    for (const Case& c : cases) {
        FakeProc own;
        if (c.ns) {
            std::filesystem::create_directories(own.path() / "self/ns");
            std::filesystem::create_symlink(c.ns, own.path() / "self/ns/pid");
        }
        SerialTty tty;
        tty.name = "ttyUSB0";
        tty.rdev = DeviceOf("/dev/zero");
        tty.driver = "ftdi_sio";
        HeldPort port(
            tty, own.path(), [this] { return now; }, dev.path());
        sampler.answers = {NotHeld()};
        const HeldSample& sample = port.Tick(sampler.borrow());
        EXPECT_EQ(sample.sees_every_process, c.sees) << (c.ns ? c.ns : "none");
        EXPECT_EQ(Said(port).substr(0, std::strlen(c.reason_start)), c.reason_start) << Said(port);
    }
}

TEST_F(HeldPortTest, WhatTheSamplerAnswersIsSaid) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    proc.SetYama("1");
    BorrowResult hidden_unprivileged = NotHeld(3);
    hidden_unprivileged.could_see_more = true;
    BorrowResult ended = Status(BorrowStatus::kSamplerFailed, ECHILD);
    ended.trouble = WorkerTrouble::kEndedReplaced;
    ended.worker_end = WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL));
    BorrowResult all_waiting = Status(BorrowStatus::kSamplerFailed, EBUSY);
    all_waiting.trouble = WorkerTrouble::kAllWaiting;
    BorrowResult first_miss = Status(BorrowStatus::kNotAnswering, ETIMEDOUT);
    first_miss.first_miss = true;
    const std::string never_opens =
        "; TEVLA opens a port itself only when asked to (--open), since opening it raises DTR "
        "and RTS";
    const std::string hidden_text =
        "no program TEVLA can look into holds ttyUSB0 open (processes of other users, or with "
        "more privileges than TEVLA keeps, cannot be looked into)" +
        never_opens;
    const std::string elsewhere_text =
        "no holder of ttyUSB0 found: processes of other mount namespaces (containers, say) run "
        "here, and one may open it through a node of its own, which TEVLA's watch of its node "
        "does not see; they are looked into every few seconds";
    const std::string not_answering =
        "ttyUSB0 is not answering: its driver has not returned the lines in time (a hung "
        "adapter?); the other ports are read on, and this one again as soon as it answers";
    struct Case {
        const char* what;
        BorrowResult answer;
        HeldFault fault;
        std::string reason;  // its start, when it goes on with advice
        bool transient;
        bool named;
    } const cases[] = {
        {"nobody", NotHeld(), HeldFault::kNotHeld, "no program holds ttyUSB0 open" + never_opens,
         false, false},
        {"hidden, with every capability", NotHeld(3), HeldFault::kNotHeld, hidden_text, false,
         false},
        {"processes of other mount namespaces", Elsewhere(NotHeld()), HeldFault::kNotHeld,
         elsewhere_text + never_opens, false, false},
        {"processes of other mount namespaces, and hidden ones a grant would show",
         Elsewhere(hidden_unprivileged), HeldFault::kNotHeld,
         elsewhere_text + never_opens + "; to look into every process, grant TEVLA", false, false},
        {"hidden, where a grant would show them", hidden_unprivileged, HeldFault::kNotHeld,
         hidden_text + "; to look into every process, grant TEVLA its capabilities: sudo setcap "
                       "cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep ",
         false, false},
        {"refused", Status(BorrowStatus::kRefused, EPERM), HeldFault::kRefused,
         "the kernel will not let TEVLA borrow ttyUSB0 from minicom (pid 1234): ptrace access "
         "is refused (Yama's ptrace_scope is 1: only a parent or CAP_SYS_PTRACE may attach)",
         false, true},
        {"the driver", Status(BorrowStatus::kLinesFailed, EIO), HeldFault::kDriverRefused,
         "the ftdi_sio driver refused to report ttyUSB0's lines: Input/output error", false, true},
        {"not a serial tty", Status(BorrowStatus::kNotSerial, 0, 0), HeldFault::kNotSerial,
         "the privileged sampler refuses ttyUSB0: it is no serial tty this machine lists", false,
         false},
        {"a scan under way", Status(BorrowStatus::kLooking, ETIMEDOUT, 0), HeldFault::kLooking,
         "looking for the program that holds ttyUSB0", true, false},
        {"one missed deadline", first_miss, HeldFault::kNotAnswering, not_answering, true, false},
        {"still not answering", Status(BorrowStatus::kNotAnswering, ETIMEDOUT, 0),
         HeldFault::kNotAnswering, not_answering, false, false},
        {"a worker ended", ended, HeldFault::kSamplerFailed,
         "a privileged worker ended (killed by signal 9 (SIGKILL)); a new one takes its place "
         "from the next tick",
         false, false},
        {"every worker waits", all_waiting, HeldFault::kSamplerFailed,
         "every privileged worker is waiting on another port that does not answer", false, false},
        {"interrupted", Status(BorrowStatus::kSamplerFailed, EINTR, 0), HeldFault::kSamplerFailed,
         "the privileged sampler did not answer for ttyUSB0: Interrupted system call", true, false},
    };
    for (const Case& c : cases) {
        HeldPort port = Port("ftdi_sio");
        sampler.answers = {c.answer};
        const HeldSample& sample = port.Tick(sampler.borrow());
        EXPECT_EQ(sample.fault, c.fault) << c.what;
        EXPECT_EQ(Said(port).substr(0, c.reason.size()), c.reason) << c.what;
        EXPECT_EQ(sample.transient, c.transient) << c.what;
        EXPECT_EQ(sample.lines, kUnreadableLines) << c.what;
        EXPECT_EQ(sample.holder.has_value(), c.named) << c.what;
        if (c.named) EXPECT_EQ(sample.holder->command, "minicom") << c.what;
    }
}

TEST_F(HeldPortTest, WithoutASamplerThisProcessScansOnlyToNameTheHolder) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    const HeldSample& none = port.Tick(Borrow{});
    EXPECT_EQ(none.fault, HeldFault::kNoSampler);
    EXPECT_EQ(none.holder, (Holder{1234, 3, "minicom"}));
    const std::string said =
        "ttyUSB0 is held by minicom (pid 1234), but there is no privileged sampler to borrow its "
        "descriptor; to let it, grant TEVLA its capabilities: sudo setcap "
        "cap_sys_rawio,cap_dac_read_search,cap_sys_admin,cap_sys_ptrace+ep ";
    EXPECT_EQ(Said(port).substr(0, said.size()), said);
}

// Without a privileged part nothing is borrowed, so the holder once found
// is looked at again at each tick: one that ended is no longer named.
TEST_F(HeldPortTest, WithoutASamplerAHolderThatEndedIsNoLongerNamed) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    EXPECT_EQ(port.Tick(Borrow{}).fault, HeldFault::kNoSampler);
    proc.Remove(1234);
    const HeldSample& after = port.Tick(Borrow{});
    EXPECT_EQ(after.fault, HeldFault::kNotHeld);
    EXPECT_FALSE(after.holder.has_value());
}

TEST_F(HeldPortTest, ProcessesThisProcessCannotLookIntoAreCounted) {
    proc.Add(1, "init", {{0, "/dev/zero"}});
    proc.Add(2, "getty", {{0, "/dev/zero"}});
    proc.Add(3, "sshd", {{0, "/dev/null"}});
    proc.Hide(1);
    proc.Hide(2);
    proc.Hide(3);
    const std::string reason = AsUnprivileged([&] {
        HeldPort port = Port("ftdi_sio");
        port.Tick(Borrow{});
        return Said(port);
    });
    const std::string said =
        "no program TEVLA can look into holds ttyUSB0 open (processes of other users, or with "
        "more privileges than TEVLA keeps, cannot be looked into); TEVLA opens a port itself "
        "only when asked to (--open), since opening it raises DTR and RTS; to look into every "
        "process, grant TEVLA its capabilities: ";
    EXPECT_EQ(reason.substr(0, said.size()), said);
}

TEST_F(HeldPortTest, ARefusalIsWordedOnceForTheSameHolder) {
    proc.Add(1234, "minicom", {{3, "/dev/zero"}});
    HeldPort port = Port("ftdi_sio");
    sampler.answers = {Status(BorrowStatus::kRefused, EPERM),
                       Status(BorrowStatus::kRefused, EPERM)};
    port.Tick(sampler.borrow());
    const std::string first = Said(port);
    EXPECT_NE(first.find("a security module such as AppArmor"), std::string::npos);
    proc.SetYama("2");  // read once, when the refusal begins
    port.Tick(sampler.borrow());
    EXPECT_EQ(Said(port), first);
}

TEST_F(HeldPortTest, CountsThePulsesBetweenTwoTicks) {
    HeldPort port = Port("cdc_acm");
    LineCounters first, second;
    first.dsr = first.dcd = 10;
    second.dsr = second.dcd = 12;  // a 40 ms pulse of the gadget: +2 each
    // The answer in the middle carries no counters, and it must not wipe out those of the first
    // read.
    sampler.answers = {Counted(TIOCM_DTR, first), Status(BorrowStatus::kNotAnswering),
                       Counted(TIOCM_DTR, second)};
    EXPECT_TRUE(port.Tick(sampler.borrow()).changes.pulses.empty());
    port.Tick(sampler.borrow());  // a failed tick in between: measured from the last read
    const HeldSample& sample = port.Tick(sampler.borrow());
    // Each counter went from 10 to 12, so two changes, and the line is off again as it was before.
    // The levels alone would show nothing. The first tick reported no pulses because it had
    // nothing to compare with.
    EXPECT_EQ(sample.changes.pulses,
              (std::vector<Pulse>{{Signal::kDsr, 2, Line::kOff}, {Signal::kDcd, 2, Line::kOff}}));
}

TEST_F(HeldPortTest, WithoutCountersOnlyTheChangesTheLampsShow) {
    HeldPort port = Port("pl2303");
    sampler.answers = {Lines(0), Lines(TIOCM_CTS)};
    port.Tick(sampler.borrow());
    const HeldSample& sample = port.Tick(sampler.borrow());
    // Counted from the two levels, off and then on, as one change. A line that went on and back
    // between ticks would leave no trace here, so no pulses are claimed.
    EXPECT_EQ(sample.changes.Of(Signal::kCts), 1u);
    EXPECT_TRUE(sample.changes.pulses.empty());
}

}  // namespace
}  // namespace tevla
