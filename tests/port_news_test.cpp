// SPDX-License-Identifier: MIT
// The news of a port from one tick to the next: said once, when its source
// changes or it goes on reading nothing for another reason, never for a
// fault of one tick, nor for the first tick of a port.
#include "poll/port_news.h"

#include <gtest/gtest.h>

#include "words/english.h"

namespace tevla {
namespace {

Reading ReadingOf(LineSource source, ReadFault::Kind why = ReadFault::Kind::kNone,
                  bool transient = false, ReportWhy kernel = {}) {
    Reading r;
    r.port.name = "COM2";
    r.source = source;
    r.why = ReadFault::Of(why);
    r.why.kernel = std::move(kernel);
    r.transient = transient;
    return r;
}

TEST(NewsOf, TheSourceThatChangesAndTheReasonThatChangesAreSaidOnce) {
    using K = ReadFault::Kind;
    struct Row {
        const char* name;
        bool sourced;  // a tick of the port was remembered
        LineSource before;
        K before_why;
        Reading now;
        const char* said;  // the news in order, worded; "" for none
        LineSource remembered;
    } const rows[] = {
        {"the first tick of a port", false, LineSource::kNone, K::kNone,
         ReadingOf(LineSource::kKernel), "", LineSource::kKernel},
        {"the same source again", true, LineSource::kKernel, K::kNone,
         ReadingOf(LineSource::kKernel), "", LineSource::kKernel},
        {"the report gave way to the registers", true, LineSource::kKernel, K::kNone,
         ReadingOf(LineSource::kRegisters),
         "COM2: the lines are now read through the registers, not the kernel's report: the "
         "kernel's line sampler ended",
         LineSource::kRegisters},
        {"read again after nothing", true, LineSource::kNone, K::kNoUart,
         ReadingOf(LineSource::kRegisters), "COM2: the lines are read again, through the registers",
         LineSource::kRegisters},
        {"a fault of one tick is no news and is not remembered", true, LineSource::kKernel,
         K::kNone,
         ReadingOf(LineSource::kNone, K::kKernelFailed, true,
                   ReportWhy::Of(ReportWhy::Kind::kTimedOut)),
         "", LineSource::kKernel},
        {"nothing read now", true, LineSource::kRegisters, K::kNone,
         ReadingOf(LineSource::kNone, K::kNoUart),
         "COM2: the lines can no longer be read through the registers: no UART answers at its "
         "address",
         LineSource::kNone},
        {"still nothing, for another reason", true, LineSource::kNone, K::kNoUart,
         ReadingOf(LineSource::kNone, K::kPortsUnreadable), "COM2: the ports cannot be read",
         LineSource::kNone},
        {"still nothing, for the same reason", true, LineSource::kNone, K::kNoUart,
         ReadingOf(LineSource::kNone, K::kNoUart), "", LineSource::kNone},
        {"still nothing, the COM table giving no address (its watching line says it)", true,
         LineSource::kNone, K::kNoUart, ReadingOf(LineSource::kNone, K::kNoAddress), "",
         LineSource::kNone},
        {"still nothing, the selection unusable (its own news says it)", true, LineSource::kNone,
         K::kNoUart, ReadingOf(LineSource::kNone, K::kSelection), "", LineSource::kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const NewsMemory last{row.sourced, row.before, ReadFault::Of(row.before_why)};
        const NewsStep step = NewsOf(last, row.now, ReportWhy::Of(ReportWhy::Kind::kEnded));
        std::string said;
        for (const PortNews& news : step.news) said += (said.empty() ? "" : " | ") + NewsText(news);
        EXPECT_EQ(said, row.said);
        EXPECT_TRUE(step.next.sourced);
        EXPECT_EQ(step.next.source, row.remembered);
    }
}

// A port read through a descriptor whose driver leaves no trace of a pulse
// is said to, once; one that counts, or a source that says it elsewhere, not.
TEST(PulsesGoUnseen, OnlyADescriptorThatCountsNoPulse) {
    struct Row {
        LineSource source;
        BetweenPolls pulses;
        bool said;
    } const rows[] = {
        {LineSource::kHolder, BetweenPolls::kNotSeen, true},
        {LineSource::kHolder, BetweenPolls::kTimedWithOpen, true},
        {LineSource::kOpened, BetweenPolls::kNotSeen, true},
        {LineSource::kHolder, BetweenPolls::kCounted, false},
        {LineSource::kOpened, BetweenPolls::kTimed, false},
        {LineSource::kKernel, BetweenPolls::kTimedWithOpen, false},
        {LineSource::kRegisters, BetweenPolls::kNotSeen, false},
    };
    for (const Row& row : rows) {
        Reading r = ReadingOf(row.source);
        r.between_polls = row.pulses;
        EXPECT_EQ(PulsesGoUnseen(r), row.said)
            << SourceWords(row.source) << ", " << BetweenPollsWords(row.pulses);
    }
}

}  // namespace
}  // namespace tevla
