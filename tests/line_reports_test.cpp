// SPDX-License-Identifier: MIT
#include "cli/line_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tevla {
namespace {

constexpr auto kOn = Line::kOn, kOff = Line::kOff, kRing = Line::kOn, kQuiet = Line::kOff,
               kNone = Line::kUnreadable;

// RTS CTS DTR DSR DCD RI
LineStates Lines(Line rts, Line cts, Line dtr, Line dsr, Line dcd, Line ri) {
    return LineStates{{rts, cts, dtr, dsr, dcd, ri}};
}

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
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(LocalTimestamp({c.seconds, c.nanoseconds}), c.expected) << c.tz;
    }
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

TEST(LineHistoryTest, ChangesWithHowLongTheOldStateHeld) {
    LineHistory history;
    LineStates colours = Lines(kOn, kOn, kOn, kOn, kOn, kQuiet);
    EXPECT_TRUE(history.Update(colours, {10, 0}).empty()) << "the first tick is the state";

    colours[Signal::kDcd] = kOff;
    colours[Signal::kRi] = kRing;
    const auto changes = history.Update(colours, {22, 480'000'000});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].lamp, Lamp::CD);
    EXPECT_EQ(changes[0].from, kOn);
    EXPECT_EQ(changes[0].to, kOff);
    EXPECT_DOUBLE_EQ(changes[0].held_seconds, 12.48);
    EXPECT_EQ(changes[1].lamp, Lamp::CI);

    // Back on: held from the change, not from the start.
    colours[Signal::kDcd] = kOn;
    const auto back = history.Update(colours, {23, 0});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_DOUBLE_EQ(back[0].held_seconds, 0.52);
    EXPECT_EQ(history.changes(Lamp::CD), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_EQ(history.changes(Lamp::RS), 0u);
    EXPECT_TRUE(history.Update(colours, {24, 0}).empty());
}

TEST(LineReportsTest, EventLines) {
    const LineHistory::Change drop{Lamp::CD, kOn, kOff, 12.48};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "COM1", drop),
              "T COM1 CD on->off held 12.480s\n");
    EXPECT_EQ(ChangeEvent(EventFormat::kJson, "T", "COM1", drop),
              "{\"event\":\"change\",\"time\":\"T\",\"port\":\"COM1\",\"line\":\"CD\","
              "\"state\":\"off\",\"previous\":\"on\",\"held_seconds\":12.480}\n");
    const LineHistory::Change lost{Lamp::CI, kRing, kNone, 0.5};
    EXPECT_EQ(ChangeEvent(EventFormat::kText, "T", "card:02D8", lost),
              "T card:02D8 CI on->unreadable held 0.500s\n");
    EXPECT_EQ(StateEvents(EventFormat::kText, "T", "builtin",
                          Lines(kNone, kOff, kNone, kOn, kOff, kQuiet)),
              "T builtin RS unreadable\nT builtin CS off\nT builtin ER unreadable\n"
              "T builtin DR on\nT builtin CD off\nT builtin CI off\n");
}

TEST(LineHistoryTest, PulsesAreCountedAmongTheChanges) {
    LineHistory history;
    history.Update(Lines(kOn, kOn, kOn, kOff, kOff, kQuiet), {0, 0});
    std::array<std::uint32_t, 6> unseen{};
    unseen[static_cast<std::size_t>(Signal::kDsr)] = 2;
    unseen[static_cast<std::size_t>(Signal::kRi)] = 1;
    const auto pulses = history.CountPulses(unseen);
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0].lamp, Lamp::DR);
    EXPECT_EQ(pulses[0].unseen, 2u);
    EXPECT_EQ(pulses[0].now, kOff);
    EXPECT_EQ(pulses[1].lamp, Lamp::CI);
    EXPECT_EQ(history.changes(Lamp::DR), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_TRUE(history.CountPulses({}).empty());

    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", pulses[0]),
              "T ttyACM0 DR pulse: 2 changes unseen, now off\n");
    EXPECT_EQ(PulseEvent(EventFormat::kText, "T", "ttyACM0", pulses[1]),
              "T ttyACM0 CI pulse: 1 change unseen, now off\n");
    EXPECT_EQ(PulseEvent(EventFormat::kJson, "T", "ttyACM0", pulses[0]),
              "{\"event\":\"pulse\",\"time\":\"T\",\"port\":\"ttyACM0\",\"line\":\"DR\","
              "\"unseen\":2,\"state\":\"off\"}\n");
}

TEST(LineReportsTest, MetricsOfAnUnreadableLineSayItAndGiveNoState) {
    LineHistory history;
    history.Update(Lines(kOn, kOff, kNone, kNone, kNone, kNone), {0, 0});
    WatchedPort watched;
    watched.name = "COM1";
    watched.base = 0x3F8;
    const std::string text = MetricsText({{watched, &history, "kernel", ByteCounts{12, 34}}}, 7);
    EXPECT_NE(text.find("tevla_port_info{port=\"COM1\",address=\"0x03F8\",source=\"kernel\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"RS\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"CS\"} 0\n"), std::string::npos);
    EXPECT_EQ(text.find("tevla_line_state{port=\"COM1\",line=\"ER\"}"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_readable{port=\"COM1\",line=\"ER\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_polls_total 7\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_port_transmitted_bytes_total{port=\"COM1\"} 12\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_port_received_bytes_total{port=\"COM1\"} 34\n"), std::string::npos);

    // Without a driver's counters there are no byte counters at all.
    const std::string plain = MetricsText({{watched, &history, "registers", std::nullopt}}, 7);
    EXPECT_EQ(plain.find("bytes_total"), std::string::npos);
}

}  // namespace
}  // namespace tevla
