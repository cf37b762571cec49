// SPDX-License-Identifier: MIT
#include "lines/line_states.h"

#include <sys/ioctl.h>

namespace tevla {

// Translates the six handshake lines between Signal values, TIOCM bits, display words and the
// driver's counters. TiocmBit holds the one line-to-bit mapping, and the conversions in both
// directions loop over kAllSignals through it, so a bit outside the six is dropped. Nothing here
// keeps state. The header spells its masks as plain numbers, so this assertion stops the build on
// a platform whose TIOCM values differ.
static_assert(kTiocmSix == (TIOCM_RTS | TIOCM_CTS | TIOCM_DTR | TIOCM_DSR | TIOCM_CD | TIOCM_RI));

std::string_view SignalName(Signal s) {
    switch (s) {
        case Signal::kRts:
            return "RTS";
        case Signal::kCts:
            return "CTS";
        case Signal::kDtr:
            return "DTR";
        case Signal::kDsr:
            return "DSR";
        case Signal::kDcd:
            return "DCD";
        case Signal::kRi:
            return "RI";
    }
    return "?";
}

std::string_view LineName(Line line) {
    switch (line) {
        case Line::kOff:
            return "off";
        case Line::kOn:
            return "on";
        case Line::kUnreadable:
            return "unreadable";
    }
    return "?";
}

unsigned TiocmBit(Signal s) {
    switch (s) {
        case Signal::kRts:
            return TIOCM_RTS;
        case Signal::kCts:
            return TIOCM_CTS;
        case Signal::kDtr:
            return TIOCM_DTR;
        case Signal::kDsr:
            return TIOCM_DSR;
        case Signal::kDcd:
            return TIOCM_CD;
        case Signal::kRi:
            return TIOCM_RI;
    }
    return 0;
}

// With tiocm 0x006 and reported 0x026, DTR and RTS come out on, CTS off, and the other three
// unreadable.
LineStates TiocmLines(unsigned tiocm, unsigned reported) {
    LineStates states;
    for (Signal s : kAllSignals) {
        // A fresh LineStates is all unreadable, so skipping a line leaves it that way rather than
        // off.
        if ((reported & TiocmBit(s)) == 0) continue;
        states[s] = (tiocm & TiocmBit(s)) != 0 ? Line::kOn : Line::kOff;
    }
    return states;
}

SignalSet TiocmSignals(unsigned tiocm) {
    SignalSet set;
    for (Signal s : kAllSignals) {
        if ((tiocm & TiocmBit(s)) != 0) set.add(s);
    }
    return set;
}

unsigned SignalsTiocm(const SignalSet& lines) {
    unsigned bits = 0;
    for (Signal s : kAllSignals) {
        if (lines.has(s)) bits |= TiocmBit(s);
    }
    return bits;
}

// Off and unreadable both give a clear bit, so the way back through TiocmLines needs the mask of
// reported lines.
unsigned LinesTiocm(const LineStates& states) {
    unsigned bits = 0;
    for (Signal s : kAllSignals) {
        if (states[s] == Line::kOn) bits |= TiocmBit(s);
    }
    return bits;
}

std::uint32_t LineCounters::*CounterField(Signal s) {
    switch (s) {
        case Signal::kCts:
            return &LineCounters::cts;
        case Signal::kDsr:
            return &LineCounters::dsr;
        case Signal::kDcd:
            return &LineCounters::dcd;
        case Signal::kRi:
            return &LineCounters::rng;
        case Signal::kRts:
        case Signal::kDtr:
            break;
    }
    return nullptr;
}

std::uint32_t CounterOf(const LineCounters& counters, Signal s) {
    const auto field = CounterField(s);
    // Applying a null member pointer is undefined, hence the test first.
    return field ? counters.*field : 0;
}

}  // namespace tevla
