// SPDX-License-Identifier: MIT
#include "cli/event_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "six_lines.h"

namespace tevla {
namespace {

using namespace tevla::testing;

// Milliseconds are cut, not rounded: 512'999'999 ns gives .512. The offset's sign covers its
// minutes too, so at -03:30 the UTC time 06:22:03 reads 02:52:03.
TEST(LocalTimestampTest, OffsetsAndMilliseconds) {
    struct Case {
        const char* tz;
        time_t seconds;
        long nanoseconds;
        const char* expected;
    } cases[] = {
        {"UTC", 1797920523, 512'999'999, "2026-12-22T06:22:03.512+00:00"},
        {"Asia/Tokyo", 1797920523, 0, "2026-12-22T15:22:03.000+09:00"},
        {"America/St_Johns", 1797920523, 1'000'000, "2026-12-22T02:52:03.001-03:30"},
        {"Asia/Kolkata", 0, 999'000'000, "1970-01-01T05:30:00.999+05:30"},
    };
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // the loop, old serves only to tell whether TZ was set at all.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(LocalTimestamp({c.seconds, c.nanoseconds}), c.expected) << c.tz;
    }
    // An unset TZ has to be unset again, not set to an empty string: the C library reads an empty
    // TZ as UTC, not as the system's zone, and later tests would run in the wrong one.
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(EventLinesTest, ChangesAndStates) {
    // The fields are the line, the state before, the state after, the seconds held and whether the
    // hold reaches back to the start of watching.
    const LineHistory::Change drop{Lamp::CD, kOn, kOff, 12.48, false};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "COM1", drop),
              "T COM1 CD on->off held 12.480s\n");
    // JSON gives the new state as "state" and the old one as "previous", the reverse of the text's
    // reading order. The held time is an unquoted number with three decimals, as in the text.
    EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", "COM1", drop),
              "{\"event\":\"change\",\"time\":\"T\",\"port\":\"COM1\",\"line\":\"CD\","
              "\"state\":\"off\",\"previous\":\"on\",\"held_seconds\":12.480,"
              "\"held_since_start\":false}\n");
    const LineHistory::Change lost{Lamp::CI, kRing, kNone, 0.5, false};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "card:02D8", lost),
              "T card:02D8 CI on->unreadable held 0.500s\n");
    // The first change of a line: held at least as long as watched.
    const LineHistory::Change first{Lamp::CI, kQuiet, kRing, 1.0, true};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "COM1", first),
              "T COM1 CI off->on held >=1.000s\n");
    // The text marks a lower bound with ">=", but JSON keeps held_seconds a plain number and puts
    // that fact in held_since_start, so a parser must read both.
    EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", "COM1", first),
              "{\"event\":\"change\",\"time\":\"T\",\"port\":\"COM1\",\"line\":\"CI\","
              "\"state\":\"on\",\"previous\":\"off\",\"held_seconds\":1.000,"
              "\"held_since_start\":true}\n");
    // The six states come out as RS, CS, ER, DR, CD, CI, one line for each. kQuiet reads "off" and
    // kNone "unreadable".
    EXPECT_EQ(StateEvents(EventFormat::kText, "T", "builtin",
                          Lines(kNone, kOff, kNone, kOn, kOff, kQuiet)),
              "T builtin RS unreadable\nT builtin CS off\nT builtin ER unreadable\n"
              "T builtin DR on\nT builtin CD off\nT builtin CI off\n");
}

// A poll's events, from the same record as the trace's: each change at its
// own time (an edge timed before the poll), the pulses at the poll's.
TEST(EventLinesTest, APollsEventsEachAtItsTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The first pair of an Instant is the wall clock that gets printed. The edge lies 41.75 ms
    // earlier on both of its clocks: .512 less .47025, and 100 less 99.95825.
    const Instant poll{{1797920523, 512'000'000}, {100, 0}};
    const Instant edge{{1797920523, 470'250'000}, {99, 958'250'000}};
    PortTick tick;
    tick.port = "ttyUSB0";
    tick.changes.push_back({edge, {Lamp::CS, kOn, kOff, 0.04, false}});
    tick.changes.push_back({poll, {Lamp::CD, kOn, kOff, 2.0, false}});
    tick.pulses.push_back({Lamp::DR, 2, kOff});
    // Changes come first, in the order they were pushed, then the pulses. The edge's 470.25 ms is
    // cut to .470, while the pulse bears the poll's .512 because it has no time of its own.
    EXPECT_EQ(TickEvents(EventFormat::kText, tick, poll),
              "2026-12-22T06:22:03.470+00:00 ttyUSB0 CS on->off held 0.040s\n"
              "2026-12-22T06:22:03.512+00:00 ttyUSB0 CD on->off held 2.000s\n"
              "2026-12-22T06:22:03.512+00:00 ttyUSB0 DR pulse: 2 changes unseen, now off\n");
    // The first poll of a port: its states, and nothing else to tell.
    PortTick first;
    first.port = "COM1";
    first.started = true;
    first.states = Lines(kOn, kOn, kOn, kOn, kOff, kQuiet);
    // The expected text comes from StateEvents itself, so this checks the time and port handed on;
    // the wording is pinned in ChangesAndStates.
    EXPECT_EQ(
        TickEvents(EventFormat::kText, first, poll),
        StateEvents(EventFormat::kText, "2026-12-22T06:22:03.512+00:00", "COM1", first.states));
    EXPECT_EQ(TickEvents(EventFormat::kText, PortTick{"COM1"}, poll), "") << "a quiet poll";
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(EventLinesTest, PulseLines) {
    const LineHistory::Pulse dsr{Lamp::DR, 2, kOff}, ring{Lamp::CI, 1, kQuiet};
    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", dsr),
              "T ttyACM0 DR pulse: 2 changes unseen, now off\n");
    // A count of one takes the singular "change", and the kQuiet of CI is told as "off".
    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", ring),
              "T ttyACM0 CI pulse: 1 change unseen, now off\n");
    EXPECT_EQ(PulseEvent(EventFormat::kJson, "T", "ttyACM0", dsr),
              "{\"event\":\"pulse\",\"time\":\"T\",\"port\":\"ttyACM0\",\"line\":\"DR\","
              "\"unseen\":2,\"state\":\"off\"}\n");
}

// Every text value of a JSON line is a valid JSON string, whatever it holds.
TEST(EventLinesTest, JsonValuesAreEscaped) {
    struct Case {
        const char* value;
        const char* json;
    } cases[] = {
        {"COM1", "\"COM1\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\\\"", "\"\\\\\\\"\""},
        {"two\nlines", "\"two\\nlines\""},
        {"tab\there\x01", "\"tab\\u0009here\\u0001\""},
        {"ポート", "\"ポート\""},
    };
    for (const Case& c : cases) {
        const std::string json = c.json;
        // The value stands in for both the time and the port, so one call shows that both fields
        // are escaped.
        const std::string states =
            StateEvents(EventFormat::kJson, c.value, c.value, {kOn, kOn, kOn, kOn, kOn, kOn});
        // Six lines come back and the first, with its newline, is compared. A raw newline let
        // through from the value would cut the piece short and fail the match.
        EXPECT_EQ(states.substr(0, states.find('\n') + 1),
                  "{\"event\":\"state\",\"time\":" + json + ",\"port\":" + json +
                      ",\"line\":\"RS\",\"state\":\"on\"}\n")
            << c.value;
        EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", c.value, {Lamp::CD, kOn, kOff, 1, false}),
                  "{\"event\":\"change\",\"time\":\"T\",\"port\":" + json +
                      ",\"line\":\"CD\",\"state\":\"off\",\"previous\":\"on\","
                      "\"held_seconds\":1.000,\"held_since_start\":false}\n")
            << c.value;
    }
}

}  // namespace
}  // namespace tevla
