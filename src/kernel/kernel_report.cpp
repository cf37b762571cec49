// SPDX-License-Identifier: MIT
#include "kernel/kernel_report.h"

#include <sys/ioctl.h>

#include <charconv>

namespace tevla {

namespace {

// Turns the text of the kernel's serial report into KernelPort records, and line bits back into
// names. ParseSerialReport cuts the text at line ends and gives each piece to ParsePortLine, which
// accepts it whole or drops it, so a half-understood line never yields a port. kLineNames serves
// both directions, which keeps the names read and the names written the same.
struct NamedLine {
    std::string_view name;
    unsigned bit;
};
// In the order the kernel prints them.
constexpr NamedLine kLineNames[] = {{"RTS", TIOCM_RTS}, {"CTS", TIOCM_CTS}, {"DTR", TIOCM_DTR},
                                    {"DSR", TIOCM_DSR}, {"CD", TIOCM_CD},   {"RI", TIOCM_RI}};

// The whole text must be the number: "12x" fails although from_chars would read 12 from it.
// Overflow fails too, through `ec`.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "key:value" -> value, when the word starts with key.
std::optional<std::string_view> Field(std::string_view word, std::string_view key) {
    if (word.substr(0, key.size()) != key) return std::nullopt;
    return word.substr(key.size());
}

// Takes names off the front up to each bar: "RTS|CTS" gives TIOCM_RTS | TIOCM_CTS. One unknown
// name rejects the whole word.
std::optional<unsigned> ParseLines(std::string_view word) {
    unsigned lines = 0;
    while (!word.empty()) {
        const std::size_t bar = word.find('|');
        const std::string_view name = word.substr(0, bar);
        bool known = false;
        for (const NamedLine& l : kLineNames) {
            if (l.name == name) {
                lines |= l.bit;
                known = true;
            }
        }
        if (!known) return std::nullopt;
        word = bar == std::string_view::npos ? std::string_view() : word.substr(bar + 1);
    }
    return lines;
}

std::optional<KernelPort> ParsePortLine(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = text.find_first_not_of(' ', pos);
        if (begin == std::string_view::npos) break;
        // min turns npos, for the last word, into the end of the text.
        const std::size_t end = std::min(text.find(' ', begin), text.size());
        words.push_back(text.substr(begin, end - begin));
        pos = end;
    }
    // "N:" "uart:T" "port:HEX" | "mmio:0xHEX" "irq:N", then the status part;
    // newer kernels write the base as "I/O:0xhex" or "MMIO:0xhex".
    if (words.size() < 4 || words[0].size() < 2 || words[0].back() != ':') return std::nullopt;
    KernelPort port;
    const auto uart = Field(words[1], "uart:");
    auto io = Field(words[2], "port:");
    if (!io) io = Field(words[2], "I/O:0x");
    auto mmio = Field(words[2], "mmio:0x");
    if (!mmio) mmio = Field(words[2], "MMIO:0x");
    const auto irq = Field(words[3], "irq:");
    // Parsed just to check the line's form; the number is not kept.
    int irq_number = 0;
    if (!ParseNumber(words[0].substr(0, words[0].size() - 1), port.line) || !uart ||
        uart->empty() || !(io || mmio) || !irq || !ParseNumber(*irq, irq_number)) {
        return std::nullopt;
    }
    port.uart = std::string(*uart);
    port.mmio = mmio.has_value();
    // The address is hexadecimal in both forms, and from_chars takes no "0x", so the keys above
    // include it: "port:000003F8" gives 0x3F8.
    if (!ParseNumber(port.mmio ? *mmio : *io, port.address, 16)) return std::nullopt;

    std::size_t i = 4;
    // A line that ends after the irq is still a valid port, returned without has_status being set
    // here.
    if (i < words.size()) {
        // " tx:N rx:N", optional error counters, then the lines, if any are on.
        const auto tx = Field(words[i], "tx:");
        const auto rx = i + 1 < words.size() ? Field(words[i + 1], "rx:") : std::nullopt;
        // Dashes must stand in both places; a dash beside a number fails ParseNumber below and the
        // line is dropped.
        if (tx && rx && *tx == "-" && *rx == "-") {
            port.bytes_known = false;
        } else if (!tx || !rx || !ParseNumber(*tx, port.tx) || !ParseNumber(*rx, port.rx)) {
            return std::nullopt;
        }
        port.has_status = true;
        // Starts past tx and rx, at word 6. A word with a colon is an error counter, checked to be
        // a number and then discarded; a word without one must be the line names.
        for (i += 2; i < words.size(); ++i) {
            const std::string_view w = words[i];
            const std::size_t colon = w.find(':');
            if (colon != std::string_view::npos) {  // fe:, pe:, brk:, oe:, bo:
                std::uint64_t count = 0;
                if (!ParseNumber(w.substr(colon + 1), count)) return std::nullopt;
                continue;
            }
            if (i + 1 != words.size()) return std::nullopt;  // the lines come last
            const auto lines = ParseLines(w);
            if (!lines) return std::nullopt;
            port.lines = *lines;
        }
    }
    return port;
}

}  // namespace

std::vector<KernelPort> ParseSerialReport(std::string_view text) {
    std::vector<KernelPort> ports;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // A last line without its line end may have been cut short.
        if (nl == std::string_view::npos) break;
        // A piece that does not parse is skipped, and the ports after it are still read.
        if (auto port = ParsePortLine(text.substr(pos, nl - pos))) ports.push_back(*port);
        pos = nl + 1;
    }
    return ports;
}

// Names follow the table's order whatever the bits: TIOCM_DTR | TIOCM_RTS gives "RTS|DTR". Bits
// outside the table are ignored, so they alone also give "none".
std::string KernelLineNames(unsigned lines) {
    std::string names;
    for (const NamedLine& l : kLineNames) {
        if (!(lines & l.bit)) continue;
        if (!names.empty()) names += '|';
        names += l.name;
    }
    return names.empty() ? "none" : names;
}

}  // namespace tevla
