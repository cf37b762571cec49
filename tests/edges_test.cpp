// SPDX-License-Identifier: MIT
// A port TEVLA opened, as the main process sees it: the edges its waiter's
// wake-ups and the tick's reads give, from scripted answers of the worker.
#include "held/edges.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <deque>
#include <string>

#include "fake_opener.h"
#include "held/opened_port.h"
#include "words/english.h"

namespace tevla {
namespace {

using enum Line;

timespec At(long ms) { return timespec{ms / 1000, (ms % 1000) * 1000000}; }

WaitSample Wake(long ms, std::uint32_t cts, std::uint32_t dsr = 0, std::uint32_t dcd = 0,
                std::uint32_t rng = 0) {
    WaitSample sample;
    sample.realtime = At(ms + 1000000);
    sample.monotonic = At(ms);
    sample.counters.cts = cts;
    sample.counters.dsr = dsr;
    sample.counters.dcd = dcd;
    sample.counters.rng = rng;
    return sample;
}

OpenedAnswer Lines(unsigned tiocm, const WaitSample& read, std::vector<WaitSample> wakes = {},
                   bool settled = true) {
    return testing::OpenedLines(tiocm, read, std::move(wakes), settled);
}

using testing::ScriptedOpener;

SerialTty Tty(const char* driver) {
    SerialTty tty;
    tty.name = "ttyUSB0";
    tty.rdev = 0xBC00;
    tty.driver = driver;
    return tty;
}

// "CS off@100 DR on@300": each edge, its line, where it went and when it
// was seen (milliseconds on the monotonic clock).
std::string Said(const std::vector<TimedEdge>& edges) {
    std::string text;
    for (const TimedEdge& edge : edges) {
        if (!text.empty()) text += " ";
        static const char* const kNames[] = {"RS", "CS", "ER", "DR", "CD", "CI"};
        text += kNames[static_cast<int>(edge.line)];
        text += edge.to == kOn ? " on@" : " off@";
        text += std::to_string(edge.monotonic.tv_sec * 1000 + edge.monotonic.tv_nsec / 1000000);
        if (edge.from == edge.to) text += "(no change!)";
    }
    return text;
}

constexpr unsigned kAllOn = TIOCM_RTS | TIOCM_DTR | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

TEST(OpenedPort, EachCountedChangeIsOneEdgeAtTheTimeItWasFirstSeen) {
    ScriptedOpener opener;
    OpenedPort port(Tty("ftdi_sio"), opener);
    // Opened with CTS, DSR and DCD on, RI off.
    opener.script.push_back(Lines(kAllOn, Wake(0, 0)));
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(Said(port.sample().edges), "");
    EXPECT_EQ(port.sample().timed, unsigned(TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI));
    ASSERT_TRUE(port.news());
    EXPECT_TRUE(port.news()->hupcl);

    opener.script.push_back(Lines(kAllOn & ~TIOCM_CTS, Wake(500, 3, 2),
                                  {
                                      Wake(100, 1),     // CTS falls
                                      Wake(101, 1),     // woken twice for it: nothing new
                                      Wake(140, 2),     // CTS back: a 40 ms pulse
                                      Wake(300, 2, 2),  // a DSR pulse between two waits
                                  }));
    // The tick's own read counts a CTS edge no wake-up saw.
    EXPECT_EQ(Said(port.Tick().edges), "CS off@100 CS on@140 DR off@300 DR on@300 CS off@500");
    EXPECT_EQ(port.sample().lines[Signal::kCts], kOff);

    // The wake-up for that edge comes after the tick that counted it: seen
    // already, not again; a later edge is.
    opener.script.push_back(Lines(kAllOn, Wake(1000, 4, 2), {Wake(499, 3), Wake(700, 4)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS on@700");

    // Counters that went back were reset: they count nothing.
    opener.script.push_back(Lines(kAllOn, Wake(1500, 0, 0), {Wake(1200, 0, 0)}));
    EXPECT_EQ(Said(port.Tick().edges), "");
    EXPECT_TRUE(port.open());
}

TEST(OpenedPort, TheTickPutsALineRightOnlyWhereNothingWasCountedWhileItRead) {
    ScriptedOpener opener;
    OpenedPort port(Tty("8250"), opener);
    opener.script.push_back(Lines(kAllOn, Wake(0, 0)));
    ASSERT_TRUE(port.Open());
    // An 8250 counted one change for a CTS pulse shorter than its interrupt
    // latency: the counted edge, then CTS read on again.
    opener.script.push_back(Lines(kAllOn, Wake(500, 1), {Wake(100, 1)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS off@100");
    // Put right without an edge: the next counted change is a fall again.
    opener.script.push_back(Lines(kAllOn & ~TIOCM_CTS, Wake(1000, 2), {Wake(800, 2)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS off@800");

    // A change counted while the lines were read: the read is not trusted
    // over the edges (it may be from before the change).
    opener.script.push_back(Lines(kAllOn, Wake(1500, 3), {}, false));
    EXPECT_EQ(Said(port.Tick().edges), "CS on@1500");
    opener.script.push_back(Lines(kAllOn & ~TIOCM_CTS, Wake(2000, 4), {Wake(1600, 4)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS off@1600");
}

// A read whose counters moved while the lines were read: CTS fell after
// TIOCMGET, before the second TIOCGICOUNT. The edge is counted (CTS off);
// the lines the tick shows must not say CTS is on, or the lamp and every
// consumer of the lines (tevla-cli's line history prints a change for each
// disagreement) show a pulse that never was: off at 500 by the edge, on
// again at the tick by the lines, off at the next tick.
TEST(OpenedPort, AnUnsettledReadShowsNoLineAgainstTheEdgesItCarries) {
    ScriptedOpener opener;
    OpenedPort port(Tty("ftdi_sio"), opener);
    opener.script.push_back(Lines(kAllOn, Wake(0, 0)));
    ASSERT_TRUE(port.Open());
    opener.script.push_back(Lines(kAllOn, Wake(500, 1), {}, false));
    const OpenedSample& tick = port.Tick();
    EXPECT_EQ(Said(tick.edges), "CS off@500");
    EXPECT_EQ(tick.lines[Signal::kCts], kOff) << "the edge says off, the lines on";
}

// The tick's read drains the wake-ups first, so its counters are never
// behind any of them: a read that goes back is a reset, not a late sample.
// Where the driver reset its counters, the changes it counts from then on
// are edges (here: CTS falls, counted 1 after the reset to 0).
TEST(OpenedPort, ChangesCountedAfterACounterResetAreEdges) {
    ScriptedOpener opener;
    OpenedPort port(Tty("ftdi_sio"), opener);
    opener.script.push_back(Lines(kAllOn, Wake(0, 0)));
    ASSERT_TRUE(port.Open());
    opener.script.push_back(
        Lines(kAllOn, Wake(500, 4), {Wake(100, 1), Wake(200, 2), Wake(300, 3), Wake(400, 4)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS off@100 CS on@200 CS off@300 CS on@400");
    opener.script.push_back(Lines(kAllOn, Wake(1000, 0)));  // reset
    EXPECT_EQ(Said(port.Tick().edges), "");
    opener.script.push_back(Lines(kAllOn & ~TIOCM_CTS, Wake(1500, 1), {Wake(1200, 1)}));
    EXPECT_EQ(Said(port.Tick().edges), "CS off@1200");
}

TEST(OpenedPort, OnlyTheLinesWhoseEveryChangeTheDriverCountsAreTimed) {
    ScriptedOpener opener;
    // cdc_acm: DSR and DCD counted per change, RI per report, CTS not at all.
    OpenedPort port(Tty("cdc_acm"), opener);
    opener.script.push_back(Lines(TIOCM_RTS | TIOCM_DTR, Wake(0, 0)));
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.sample().timed, unsigned(TIOCM_DSR | TIOCM_CD));
    // RI reported on twice between two ticks, off at both: a pulse the
    // lamps never showed, counted at the tick as a held port's is.
    opener.script.push_back(
        Lines(TIOCM_RTS | TIOCM_DTR, Wake(500, 0, 0, 2, 2), {Wake(100, 0, 0, 1, 1)}));
    const OpenedSample& tick = port.Tick();
    EXPECT_EQ(Said(tick.edges), "CD on@100 CD off@500");
    ASSERT_EQ(tick.changes.pulses.size(), 1u);
    EXPECT_EQ(tick.changes.pulses[0].line, Signal::kRi);
}

TEST(OpenedPort, WithoutAWaiterOrCountersNoEdgeIsTimed) {
    ScriptedOpener opener;
    OpenedPort port(Tty("ftdi_sio"), opener);
    OpenedAnswer opened = Lines(kAllOn, Wake(0, 0));
    opened.wait_error = ENOTTY;
    opener.script.push_back(opened);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.news()->wait_error, ENOTTY);
    OpenedAnswer read = Lines(kAllOn, Wake(500, 2));
    read.wait_error = ENOTTY;
    opener.script.push_back(read);
    const OpenedSample& tick = port.Tick();
    EXPECT_EQ(tick.timed, 0u);
    EXPECT_EQ(Said(tick.edges), "");
    ASSERT_EQ(tick.changes.pulses.size(), 1u) << "the CTS pulse, counted at the tick";
}

// ch341 and pl2303 wait (TIOCMIWAIT) but refuse TIOCGICOUNT: each wake-up
// brings the lines as the waiter read them, and they tell its edges.
WaitSample LinesAt(long ms, unsigned tiocm) {
    WaitSample sample = Wake(ms, 0);
    sample.tiocm = tiocm;
    return sample;
}

OpenedAnswer Uncounted(unsigned tiocm, long ms, std::vector<WaitSample> wakes = {}) {
    OpenedAnswer answer = Lines(tiocm, LinesAt(ms, tiocm), std::move(wakes), false);
    answer.counted = false;
    return answer;
}

TEST(OpenedPort, ADriverThatWaitsButCountsNothingHasEachEdgeTimedByTheWakeUpsReads) {
    for (const char* driver : {"ch341-uart", "pl2303"}) {
        SCOPED_TRACE(driver);
        ScriptedOpener opener;
        OpenedPort port(Tty(driver), opener);
        opener.script.push_back(Uncounted(kAllOn, 0));
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(port.news()->wait_error, 0);
        EXPECT_EQ(port.sample().timed, unsigned(TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI));

        // A 40 ms DCD pulse: a wake-up for each edge.
        opener.script.push_back(
            Uncounted(kAllOn, 500, {LinesAt(100, kAllOn & ~TIOCM_CD), LinesAt(141, kAllOn)}));
        const OpenedSample& tick = port.Tick();
        EXPECT_EQ(Said(tick.edges), "CD off@100 CD on@141");
        EXPECT_TRUE(tick.changes.pulses.empty()) << "the pulse told twice";
        EXPECT_EQ(tick.lines[Signal::kDcd], kOn);

        // A wake-up that read the lines after the pulse was over sees
        // neither edge; a change no wake-up saw (it came between a wake-up
        // and the next wait) is seen at the tick's read.
        opener.script.push_back(Uncounted(kAllOn & ~TIOCM_DSR, 1000, {LinesAt(700, kAllOn)}));
        EXPECT_EQ(Said(port.Tick().edges), "DR off@1000");
        EXPECT_EQ(port.sample().lines[Signal::kDsr], kOff);
        EXPECT_TRUE(port.open());
    }
}

TEST(OpenedPort, FailuresSayWhyAndAHungUpOrEndedPortIsNoLongerHeld) {
    struct Case {
        OpenedStatus status;
        int error;
        bool held_after;
        bool transient;
        const char* reason;
    } const cases[] = {
        {OpenedStatus::kNotAnswering, ETIMEDOUT, true, true, "ttyUSB0 is not answering"},
        {OpenedStatus::kLinesFailed, EIO, true, false, "driver refused to report ttyUSB0's lines"},
        {OpenedStatus::kHungUp, EIO, false, false, "ttyUSB0 was hung up"},
        {OpenedStatus::kEnded, 0, false, false, "the process that holds ttyUSB0 for TEVLA ended"},
    };
    for (const Case& c : cases) {
        ScriptedOpener opener;
        OpenedPort port(Tty("ftdi_sio"), opener);
        opener.script.push_back(Lines(kAllOn, Wake(0, 0)));
        ASSERT_TRUE(port.Open());
        OpenedAnswer failed;
        failed.status = c.status;
        failed.error = c.error;
        opener.script.push_back(failed);
        const OpenedSample& tick = port.Tick();
        const std::string said = OpenedWhyText(WhyOf(tick, port.tty()));
        EXPECT_EQ(tick.lines, kUnreadableLines) << c.reason;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(tick.transient, c.transient) << c.reason;
        EXPECT_EQ(port.open(), c.held_after) << c.reason;
    }
    // An open that fails holds nothing, and says why.
    ScriptedOpener opener;
    OpenedPort port(Tty("ftdi_sio"), opener);
    OpenedAnswer refused;
    refused.status = OpenedStatus::kOpenFailed;
    refused.error = EACCES;
    opener.script.push_back(refused);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.news());
    const std::string said = OpenedWhyText(WhyOf(port.sample(), port.tty()));
    EXPECT_NE(said.find("could not open ttyUSB0: Permission denied"), std::string::npos) << said;
}

}  // namespace
}  // namespace tevla
