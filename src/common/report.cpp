// SPDX-License-Identifier: MIT
#include "common/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace tevla {

namespace {

// Characters, not bytes: the Japanese of the window never reaches standard
// error, but a holder's command may be any UTF-8.
std::size_t Columns(const std::string& text, std::size_t from, std::size_t to) {
    std::size_t columns = 0;
    for (std::size_t i = from; i < to; ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a three-byte kana
        // counts as one column.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

std::size_t TerminalWidth(int fd) {
    winsize size{};
    // The 0 tells Wrapped to leave the text whole, which keeps a message to a pipe on one line.
    if (!::isatty(fd) || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    if (width == 0 || width <= indent + 8) return text;
    std::string out;
    std::size_t line = 0;  // columns on the current line
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        const std::size_t word = Columns(text, at, end);
        // The 1 is the joining space: at width 20 with 12 columns used, a 7-column word still fits
        // (12 + 1 + 7 = 20) and an 8-column one moves down. An empty line takes its word whatever
        // the length.
        if (line > 0 && line + 1 + word > width) {
            out += '\n';
            out.append(indent, ' ');
            line = indent;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out.append(text, at, end - at);
        line += word;
        at = end == text.size() ? end : end + 1;
    }
    return out;
}

std::string ForStderr(const std::string& line) {
    return Wrapped(line, TerminalWidth(STDERR_FILENO), 2);
}

Reporter StderrReporter(std::string program) {
    // The closure owns the program name, and the width is asked anew for each message, so a
    // resized terminal is followed.
    return [program = std::move(program)](const std::string& message) {
        std::fprintf(stderr, "%s\n", ForStderr(program + ": " + message).c_str());
    };
}

}  // namespace tevla
