// SPDX-License-Identifier: MIT
#include "cli/terminal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tevla {

namespace {

// Draws the lamp board as a plain or coloured line, and supplies the file stamps and timing a
// polling loop needs. AnsiBackground gives ColourLine its cell colours; NextDeadline computes the
// time that SleepUntil then waits for, both on the monotonic clock.
const char* AnsiBackground(LampColour colour) {
    switch (colour) {
        case LampColour::clLime:
            return "\033[30;102m";
        case LampColour::clGreen:
            return "\033[97;42m";
        case LampColour::clRed:
            return "\033[97;101m";
        case LampColour::clMaroon:
            return "\033[97;41m";
        case LampColour::clSilver:
            return "\033[30;47m";
    }
    return "";
}

}  // namespace

std::string PlainLine(const LampBoard& board) {
    std::string line;
    for (Lamp lamp : kAllLamps) {
        if (!line.empty()) line += ' ';
        line.append(LampName(lamp)).append("=").append(LampColourName(board.colour(lamp)));
    }
    return line;
}

std::string ColourLine(const LampBoard& board, const std::string& prefix) {
    std::string line = "\r\033[K" + prefix;
    for (Lamp lamp : kAllLamps) {
        line.append(AnsiBackground(board.colour(lamp))).append(" ").append(LampName(lamp));
        line.append(" \033[0m ");
    }
    return line;
}

bool WantsColour(bool stdout_is_terminal, const char* no_colour, const char* term) {
    return stdout_is_terminal && !(no_colour && *no_colour) &&
           !(term && std::strcmp(term, "dumb") == 0);
}

FileStamp FileStamp::Of(const std::filesystem::path& path) {
    FileStamp stamp;
    struct stat st {};
    // If stat fails, the default stamp stays, so two looks at a missing file compare equal.
    if (::stat(path.c_str(), &st) == 0) {
        stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    return stamp;
}

bool FileStamp::operator==(const FileStamp& o) const {
    // Device and inode also reveal a file replaced by another of the same size and time.
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

timespec Now(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

timespec NextDeadline(const timespec& deadline, long interval_ms, const timespec& now) {
    timespec next = deadline;
    next.tv_nsec += (interval_ms % 1000) * 1000000L;
    // The carry must be taken before the remainder drops it: 5.9 s plus 1250 ms gives 1150000000
    // ns, so 5 + 1 + 1 = 7 s and 150000000 ns.
    next.tv_sec += interval_ms / 1000 + next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    // Only whole seconds count: with next at 7.150, a now of 8.999 still returns next, already
    // past, and 9.000 returns now.
    if (now.tv_sec > next.tv_sec + 1) return now;  // after a suspend, do not catch up
    return next;
}

void SleepUntil(const timespec& deadline, const volatile std::sig_atomic_t& stop) {
    // The deadline is absolute, so resuming after a signal does not lengthen the wait.
    while (!stop &&
           ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace tevla
