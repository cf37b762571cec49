// SPDX-License-Identifier: MIT
#include "common/report.h"

#include <gtest/gtest.h>

namespace tevla {
namespace {

TEST(Wrapped, BreaksAtSpacesWithinTheWidthAndIndentsTheRest) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* expected;
    } const cases[] = {
        {"tevla-cli: short", 80, "tevla-cli: short"},
        {"tevla-cli: short", 0, "tevla-cli: short"},  // not a terminal
        {"aaaa bbbb cccc dddd eeee", 14, "aaaa bbbb cccc\n  dddd eeee"},
        // A word longer than the width stands alone; nothing is cut.
        {"see /usr/libexec/tevla/tevla-lines now", 12,
         "see\n  /usr/libexec/tevla/tevla-lines\n  now"},
        // Columns are characters: a holder's command in UTF-8.
        {"held by \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 ok", 14,
         "held by \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 ok"},
        // Too narrow to wrap usefully: left whole.
        {"aaaa bbbb", 6, "aaaa bbbb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wrapped(c.text, c.width, 2), c.expected) << c.text << " at " << c.width;
    }
}

}  // namespace
}  // namespace tevla
