// SPDX-License-Identifier: MIT
#include "poll/lamp_board.h"

namespace tevla {

// Holds the colour of each lamp and turns line states into colours. LampColours maps a whole set
// of lines through LampColourOf, and the board takes the result through setSignals, where each
// lamp passes through set. The arrays are indexed by the enum's own order, so Lamp, Signal and
// kSignalLamps must stay in step.
std::string_view LampName(Lamp lamp) {
    switch (lamp) {
        case Lamp::RS:
            return "RS";
        case Lamp::CS:
            return "CS";
        case Lamp::ER:
            return "ER";
        case Lamp::DR:
            return "DR";
        case Lamp::CD:
            return "CD";
        case Lamp::CI:
            return "CI";
        case Lamp::RUN:
            return "RUN";
    }
    return "?";
}

std::string_view LampColourName(LampColour c) {
    switch (c) {
        case LampColour::clLime:
            return "lime";
        case LampColour::clGreen:
            return "green";
        case LampColour::clRed:
            return "red";
        case LampColour::clMaroon:
            return "maroon";
        case LampColour::clSilver:
            return "silver";
    }
    return "?";
}

LampColour LampColourOf(Signal s, Line line) {
    // Tested first, because the on/off test below would show an unreadable line as off.
    if (line == Line::kUnreadable) return LampColour::clSilver;
    return s == Signal::kRi ? RingColour(line == Line::kOn) : LineColour(line == Line::kOn);
}

SignalColours LampColours(const LineStates& lines) {
    SignalColours colours{};
    for (Signal s : kAllSignals) colours[LampIndex(SignalLamp(s))] = LampColourOf(s, lines[s]);
    return colours;
}

void LampBoard::set(Lamp lamp, LampColour colour) {
    LampColour& current = colours_[LampIndex(lamp)];
    if (current == colour) return;
    // Stored before the listener is called, so a listener that asks the board for this lamp gets
    // the new colour.
    current = colour;
    if (listener_) listener_(lamp, colour);
}

void LampBoard::setSignals(const SignalColours& colours) {
    // RUN is not among these lamps, so its blink is left alone.
    for (Lamp lamp : kSignalLamps) set(lamp, colours[LampIndex(lamp)]);
}

SignalColours LampBoard::signalColours() const {
    SignalColours s{};
    for (Lamp lamp : kSignalLamps) s[LampIndex(lamp)] = colour(lamp);
    return s;
}

}  // namespace tevla
