// SPDX-License-Identifier: MIT
// The six handshake lines of a port as every source reports them, decoded
// once: the register decoders, the kernel's report and a held port's
// TIOCMGET all end here, and the lamps, the event log, the metrics and the
// accessible texts all start here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tevla {

// A line's state; "cannot be read" is its own state, never folded into off.
enum class Line : std::uint8_t { kOff, kOn, kUnreadable };

// The six lines, in the order of the lamps RS CS ER DR CD CI. RTS and DTR
// are outputs of the computer; CTS, DSR, DCD and RI inputs from the device.
enum class Signal : std::uint8_t { kRts, kCts, kDtr, kDsr, kDcd, kRi };
inline constexpr std::array<Signal, 6> kAllSignals = {Signal::kRts, Signal::kCts, Signal::kDtr,
                                                      Signal::kDsr, Signal::kDcd, Signal::kRi};
constexpr bool IsInput(Signal s) { return s != Signal::kRts && s != Signal::kDtr; }

std::string_view SignalName(Signal s);  // "RTS" ... "RI", as the kernel names them
std::string_view LineName(Line line);   // "on", "off", "unreadable"

struct LineStates {
    std::array<Line, kAllSignals.size()> lines = {Line::kUnreadable, Line::kUnreadable,
                                                  Line::kUnreadable, Line::kUnreadable,
                                                  Line::kUnreadable, Line::kUnreadable};

    Line& operator[](Signal s) { return lines[static_cast<std::size_t>(s)]; }
    Line operator[](Signal s) const { return lines[static_cast<std::size_t>(s)]; }
    bool operator==(const LineStates&) const = default;
};

// Some of the six lines: those a port can never report, those whose every
// edge is timed. Said in the lines' own terms, as the states are.
class SignalSet {
public:
    constexpr SignalSet() = default;
    constexpr SignalSet(std::initializer_list<Signal> lines) {
        for (Signal s : lines) add(s);
    }
    constexpr void add(Signal s) { bits_ |= Bit(s); }
    constexpr bool has(Signal s) const { return (bits_ & Bit(s)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    bool operator==(const SignalSet&) const = default;

private:
    static constexpr std::uint8_t Bit(Signal s) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
    }
    std::uint8_t bits_ = 0;
};

// Six lines that cannot be read.
inline constexpr LineStates kUnreadableLines{};

// The kernel's neutral line bits (TIOCM_RTS ... TIOCM_RI of <sys/ioctl.h>),
// as TIOCMGET returns them and the serial core's report names them. Lines
// outside `reported` are ones the driver does not really know: unreadable.
LineStates TiocmLines(unsigned tiocm, unsigned reported);
unsigned TiocmBit(Signal s);
inline constexpr unsigned kTiocmSix = 0x002 | 0x004 | 0x020 | 0x040 | 0x080 | 0x100;
inline constexpr unsigned kTiocmInputs = 0x020 | 0x040 | 0x080 | 0x100;  // CTS DSR DCD RI
unsigned LinesTiocm(const LineStates& states);  // the bits of the lines that are on
SignalSet TiocmSignals(unsigned tiocm);         // the lines of those bits
unsigned SignalsTiocm(const SignalSet& lines);  // and back

// What a driver counted since its port was opened (TIOCGICOUNT): the
// changes of each input line, and the bytes sent and received. The
// counters wrap as the kernel's do; compare them by difference.
struct LineCounters {
    std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
    std::uint32_t tx = 0, rx = 0;
    bool operator==(const LineCounters&) const = default;
};

// The counter of an input line; 0 for an output line (nothing counts it).
std::uint32_t CounterOf(const LineCounters& counters, Signal s);
// The member that counts an input line; null for an output line.
std::uint32_t LineCounters::*CounterField(Signal s);

}  // namespace tevla
