// SPDX-License-Identifier: MIT
// tevla-cli's lamp lines and its clocks: the line a poll prints (plain or
// in colour, rewritten in place), the settings file's stamp that tells when
// another program changed it, and the wait for the next poll.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>

#include "poll/lamp_board.h"

namespace tevla {

// "RS=lime CS=lime ER=lime DR=lime CD=lime CI=maroon RUN=lime"
std::string PlainLine(const LampBoard& board);

// The lamps as coloured cells for a terminal, after a carriage return and
// an erase of the line, so that each poll rewrites the last.
std::string ColourLine(const LampBoard& board, const std::string& prefix);

// Whether a person at a terminal that can show colour reads the output:
// never when the user asked for none (NO_COLOR set to anything but empty)
// or the terminal is "dumb".
bool WantsColour(bool stdout_is_terminal, const char* no_colour, const char* term);

// The settings file as last read, to see when another program changed it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    static FileStamp Of(const std::filesystem::path& path);
    bool operator==(const FileStamp& o) const;
};

timespec Now(clockid_t clock);

// The next poll's time on the monotonic clock, `interval_ms` after the last
// one's; after a suspend (more than a second late) it starts from now
// rather than catching up.
timespec NextDeadline(const timespec& deadline, long interval_ms, const timespec& now);

// Sleeps until `deadline` (monotonic), or until `stop` is set by a signal.
void SleepUntil(const timespec& deadline, const volatile std::sig_atomic_t& stop);

}  // namespace tevla
