// SPDX-License-Identifier: MIT
#include "cli/metrics_text.h"

#include <gtest/gtest.h>

#include "six_lines.h"

namespace tevla {
namespace {

using namespace tevla::testing;

TEST(MetricsTextTest, MetricsSayWhichLinesAPortCanNeverRead) {
    struct Case {
        PortSelection::Kind kind;
        const char* by_design;  // RS CS ER DR CD CI
    } cases[] = {
        {PortSelection::Kind::kBuiltin, "010111"},
        {PortSelection::Kind::kCom, "111111"},
        {PortSelection::Kind::kCard, "111111"},
        {PortSelection::Kind::kUnusable, "111111"},  // a fault to be told of, not a design
    };
    LineHistory history;
    history.Update(Lines(kNone, kOff, kNone, kOn, kOff, kQuiet), {0, 0});
    for (const Case& c : cases) {
        WatchedPort watched;
        watched.name = "builtin";
        const std::string text =
            MetricsText({{watched, &history, "registers", std::nullopt, c.kind}}, {1, {0, 0}, 500});
        for (std::size_t i = 0; i < kSignalLamps.size(); ++i) {
            const std::string sample = "tevla_line_readable_by_design{port=\"builtin\",line=\"" +
                                       std::string(LampName(kSignalLamps[i])) + "\"} " +
                                       c.by_design[i] + "\n";
            EXPECT_NE(text.find(sample), std::string::npos) << sample;
        }
        // A driver that never reports a line: cdc_acm's CTS.
        const std::string acm = MetricsText(
            {{watched, &history, "holder", std::nullopt, PortSelection::Kind::kTty, 0x020}},
            {1, {0, 0}, 500});
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"CS\"} 0\n"),
                  std::string::npos);
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"DR\"} 1\n"),
                  std::string::npos);
        // Readable or not, the lamp's line says what the last poll saw.
        EXPECT_NE(text.find("tevla_line_readable{port=\"builtin\",line=\"RS\"} 0\n"),
                  std::string::npos);
    }
}

TEST(MetricsTextTest, MetricsSayWhenAndHowOftenThePortsArePolled) {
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
        const std::string text = MetricsText({}, {3, c.last_poll, c.interval_ms});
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

TEST(MetricsTextTest, MetricsOfAnUnreadableLineSayItAndGiveNoState) {
    LineHistory history;
    history.Update(Lines(kOn, kOff, kNone, kNone, kNone, kNone), {0, 0});
    WatchedPort watched;
    watched.name = "COM1";
    watched.base = 0x3F8;
    const std::string text =
        MetricsText({{watched, &history, "kernel", ByteCounts{12, 34}, PortSelection::Kind::kCom}},
                    {7, {}, 500});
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
    const std::string plain = MetricsText(
        {{watched, &history, "registers", std::nullopt, PortSelection::Kind::kCom}}, {7, {}, 500});
    EXPECT_EQ(plain.find("bytes_total"), std::string::npos);
}

}  // namespace
}  // namespace tevla
