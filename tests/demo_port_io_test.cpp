// SPDX-License-Identifier: MIT
#include "machines/demo_port_io.h"

#include <gtest/gtest.h>

#include <set>

#include "lines/registers.h"
#include "poll/signal_monitor.h"

namespace tevla {
namespace {

// Runs the demo machine on a clock the tests own, first as plain line states, then through
// SignalMonitor to the lamp colours, and last as single register reads. DemoPortIo gets its time
// from a lambda that holds now by reference, so moving now moves the modem. The register tests set
// the clock, call BeginPoll and then read, and since a read of the MSR clears its delta bits, the
// order and number of reads matter.
TEST(DemoModem, CallCycleGoesThroughEveryPhase) {
    bool rang = false, carrier = false, flow_stopped = false, hung_up = false;
    for (std::int64_t t = 0; t < kDemoCycleMs; t += 250) {
        const LineStates s = DemoModemLines(t);
        const auto on = [&s](Signal line) { return s[line] == Line::kOn; };
        for (Signal line : kAllSignals) EXPECT_NE(s[line], Line::kUnreadable) << "t=" << t;
        // The flags gather over the whole cycle, so each phase must occur at least once, but their
        // order is not checked. Flow control counts as stopped only while carrier is up.
        rang |= on(Signal::kRi) && !on(Signal::kDcd);
        carrier |= on(Signal::kDcd) && on(Signal::kDtr) && on(Signal::kDsr);
        flow_stopped |= on(Signal::kDcd) && (!on(Signal::kCts) || !on(Signal::kRts));
        hung_up |= !on(Signal::kDtr) && !on(Signal::kDcd);
        EXPECT_FALSE(on(Signal::kRi) && on(Signal::kDcd)) << "no ring during a call, t=" << t;
    }
    EXPECT_TRUE(rang && carrier && flow_stopped && hung_up);
    // The demo repeats exactly: three whole cycles later the lines are the same.
    EXPECT_EQ(DemoModemLines(1234), DemoModemLines(1234 + 3 * kDemoCycleMs));
}

// Every port of the demo machine, read through the real readers, shows every
// colour its lamps can take within one cycle.
TEST(DemoPortIo, EveryPortShowsEveryLampMove) {
    struct Selection {
        const char* name;
        PortSettings settings;
        bool outputs_readable;
    };
    // A first value of 1 selects a COM port and the second then picks COM1 or COM2. With a first
    // value of 0, the fourth picks the card at 1 and the built-in port at 0.
    const Selection selections[] = {{"COM1", {1, 0, "03F8", 0, "02D8"}, true},
                                    {"COM2", {1, 1, "03F8", 0, "02D8"}, true},
                                    {"card", {0, 0, "03F8", 1, "02D8"}, true},
                                    {"built-in", {0, 0, "03F8", 0, "02D8"}, false}};
    for (const Selection& s : selections) {
        SCOPED_TRACE(s.name);
        std::int64_t now = 0;
        // The clock, the machine, the board and the monitor are made anew for each selection, so
        // no colour or delta bit carries over from the one before.
        DemoPortIo io([&] { return now; });
        LampBoard board;
        LineSources sources{.io = &io};
        SignalMonitor monitor(s.settings, sources, board);
        std::map<Lamp, std::set<LampColour>> seen;
        for (; now < kDemoCycleMs; now += 500) {
            monitor.PollTick();
            for (Lamp lamp : kSignalLamps) seen[lamp].insert(board.colour(lamp));
        }
        for (Lamp lamp : {Lamp::CS, Lamp::DR, Lamp::CD}) {
            // The sets must be equal, so a single tick with any other colour, such as silver for
            // an unreadable line, fails as surely as a colour that never came.
            EXPECT_EQ(seen[lamp], (std::set{LampColour::clLime, LampColour::clGreen}))
                << LampName(lamp);
        }
        EXPECT_EQ(seen[Lamp::CI], (std::set{LampColour::clRed, LampColour::clMaroon}));
        for (Lamp lamp : {Lamp::RS, Lamp::ER}) {
            const std::set<LampColour> expected =
                s.outputs_readable ? std::set{LampColour::clLime, LampColour::clGreen}
                                   : std::set{LampColour::clSilver};
            EXPECT_EQ(seen[lamp], expected) << LampName(lamp);
        }
    }
}

TEST(DemoPortIo, MsrDeltaBitsAreClearedByTheRead) {
    // The read at 12900 is thrown away; it clears whatever was pending, so the delta bit seen at
    // 13100 can only come from carrier rising in between.
    std::int64_t now = 12900;  // just before carrier on COM1
    DemoPortIo io([&] { return now; });
    io.BeginPoll();
    const auto msr = DemoPortIo::kCom1 + reg::kUartMsr;
    (void)io.ReadPortByte(msr);
    now = 13100;
    io.BeginPoll();
    EXPECT_EQ(*io.ReadPortByte(msr) & reg::kMsrDeltaDcd, reg::kMsrDeltaDcd);
    // Both reads fall in the same poll, so it is the first read that cleared the bit and not a new
    // BeginPoll.
    EXPECT_EQ(*io.ReadPortByte(msr) & reg::kMsrDeltaDcd, 0);
    EXPECT_EQ(io.ReadPortByte(0x3E8 + reg::kUartMcr), 0xFF) << "COM3 is not fitted";
    EXPECT_EQ(io.ReadBiosWord(4), 0);
}

// The 16550 sets its trailing-edge ring bit when RI goes off, not when it
// comes on, and a read clears it.
TEST(DemoPortIo, RingDeltaIsSetOnTheTrailingEdgeOnly) {
    std::int64_t now = 3900;  // COM1 just before the first ring (4 s to 5 s)
    DemoPortIo io([&] { return now; });
    const auto msr = static_cast<std::uint16_t>(DemoPortIo::kCom1 + reg::kUartMsr);
    // Each call also clears the delta bits, so its result covers just the time since the call
    // before.
    const auto read_at = [&](std::int64_t t) {
        now = t;
        io.BeginPoll();
        return *io.ReadPortByte(msr);
    };
    read_at(3900);
    const std::uint8_t ring_on = read_at(4100);
    EXPECT_EQ(ring_on & reg::kMsrRi, reg::kMsrRi);
    EXPECT_EQ(ring_on & reg::kMsrTrailingRi, 0) << "the leading edge sets no delta";
    // The ring ended between 4100 and 5100, so the state bit is off and the trailing-edge bit is
    // set in the same byte.
    const std::uint8_t ring_off = read_at(5100);
    EXPECT_EQ(ring_off & reg::kMsrRi, 0);
    EXPECT_EQ(ring_off & reg::kMsrTrailingRi, reg::kMsrTrailingRi);
    EXPECT_EQ(read_at(5200) & reg::kMsrTrailingRi, 0) << "cleared by the read";
}

}  // namespace
}  // namespace tevla
