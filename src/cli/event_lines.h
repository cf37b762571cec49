// SPDX-License-Identifier: MIT
// tevla-cli's log of the changes of each line, one line of text or of JSON
// Lines per event.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "cli/line_history.h"
#include "cli/tick_events.h"
#include "lines/line_states.h"

namespace tevla {

// "2026-12-22T06:12:03.512+09:00": local time to the millisecond, with the
// offset from UTC; with `microseconds`, "2026-12-22T06:12:03.512345+09:00".
std::string LocalTimestamp(const timespec& realtime, bool microseconds = false);

enum class EventFormat { kText, kJson };

// The first lines of the log: the state of every signal lamp of `port`.
//   2026-12-22T06:12:03.512+09:00 COM1 CD on
//   {"event":"state","time":"…","port":"COM1","line":"CD","state":"on"}
std::string StateEvents(EventFormat format, std::string_view time, std::string_view port,
                        const LineStates& lines);

// One line for a change:
//   2026-12-22T06:12:03.512+09:00 COM1 CD on->off held 12.480s
//   {"event":"change","time":"…","port":"COM1","line":"CD","state":"off",
//    "previous":"on","held_seconds":12.480,"held_since_start":false}
// A first change held its old state at least that long: "held >=1.000s",
// "held_since_start":true.
std::string ChangeEvent(EventFormat format, std::string_view time, std::string_view port,
                        const LineHistory::Change& change);

// One line for a pulse:
//   2026-12-22T06:12:03.512+09:00 ttyACM0 DR pulse: 2 changes unseen, now off
//   {"event":"pulse","time":"…","port":"ttyACM0","line":"DR","unseen":2,"state":"off"}
std::string PulseEvent(EventFormat format, std::string_view time, std::string_view port,
                       const LineHistory::Pulse& pulse);

// All that one poll tells of one port: its states where its history
// started, then each change at its own time, then the pulses at the poll.
std::string TickEvents(EventFormat format, const PortTick& tick, const Instant& poll);

}  // namespace tevla
