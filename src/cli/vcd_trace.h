// SPDX-License-Identifier: MIT
// tevla-cli's trace of the watched ports' lines as an IEEE 1364 Value
// Change Dump, for GTKWave, PulseView and the other waveform viewers: one
// scope per port, one 1-bit wire per line, made from the same events as the
// event log.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tick_events.h"
#include "lines/line_states.h"

namespace tevla {

// The text of the trace, poll by poll. Times are microseconds on the
// monotonic clock from the first poll (`#0`); a line that cannot be read is
// `x`; a poll that counted changes of an input line it did not see (a pulse
// between two polls) raises that line's `<LINE>_pulse` wire for `mark_us`.
// Each piece it returns ends after a whole timestamp block, so that the file
// is a valid trace after every piece.
class VcdTrace {
public:
    // `version`: the $version text ("tevla-cli 1.02"). `mark_us`: how long
    // a pulse's mark lasts, long enough to be seen at any zoom and to stay
    // in a trace read at a coarser time (half a poll interval).
    VcdTrace(std::string version, long long mark_us);

    // What to append for one poll at `poll`, `ports` in the same order at
    // every poll. The first: the header, a scope per port and every line's
    // value. Each later one: its changes in the order of their times, then
    // the poll's time. A change timed before what was written already (an
    // edge seen a moment before the last poll was stamped) is written at
    // the last time written, as the format's times may never go back.
    std::string Poll(const std::vector<PortTick>& ports, const Instant& poll);

    // The trace's end at `end`: the marks still up end, and its time is
    // written, so that readers show the last values up to it. Empty before
    // the first poll.
    std::string End(const Instant& end);

    // A port's name as a scope name: letters, digits and `_` ("card:02D8"
    // becomes "card_02D8"), never empty.
    static std::string ScopeName(std::string_view port);

    // The wires of one port, in their order in the scope: the six lines,
    // then the pulse marks of the four inputs.
    static constexpr std::size_t kWires = kAllSignals.size() + 4;

private:
    // One value change: of wire `wire` of port `port`, at `us`.
    struct Entry {
        long long us;
        std::size_t port, wire;
        char value;
    };
    long long Micros(const Instant& at) const;
    // The ends of the marks still up, at their time or `now` if sooner.
    void Falls(long long now, std::vector<Entry>& entries);
    // `entries` in the order of their times, then the time `until`.
    std::string Write(std::vector<Entry>& entries, long long until);
    std::string Header(const std::vector<PortTick>& ports, const Instant& poll);
    // The identifier code of wire `wire` of port `port`.
    static std::string Code(std::size_t port, std::size_t wire);

    std::string version_;
    long long mark_us_;
    bool started_ = false;
    timespec origin_{};         // the first poll, on the monotonic clock
    long long written_us_ = 0;  // the last time written
    // The value last written of each wire of each port: '0', '1' or 'x'.
    std::vector<std::array<char, kWires>> values_;
    // When each mark that is up ends; -1 where none is.
    std::vector<std::array<long long, kWires>> falls_;
};

// The trace's file: made anew (or emptied) at start, then appended to, each
// piece in one write, so that a reader finds whole pieces. The kernel makes
// appended bytes visible a page at a time, so a piece that would cross into
// another page starts that page: blanks and a line end fill the rest of the
// one before.
class VcdFile {
public:
    explicit VcdFile(std::filesystem::path path);
    ~VcdFile();
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;

    // Empty when it could be opened, or why not: "cannot open FILE: reason".
    const std::string& error() const { return error_; }
    // Appends all of `text`; empty, or why it failed: "cannot write FILE: reason".
    std::string Append(std::string_view text);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string error_;
    unsigned long long size_ = 0;  // what it wrote
    std::size_t page_;
};

}  // namespace tevla
