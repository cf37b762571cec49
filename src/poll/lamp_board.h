// SPDX-License-Identifier: MIT
// The seven lamps and their colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "lines/line_states.h"

namespace tevla {

// A colour in the 0x00BBGGRR encoding (red in the low byte).
enum class LampColour : std::uint32_t {
    clLime = 0x00FF00,    // line on
    clGreen = 0x008000,   // line off
    clRed = 0x0000FF,     // ring indicator on
    clMaroon = 0x000080,  // ring indicator off
    clSilver = 0xC0C0C0,  // line not readable, or no port there; every lamp at start
};

enum class Lamp { RS, CS, ER, DR, CD, CI, RUN };
inline constexpr std::array<Lamp, 7> kAllLamps = {Lamp::RS, Lamp::CS, Lamp::ER, Lamp::DR,
                                                  Lamp::CD, Lamp::CI, Lamp::RUN};
inline constexpr std::array<Lamp, 6> kSignalLamps = {Lamp::RS, Lamp::CS, Lamp::ER,
                                                     Lamp::DR, Lamp::CD, Lamp::CI};

// The colours of the six signal lamps, in the order of kSignalLamps.
using SignalColours = std::array<LampColour, kSignalLamps.size()>;
constexpr std::size_t LampIndex(Lamp lamp) { return static_cast<std::size_t>(lamp); }

// The lamp of a line, and the line of a signal lamp: the same order.
constexpr Lamp SignalLamp(Signal s) { return static_cast<Lamp>(s); }
constexpr Signal LampSignal(Lamp lamp) { return static_cast<Signal>(lamp); }
static_assert(SignalLamp(Signal::kRi) == Lamp::CI && SignalLamp(Signal::kDcd) == Lamp::CD);

std::string_view LampName(Lamp lamp);           // "RS" ... "RUN"
std::string_view LampColourName(LampColour c);  // "lime", "green", "red", "maroon", "silver"

// The colour of a modem line (RS, CS, ER, DR, CD) and of the ring indicator.
constexpr LampColour LineColour(bool on) { return on ? LampColour::clLime : LampColour::clGreen; }
constexpr LampColour RingColour(bool on) { return on ? LampColour::clRed : LampColour::clMaroon; }

// The one place line states become colours: a line that cannot be read is silver.
LampColour LampColourOf(Signal s, Line line);
SignalColours LampColours(const LineStates& lines);

class LampBoard {
public:
    // Told of every lamp whose colour really changed, so a view repaints only that lamp.
    using Listener = std::function<void(Lamp, LampColour)>;

    LampColour colour(Lamp lamp) const { return colours_[LampIndex(lamp)]; }
    void set(Lamp lamp, LampColour colour);
    void setSignals(const SignalColours& colours);
    void setLines(const LineStates& lines) { setSignals(LampColours(lines)); }
    SignalColours signalColours() const;
    void setListener(Listener listener) { listener_ = std::move(listener); }

private:
    std::array<LampColour, kAllLamps.size()> colours_ = {
        LampColour::clSilver, LampColour::clSilver, LampColour::clSilver, LampColour::clSilver,
        LampColour::clSilver, LampColour::clSilver, LampColour::clSilver};
    Listener listener_;
};

}  // namespace tevla
