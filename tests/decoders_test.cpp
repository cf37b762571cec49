// SPDX-License-Identifier: MIT
#include "lines/decoders.h"

#include <gtest/gtest.h>

namespace tevla {
namespace {

// On, off, unreadable.
constexpr Line L = Line::kOn, G = Line::kOff, S = Line::kUnreadable;
// These equal L and G in value; the second pair of letters only sets the ring column apart in the
// tables.
constexpr Line R = L, M = G;  // the ring indicator

// The MCR byte supplies the two outputs, RTS and DTR, and the MSR byte the four inputs.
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

// In the row with MCR 0x23, bits 0 and 1 would light DTR and RTS and MSR 0xB0 looks plausible, yet
// bit 5 makes all six lines unreadable, the inputs too.
TEST(UartLines, EachBitIsItsOwnLine) {
    for (const UartRow& row : kUartRows) {
        EXPECT_EQ(UartLines(row.mcr, row.msr), row.expected) << row.name;
    }
}

// A delta bit tells that a line moved since the last read, not how often. If the state is the same
// before and now, it must have gone and come back, which counts 2; if the state differs, the one
// change is already visible and counts 0. TERI marks only the end of a ring, so a ring already
// shown before explains it.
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

// DSR is bit 7 of the status byte. CS, CD and CI are bits 6, 5 and 7 of port B and are on when
// clear, so 0xBF means CS alone. RTS and DTR stay unreadable in every row.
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

// One byte of all ones is still a valid reading: status 0xFF with port B 0x00 has all four inputs
// on. Only 0xFF from both means that nothing answers; taken bit by bit it would pass for DSR on
// and the rest off.
TEST(BuiltinLines, EachBitIsItsOwnLineAndAnEmptyBusIsUnreadable) {
    for (const BuiltinRow& row : kBuiltinRows) {
        EXPECT_EQ(BuiltinLines(row.status, row.port_b), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace tevla
