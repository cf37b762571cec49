// SPDX-License-Identifier: MIT
#include "held/source_choice.h"

#include <gtest/gtest.h>

namespace tevla {
namespace {

// Checks the choice of where a port's lines and its change counters come from, given plain facts
// about the port. Lines and counters are chosen separately, so one port can take them from two
// sources. A table pairs sets of facts with the expected choice, and a second test looks at the
// words of the reason.
struct ChoiceRow {
    const char* name;
    PortFacts facts;
    LinesSource lines;
    CountersSource counters;
};

TEST(ChooseSources, EachPortFromTheSourceThatServesItBest) {
    using L = LinesSource;
    using C = CountersSource;
    //                    report  avail  io     owned  regs   holder
    const ChoiceRow rows[] = {
        {"a USB adapter a program holds",
         {false, false, false, false, false, true},
         L::kHolder,
         C::kHolder},
        {"a USB adapter nobody holds",
         {false, false, false, false, false, false},
         L::kNone,
         C::kNone},
        {"a kernel-owned 8250 a program holds: lines from the report, counters from the holder",
         {true, true, true, true, true, true},
         L::kKernelReport,
         C::kHolder},
        {"a kernel-owned 8250 nobody holds",
         {true, true, true, true, true, false},
         L::kKernelReport,
         C::kNone},
        {"a memory-mapped serial-core UART",
         {true, true, false, false, false, false},
         L::kKernelReport,
         C::kNone},
        {"a held 8250 without the kernel's report",
         {true, false, true, true, true, true},
         L::kHolder,
         C::kHolder},
        {"an 8250 no driver owns",
         {false, false, true, false, true, false},
         L::kRegisters,
         C::kMsrDeltas},
        {"an 8250 no driver owns, the ports unreadable",
         {false, false, true, false, false, false},
         L::kNone,
         C::kNone},
        {"a kernel-owned 8250, no report, nobody holding: registers beside the driver",
         {true, false, true, true, true, false},
         L::kRegisters,
         C::kNone},
        {"a memory-mapped UART, no report, nobody holding",
         {true, false, false, false, false, false},
         L::kNone,
         C::kNone},
        {"nothing known", {}, L::kNone, C::kNone},
    };
    // The rows fix the order of preference: for lines the kernel's report, then the holder, then
    // the registers. Counters come from the holder or, only where no driver owns the UART, from
    // the MSR's change bits. A reason is required even when a source was found.
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SourceChoice choice = ChooseSources(row.facts);
        EXPECT_EQ(choice.lines, row.lines);
        EXPECT_EQ(choice.counters, row.counters);
        EXPECT_FALSE(choice.reason.empty());
    }
}

// The wording depends on the cause: with no facts at all it says that ports are never opened, and
// for a port whose report exists but is not available it names the missing capability.
TEST(ChooseSources, TheReasonSaysWhyNothingServes) {
    EXPECT_NE(ChooseSources({}).reason.find("never opens a port"), std::string_view::npos);
    EXPECT_NE(ChooseSources({true, false, false, false, false, false}).reason.find("CAP_SYS_ADMIN"),
              std::string_view::npos);
}

}  // namespace
}  // namespace tevla
