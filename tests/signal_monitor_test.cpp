// SPDX-License-Identifier: MIT
#include "poll/signal_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "fake_port_io.h"
#include "kernel/kernel_lines.h"
#include "lines/decoders.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::FakePortIo;
// Lime is a line that is on and green one that is off. The ring lamp has its own pair, red while
// ringing and maroon when quiet. Silver stands for a line that could not be read.
constexpr LampColour kLime = LampColour::clLime, kGreen = LampColour::clGreen,
                     kRed = LampColour::clRed, kMaroon = LampColour::clMaroon,
                     kSilver = LampColour::clSilver;

// The six signal lamps in the order RS CS ER DR CD CI.
using Signals = std::array<LampColour, 6>;

// Follows kSignalLamps, so the result can be compared directly with the expected columns of the
// tables below. RUN is not one of the six and is checked separately.
Signals SignalsOf(const LampBoard& board) {
    Signals s{};
    for (std::size_t i = 0; i < kSignalLamps.size(); ++i) s[i] = board.colour(kSignalLamps[i]);
    return s;
}

// Members are initialised in declaration order: sources takes the address of io, and monitor is
// built from settings, sources and board, so it has to stay last. The monitor sees later changes
// to settings, which is how the tests switch ports between ticks. The news callback captures this,
// so a Rig must stay where it was built.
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

// RS is MCR bit 1 and ER is bit 0; CS, DR, CI and CD are MSR bits 4, 5, 6 and 7. So an MSR of
// 0xB0, binary 1011 0000, lights CS, DR and CD and leaves CI maroon. The low four MSR bits tell of
// changes, not of levels. MCR bit 5 or 7 being set means that no UART is there: 0x1F passes, 0x23
// and 0x83 do not.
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

// The base 0x2D8 puts the MCR at 0x2D8 + 4 = 0x2DC and the MSR at 0x2D8 + 6 = 0x2DE. The expected
// reads are the same for all rows, so the MSR is read even when the MCR has already shown that the
// UART is absent.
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

// COM2 is DosvPort 1, whose word lies at offset 1 * 2 = 2 of the table. That word gives the base
// 0x2F8, hence the registers 0x2FC and 0x2FE. The entry for COM1 is there so that a wrong index
// would lead to other addresses.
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

// Absence is judged anew on each of these ticks: the lamps go from lit to silver and back without
// the monitor being rebuilt.
TEST(UartReader, AbsentPortTurnsLitLampsSilverAndComesBack) {
    Rig rig;
    rig.settings.DosPort = 1;
    rig.io.io = {{0x2DC, 0x03}, {0x2DE, 0xB0}};
    rig.monitor.PollTick();
    rig.io.io.clear();  // the card is pulled
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
    // Zero in both registers is a present UART with its lines off, not an absent one, so the lamps
    // turn green and maroon instead of staying silver.
    rig.io.io = {{0x2DC, 0x00}, {0x2DE, 0x00}};
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board), (Signals{kGreen, kGreen, kGreen, kGreen, kGreen, kMaroon}));
}

// DosvPort 2 asks for the word at offset 4, which this table does not have. COM1's registers are
// given lit values, so falling back to another port would show both in the reads and in the lamps.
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
    // The offset is twice the port number, as the entries are 16-bit words. The table itself is
    // left empty, since just the first read matters here.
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

// The valid range is 0 to 3, so 4 is the first number too high and -1 the first too low. Neither
// the table nor a register may be read for them.
TEST(ComReader, PortNumberOutOfRangeReadsNothingAndIsReportedOnce) {
    for (int port : {-1, 4, 99}) {
        SCOPED_TRACE(port);
        Rig rig;
        rig.settings.OsType = 1;
        rig.settings.DosvPort = port;
        // The lamps start lit so that silver proves the tick repainted them; a new board is silver
        // already and would hide a tick that did nothing.
        rig.board.setSignals(Signals{kLime, kLime, kLime, kLime, kLime, kLime});
        rig.monitor.PollTick();
        rig.monitor.PollTick();
        EXPECT_TRUE(rig.io.reads.empty());
        EXPECT_EQ(SignalsOf(rig.board),
                  (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
        EXPECT_EQ(rig.reports.size(), 1u);
    }
}

// What is wrong with the settings' selection is said once, with the key,
// its value and the remedy, and again only when the value changes.
TEST(Selection, EachSelectionThatReadsNothingIsSaidOnceInItsOwnWords) {
    // PortSettings is filled by position: first OsType, second DosvPort, fourth DosPort and fifth
    // DosIo. The third text is the same in all rows. In each row changed differs from settings in
    // the one value that is at fault, and that value is still a bad one.
    const struct {
        PortSettings settings, changed;
        const char* said;
        const char* watching;  // the watching line, for a port that is named
    } cases[] = {
        {{0, 0, "03F8", 1, "3G8"},
         {0, 0, "03F8", 1, "3G9"},
         "card address in [dos] io is '3G8', not one to eight hexadecimal digits; choose the "
         "port in the port dialog",
         "watching no port"},
        {{1, 4, "03F8", 0, "02D8"},
         {1, 5, "03F8", 0, "02D8"},
         "COM port number in [dosv] port is 4, not 0 to 3 (COM1 to COM4); choose the port in the "
         "port dialog",
         "watching no port"},
        {{0, 0, "03F8", 2, "02D8"},
         {0, 0, "03F8", 3, "02D8"},
         "port in [dos] port is 2, not 0 (built-in) or 1 (card); no port is read; choose the port "
         "in the port dialog",
         "watching no port"},
        {{5, 0, "03F8", 0, "02D8"},
         {6, 0, "03F8", 0, "02D8"},
         "machine type in [types] os is 5, not 0 (DOS) or 1 (DOS/V); no port is read; choose the "
         "port in the port dialog",
         "watching no port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Rig rig;
        rig.settings = c.settings;
        rig.monitor.PollTick();
        rig.monitor.PollTick();
        // ASSERT rather than EXPECT, because the next check indexes the vector and must not run
        // when it is empty.
        ASSERT_EQ(rig.reports.size(), 1u);
        EXPECT_EQ(rig.reports[0], c.said);
        EXPECT_EQ(WatchingSentence(rig.monitor.reading(), ComTable::kBios, MachineKind::kHardware),
                  c.watching);
        // The selection stays wrong but its value is new, for example '3G9' after '3G8'. That must
        // count as another fault and be told without a good tick in between.
        rig.settings = c.changed;
        rig.monitor.PollTick();
        ASSERT_EQ(rig.reports.size(), 2u) << "another value is said again, once";
        EXPECT_EQ(rig.reports[1].find(c.said), std::string::npos) << "in its own words";
    }
}

// A COM port that leaves the table while nothing answers at its address:
// the watching line says what became of its address; no news of the port
// has nothing to say.
TEST(ComReader, APortThatLeavesTheTableIsNoNewsWithoutAReason) {
    // Three states in turn: an address without a UART, no address at all, then another address
    // without a UART. DosvPort keeps its default, which is COM1 here, so the table word at offset
    // 0 decides them all.
    Rig rig;
    rig.settings.OsType = 1;
    rig.io.bios = {{0, 0x3F8}};  // nothing answers there: every register reads 0xFF
    rig.monitor.PollTick();
    EXPECT_EQ(rig.monitor.reading().why.kind, ReadFault::Kind::kNoUart);
    rig.io.bios.clear();
    rig.monitor.PollTick();
    rig.monitor.PollTick();
    EXPECT_EQ(rig.monitor.reading().why.kind, ReadFault::Kind::kNoAddress);
    EXPECT_FALSE(rig.monitor.reading().port.base);
    // The streamed front() is evaluated just when the check fails, which is when there is a report
    // to show, so an empty vector does no harm.
    EXPECT_TRUE(rig.reports.empty()) << rig.reports.front();
    // And back at another address, nothing answering there either: the
    // reason is news again.
    rig.io.bios = {{0, 0x2F8}};
    // The first kNoUart gave no report, but this one does: the reason had gone while the port had
    // no address, and its return is a change worth telling.
    rig.monitor.PollTick();
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0], "COM1: no UART answers at its address");
}

struct BuiltinCase {
    const char* name;
    std::uint8_t status, port_b;
    Signals expected;
};

// DR is bit 7 of the status byte and is on when set. The port B lines are active low: bit 6 is CS,
// bit 5 is CD and bit 7 is CI. So 0xBF, binary 1011 1111, has just bit 6 clear and lights CS
// alone, while 0x7F clears bit 7 and shows CI as ringing. RS and ER cannot be read on this port
// and stay silver.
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

// No setting is touched: the defaults select the built-in port. The status at 0x32 is expected
// before port B at 0x33.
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
    // The pairs select the built-in port, the card and a COM port in turn. The lamps start lit, so
    // a reader that merely skipped its update after a refused read would fail here.
    for (auto [os, dos] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
        Rig rig;
        rig.settings.OsType = os;
        rig.settings.DosPort = dos;
        rig.board.setSignals(Signals{kLime, kLime, kLime, kLime, kLime, kLime});
        rig.io.unreadable = true;
        rig.monitor.PollTick();
        EXPECT_EQ(SignalsOf(rig.board),
                  (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
        // RUN shows that the tick took place, not that the port could be read, so it is lime after
        // this first tick even though the reads failed.
        EXPECT_EQ(rig.board.colour(Lamp::RUN), kLime);
    }
}

// Both letter cases are accepted, and short texts count as they stand. "ABCD02D8" keeps 02D8, so
// the first register read is 0x2D8 + 4 = 0x2DC; "0" gives base 0 and therefore 0x4.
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

// A text that is not hexadecimal must not be converted in part: reading '3G8' as 3 would poll an
// address nobody chose.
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
    // No register is set up at this address, so the port is absent, yet the tick still ends the
    // old fault. What counts is that the selection can be read from, not that a UART answers.
    rig.monitor.PollTick();
    rig.settings.DosIo = "3G8";  // ...and broken again: worth telling again
    rig.monitor.PollTick();
    EXPECT_EQ(rig.reports.size(), 2u);
}

// Every selection that reads nothing is told once, and told again when it
// comes back after any reader had a good tick.
TEST(SelectionReport, ToldOnceAndAgainAfterAGoodTickOfEveryReader) {
    // Each of the four bad selections is paired with each of the three good ones, twelve runs in
    // all, so a reader that does not clear the remembered report shows up by name in the trace.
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
            // Gives COM1 an address, without which the third good selection would itself be one
            // that reads nothing. No UART answers there, and the tick still counts as good.
            rig.io.bios = {{0, 0x3F8}};
            rig.settings = bad_settings;
            rig.monitor.PollTick();
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 1u);
            rig.settings = good_settings;
            // The good tick must add no report of its own; it just makes the bad selection news
            // again for the tick after it.
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 1u);
            rig.settings = bad_settings;
            rig.monitor.PollTick();
            EXPECT_EQ(rig.reports.size(), 2u);
        }
    }
}

// The phase changes on each tick and starts at 0, so tick 1 gives phase 1 and lime, tick 2 gives
// phase 0 and green. OsType 7 selects no reader, which shows that the blinking does not depend on
// one.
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

// The pair {-1, 1} shows that DosPort is not looked at once the machine type is wrong. The signal
// lamps are silver because that is how a new board starts. RUN is green since two ticks have
// passed.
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

// A DosPort that names no reader leaves the lamps as they were. This differs from a bad card
// address or COM number, where a reader is chosen, finds nothing to read and turns the lamps
// silver.
TEST(PollTick, NoReaderKeepsTheLampsOfTheLastOne) {
    Rig rig;
    rig.settings.DosPort = 1;
    rig.io.io = {{0x2DC, 0x03}, {0x2DE, 0xB0}};
    rig.monitor.PollTick();
    rig.settings.DosPort = 5;
    rig.monitor.PollTick();
    EXPECT_EQ(SignalsOf(rig.board), (Signals{kLime, kLime, kLime, kLime, kLime, kMaroon}));
}

// Settings are looked at on each tick, so no restart or notice to the monitor is needed. RUN goes
// on from lime to green across the change, as the phase belongs to the monitor and not to the
// reader.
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
    // Drops the reads of the first tick, so the list below holds just those of the new selection:
    // 0x100 + 4 and 0x100 + 6.
    rig.io.reads.clear();
    rig.monitor.PollTick();
    EXPECT_EQ(rig.board.colour(Lamp::RUN), kGreen);
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x104", "io 0x106"}));
    EXPECT_EQ(SignalsOf(rig.board),
              (Signals{kSilver, kSilver, kSilver, kSilver, kSilver, kSilver}));
}

// The kernel's report as the monitor's source of a port the kernel drives:
// when the monitor asks it, when it falls back to the registers, and what it
// tells of the change.
namespace kernel_report_source {

using testing::TempDir;
using testing::WriteAll;

// A machine whose kernel drives ttyS1 at 0x2F8: registers from a table, the
// kernel's report from a file that a test rewrites.
struct KernelRig {
    // With source false the fetch function stays empty, which stands for a program that was not
    // granted the report. The kernel's claim on ttyS1 is given in both cases, so the monitor still
    // knows whose port it is.
    explicit KernelRig(bool source) {
        KernelLines::Fetch fetch;
        if (source) {
            // Scripted answers go out first, one per request, and then the file is read again each
            // time. A test can so inject one failure and have the next tick recover by itself. The
            // lambda holds this, so the rig must not be moved.
            fetch = [this] {
                ++fetches;
                ReportFetch answer;
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.erase(answers.begin());
                    return answer;
                }
                answer.status = ReportFetch::Status::kOk;
                answer.text = testing::ReadAll(dir / "serial");
                return answer;
            };
        }
        // Kernel, sources and monitor are built in this order because each is handed to the next
        // by address or reference. They are optionals so that the constructor can build them after
        // the fetch function has been chosen.
        kernel.emplace(std::vector<KernelUart>{{1, 0x2F8}}, fetch,
                       ReportWhy::Of(ReportWhy::Kind::kNotGranted));
        sources.emplace(LineSources{.io = &io, .kernel = &*kernel});
        monitor.emplace(settings, *sources, board,
                        ReportNewsTo([this](const std::string& m) { reports.push_back(m); }));
        settings.OsType = 1;
        settings.DosvPort = 1;
        io.bios = {{0, 0x3F8}, {2, 0x2F8}, {4, 0x3E8}};
        // The MSR value 0xB0 has CD on, while the report written below leaves CD out. The colour
        // of the CD lamp therefore tells which of the two sources was used: green for the kernel,
        // lime for the register. COM3's 0x30 has CS and DR on.
        io.io = {{0x2FC, 0x0B}, {0x2FE, 0xB0}, {0x3EC, 0x03}, {0x3EE, 0x30}};
        Report("1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|CTS|DTR|DSR\n");
    }
    void Report(const std::string& text) { WriteAll(dir / "serial", text); }

    TempDir dir;
    PortSettings settings;
    FakePortIo io;
    LampBoard board;
    std::vector<std::string> reports;
    int fetches = 0;
    std::vector<ReportFetch> answers;  // the fetcher's next answers, before the file's
    std::optional<KernelLines> kernel;
    std::optional<LineSources> sources;
    std::optional<SignalMonitor> monitor;
};

constexpr LampColour L = LampColour::clLime, G = LampColour::clGreen, M = LampColour::clMaroon,
                     S = LampColour::clSilver;

TEST(KernelSource, OwnedPortTakesItsInputsFromTheKernelAndNeverReadsTheMsr) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x2", "io 0x2FC"}));
    // RS and ER from the MCR (0x0B), the inputs from the kernel: CD off,
    // although the MSR would say on.
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    EXPECT_EQ(rig.monitor->reading().kernel_tty, 1);
    ASSERT_TRUE(rig.monitor->reading().bytes);
    EXPECT_EQ(rig.monitor->reading().bytes->tx, 9u);
    EXPECT_TRUE(rig.reports.empty());

    // The outputs still come from the MCR, 0x0B, which has RTS and DTR on. The inputs follow the
    // new report: CTS and DSR are gone, CD and RI have come.
    rig.Report("1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|DTR|CD|RI\n");
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, G, L, G, L, LampColour::clRed}));
    EXPECT_EQ(rig.fetches, 2) << "one request per tick";
}

TEST(KernelSource, WithoutPortAccessTheOutputsComeFromTheKernelToo) {
    KernelRig rig(true);
    rig.Report("1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 DTR|DSR\n");
    rig.io.unreadable = true;  // lockdown: /dev/port refused
    rig.io.bios = {};
    // The BIOS table cannot be read either: watch the card at the same base.
    rig.settings = {0, 0, "03F8", 1, "02F8"};
    rig.monitor->PollTick();
    // The MCR is still tried first. When it is refused, RS and ER are taken from the report, here
    // RTS off and DTR on. The MSR is not tried at all.
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x2FC"}));
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{G, G, L, L, G, M}));
}

TEST(KernelSource, PortTheKernelDoesNotOwnIsReadThroughTheRegisters) {
    KernelRig rig(true);
    // Its registers hold 0x03 and 0x30: RS and ER on, CS and DR on, CD off.
    rig.settings.DosvPort = 2;  // COM3 at 0x3E8: the kernel has no UART there
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x4", "io 0x3EC", "io 0x3EE"}));
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.fetches, 0) << "no request while the kernel source is not used";
    EXPECT_TRUE(rig.reports.empty());
}

TEST(KernelSource, WithoutTheSourceTheMsrIsReadAndThatIsToldOnce) {
    KernelRig rig(false);
    for (int i = 0; i < 3; ++i) rig.monitor->PollTick();
    // Three ticks of three reads each: the table word, the MCR and the MSR. The lit CD lamp below
    // confirms that the inputs came from the MSR value 0xB0.
    EXPECT_EQ(rig.io.reads.size(), 9u);
    EXPECT_EQ(rig.io.reads.back(), "io 0x2FE");
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_NE(rig.reports[0].find("ttyS1 (0x02F8)"), std::string::npos) << rig.reports[0];
    EXPECT_NE(rig.reports[0].find("CAP_SYS_ADMIN"), std::string::npos);
}

// A report can arrive whole and still lack the byte counts and line names. It is then of no use
// for the lamps, so the registers are read, and this is told once.
TEST(KernelSource, AReportWithoutTheLinesFallsBackToTheRegisters) {
    KernelRig rig(true);
    rig.Report("1: uart:16550A port:000002F8 irq:3\n");  // read without CAP_SYS_ADMIN
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads.back(), "io 0x2FE");
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    EXPECT_EQ(rig.reports.size(), 1u);
    // The MSR was read: that is the source named, not the kernel.
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kRegisters);
    EXPECT_FALSE(rig.monitor->reading().bytes);
}

// --trace-io says why the report gave no lines in the words the user reads
// elsewhere.
TEST(KernelSource, TheTraceSaysWhyThereIsNoReportInTheWordsItIsGiven) {
    // Asks the kernel source once, by tty number or by base address, and returns the first line it
    // traced, or an empty text if there was none. The file is closed before returning, so the same
    // KernelLines must not be polled again with this trace.
    const auto traced = [](KernelLines& kernel, bool by_line) {
        std::FILE* out = std::tmpfile();
        kernel.set_trace(out, ReportWhyText);
        kernel.BeginPoll();
        if (by_line) {
            kernel.Line(1);
        } else {
            kernel.Port(0x2F8);
        }
        // A stream open for both needs a repositioning between writing and reading; this also goes
        // back to the first line.
        std::rewind(out);
        char line[256] = {};
        if (!std::fgets(line, sizeof line, out)) line[0] = '\0';
        std::fclose(out);
        return std::string(line);
    };
    KernelLines none({{1, 0x2F8}}, {}, ReportWhy::Of(ReportWhy::Kind::kNotGranted));
    EXPECT_EQ(traced(none, false),
              "kernel 0x02F8 -> no report: no CAP_SYS_ADMIN to read the kernel's line report\n");
    // Here a fetch function exists and fails, so the trace says "failed" with the worker's reason.
    // The one above has no fetch function, and the trace says "no report" with the reason given at
    // construction.
    KernelLines failing({{1, 0x2F8}}, [] {
        ReportFetch failed;
        failed.status = ReportFetch::Status::kFailed;
        failed.why = ReportWhy::Of(ReportWhy::Kind::kTimedOut);
        return failed;
    });
    EXPECT_EQ(traced(failing, true),
              "kernel ttyS1 -> failed: the sampler did not answer in time\n");
}

TEST(KernelSource, AFailedReportIsOneFailedTickAndNoMsrRead) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    ReportFetch failed;
    failed.status = ReportFetch::Status::kFailed;
    failed.why.kind = ReportWhy::Kind::kTimedOut;
    // One answer for one tick: the tick after it finds the list empty and reads the file again,
    // which is the recovery checked at the end.
    rig.answers = {failed};
    rig.io.reads.clear();
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kNone);
    // Marks the failure as passing, so the monitor neither switches to the registers nor reports a
    // change of source.
    EXPECT_TRUE(rig.monitor->reading().transient);
    EXPECT_EQ(std::count(rig.io.reads.begin(), rig.io.reads.end(), "io 0x2FE"), 0)
        << "the MSR of a port the kernel drives is not read in the report's place";
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    EXPECT_TRUE(rig.reports.empty()) << "a passing failure is no change of source";
}

TEST(KernelSource, AnEndedSamplerIsBlamedWhenNothingElseCanReadThePort) {
    KernelRig rig(true);
    rig.io.unreadable = true;  // lockdown: only the kernel's report could be read
    rig.io.bios = {};
    rig.settings = {0, 0, "03F8", 1, "02F8"};
    rig.monitor->PollTick();
    ASSERT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    ReportFetch ended;
    // The status is left at its default, unlike the timed-out answer, which sets kFailed. That
    // makes this the end of the source and not one failed tick.
    ended.why =
        ReportWhy::OfWorker(ReportWhy::Kind::kEnded,
                            WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kSignal, SIGKILL)));
    rig.answers = {ended};
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
    // With the registers refused as well there is nothing to fall back on, so the lamps go silver
    // and the single report gives the sampler's end as the cause, not the refused ports.
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_NE(rig.reports[0].find("card:02F8: the lines can no longer be read through the "
                                  "kernel's report: the kernel's line sampler ended: killed by "
                                  "signal 9 (SIGKILL)"),
              std::string::npos)
        << rig.reports[0];
}

TEST(KernelSource, AnEndedSamplerIsSaidOnceWithItsReasonAndTheRegistersAreRead) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    ReportFetch ended;
    ended.why = ReportWhy::OfWorker(ReportWhy::Kind::kEnded,
                                    WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kExited, 1)));
    rig.answers = {ended};
    for (int i = 0; i < 3; ++i) rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kRegisters);
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    // One request for the first tick and one that got the end. The two ticks after it go straight
    // to the registers.
    EXPECT_EQ(rig.fetches, 2) << "no request after the end";
    ASSERT_EQ(rig.reports.size(), 2u);
    // The risk of reading the MSR, with why the kernel is no longer asked,
    // not a remedy that is already applied.
    EXPECT_NE(rig.reports[0].find("the kernel's line sampler ended: exited with status 1"),
              std::string::npos)
        << rig.reports[0];
    EXPECT_EQ(rig.reports[0].find("grant CAP_SYS_ADMIN"), std::string::npos) << rig.reports[0];
    EXPECT_NE(rig.reports[1].find("COM2: the lines are now read through the registers, not the "
                                  "kernel's report: the kernel's line sampler ended: exited "
                                  "with status 1"),
              std::string::npos)
        << rig.reports[1];
}

// An MCR that reads 0xFF fails the presence test, and this outweighs a report with lines on. A
// refused MCR is another matter: it says nothing about presence, and the report is then used for
// the outputs too.
TEST(KernelSource, AbsentUartStaysSilverWhateverTheKernelSays) {
    KernelRig rig(true);
    rig.io.io[0x2FC] = 0xFF;
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
}

// A register the reader of the ports refuses is silver, and the reading
// the poll hands out carries the refusal as a fact: the claim, and the
// kernel's ttySN where the claimed range is its UART's (ttyS1 at 0x2F8
// here). The kernel's own UART needs no register: its report serves it.
TEST(RefusedPort, IsSilverAndTheReadingNamesTheClaimOnce) {
    using Why = PortRefusal::Why;
    // The fields are the reason, the refused address, the first and last address of the claim, and
    // the claim's name. With kClaimsUnknown there is no claim to give, so the range is zero and
    // the name empty.
    const PortRefusal serial_msr{Why::kClaimed, 0x2FE, 0x2F8, 0x2FF, "serial"};
    const PortRefusal serial_mcr{Why::kClaimed, 0x2FC, 0x2F8, 0x2FF, "serial"};
    const PortRefusal keyboard{Why::kClaimed, 0x60, 0x60, 0x60, "keyboard"};
    const PortRefusal unknown{Why::kClaimsUnknown, 0x32, 0, 0, ""};
    // A card's base decides which foreign register its MCR falls on: 0x2FA + 4 = 0x2FE is the MSR
    // of ttyS1, and 0x5C + 4 = 0x60 is the keyboard's. A kernel_tty of -1 means refused, but by a
    // claim that is no kernel UART's. Where two registers are refused, the sentence names the MCR,
    // the first one read.
    const struct {
        const char* what;
        bool kernel_source;
        PortSettings settings;
        std::vector<PortRefusal> refused;
        LineSource source;
        int kernel_tty;  // of the reading's refusal; -2: no refusal
        const char* said;
    } cases[] = {
        {"card:2FA's MCR, ttyS1's MSR",
         true,
         {0, 0, "03F8", 1, "02FA"},
         {serial_msr},
         LineSource::kNone,
         1,
         "0x02FE is ttyS1's: watch ttyS1"},
        {"card:5C's MCR, the keyboard's data",
         true,
         {0, 0, "03F8", 1, "005C"},
         {keyboard},
         LineSource::kNone,
         -1,
         "0x0060 belongs to keyboard"},
        {"the kernel's UART, its MCR refused",
         true,
         {1, 1, "03F8", 0, "02D8"},
         {serial_mcr},
         LineSource::kKernel,
         -2,
         "through the kernel's report of ttyS1"},
        {"the kernel's UART without its report",
         false,
         {1, 1, "03F8", 0, "02D8"},
         {serial_mcr, serial_msr},
         LineSource::kNone,
         1,
         "0x02FC is ttyS1's: watch ttyS1"},
        {"the built-in port, the claims unknown",
         true,
         {0, 0, "03F8", 0, "02D8"},
         {unknown},
         LineSource::kNone,
         -1,
         "the kernel's claims on the I/O ports cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KernelRig rig(c.kernel_source);
        rig.settings = c.settings;
        // Keyed by address, so a refusal takes effect just when the reader under test touches that
        // very register.
        for (const PortRefusal& refusal : c.refused) rig.io.refused[refusal.address] = refusal;
        for (int i = 0; i < 3; ++i) rig.monitor->PollTick();
        const Reading& reading = rig.monitor->reading();
        EXPECT_EQ(reading.source, c.source);
        if (c.kernel_tty == -2) {
            EXPECT_EQ(reading.why.kind, ReadFault::Kind::kNone);
        } else {
            EXPECT_EQ(reading.why.kind, ReadFault::Kind::kPortRefused);
            // The refusal is dereferenced on the next line, so the test has to stop here if there
            // is none.
            ASSERT_TRUE(reading.why.refused);
            EXPECT_EQ(reading.why.refused->kernel_tty, c.kernel_tty);
            EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
        }
        const std::string sentence =
            WatchingSentence(reading, ComTable::kBios, MachineKind::kHardware);
        EXPECT_NE(sentence.find(c.said), std::string::npos) << sentence;
        // Nothing more is said tick after tick: the watching line tells it.
        EXPECT_TRUE(rig.reports.empty()) << rig.reports.front();
    }
}

}  // namespace kernel_report_source

}  // namespace
}  // namespace tevla
