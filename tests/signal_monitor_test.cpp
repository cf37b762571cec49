// SPDX-License-Identifier: MIT
#include "poll/signal_monitor.h"

#include <gtest/gtest.h>

#include "fake_port_io.h"
#include "lines/decoders.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::FakePortIo;
constexpr LampColour kLime = LampColour::clLime, kGreen = LampColour::clGreen,
                     kRed = LampColour::clRed, kMaroon = LampColour::clMaroon,
                     kSilver = LampColour::clSilver;

// The six signal lamps in the order RS CS ER DR CD CI.
using Signals = std::array<LampColour, 6>;

Signals SignalsOf(const LampBoard& board) {
    Signals s{};
    for (std::size_t i = 0; i < kSignalLamps.size(); ++i) s[i] = board.colour(kSignalLamps[i]);
    return s;
}

struct Rig {
    PortSettings settings;
    FakePortIo io;
    LampBoard board;
    std::vector<std::string> reports;
    LineSources sources{.io = &io};
    SignalMonitor monitor{settings, sources, board,
                          ReportNewsTo([this](const std::string& m) { reports.push_back(m); })};
};

struct UartCase {
    const char* name;
    std::uint8_t mcr, msr;
    Signals expected;  // RS CS ER DR CD CI
};

const UartCase kUartCases[] = {
    {"modem ready, terminal open", 0x03, 0xB0, {kLime, kLime, kLime, kLime, kLime, kMaroon}},
    {"all lines off", 0x00, 0x00, {kGreen, kGreen, kGreen, kGreen, kGreen, kMaroon}},
    {"ringing", 0x01, 0x40, {kGreen, kGreen, kLime, kGreen, kGreen, kRed}},
    {"only RTS and CTS", 0x02, 0x10, {kLime, kLime, kGreen, kGreen, kGreen, kMaroon}},
    {"only DSR and DCD", 0x00, 0xA0, {kGreen, kGreen, kGreen, kLime, kLime, kMaroon}},
    {"delta bits do not light lamps",
     0x00,
     0x0F,
     {kGreen, kGreen, kGreen, kGreen, kGreen, kMaroon}},
    {"loopback bit passes the presence test",
     0x1F,
     0xF0,
     {kLime, kLime, kLime, kLime, kLime, kRed}},
    {"nothing at the address", 0xFF, 0xFF, {kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}},
    {"MCR bit 5 set: absent", 0x23, 0xB0, {kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}},
    {"MCR bit 7 set: absent", 0x83, 0xB0, {kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}},
};

TEST(UartReader, DecodesCardRegistersAtTheConfiguredBase) {
    for (const UartCase& c : kUartCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.settings.OsType = 0;
        rig.settings.DosPort = 1;
        rig.settings.DosIo = "02D8";
        rig.io.io = {{0x2DC, c.mcr}, {0x2DE, c.msr}};
        rig.monitor.PollTick();
        EXPECT_EQ(SignalsOf(rig.board), c.expected);
        EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x2DC", "io 0x2DE"}));
    }
}

TEST(UartReader, DecodesComPortFromBiosTable) {
    for (const UartCase& c : kUartCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.settings.OsType = 1;
        rig.settings.DosvPort = 1;
        rig.io.bios = {{0, 0x3F8}, {2, 0x2F8}};
        rig.io.io = {{0x2FC, c.mcr}, {0x2FE, c.msr}};
        rig.monitor.PollTick();
        EXPECT_EQ(SignalsOf(rig.board), c.expected);
        EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x2", "io 0x2FC", "io 0x2FE"}));
    }
}

TEST(UartReader, AbsentPortTurnsLitLampsSilverAndComesBack) {
    Rig rig;
    rig.settings.DosPort = 1;
    rig.io.io = {{0x2DC, 0x03}, {0x2DE, 0xB0}};
    rig.monitor.PollTick();
    rig.io.io.clear();  // the card is pulled
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
    rig.io.io = {{0x2DC, 0x00}, {0x2DE, 0x00}};
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board), (Signals{kGreen, kGreen, kGreen, kGreen, kGreen, kMaroon}));
}

TEST(ComReader, EmptyTableEntryReadsNoRegister) {
    Rig rig;
    rig.settings.OsType = 1;
    rig.settings.DosvPort = 2;
    rig.io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    rig.io.io = {{0x3FC, 0x03}, {0x3FE, 0xB0}};
    rig.monitor.PollTick();
    EXPECT_EQ(rig.io.reads, std::vector<std::string>{"bios 0x4"});
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
}

TEST(ComReader, EachComNumberReadsItsOwnTableWord) {
    const std::pair<int, const char*> cases[] = {
        {0, "bios 0x0"}, {1, "bios 0x2"}, {2, "bios 0x4"}, {3, "bios 0x6"}};
    for (const auto& [port, read] : cases) {
        Rig rig;
        rig.settings.OsType = 1;
        rig.settings.DosvPort = port;
        rig.monitor.PollTick();
        ASSERT_FALSE(rig.io.reads.empty());
        EXPECT_EQ(rig.io.reads.front(), read);
    }
}

TEST(ComReader, PortNumberOutOfRangeReadsNothingAndIsReportedOnce) {
    for (int port : {-1, 4, 99}) {
        SCOPED_TRACE(port);
        Rig rig;
        rig.settings.OsType = 1;
        rig.settings.DosvPort = port;
        rig.board.setSignals(Signals{kLime, kLime, kLime, kLime, kLime, kLime});
        rig.monitor.PollTick();
        rig.monitor.PollTick();
        EXPECT_TRUE(rig.io.reads.empty());
        EXPECT_EQ(SignalsOf(rig.board),
                  (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
        EXPECT_EQ(rig.reports.size(), 1u);
    }
}

struct BuiltinCase {
    const char* name;
    std::uint8_t status, port_b;
    Signals expected;
};

const BuiltinCase kBuiltinCases[] = {
    {"DSR on, port B all high", 0x80, 0xFF, {kSilver, kGreen, kSilver, kLime, kGreen, kMaroon}},
    {"port B all low: lines on, ringing",
     0x00,
     0x00,
     {kSilver, kLime, kSilver, kGreen, kLime, kRed}},
    {"only CS low", 0x85, 0xBF, {kSilver, kLime, kSilver, kLime, kGreen, kMaroon}},
    {"only CD low", 0x7F, 0xDF, {kSilver, kGreen, kSilver, kGreen, kLime, kMaroon}},
    {"only CI low, other bits ignored",
     0x7F,
     0x7F,
     {kSilver, kGreen, kSilver, kGreen, kGreen, kRed}},
};

TEST(BuiltinReader, DecodesUsartStatusAndSystemPortB) {
    for (const BuiltinCase& c : kBuiltinCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.io.io = {{0x32, c.status}, {0x33, c.port_b}};
        rig.monitor.PollTick();
        EXPECT_EQ(SignalsOf(rig.board), c.expected);
        EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x32", "io 0x33"}));
    }
}

TEST(Readers, UnreadablePortsShowSilverNeverAGuess) {
    for (auto [os, dos] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
        Rig rig;
        rig.settings.OsType = os;
        rig.settings.DosPort = dos;
        rig.board.setSignals(Signals{kLime, kLime, kLime, kLime, kLime, kLime});
        rig.io.unreadable = true;
        rig.monitor.PollTick();
        EXPECT_EQ(SignalsOf(rig.board),
                  (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
        EXPECT_EQ(rig.board.colour(Lamp::RUN), kLime);
    }
}

TEST(CardReader, AddressTextCountsByItsLastFourDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"02D8", "io 0x2DC"}, {"2d8", "io 0x2DC"}, {"ABCD02D8", "io 0x2DC"}, {"0", "io 0x4"}};
    for (const auto& [text, first_read] : cases) {
        Rig rig;
        rig.settings.DosPort = 1;
        rig.settings.DosIo = text;
        rig.monitor.PollTick();
        ASSERT_EQ(rig.io.reads.size(), 2u);
        EXPECT_EQ(rig.io.reads[0], first_read) << text;
    }
}

TEST(CardReader, UnconvertibleAddressReadsNothingAndIsReportedOncePerText) {
    Rig rig;
    rig.settings.DosPort = 1;
    rig.settings.DosIo = "3G8";
    rig.board.setSignals(Signals{kLime, kLime, kLime, kLime, kLime, kLime});
    for (int i = 0; i < 3; ++i) rig.monitor.PollTick();
    EXPECT_TRUE(rig.io.reads.empty());
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_NE(rig.reports[0].find("[dos] io is '3G8', not one to eight hexadecimal digits"),
              std::string::npos);

    rig.settings.DosIo = "02D8";  // mended...
    rig.monitor.PollTick();
    rig.settings.DosIo = "3G8";  // ...and broken again: worth telling again
    rig.monitor.PollTick();
    EXPECT_EQ(rig.reports.size(), 2u);
}

// Every selection that reads nothing is told once, and told again when it
// comes back after any reader had a good tick.
TEST(SelectionReport, ToldOnceAndAgainAfterAGoodTickOfEveryReader) {
    const std::pair<const char*, PortSettings> bad[] = {
        {"card address", {0, 0, "03F8", 1, "3G8"}},
        {"COM number", {1, 7, "03F8", 0, "02D8"}},
        {"machine type", {5, 0, "03F8", 0, "02D8"}},
        {"DOS port", {0, 0, "03F8", 2, "02D8"}},
    };
    const std::pair<const char*, PortSettings> good[] = {
        {"built-in", {0, 0, "03F8", 0, "02D8"}},
        {"card", {0, 0, "03F8", 1, "02D8"}},
        {"COM1", {1, 0, "03F8", 0, "02D8"}},
    };
    for (const auto& [bad_name, bad_settings] : bad) {
        for (const auto& [good_name, good_settings] : good) {
            SCOPED_TRACE(std::string(bad_name) + " then " + good_name);
            Rig rig;
            rig.io.bios = {{0, 0x3F8}};
            rig.settings = bad_settings;
            rig.monitor.PollTick();
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 1u);
            rig.settings = good_settings;
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 1u);
            rig.settings = bad_settings;
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 2u);
        }
    }
}

TEST(PollTick, RunBlinksLimeOnOddTicksGreenOnEven) {
    Rig rig;
    rig.settings.OsType = 7;
    EXPECT_EQ(rig.board.colour(Lamp::RUN), kSilver);
    for (int tick = 1; tick <= 6; ++tick) {
        rig.monitor.PollTick();
        EXPECT_EQ(rig.board.colour(Lamp::RUN), tick % 2 ? kLime : kGreen) << "tick " << tick;
        EXPECT_EQ(rig.monitor.RunPhase(), tick % 2);
    }
}

TEST(PollTick, SelectionsOfNoPortOnlyBlinkRun) {
    for (auto [os, dos] : {std::pair{0, 5}, {0, -1}, {2, 0}, {-1, 1}}) {
        Rig rig;
        rig.settings.OsType = os;
        rig.settings.DosPort = dos;
        rig.monitor.PollTick();
        rig.monitor.PollTick();
        EXPECT_TRUE(rig.io.reads.empty());
        EXPECT_EQ(SignalsOf(rig.board),
                  (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
        EXPECT_EQ(rig.board.colour(Lamp::RUN), kGreen);
    }
}

TEST(PollTick, NoReaderKeepsTheLampsOfTheLastOne) {
    Rig rig;
    rig.settings.DosPort = 1;
    rig.io.io = {{0x2DC, 0x03}, {0x2DE, 0xB0}};
    rig.monitor.PollTick();
    rig.settings.DosPort = 5;
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board), (Signals{kLime, kLime, kLime, kLime, kLime, kMaroon}));
}

TEST(PollTick, ChangedSelectionIsPolledOnTheNextTick) {
    Rig rig;
    rig.settings.OsType = 1;
    rig.io.bios = {{0, 0x3F8}};
    rig.io.io = {{0x3FC, 0x03}, {0x3FE, 0xB0}};
    rig.monitor.PollTick();
    ASSERT_EQ(rig.board.colour(Lamp::RUN), kLime);
    EXPECT_EQ(SignalsOf(rig.board), (Signals{kLime, kLime, kLime, kLime, kLime, kMaroon}));

    rig.settings.OsType = 0;  // a card where nothing answers
    rig.settings.DosPort = 1;
    rig.settings.DosIo = "0100";
    rig.io.reads.clear();
    rig.monitor.PollTick();
    EXPECT_EQ(rig.board.colour(Lamp::RUN), kGreen);
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x104", "io 0x106"}));
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
}

TEST(LampBoard, TellsOnlyOfRealChanges) {
    LampBoard board;
    std::vector<std::pair<Lamp, LampColour>> changes;
    board.setListener([&](Lamp l, LampColour c) { changes.emplace_back(l, c); });
    board.set(Lamp::RS, kSilver);  // already silver
    board.set(Lamp::RS, kLime);
    board.set(Lamp::RS, kLime);
    board.setLines(kUnreadableLines);
    EXPECT_EQ(changes,
              (std::vector<std::pair<Lamp, LampColour>>{{Lamp::RS, kLime}, {Lamp::RS, kSilver}}));
}

}  // namespace
}  // namespace tevla
