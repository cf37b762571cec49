// SPDX-License-Identifier: MIT
#include "poll/lamp_board.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tevla {
namespace {

// Checks that LampBoard calls its listener when a lamp's colour differs from the last one: silver,
// lime, lime and then unreadable lines give two calls, lime and back to silver, and the other five
// lamps cause none.
constexpr LampColour kLime = LampColour::clLime, kSilver = LampColour::clSilver;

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
