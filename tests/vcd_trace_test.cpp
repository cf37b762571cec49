// SPDX-License-Identifier: MIT
#include "cli/vcd_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "six_lines.h"
#include "temp_dir.h"

namespace tevla {
namespace {

using namespace tevla::testing;

// An instant `ms` (and `us`) after a first poll at 100 s on the monotonic
// clock, 2026-12-22T06:22:03 UTC on the wall clock.
Instant At(long ms, long us = 0) {
    // The sum is done in whole nanoseconds in long long and then split, so the nanosecond part
    // stays below one second for offsets that are not negative. At(1500) is 1500000000 ns, which
    // gives one second more and 500000000 ns on both clocks.
    const long long ns = (ms * 1000LL + us) * 1000LL;
    return {{1797920523 + static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)},
            {100 + static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
}

// A tick with `started` set hands over its states as a starting point: the trace takes its values
// from `states`, not from a list of changes.
PortTick First(std::string port, const LineStates& states) {
    PortTick tick;
    tick.port = std::move(port);
    tick.started = true;
    tick.states = states;
    return tick;
}

// `started` is left at its default, and there are no changes or pulses until a test adds them.
PortTick Quiet(std::string port, const LineStates& states) {
    PortTick tick;
    tick.port = std::move(port);
    tick.states = states;
    return tick;
}

TimedChange Change(const Instant& at, Signal line, Line from, Line to) {
    return {at, {SignalLamp(line), from, to, 0.0, false}};
}

// The $date line is written in local time with its offset, so the expected header holds only if
// the zone is fixed. Each test runs in UTC and the caller's zone is put back afterwards.
class VcdTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // The value is copied because the setenv below may invalidate the pointer from getenv.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        // A TZ that was unset is unset again, as an empty TZ would not mean the same thing. The
        // tzset after it makes the C library take up the restored zone.
        saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    // Empty optional: TZ was not set before the test.
    std::optional<std::string> saved_;
};

TEST_F(VcdTraceTest, TheHeaderHasAScopePerPortAndTheFirstPollsValues) {
    VcdTrace trace("tevla-cli 1.02", 250000);
    const std::string header =
        trace.Poll({First("COM1", Lines(kOn, kOn, kOn, kOn, kOff, kQuiet)),
                    First("builtin", Lines(kNone, kOff, kNone, kOn, kOn, kQuiet))},
                   At(0));
    // Codes run on from port to port, ten wires each: `!` to `*` for COM1, `+` to `4` for builtin.
    // A value line is the value followed directly by the code, so `00` is 0 on wire `0` (RI of
    // builtin) and `01` is 0 on wire `1` (its CTS_pulse).
    EXPECT_EQ(header,
              "$date 2026-12-22T06:22:03.000000+00:00 $end\n"
              "$version tevla-cli 1.02 $end\n"
              "$comment x: the line cannot be read. <LINE>_pulse: 1 for 250000 us from a poll "
              "that counted changes of the line that no poll saw. $end\n"
              "$timescale 1us $end\n"
              "$scope module COM1 $end\n"
              "$var wire 1 ! RTS $end\n$var wire 1 \" CTS $end\n$var wire 1 # DTR $end\n"
              "$var wire 1 $ DSR $end\n$var wire 1 % DCD $end\n$var wire 1 & RI $end\n"
              "$var wire 1 ' CTS_pulse $end\n$var wire 1 ( DSR_pulse $end\n"
              "$var wire 1 ) DCD_pulse $end\n$var wire 1 * RI_pulse $end\n"
              "$upscope $end\n"
              "$scope module builtin $end\n"
              "$var wire 1 + RTS $end\n$var wire 1 , CTS $end\n$var wire 1 - DTR $end\n"
              "$var wire 1 . DSR $end\n$var wire 1 / DCD $end\n$var wire 1 0 RI $end\n"
              "$var wire 1 1 CTS_pulse $end\n$var wire 1 2 DSR_pulse $end\n"
              "$var wire 1 3 DCD_pulse $end\n$var wire 1 4 RI_pulse $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n"
              "1!\n1\"\n1#\n1$\n0%\n0&\n0'\n0(\n0)\n0*\n"
              "x+\n0,\nx-\n1.\n1/\n00\n01\n02\n03\n04\n"
              "$end\n");
    // A poll with nothing new: only its time.
    EXPECT_EQ(trace.Poll({Quiet("COM1", {}), Quiet("builtin", {})}, At(500, 123)), "#500123\n");
}

TEST_F(VcdTraceTest, ALineThatCannotBeReadIsXForAsLongAsItCannotBe) {
    VcdTrace trace("v", 250000);
    const LineStates on = Lines(kOn, kOn, kOn, kOn, kOn, kQuiet);
    trace.Poll({First("COM1", on)}, At(0));
    PortTick lost = Quiet("COM1", kUnreadableLines);
    for (Signal s : kAllSignals) {
        // RI is left out here because it goes dark from kQuiet, not from kOn; it is added after
        // the loop.
        if (s != Signal::kRi) lost.changes.push_back(Change(At(500), s, kOn, kNone));
    }
    lost.changes.push_back(Change(At(500), Signal::kRi, kQuiet, kNone));
    EXPECT_EQ(trace.Poll({lost}, At(500)), "#500000\nx!\nx\"\nx#\nx$\nx%\nx&\n");
    EXPECT_EQ(trace.Poll({Quiet("COM1", kUnreadableLines)}, At(1000)), "#1000000\n");
    // Only DCD can be read again. The other five stay at x, and since they have no change, nothing
    // is written for them.
    PortTick back = Quiet("COM1", Lines(kNone, kNone, kNone, kNone, kOff, kNone));
    back.changes.push_back(Change(At(1500), Signal::kDcd, kNone, kOff));
    EXPECT_EQ(trace.Poll({back}, At(1500)), "#1500000\n0%\n");
}

TEST_F(VcdTraceTest, ChangesAreWrittenInTheOrderOfTheirTimes) {
    VcdTrace trace("v", 250000);
    const LineStates on = Lines(kOn, kOn, kOn, kOn, kOn, kQuiet);
    trace.Poll({First("ttyUSB0", on), First("ttyUSB1", on)}, At(0));
    // The second port's edge is earlier than the first's, and the first's
    // poll change is at the poll, after both.
    PortTick a = Quiet("ttyUSB0", on), b = Quiet("ttyUSB1", on);
    a.changes.push_back(Change(At(300), Signal::kCts, kOn, kOff));
    // This change has the same time as the poll, so the two share a single `#500000` line.
    a.changes.push_back(Change(At(500), Signal::kRts, kOn, kOff));
    b.changes.push_back(Change(At(200, 7), Signal::kDsr, kOn, kOff));
    EXPECT_EQ(trace.Poll({a, b}, At(500)), "#200007\n0.\n#300000\n0\"\n#500000\n0!\n");
}

TEST_F(VcdTraceTest, AnEdgeEarlierThanWhatWasWrittenIsWrittenAtTheLastTime) {
    VcdTrace trace("v", 250000);
    const LineStates on = Lines(kOn, kOn, kOn, kOn, kOn, kQuiet);
    trace.Poll({First("ttyUSB0", on)}, At(0));
    EXPECT_EQ(trace.Poll({Quiet("ttyUSB0", on)}, At(500)), "#500000\n");
    // Seen a moment before the last poll was stamped, told at this one.
    PortTick late = Quiet("ttyUSB0", on);
    // `#500000` is already written and times in a VCD file must not go back. The edge at 499990 us
    // is therefore written with no time line of its own, which puts it at 500000; the next one, at
    // 700 ms, gets its own time.
    late.changes.push_back(Change(At(499, 990), Signal::kCts, kOn, kOff));
    late.changes.push_back(Change(At(700), Signal::kCts, kOff, kOn));
    EXPECT_EQ(trace.Poll({late}, At(1000)), "0\"\n#700000\n1\"\n#1000000\n");
}

TEST_F(VcdTraceTest, APulseIsAMarkOnItsLinesPulseWireFromThePoll) {
    VcdTrace trace("v", 250000);
    const LineStates lines = Lines(kOn, kOn, kOn, kOff, kOn, kQuiet);
    trace.Poll({First("COM1", lines)}, At(0));
    PortTick tick = Quiet("COM1", lines);
    tick.pulses.push_back({Lamp::DR, 2, kOff});
    tick.pulses.push_back({Lamp::CI, 1, kQuiet});
    tick.pulses.push_back({Lamp::RS, 2, kOn});  // no wire: nothing counts an output's changes
    EXPECT_EQ(trace.Poll({tick}, At(500)), "#500000\n1(\n1*\n");
    // The marks end with the next poll, at their time; its own pulse is
    // another mark.
    tick.pulses = {{Lamp::DR, 2, kOff}};
    // The marks began at 500000 us and last 250000 us, so they end at 750000. Text only comes out
    // when the trace is called, so that end is written by this poll, ahead of the poll's own time.
    EXPECT_EQ(trace.Poll({tick}, At(1000)), "#750000\n0(\n0*\n#1000000\n1(\n");
    // The end ends the marks up, at the end if it is sooner.
    EXPECT_EQ(trace.End(At(1200)), "#1200000\n0(\n");
    // The first End has already written this time and lowered the last mark, which leaves nothing
    // to add.
    EXPECT_EQ(trace.End(At(1200)), "") << "no time twice";
}

TEST_F(VcdTraceTest, APulseAtTheFirstPollIsAMarkFromTimeZero) {
    VcdTrace trace("v", 250000);
    PortTick first = First("ttyACM0", Lines(kOn, kOn, kOn, kOff, kOn, kQuiet));
    first.pulses.push_back({Lamp::CD, 2, kOn});
    const std::string header = trace.Poll({first}, At(0));
    // The mark is part of the initial values: `1)` stands inside $dumpvars where a port without a
    // pulse has `0)`.
    EXPECT_NE(header.find("0'\n0(\n1)\n0*\n$end\n"), std::string::npos) << header;
    EXPECT_EQ(trace.Poll({Quiet("ttyACM0", first.states)}, At(500)), "#250000\n0)\n#500000\n");
}

TEST_F(VcdTraceTest, TimedEdgesBeforeAMarksEndAreNotHeldBehindIt) {
    VcdTrace trace("v", 250000);
    const LineStates lines = Lines(kOn, kOn, kOn, kOff, kOn, kQuiet);
    trace.Poll({First("ttyUSB0", lines)}, At(0));
    PortTick pulsed = Quiet("ttyUSB0", lines);
    pulsed.pulses.push_back({Lamp::DR, 2, kOff});
    EXPECT_EQ(trace.Poll({pulsed}, At(500)), "#500000\n1(\n");
    PortTick edge = Quiet("ttyUSB0", lines);
    edge.changes.push_back(Change(At(600), Signal::kCts, kOn, kOff));
    // The edge at 600 ms falls while the mark is still up, so it must come out before the mark's
    // end at 750 ms although both are written by the same poll.
    EXPECT_EQ(trace.Poll({edge}, At(1000)), "#600000\n0\"\n#750000\n0(\n#1000000\n");
    // A poll sooner than a mark lasts ends it.
    EXPECT_EQ(trace.Poll({pulsed}, At(1500)), "#1500000\n1(\n");
    // This mark was due to last until 1750 ms, but the poll at 1600 ms cuts it short.
    EXPECT_EQ(trace.Poll({Quiet("ttyUSB0", lines)}, At(1600)), "#1600000\n0(\n");
}

TEST_F(VcdTraceTest, AnotherPortInTheScopeShowsItsStatesAtTheSwitch) {
    VcdTrace trace("v", 250000);
    trace.Poll({First("COM1", Lines(kOn, kOn, kOn, kOn, kOn, kQuiet))}, At(0));
    // Only wires whose value differs from the last one written appear: RTS, CTS and DCD drop and
    // RI rises, while DTR and DSR stay on and are skipped. No second header is written, so COM2
    // goes on under the codes COM1 had.
    EXPECT_EQ(trace.Poll({First("COM2", Lines(kOff, kOff, kOn, kOn, kOff, kRing))}, At(500)),
              "#500000\n0!\n0\"\n0%\n1&\n");
}

TEST_F(VcdTraceTest, ScopeNamesAreIdentifiers) {
    EXPECT_EQ(VcdTrace::ScopeName("COM1"), "COM1");
    EXPECT_EQ(VcdTrace::ScopeName("ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(VcdTrace::ScopeName("card:02D8"), "card_02D8");
    // Each unfit character becomes one underscore, so the space, the dollar sign and the newline
    // give three.
    EXPECT_EQ(VcdTrace::ScopeName("a b$c\n"), "a_b_c_");
    // An empty name or one that starts with a digit gets the prefix `port_`, since an identifier
    // needs a first character that is not a digit.
    EXPECT_EQ(VcdTrace::ScopeName(""), "port_");
    EXPECT_EQ(VcdTrace::ScopeName("0tty"), "port_0tty");
    // Two names alike as identifiers stay two scopes.
    VcdTrace trace("v", 250000);
    const std::string header =
        trace.Poll({First("a:b", kUnreadableLines), First("a_b", kUnreadableLines)}, At(0));
    EXPECT_NE(header.find("$scope module a_b $end"), std::string::npos);
    // Both names turn into `a_b`; the second gets a number so that the two ports' wires are not
    // put in one scope.
    EXPECT_NE(header.find("$scope module a_b_2 $end"), std::string::npos);
}

TEST_F(VcdTraceTest, IdentifierCodesStayDistinctPastOneCharacter) {
    // Ten ports: a hundred wires, past the 94 one-character codes.
    std::vector<PortTick> ports;
    for (int i = 0; i < 10; ++i) ports.push_back(First("p" + std::to_string(i), {}));
    VcdTrace trace("v", 250000);
    std::istringstream header(trace.Poll(ports, At(0)));
    std::set<std::string> codes;
    for (std::string line; std::getline(header, line);) {
        if (line.rfind("$var wire 1 ", 0) != 0) continue;
        // The prefix is 12 characters long, so the code starts at index 12 and runs to the next
        // space, whatever its length.
        const std::string code = line.substr(12, line.find(' ', 12) - 12);
        EXPECT_TRUE(codes.insert(code).second) << code;
    }
    // The insert check above finds duplicates; this count also fails if wires are missing.
    EXPECT_EQ(codes.size(), 100u);
}

TEST(VcdFileTest, OpensAnewAndAppendsOrSaysWhy) {
    TempDir dir;
    const std::string path = (dir.path() / "t.vcd").string();
    { std::ofstream(path) << "old text"; }
    // Opening empties an existing file: `old text` must not show up in what is read back below.
    VcdFile file(path);
    ASSERT_EQ(file.error(), "");
    EXPECT_EQ(file.Append("a\n"), "");
    EXPECT_EQ(file.Append("b\n"), "");
    // `file` is still open here, so the text is found only if Append has passed it on to the
    // kernel by the time it returns.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a\nb\n");

    // A piece that would cross into the next page starts it: a reader,
    // which the kernel shows appended bytes a page at a time, never finds
    // half of it.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string fill(page - 4 - 10, 'f'), piece(100, 'p');
    EXPECT_EQ(file.Append(fill + "\n"), "");  // 10 bytes short of the page's end
    EXPECT_EQ(file.Append(piece), "");
    EXPECT_EQ(file.Append("tail\n"), "") << "a piece that fits goes on at once";
    std::ifstream again(path);
    std::stringstream all;
    all << again.rdbuf();
    // With a page of 4096 bytes, the first 4 bytes, the fill of 4082 and its newline make 4087.
    // The 9 bytes left are too few for the 100 of `piece`, so they are filled with 8 spaces and a
    // newline, and `piece` starts at offset 4096.
    EXPECT_EQ(all.str(), "a\nb\n" + fill + "\n" + std::string(8, ' ') + "\n" + piece + "tail\n");
    EXPECT_EQ(all.str().find(piece), page);

    // The directory does not exist, so the open fails; the constructor keeps the reason for
    // error().
    VcdFile none((dir.path() / "none" / "t.vcd").string());
    EXPECT_EQ(none.error(), "cannot open " + (dir.path() / "none" / "t.vcd").string() +
                                ": No such file or directory");

    // On Linux this device opens normally and fails each write with ENOSPC, which tests a write
    // error apart from an open error.
    VcdFile full("/dev/full");
    ASSERT_EQ(full.error(), "");
    EXPECT_EQ(full.Append("#0\n"), "cannot write /dev/full: No space left on device");
}

}  // namespace
}  // namespace tevla
