// SPDX-License-Identifier: MIT
#include "cli/line_history.h"

#include <gtest/gtest.h>

#include "six_lines.h"

namespace tevla {
namespace {

using namespace tevla::testing;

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
    EXPECT_TRUE(changes[0].held_since_start) << "on since before watching began";
    EXPECT_EQ(changes[1].lamp, Lamp::CI);
    EXPECT_TRUE(changes[1].held_since_start);

    // Back on: held from the change, not from the start.
    colours[Signal::kDcd] = kOn;
    const auto back = history.Update(colours, {23, 0});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_DOUBLE_EQ(back[0].held_seconds, 0.52);
    EXPECT_FALSE(back[0].held_since_start) << "seen from its start";
    EXPECT_EQ(history.changes(Lamp::CD), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_EQ(history.changes(Lamp::RS), 0u);
    EXPECT_TRUE(history.Update(colours, {24, 0}).empty());

    // A line that first changes late still held its first state since the start.
    colours[Signal::kRts] = kOff;
    const auto late = history.Update(colours, {30, 0});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_DOUBLE_EQ(late[0].held_seconds, 20.0);
    EXPECT_TRUE(late[0].held_since_start);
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
    EXPECT_EQ(pulses[1].unseen, 1u);
    EXPECT_EQ(pulses[1].now, kQuiet);
    EXPECT_EQ(history.changes(Lamp::DR), 2u);
    EXPECT_EQ(history.changes(Lamp::CI), 1u);
    EXPECT_TRUE(history.CountPulses({}).empty());
}

TEST(LineHistoryTest, ATimedEdgeIsAChangeAtItsOwnTimeAndThePollAddsNone) {
    LineHistory history;
    EXPECT_FALSE(history.Edge(Signal::kCts, kOff, {0, 0})) << "nothing before the first poll";
    history.Update(Lines(kOn, kOn, kOn, kOn, kOn, kQuiet), {10, 0});
    // A 40 ms CTS pulse between two polls: its two edges, the second's held
    // time its width.
    const auto fall = history.Edge(Signal::kCts, kOff, {10, 100'000'000});
    const auto rise = history.Edge(Signal::kCts, kOn, {10, 140'000'000});
    ASSERT_TRUE(fall && rise);
    EXPECT_EQ(fall->lamp, Lamp::CS);
    EXPECT_EQ(fall->from, kOn);
    EXPECT_EQ(fall->to, kOff);
    EXPECT_TRUE(fall->held_since_start);
    EXPECT_NEAR(rise->held_seconds, 0.040, 1e-9);
    EXPECT_FALSE(rise->held_since_start);
    EXPECT_EQ(history.changes(Lamp::CS), 2u);
    // The poll that follows finds CTS as the edges left it: no change of its own.
    EXPECT_TRUE(history.Update(Lines(kOn, kOn, kOn, kOn, kOn, kQuiet), {10, 500'000'000}).empty());
    // A change the poll saw, stamped by this process; then an edge that the
    // worker stamped a moment before that: it held no time, never a
    // negative one.
    EXPECT_EQ(history.Update(Lines(kOn, kOff, kOn, kOn, kOn, kQuiet), {11, 0}).size(), 1u);
    const auto early = history.Edge(Signal::kCts, kOn, {10, 999'000'000});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->held_seconds, 0.0);
}

}  // namespace
}  // namespace tevla
