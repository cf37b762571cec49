// SPDX-License-Identifier: MIT
#include "cli/line_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tevla {
namespace {

// Checks how line states become timestamps, event lines and metrics text, and how LineHistory
// supplies the changes and pulses they tell of. The first Update sets the starting state, later
// ones return the lines that differ from it, and CountPulses adds changes that no poll saw. The
// formatting tests compare whole event lines, but search the metrics text for single samples.
// kRing is the same value as kOn and kQuiet the same as kOff, so these names just mark the RI
// argument, and a ring is reported as "on".
constexpr auto kOn = Line::kOn, kOff = Line::kOff, kRing = Line::kOn, kQuiet = Line::kOff,
               kNone = Line::kUnreadable;

// RTS CTS DTR DSR DCD RI
LineStates Lines(Line rts, Line cts, Line dtr, Line dsr, Line dcd, Line ri) {
    // The order has to match Signal, because tests index the result with Signal::kDcd and the
    // like. All six arguments have one type, so a swapped pair would still compile.
    return LineStates{{rts, cts, dtr, dsr, dcd, ri}};
}

// Milliseconds are cut, not rounded: 512'999'999 ns gives .512. St. John's checks a negative
// offset with a half hour: 06:22:03 UTC less 3:30 is 02:52:03, written -03:30.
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
    const char* old = std::getenv("TZ");
    // Copied at once, since the setenv calls in the loop may invalidate the pointer getenv
    // returned.
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(LocalTimestamp({c.seconds, c.nanoseconds}), c.expected) << c.tz;
    }
    // old is used here just as a flag: a TZ that was unset is removed again, as setting it to an
    // empty string would not be the same. The tzset after it makes the C library take up the
    // restored zone for later tests.
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(LineHistoryTest, ChangesWithHowLongTheOldStateHeld) {
    LineHistory history;
    LineStates colours = Lines(kOn, kOn, kOn, kOn, kOn, kQuiet);
    EXPECT_TRUE(history.Update(colours, {10, 0}).empty()) << "the first tick is the state";

    colours[Signal::kDcd] = kOff;
    colours[Signal::kRi] = kRing;
    // DCD drops and RI starts to ring in the same tick, so one Update returns two changes, in line
    // order. Both states are timed from the first Update: 22.48 - 10 = 12.48 seconds.
    const auto changes = history.Update(colours, {22, 480'000'000});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].lamp, Lamp::CD);
    EXPECT_EQ(changes[0].from, kOn);
    EXPECT_EQ(changes[0].to, kOff);
    EXPECT_DOUBLE_EQ(changes[0].held_seconds, 12.48);
    EXPECT_TRUE(changes[0].held_since_start) << "on since before watching began";
    EXPECT_EQ(changes[1].lamp, Lamp::CI);
    EXPECT_TRUE(changes[1].held_since_start);

    // Back on: held from the change, not from the start.
    colours[Signal::kDcd] = kOn;
    const auto back = history.Update(colours, {23, 0});
    ASSERT_EQ(back.size(), 1u);
    // 23.00 - 22.48 = 0.52, timed from the drop to off. That drop was observed, so the duration is
    // exact and held_since_start is false.
    EXPECT_DOUBLE_EQ(back[0].held_seconds, 0.52);
    EXPECT_FALSE(back[0].held_since_start) << "seen from its start";
    // The totals add up over all updates: CD went off and on again, CI changed once, and the
    // starting state itself counts as no change.
    EXPECT_EQ(history.changes(Lamp::CD), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_EQ(history.changes(Lamp::RS), 0u);
    EXPECT_TRUE(history.Update(colours, {24, 0}).empty());

    // A line that first changes late still held its first state since the start.
    colours[Signal::kRts] = kOff;
    const auto late = history.Update(colours, {30, 0});
    ASSERT_EQ(late.size(), 1u);
    // 30 - 10 = 20: the updates at 22.48, 23 and 24 left RTS as it was and so did not restart its
    // clock.
    EXPECT_DOUBLE_EQ(late[0].held_seconds, 20.0);
    EXPECT_TRUE(late[0].held_since_start);
}

TEST(LineReportsTest, EventLines) {
    // The time is passed in as ready text, so a plain "T" keeps the expected lines independent of
    // clock and zone.
    const LineHistory::Change drop{Lamp::CD, kOn, kOff, 12.48, false};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "COM1", drop),
              "T COM1 CD on->off held 12.480s\n");
    EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", "COM1", drop),
              "{\"event\":\"change\",\"time\":\"T\",\"port\":\"COM1\",\"line\":\"CD\","
              "\"state\":\"off\",\"previous\":\"on\",\"held_seconds\":12.480,"
              "\"held_since_start\":false}\n");
    const LineHistory::Change lost{Lamp::CI, kRing, kNone, 0.5, false};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "card:02D8", lost),
              "T card:02D8 CI on->unreadable held 0.500s\n");
    // The first change of a line: held at least as long as watched.
    const LineHistory::Change first{Lamp::CI, kQuiet, kRing, 1.0, true};
    // With held_since_start the real duration is unknown and the watched time is its lower bound,
    // hence ">=" in text. JSON keeps held_seconds a plain number and carries the same fact in a
    // field of its own.
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "COM1", first),
              "T COM1 CI off->on held >=1.000s\n");
    EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", "COM1", first),
              "{\"event\":\"change\",\"time\":\"T\",\"port\":\"COM1\",\"line\":\"CI\","
              "\"state\":\"on\",\"previous\":\"off\",\"held_seconds\":1.000,"
              "\"held_since_start\":true}\n");
    // One event for each of the six lines, unreadable ones included, in the order RS CS ER DR CD
    // CI. That is the argument order of Lines under the lamp names: RTS is RS, DTR is ER, RI is
    // CI.
    EXPECT_EQ(StateEvents(EventFormat::kText, "T", "builtin",
                          Lines(kNone, kOff, kNone, kOn, kOff, kQuiet)),
              "T builtin RS unreadable\nT builtin CS off\nT builtin ER unreadable\n"
              "T builtin DR on\nT builtin CD off\nT builtin CI off\n");
}

TEST(LineHistoryTest, PulsesAreCountedAmongTheChanges) {
    LineHistory history;
    history.Update(Lines(kOn, kOn, kOn, kOff, kOff, kQuiet), {0, 0});
    // One counter for each line, indexed by Signal; those left at zero must give no pulse.
    std::array<std::uint32_t, 6> unseen{};
    unseen[static_cast<std::size_t>(Signal::kDsr)] = 2;
    unseen[static_cast<std::size_t>(Signal::kRi)] = 1;
    const auto pulses = history.CountPulses(unseen);
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0].lamp, Lamp::DR);
    EXPECT_EQ(pulses[0].unseen, 2u);
    EXPECT_EQ(pulses[0].now, kOff);
    EXPECT_EQ(pulses[1].lamp, Lamp::CI);
    // The one Update only set the starting state, so both totals come from the pulses: each unseen
    // change counts by itself, two for DR and one for CI.
    EXPECT_EQ(history.changes(Lamp::DR), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_TRUE(history.CountPulses({}).empty());

    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", pulses[0]),
              "T ttyACM0 DR pulse: 2 changes unseen, now off\n");
    // A count of one takes the singular "change", where DR above has "2 changes".
    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", pulses[1]),
              "T ttyACM0 CI pulse: 1 change unseen, now off\n");
    EXPECT_EQ(PulseEvent(EventFormat::kJson, "T", "ttyACM0", pulses[0]),
              "{\"event\":\"pulse\",\"time\":\"T\",\"port\":\"ttyACM0\",\"line\":\"DR\","
              "\"unseen\":2,\"state\":\"off\"}\n");
}

// Every text value of a JSON line is a valid JSON string, whatever it holds.
TEST(LineReportsTest, JsonValuesAreEscaped) {
    // Newline has a short escape, while tab and 0x01 are written as four hex digits. Quotes and
    // backslashes gain a backslash each, and UTF-8 text passes through unchanged.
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
        // The value serves as both time and port, so both fields are checked for escaping.
        const std::string states =
            StateEvents(EventFormat::kJson, c.value, c.value, {kOn, kOn, kOn, kOn, kOn, kOn});
        // Just the first of the six events is compared, cut at the first newline. A raw newline
        // let through from the value would end the cut early and fail the comparison.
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

TEST(LineReportsTest, MetricsSayWhichLinesAPortCanNeverRead) {
    struct Case {
        PortSelection::Kind kind;
        // One character for each lamp, in the order of kSignalLamps: '0' for a line this kind of
        // port can never report. For kBuiltin those are RS and ER.
        const char* by_design;  // RS CS ER DR CD CI
    } cases[] = {
        {PortSelection::Kind::kBuiltin, "010111"},
        {PortSelection::Kind::kCom, "111111"},
        {PortSelection::Kind::kCard, "111111"},
        {PortSelection::Kind::kUnusable, "111111"},  // a fault to be told of, not a design
    };
    // The same history serves every case. It has RS and ER unreadable, yet the other kinds must
    // still show 1 for them: the by-design metric follows the kind of port, not what a poll found.
    LineHistory history;
    history.Update(Lines(kNone, kOff, kNone, kOn, kOff, kQuiet), {0, 0});
    for (const Case& c : cases) {
        WatchedPort watched;
        watched.name = "builtin";
        const std::string text =
            MetricsText({{watched, &history, "registers", std::nullopt, c.kind}}, {1, {0, 0}, 500});
        for (std::size_t i = 0; i < kSignalLamps.size(); ++i) {
            // The string on the left makes each + an append, so by_design[i] goes in as the
            // character '0' or '1'.
            const std::string sample = "tevla_line_readable_by_design{port=\"builtin\",line=\"" +
                                       std::string(LampName(kSignalLamps[i])) + "\"} " +
                                       c.by_design[i] + "\n";
            EXPECT_NE(text.find(sample), std::string::npos) << sample;
        }
        // A driver that never reports a line: cdc_acm's CTS.
        const std::string acm = MetricsText(
            {{watched, &history, "holder", std::nullopt, PortSelection::Kind::kTty, 0x020}},
            {1, {0, 0}, 500});
        // The mask takes out CS alone: it turns 0 although the history holds a readable "off" for
        // it, and DR stays 1.
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"CS\"} 0\n"),
                  std::string::npos);
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"DR\"} 1\n"),
                  std::string::npos);
        // Readable or not, the lamp's line says what the last poll saw.
        EXPECT_NE(text.find("tevla_line_readable{port=\"builtin\",line=\"RS\"} 0\n"),
                  std::string::npos);
    }
}

TEST(LineReportsTest, MetricsSayWhenAndHowOftenThePortsArePolled) {
    // The time of the poll is cut to milliseconds, so 512'999'999 ns ends in .512. The interval
    // turns from milliseconds to seconds with three decimals: 3600000 becomes 3600.000 and 1
    // becomes 0.001.
    struct Case {
        timespec last_poll;
        long interval_ms;
        const char* stamp;
        const char* interval;
    } cases[] = {
        {{1797920523, 512'999'999}, 500, "1797920523.512", "0.500"},
        {{1797920523, 0}, 3600000, "1797920523.000", "3600.000"},
        {{0, 1'000'000}, 1, "0.001", "0.001"},
    };
    for (const Case& c : cases) {
        // No ports are given: the poll metrics have to appear without any.
        const std::string text = MetricsText({}, {3, c.last_poll, c.interval_ms});
        // The TYPE line and its sample are searched as one string, so they must follow each other
        // directly.
        EXPECT_NE(text.find("# TYPE tevla_last_poll_timestamp_seconds gauge\n"
                            "tevla_last_poll_timestamp_seconds " +
                            std::string(c.stamp) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("# TYPE tevla_poll_interval_seconds gauge\n"
                            "tevla_poll_interval_seconds " +
                            std::string(c.interval) + "\n"),
                  std::string::npos)
            << text;
    }
}

TEST(LineReportsTest, MetricsOfAnUnreadableLineSayItAndGiveNoState) {
    LineHistory history;
    history.Update(Lines(kOn, kOff, kNone, kNone, kNone, kNone), {0, 0});
    WatchedPort watched;
    watched.name = "COM1";
    watched.base = 0x3F8;
    const std::string text =
        MetricsText({{watched, &history, "kernel", ByteCounts{12, 34}, PortSelection::Kind::kCom}},
                    {7, {}, 500});
    // The base is written with four hex digits, 0x3F8 as 0x03F8.
    EXPECT_NE(text.find("tevla_port_info{port=\"COM1\",address=\"0x03F8\",source=\"kernel\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"RS\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"CS\"} 0\n"), std::string::npos);
    // The search text stops before the value, so a state of either 0 or 1 would fail here. An
    // unreadable line has no state to give; its readable sample of 0 tells of it instead.
    EXPECT_EQ(text.find("tevla_line_state{port=\"COM1\",line=\"ER\"}"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_readable{port=\"COM1\",line=\"ER\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_polls_total 7\n"), std::string::npos);
    // ByteCounts{12, 34} holds the transmitted bytes first, then the received ones.
    EXPECT_NE(text.find("tevla_port_transmitted_bytes_total{port=\"COM1\"} 12\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_port_received_bytes_total{port=\"COM1\"} 34\n"), std::string::npos);

    // Without a driver's counters there are no byte counters at all.
    const std::string plain = MetricsText(
        {{watched, &history, "registers", std::nullopt, PortSelection::Kind::kCom}}, {7, {}, 500});
    // The shared end of both counter names is searched, so a HELP or TYPE line left behind without
    // its sample would be caught too.
    EXPECT_EQ(plain.find("bytes_total"), std::string::npos);
}

}  // namespace
}  // namespace tevla
