// SPDX-License-Identifier: MIT
#include "lines/decoders.h"

#include <gtest/gtest.h>

#include "poll/port_selection.h"

namespace tevla {
namespace {

// On, off, unreadable.
constexpr Line L = Line::kOn, G = Line::kOff, S = Line::kUnreadable;
constexpr Line R = L, M = G;  // the ring indicator

struct UartRow {
    const char* name;
    std::uint8_t mcr, msr;
    LineStates expected;  // RTS CTS DTR DSR DCD RI
};

// One line at a time, so that two swapped bits cannot both look right.
const UartRow kUartRows[] = {
    {"nothing on", 0x00, 0x00, {{{G, G, G, G, G, M}}}},
    {"only DTR", 0x01, 0x00, {{{G, G, L, G, G, M}}}},
    {"only RTS", 0x02, 0x00, {{{L, G, G, G, G, M}}}},
    {"only CTS", 0x00, 0x10, {{{G, L, G, G, G, M}}}},
    {"only DSR", 0x00, 0x20, {{{G, G, G, L, G, M}}}},
    {"only RI", 0x00, 0x40, {{{G, G, G, G, G, R}}}},
    {"only DCD", 0x00, 0x80, {{{G, G, G, G, L, M}}}},
    {"everything on", 0x03, 0xF0, {{{L, L, L, L, L, R}}}},
    {"OUT1, OUT2 and loopback are no line", 0x1C, 0x00, {{{G, G, G, G, G, M}}}},
    {"delta bits are no line's state", 0x00, 0x0F, {{{G, G, G, G, G, M}}}},
    {"MCR bit 5: no UART", 0x23, 0xB0, {{{S, S, S, S, S, S}}}},
    {"MCR bit 6: no UART", 0x43, 0xB0, {{{S, S, S, S, S, S}}}},
    {"MCR bit 7: no UART", 0x83, 0xB0, {{{S, S, S, S, S, S}}}},
    {"nothing at the address", 0xFF, 0xFF, {{{S, S, S, S, S, S}}}},
};

TEST(UartLines, EachBitIsItsOwnLine) {
    for (const UartRow& row : kUartRows) {
        EXPECT_EQ(UartLines(row.mcr, row.msr), row.expected) << row.name;
    }
}

TEST(UnseenChanges, ADeltaBitWithTheStateAsItWasIsAPulse) {
    const LineStates off{{G, G, G, G, G, M}};
    LineStates dcd_on = off;
    dcd_on[Signal::kDcd] = L;
    LineStates ri_on = off;
    ri_on[Signal::kRi] = R;
    const struct {
        const char* name;
        LineStates before, now;
        std::uint8_t msr;
        std::array<std::uint32_t, 6> unseen;  // RTS CTS DTR DSR DCD RI
    } rows[] = {
        {"no delta bit", off, off, 0x00, {}},
        {"DCTS, CTS as it was: on and off again", off, off, 0x01, {0, 2, 0, 0, 0, 0}},
        {"DDSR, DSR as it was", off, off, 0x02, {0, 0, 0, 2, 0, 0}},
        {"DDCD with DCD changed: the lamp shows it", off, dcd_on, 0x88, {}},
        {"DDCD with DCD back", dcd_on, dcd_on, 0x88, {0, 0, 0, 0, 2, 0}},
        {"TERI, RI off before and now: it rang between", off, off, 0x04, {0, 0, 0, 0, 0, 2}},
        {"TERI after a ring the lamp showed", ri_on, off, 0x04, {}},
        {"nothing known before", kUnreadableLines, off, 0x0F, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UnseenChanges(row.before, row.now, UartDeltaBits(row.msr)), row.unseen)
            << row.name;
    }
}

struct BuiltinRow {
    const char* name;
    std::uint8_t status, port_b;
    LineStates expected;
};

const BuiltinRow kBuiltinRows[] = {
    {"nothing on", 0x00, 0xFF, {{{S, G, S, G, G, M}}}},
    {"only DSR", 0x80, 0xFF, {{{S, G, S, L, G, M}}}},
    {"only CS (active low)", 0x00, 0xBF, {{{S, L, S, G, G, M}}}},
    {"only CD (active low)", 0x00, 0xDF, {{{S, G, S, G, L, M}}}},
    {"only CI (active low)", 0x00, 0x7F, {{{S, G, S, G, G, R}}}},
    {"everything on", 0x80, 0x00, {{{S, L, S, L, L, R}}}},
    {"other status and port B bits ignored", 0x7F, 0xFF, {{{S, G, S, G, G, M}}}},
    {"status all ones, lines on at port B", 0xFF, 0x00, {{{S, L, S, L, L, R}}}},
    {"both ports all ones: nothing answers", 0xFF, 0xFF, {{{S, S, S, S, S, S}}}},
};

TEST(BuiltinLines, EachBitIsItsOwnLineAndAnEmptyBusIsUnreadable) {
    for (const BuiltinRow& row : kBuiltinRows) {
        EXPECT_EQ(BuiltinLines(row.status, row.port_b), row.expected) << row.name;
    }
}

struct SelectionRow {
    PortSettings settings;
    PortSelection::Kind kind;
    std::uint16_t card_base;
    int com;
    const char* problem;  // a part of the message, or "" for none
};

TEST(SelectPort, DecidesThePortAndSaysWhatIsWrong) {
    using K = PortSelection::Kind;
    const SelectionRow rows[] = {
        {{0, 0, "03F8", 0, "02D8"}, K::kBuiltin, 0, 0, ""},
        {{0, 0, "03F8", 1, "02D8"}, K::kCard, 0x02D8, 0, ""},
        {{0, 0, "03F8", 1, "1abcd"}, K::kCard, 0xABCD, 0, ""},
        {{1, 3, "zz", 1, "zz"}, K::kCom, 0, 3, ""},
        {{0, 0, "03F8", 1, "3G8"},
         K::kUnusable,
         0,
         0,
         "[dos] io is '3G8', not one to eight hexadecimal digits"},
        {{0, 0, "03F8", 1,
          std::string("2\0"
                      "8",
                      3)},
         K::kUnusable,
         0,
         0,
         "'2\\x008'"},
        {{1, 4, "03F8", 0, "02D8"}, K::kUnusable, 0, 0, "[dosv] port is 4"},
        {{1, -1, "03F8", 0, "02D8"}, K::kUnusable, 0, 0, "[dosv] port is -1"},
        {{0, 2, "03F8", 2, "02D8"}, K::kNone, 0, 0, "[dos] port is 2"},
        {{5, 0, "03F8", 0, "02D8"}, K::kNone, 0, 0, "[types] os is 5"},
    };
    for (const SelectionRow& row : rows) {
        const PortSelection s = SelectPort(row.settings);
        SCOPED_TRACE(row.problem);
        EXPECT_EQ(s.kind, row.kind);
        EXPECT_EQ(s.card_base, row.card_base);
        EXPECT_EQ(s.com, row.com);
        if (*row.problem) {
            EXPECT_NE(s.problem.find(row.problem), std::string::npos) << s.problem;
            EXPECT_NE(s.problem.find("port dialog"), std::string::npos) << "says what to do";
        } else {
            EXPECT_EQ(s.problem, "");
        }
    }
}

}  // namespace
}  // namespace tevla
