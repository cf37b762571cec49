// SPDX-License-Identifier: MIT
#include "helper/port_policy.h"

#include "lines/registers.h"

namespace tevla {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits at the front of `text`, taken off it; false if there are none
// or they do not fit an I/O address range.
bool TakeHex(std::string_view& text, std::uint32_t& value) {
    value = 0;
    std::size_t n = 0;
    while (n < text.size() && HexDigit(text[n]) >= 0) {
        value = value << 4 | static_cast<std::uint32_t>(HexDigit(text[n]));
        if (++n > 8) return false;
    }
    text.remove_prefix(n);
    return n > 0;
}

// "  0060-0060 : keyboard"
bool ParseLine(std::string_view line, IoClaim& claim) {
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    line.remove_prefix(spaces);
    claim.depth = static_cast<int>(spaces / 2);
    if (!TakeHex(line, claim.first) || line.empty() || line[0] != '-') return false;
    line.remove_prefix(1);
    if (!TakeHex(line, claim.last) || claim.last < claim.first) return false;
    constexpr std::string_view kBetween = " : ";
    if (line.substr(0, kBetween.size()) != kBetween) return false;
    line.remove_prefix(kBetween.size());
    std::size_t n = 0;
    for (; n < line.size() && n + 1 < sizeof claim.name; ++n) {
        const char c = line[n];
        claim.name[n] = c >= ' ' && c < 0x7F ? c : '?';
    }
    claim.name[n] = '\0';
    return true;
}

}  // namespace

void ParseIoports(std::string_view text, IoClaims& claims) {
    claims.known = false;
    claims.count = 0;
    bool real = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (claims.count == IoClaims::kMost) return;
        IoClaim& claim = claims.ranges[claims.count];
        claim = IoClaim{};
        if (!ParseLine(line, claim)) return;
        ++claims.count;
        real = real || claim.first != 0 || claim.last != 0;
    }
    claims.known = real;
}

bool IsBusWindow(const IoClaim& range) {
    return std::string_view(range.name).substr(0, 8) == "PCI Bus ";
}

PortJudgement JudgePortRead(std::uint16_t address, std::uint16_t base, const IoClaims& claims) {
    PortJudgement judgement;
    const bool builtin = address == reg::kPc98UsartStatus || address == reg::kPc98SystemPortB;
    const unsigned offset = unsigned{address} - unsigned{base};
    const bool uart = address >= base && (offset == reg::kUartMcr || offset == reg::kUartMsr);
    if (!builtin && !uart) return judgement;
    if (!claims.known) {
        judgement.verdict = PortVerdict::kClaimsUnknown;
        return judgement;
    }
    // The innermost range that holds it names its driver: "serial", not
    // the ACPI device the serial driver's range sits in.
    for (std::size_t i = 0; i < claims.count; ++i) {
        const IoClaim& range = claims.ranges[i];
        if (address < range.first || address > range.last || IsBusWindow(range)) continue;
        if (!judgement.claim || range.depth >= judgement.claim->depth) judgement.claim = &range;
    }
    judgement.verdict = judgement.claim ? PortVerdict::kClaimed : PortVerdict::kAllowed;
    // A UART decodes eight ports from a base that is a multiple of eight:
    // from any other "base", base+4 and base+6 would be some UART's receive
    // buffer, IIR or LSR (each read of which changes it), or another
    // device's port altogether.
    if (judgement.verdict == PortVerdict::kAllowed && !builtin && base % 8 != 0) {
        judgement.verdict = PortVerdict::kNotNeeded;
    }
    return judgement;
}

}  // namespace tevla
