// SPDX-License-Identifier: MIT
// What the poll tells about a watched port, once each time it arises, as
// facts: each front end words them in its own place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "held/opened_port.h"
#include "poll/reading.h"

namespace tevla {

struct PortNews {
    enum class Kind {
        kSelectionProblem,  // the selection reads nothing: `why` (kSelection)
        // Reading the MSR of ttyS`kernel_tty` at `base`, which the kernel's
        // driver owns, can hide a line change from it; `kernel_ended` says
        // why the kernel's report is no longer read, when it ended.
        kMsrRead,
        kSourceChanged,    // `port`'s lines come from `now`, not `before` (`why` when none)
        kStillUnreadable,  // `port` still reads nothing, for another reason: `why`
        // --open: TEVLA opened `port`, which no process holds; what the open
        // did is `opened`; `unseen`, where it was asked to open beside
        // processes it cannot look into.
        kOpened,
        // --open: `holder` holds `port` already; nothing is opened (`now`
        // is kHolder where its lines are read through it).
        kOpensNothing,
        kAlsoHeld,  // --open: `holder` opened `port` too; TEVLA keeps its own
        // --open: `port`'s driver cannot wait for a line change
        // (`opened.wait_error`): its edges are not timed.
        kNotTimed,
        // A line of `port` that changes and changes back between two polls
        // is not seen, read as it is (`now`, its driver `driver`): `pulses`
        // says whether --open would time it.
        kPulsesNotSeen,
        // --open: `port` is not opened, since processes TEVLA cannot look
        // into may hold it (`unseen`); its lines come from `now`, as
        // without --open.
        kMayBeHeld,
    };
    Kind kind = Kind::kSelectionProblem;
    std::string port;  // the port's short name
    LineSource before = LineSource::kNone, now = LineSource::kNone;
    ReadFault why;
    ReportWhy kernel_ended;  // kNone while the report is read
    std::uint16_t base = 0;
    int kernel_tty = -1;
    std::string holder;  // "minicom (pid 1234)"
    OpenedNews opened;
    UnseenHolders unseen;
    BetweenPolls pulses = BetweenPolls::kUnknown;
    std::string driver;
};

using NewsReporter = std::function<void(const PortNews&)>;

// What the news of a port goes by: its source and why it read nothing, at
// the last tick without a passing fault since it was first watched.
struct NewsMemory {
    bool sourced = false;  // a tick of this port was remembered
    LineSource source = LineSource::kNone;
    ReadFault why;
};

struct NewsStep {
    std::vector<PortNews> news;
    NewsMemory next;
};

// The news of a tick's reading `now` of a port after `last`: that its lines
// come from another source (`kernel_ended`: why the kernel's report ended,
// where it did), or that it still reads nothing, for another reason; and
// what to remember for the next tick. A fault of one tick is no news.
NewsStep NewsOf(const NewsMemory& last, const Reading& now, const ReportWhy& kernel_ended);

// Whether `now` is of a port read through a descriptor whose driver counts
// no pulse between two polls that TEVLA can read: a fact a user must know,
// since no pulse event is then no proof that no pulse came. (The kernel's
// report and the PC-9800 built-in port say it in --list and the metrics.)
bool PulsesGoUnseen(const Reading& now);

}  // namespace tevla
