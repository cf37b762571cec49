// SPDX-License-Identifier: MIT
#include "held/pulses.h"

#include <gtest/gtest.h>

#include "lines/registers.h"

namespace tevla {
namespace {

using enum Line;

// Checks how CounterChanges combines two polls of a serial port, each a set of line states and a
// set of driver counters, into the number of changes per line and a list of pulses the states
// alone would miss. With and Counting build polls in which one line differs from the defaults.
// LinesOfDriver supplies the rules by which the counters are read, so the same numbers can give
// different results under different drivers. The table covers one line at a time; the two later
// tests cover several lines at once and the order of the list.
LineStates With(Signal s, Line line) {
    LineStates states = {{kOff, kOff, kOff, kOff, kOff, kOff}};
    states[s] = line;
    return states;
}

LineCounters Counting(Signal s, std::uint32_t count) {
    LineCounters counters;
    switch (s) {
        case Signal::kCts:
            counters.cts = count;
            break;
        case Signal::kDsr:
            counters.dsr = count;
            break;
        case Signal::kDcd:
            counters.dcd = count;
            break;
        case Signal::kRi:
            counters.rng = count;
            break;
        // A signal without a counter, such as an output, falls through here and its count is
        // dropped.
        default:
            break;
    }
    return counters;
}

struct CounterRow {
    const char* name;
    const char* driver;
    Signal line;
    Line before, now;
    std::uint32_t count_before, count_now;
    // unseen is changes less the one that differing states already show: off to on with the
    // counter going from 10 to 13 is 3 changes, 2 of them unseen.
    std::uint32_t changes, unseen;
};

// The 8250 rows for RI rest on its counter rising only at trailing edges: off at both polls with
// one count means on and off again, 2 changes. Counter differences are taken modulo 2^32, so
// 0xFFFFFFFF to 1 is 2, while 100 to 3 is taken as a reset and only the states count.
TEST(CounterChanges, CountedChangesTheLampsDidNotShowArePulses) {
    const CounterRow rows[] = {
        {"a pulse: off, on, off", "ftdi_sio", Signal::kDsr, kOff, kOff, 10, 12, 2, 2},
        {"cdc_acm counts 2 for a DCD pulse", "cdc_acm", Signal::kDcd, kOff, kOff, 4, 6, 2, 2},
        {"one change the lamps show", "ftdi_sio", Signal::kCts, kOff, kOn, 10, 11, 1, 0},
        {"a change and a pulse", "ftdi_sio", Signal::kCts, kOff, kOn, 10, 13, 3, 2},
        {"two pulses", "ftdi_sio", Signal::kDcd, kOn, kOn, 0, 4, 4, 4},
        {"nothing", "ftdi_sio", Signal::kRi, kOn, kOn, 7, 7, 0, 0},
        {"a counter that stood still: the change seen", "8250", Signal::kDcd, kOff, kOn, 3, 3, 1,
         0},
        {"a counter that wrapped", "ftdi_sio", Signal::kDsr, kOff, kOff, 0xFFFFFFFF, 1, 2, 2},
        {"a counter that went back was reset", "ftdi_sio", Signal::kDsr, kOff, kOn, 100, 3, 1, 0},
        {"cdc_acm's CTS counts nothing", "cdc_acm", Signal::kCts, kOff, kOff, 0, 5, 0, 0},
        {"cp210x's counters never move", "cp210x", Signal::kDsr, kOff, kOn, 0, 9, 1, 0},
        {"8250 RI: the trailing edge seen", "8250", Signal::kRi, kOn, kOff, 0, 1, 1, 0},
        {"8250 RI: a ring between polls", "8250", Signal::kRi, kOff, kOff, 0, 1, 2, 2},
        {"8250 RI: rang and rings again", "8250", Signal::kRi, kOff, kOn, 0, 1, 3, 2},
        {"8250 RI: went off and on", "8250", Signal::kRi, kOn, kOn, 0, 1, 2, 2},
        {"8250 RI: a leading edge is not counted", "8250", Signal::kRi, kOff, kOn, 0, 0, 1, 0},
        {"8250 RI: a missed trailing edge", "8250", Signal::kRi, kOn, kOff, 0, 0, 1, 0},
        {"cdc_acm RI reported on, off at both polls", "cdc_acm", Signal::kRi, kOff, kOff, 0, 1, 2,
         2},
        {"cdc_acm RI reports while it stays on", "cdc_acm", Signal::kRi, kOn, kOn, 0, 3, 0, 0},
        {"cdc_acm RI rising", "cdc_acm", Signal::kRi, kOff, kOn, 0, 1, 1, 0},
    };
    for (const CounterRow& row : rows) {
        SCOPED_TRACE(row.name);
        const LineChanges changes = CounterChanges(
            With(row.line, row.before), Counting(row.line, row.count_before),
            With(row.line, row.now), Counting(row.line, row.count_now), LinesOfDriver(row.driver));
        EXPECT_EQ(changes.Of(row.line), row.changes);
        if (row.unseen == 0) {
            EXPECT_TRUE(changes.pulses.empty());
        } else {
            // The whole list is compared, so a second or spurious pulse fails too. The pulse
            // carries the unseen count, not the total, and the state at the later poll.
            EXPECT_EQ(changes.pulses, (std::vector<Pulse>{{row.line, row.unseen, row.now}}));
        }
        // A count on one line must not leak into another, outputs included.
        for (Signal other : kAllSignals) {
            if (other != row.line) EXPECT_EQ(changes.Of(other), 0u) << SignalName(other);
        }
    }
}

TEST(CounterChanges, UnreadableLinesAndOutputsHaveNoChanges) {
    LineStates before = With(Signal::kDsr, kUnreadable);
    before[Signal::kRts] = kOn;
    LineCounters counted_now;
    // Both counters rise by 4, so what separates DSR from CTS is only that DSR could not be read
    // at the first poll: its rise is ignored, while CTS, off both times, gives a pulse of 4.
    counted_now.dsr = counted_now.cts = 4;
    const LineChanges changes = CounterChanges(before, {}, With(Signal::kCts, kOff), counted_now,
                                               LinesOfDriver("ftdi_sio"));
    EXPECT_EQ(changes.Of(Signal::kDsr), 0u);
    EXPECT_EQ(changes.Of(Signal::kRts), 0u);  // RTS on -> off: an output, not counted here
    EXPECT_EQ(changes.pulses, (std::vector<Pulse>{{Signal::kCts, 4, kOff}}));
}

// All four inputs pulse between the same two polls, so nothing but the fixed order CTS, DSR, DCD,
// RI can decide their places in the list.
TEST(CounterChanges, PulsesComeInTheOrderOfTheLamps) {
    LineCounters counted;
    counted.cts = counted.dsr = counted.dcd = counted.rng = 2;
    const LineStates off = With(Signal::kCts, kOff);
    const LineChanges changes = CounterChanges(off, {}, off, counted, LinesOfDriver("ftdi_sio"));
    EXPECT_EQ(changes.pulses, (std::vector<Pulse>{{Signal::kCts, 2, kOff},
                                                  {Signal::kDsr, 2, kOff},
                                                  {Signal::kDcd, 2, kOff},
                                                  {Signal::kRi, 2, kOff}}));
}

}  // namespace
}  // namespace tevla
