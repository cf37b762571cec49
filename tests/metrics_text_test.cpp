// SPDX-License-Identifier: MIT
#include "cli/metrics_text.h"

#include <gtest/gtest.h>

#include "fake_port_io.h"
#include "fake_sys.h"
#include "poll/signal_monitor.h"
#include "six_lines.h"

namespace tevla {
namespace {

using namespace tevla::testing;

// What the poll read of a port: the lines it can never report are a fact
// of the reading, whatever this tick gave.
Reading TickOf(const char* spec, bool ports_readable) {
    testing::FakePortIo io;
    // Makes the fake refuse its port reads, for the tick that gets nothing.
    io.unreadable = !ports_readable;
    // The word at offset 0 is the address of COM1, so "com1" leads to 0x3F8 and the two registers
    // given below for it.
    io.bios = {{0, 0x3F8}};
    io.io = {{0x32, 0x85}, {0x33, 0x1F}, {0x3FC, 0x03}, {0x3FE, 0xB0}};
    PortSettings settings = ParsePortSpec(spec).settings;
    // Set after parsing, so that the monitor gets the unusable value whatever the empty spec
    // parsed to.
    if (*spec == '\0') settings.OsType = 7;  // a selection that cannot be used
    LineSources sources{.io = &io};
    LampBoard board;
    SignalMonitor monitor(settings, sources, board);
    // One poll is needed before reading() has anything of this port to tell. The result is
    // returned by value, as the monitor and its fake end with this function.
    monitor.PollTick();
    return monitor.reading();
}

TEST(MetricsTextTest, MetricsSayWhichLinesAPortCanNeverRead) {
    struct Case {
        const char* spec;
        bool ports_readable;
        const char* by_design;  // RS CS ER DR CD CI
    } cases[] = {
        {"builtin", true, "010111"},
        {"builtin", false, "010111"},  // by design, also on a tick that read nothing
        {"com1", true, "111111"},
        {"card:2d8", true, "111111"},
        {"", true, "111111"},  // a fault to be told of, not a design
    };
    LineHistory history;
    history.Update(Lines(kNone, kOff, kNone, kOn, kOff, kQuiet), {0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        WatchedPort watched;
        watched.name = "builtin";
        const Reading reading = TickOf(c.spec, c.ports_readable);
        const std::string text =
            MetricsText({{watched, &history, "registers", std::nullopt, reading.never_readable}},
                        {1, {0, 0}, 500});
        for (std::size_t i = 0; i < kSignalLamps.size(); ++i) {
            const std::string sample = "tevla_line_readable_by_design{port=\"builtin\",line=\"" +
                                       std::string(LampName(kSignalLamps[i])) + "\"} " +
                                       c.by_design[i] + "\n";
            EXPECT_NE(text.find(sample), std::string::npos) << sample;
        }
        // A driver that never reports a line: cdc_acm's CTS.
        const std::string acm = MetricsText(
            {{watched, &history, "holder", std::nullopt, {Signal::kCts}}}, {1, {0, 0}, 500});
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"CS\"} 0\n"),
                  std::string::npos);
        EXPECT_NE(acm.find("tevla_line_readable_by_design{port=\"builtin\",line=\"DR\"} 1\n"),
                  std::string::npos);
        // Readable or not, the lamp's line says what the last poll saw.
        EXPECT_NE(text.find("tevla_line_readable{port=\"builtin\",line=\"RS\"} 0\n"),
                  std::string::npos);
    }
}

// An alert must tell "no pulses" from "cannot see pulses": one gauge a port.
TEST(MetricsTextTest, MetricsSayWhetherAPulseBetweenPollsCanBeSeen) {
    struct Case {
        BetweenPolls pulses;
        const char* sample;
    } const cases[] = {
        {BetweenPolls::kCounted, "tevla_port_pulses_seen{port=\"ttyUSB0\",how=\"counted\"} 1\n"},
        {BetweenPolls::kTimed, "tevla_port_pulses_seen{port=\"ttyUSB0\",how=\"timed\"} 1\n"},
        {BetweenPolls::kTimedWithOpen,
         "tevla_port_pulses_seen{port=\"ttyUSB0\",how=\"timed_with_open\"} 0\n"},
        {BetweenPolls::kNotSeen, "tevla_port_pulses_seen{port=\"ttyUSB0\",how=\"not_seen\"} 0\n"},
        {BetweenPolls::kUnknown, "tevla_port_pulses_seen{port=\"ttyUSB0\",how=\"unknown\"} 0\n"},
    };
    LineHistory history;
    WatchedPort watched;
    watched.name = "ttyUSB0";
    for (const Case& c : cases) {
        const std::string text = MetricsText(
            {{watched, &history, "holder", std::nullopt, {}, c.pulses}}, {1, {0, 0}, 500});
        EXPECT_NE(text.find(c.sample), std::string::npos) << c.sample << text;
        EXPECT_NE(text.find("# TYPE tevla_port_pulses_seen gauge\n"), std::string::npos);
    }
}

TEST(MetricsTextTest, MetricsSayWhenAndHowOftenThePortsArePolled) {
    // Fractions are cut to three decimals, 0.512999999 to .512, and short values keep their
    // leading zero, as in 0.001.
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
        // An empty port list still has to give both poll metrics, since they describe the watcher
        // and not a port.
        const std::string text = MetricsText({}, {3, c.last_poll, c.interval_ms});
        EXPECT_NE(text.find("# TYPE tevla_last_poll_timestamp_seconds gauge\n"
                            "tevla_last_poll_timestamp_seconds " +
                            std::string(c.stamp) + "\n"),
                  std::string::npos)
            << text;
        // Type and sample are matched together, so a sample parted from its TYPE line would fail.
        EXPECT_NE(text.find("# TYPE tevla_poll_interval_seconds gauge\n"
                            "tevla_poll_interval_seconds " +
                            std::string(c.interval) + "\n"),
                  std::string::npos)
            << text;
    }
}

// A port the machine does not have is told apart from one whose lines
// could not be read, for an alert to name it: a tty of no such name, a COM
// port its table has no entry for. An address nothing answers at, or a
// table that cannot be read, is no list of ports to be absent from.
TEST(MetricsTextTest, MetricsSayWhichPortsTheMachineDoesNotHave) {
    testing::FakeSys sys;
    sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
    const struct {
        const char* spec;
        bool ports_readable;
        const char* absent;
    } cases[] = {
        {"ttyUSB9", true, "1"},   // no such tty
        {"com2", true, "1"},      // the BIOS table has no COM2
        {"com2", false, "0"},     // the table cannot be read
        {"com1", true, "0"},      // read
        {"card:100", true, "0"},  // nothing answers at 0x100
        {"ttyUSB0", true, "0"},   // there, though nobody holds it
    };
    LineHistory history;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + (c.ports_readable ? "" : ", ports unreadable"));
        testing::FakePortIo io;
        io.unreadable = !c.ports_readable;
        io.bios = {{0, 0x3F8}};
        io.io = {{0x3FC, 0x03}, {0x3FE, 0xB0}};
        LineSources sources{.io = &io, .paths = {.tty_class = sys.tty_class()}};
        LampBoard board;
        const PortSpec spec = ParsePortSpec(c.spec);
        SignalMonitor monitor(spec.settings, sources, board);
        if (!spec.tty.empty()) monitor.WatchTty(spec.tty);
        monitor.PollTick();
        const Reading& reading = monitor.reading();
        PortMetrics port{reading.port, &history, "none", std::nullopt, {}};
        port.watched.name = c.spec;
        port.absent = PortAbsent(reading);
        const std::string text = MetricsText({port}, {1, {0, 0}, 500});
        const std::string sample =
            "tevla_port_absent{port=\"" + std::string(c.spec) + "\"} " + c.absent + "\n";
        EXPECT_NE(text.find(sample), std::string::npos) << sample << text;
    }
}

TEST(MetricsTextTest, MetricsOfAnUnreadableLineSayItAndGiveNoState) {
    LineHistory history;
    history.Update(Lines(kOn, kOff, kNone, kNone, kNone, kNone), {0, 0});
    WatchedPort watched;
    watched.name = "COM1";
    watched.base = 0x3F8;
    const std::string text =
        MetricsText({{watched, &history, "kernel", ByteCounts{12, 34}}}, {7, {}, 500});
    // The address is padded to four hex digits: 0x3F8 appears as 0x03F8.
    EXPECT_NE(text.find("tevla_port_info{port=\"COM1\",address=\"0x03F8\",source=\"kernel\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"RS\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_state{port=\"COM1\",line=\"CS\"} 0\n"), std::string::npos);
    // Searched without a value, so that neither 0 nor 1 may appear: an unreadable line must not
    // pass for one that is off. The readable sample below says why the state is missing.
    EXPECT_EQ(text.find("tevla_line_state{port=\"COM1\",line=\"ER\"}"), std::string::npos);
    EXPECT_NE(text.find("tevla_line_readable{port=\"COM1\",line=\"ER\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tevla_polls_total 7\n"), std::string::npos);
    // The first of the two ByteCounts values is the transmitted total, the second the received
    // one.
    EXPECT_NE(text.find("tevla_port_transmitted_bytes_total{port=\"COM1\"} 12\n"),
              std::string::npos);
    EXPECT_NE(text.find("tevla_port_received_bytes_total{port=\"COM1\"} 34\n"), std::string::npos);

    // Without a driver's counters there are no byte counters at all.
    const std::string plain =
        MetricsText({{watched, &history, "registers", std::nullopt}}, {7, {}, 500});
    // Matches the end of both counter names, so no trace of either may remain, not even a zero,
    // which would read as a real count.
    EXPECT_EQ(plain.find("bytes_total"), std::string::npos);
}

}  // namespace
}  // namespace tevla
