// SPDX-License-Identifier: MIT
#include "machines/sim_port_io.h"

#include <charconv>
#include <optional>
#include <vector>

#include "common/text_file.h"
#include "lines/registers.h"

namespace tevla {

namespace {

// Turns a text file of register values into two maps and answers reads from them. BeginPoll goes
// through Load, which parses the file again and replaces the whole machine, so the reads of one
// poll all see the same contents. Parsing stops at the first bad line and gives an empty machine,
// from which reads get the default values. The last error text is kept between polls so that an
// unchanged error is not reported again.
constexpr std::size_t kMaxSimFileSize = 1 << 20;

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r", pos);
        if (begin == std::string_view::npos) break;
        // The last word has no blank after it, so the search gives npos; the minimum turns that
        // into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t\r", begin), line.size());
        words.push_back(line.substr(begin, end - begin));
        pos = end;
    }
    return words;
}

// Decimal, or hexadecimal after "0x"; nothing else.
std::optional<unsigned long> ParseNumber(std::string_view word) {
    int base = 10;
    // A bare "0x" is too short for this branch, so it is parsed as decimal, stops at the 'x' and
    // is refused. "0x3FC" becomes "3FC" in base 16, which is 1020.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // The whole word has to be used up, so "12h" is refused, and a number too large for unsigned
    // long fails through ec.
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

}  // namespace

SimParse ParseSimMachine(std::string_view text, std::string_view file_name) {
    SimParse result;
    std::map<std::uint16_t, int> io_line, bios_line;
    int line_number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        // Stepping past the newline means that a final newline does not count as one more line,
        // and that a last line without one is still read.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line_number;
        // Cuts off a comment. Without a '#', find gives npos and the line stays whole.
        line = line.substr(0, line.find('#'));

        const auto fail = [&](const std::string& what) {
            result.error = std::string(file_name) + ":" + std::to_string(line_number) + ": " + what;
            result.machine = {};  // a half-read file describes no machine
            return result;
        };
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        const bool is_io = words[0] == "io";
        if (!is_io && words[0] != "bios") {
            return fail("'" + std::string(words[0]) + "' is not a register kind (io or bios)");
        }
        if (words.size() != 3) {
            return fail(is_io ? "expected 'io PORT BYTE'" : "expected 'bios OFFSET WORD'");
        }
        const auto where = ParseNumber(words[1]);
        const auto value = ParseNumber(words[2]);
        // 0xFE is the last offset whose two bytes still end at 0xFF.
        const unsigned long where_max = is_io ? 0xFFFF : 0xFE;
        const unsigned long value_max = is_io ? 0xFF : 0xFFFF;
        if (!where) return fail("'" + std::string(words[1]) + "' is not a number");
        if (!value) return fail("'" + std::string(words[2]) + "' is not a number");
        if (*where > where_max) {
            return fail(std::string(is_io ? "port " : "BIOS offset ") + Hex(*where) +
                        " is out of range (0 to " + Hex(where_max) + ")");
        }
        if (*value > value_max) {
            return fail("value " + Hex(*value) + " does not fit in a " +
                        (is_io ? "byte" : "16-bit word"));
        }
        auto& first_line = is_io ? io_line : bios_line;
        // The range check above keeps this cast from losing bits: 0x103F8 is refused there and
        // does not wrap round to port 0x03F8.
        const auto key = static_cast<std::uint16_t>(*where);
        // Duplicates are found by number, not by spelling, so "io 1020" clashes with "io 0x3FC".
        // Ports and BIOS offsets have separate maps and cannot clash with each other.
        if (const auto seen = first_line.find(key); seen != first_line.end()) {
            return fail(std::string(is_io ? "port " : "BIOS offset ") + Hex(*where) +
                        " is listed twice (first on line " + std::to_string(seen->second) + ")");
        }
        first_line[key] = line_number;
        if (is_io) {
            result.machine.io[key] = static_cast<std::uint8_t>(*value);
        } else {
            result.machine.bios[key] = static_cast<std::uint16_t>(*value);
        }
    }
    // Set only after the last line has passed. An empty file, or one with comments only, is well
    // formed and lists no registers.
    result.ok = true;
    return result;
}

SimPortIo::SimPortIo(std::filesystem::path path, Reporter report)
    : path_(std::move(path)), report_(std::move(report)) {}

std::string SimPortIo::Load() {
    const TextFileRead file = ReadSmallTextFile(path_, kMaxSimFileSize);
    SimParse parse;
    if (file.text) {
        parse = ParseSimMachine(*file.text, path_.string());
    } else {
        parse.error = "cannot read register file " + path_.string() + ": " + file.why;
    }
    machine_ = std::move(parse.machine);  // empty, so "no device", when malformed
    return parse.error;
}

void SimPortIo::BeginPoll() {
    std::string error = Load();
    // A mended file gives an empty error, which is stored below without a report, so the same
    // fault is reported again if it comes back later.
    if (error == last_error_) return;
    last_error_ = std::move(error);
    if (!last_error_.empty() && report_) report_(last_error_);
}

std::optional<std::uint8_t> SimPortIo::ReadPortByte(std::uint16_t port) {
    const auto it = machine_.io.find(port);
    // The result is never empty: a port missing from the file is still an answer, unlike a read
    // that could not be made.
    return it == machine_.io.end() ? reg::kNoDevice : it->second;
}

std::optional<std::uint16_t> SimPortIo::ReadBiosWord(std::uint16_t offset) {
    const auto it = machine_.bios.find(offset);
    return it == machine_.bios.end() ? reg::kBiosNoPort : it->second;
}

}  // namespace tevla
