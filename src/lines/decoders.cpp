// SPDX-License-Identifier: MIT
#include "lines/decoders.h"

#include "lines/registers.h"

namespace tevla {

SignalColours UartSignals(std::uint8_t mcr, std::uint8_t msr) {
    using namespace reg;
    if ((mcr & kMcrAlwaysZero) != 0) return kUnreadableSignals;
    SignalColours s{};
    s[SignalIndex(Lamp::RS)] = LineColour((mcr & kMcrRts) != 0);
    s[SignalIndex(Lamp::CS)] = LineColour((msr & kMsrCts) != 0);
    s[SignalIndex(Lamp::ER)] = LineColour((mcr & kMcrDtr) != 0);
    s[SignalIndex(Lamp::DR)] = LineColour((msr & kMsrDsr) != 0);
    s[SignalIndex(Lamp::CD)] = LineColour((msr & kMsrDcd) != 0);
    s[SignalIndex(Lamp::CI)] = RingColour((msr & kMsrRi) != 0);
    return s;
}

SignalColours BuiltinSignals(std::uint8_t status, std::uint8_t port_b) {
    using namespace reg;
    // A real 8251A never reads status 0xFF (parity, overrun and framing
    // errors, a break and every ready bit at once), least of all with no
    // line on at port B: that pair is an empty bus, a PC/AT where nothing
    // answers at 0x32 and 0x33.
    if (status == kNoDevice && port_b == kNoDevice) return kUnreadableSignals;
    SignalColours s{};
    s[SignalIndex(Lamp::RS)] = LampColour::clSilver;
    s[SignalIndex(Lamp::CS)] = LineColour((port_b & kPortBCtsLow) == 0);
    s[SignalIndex(Lamp::ER)] = LampColour::clSilver;
    s[SignalIndex(Lamp::DR)] = LineColour((status & kUsartStatusDsr) != 0);
    s[SignalIndex(Lamp::CD)] = LineColour((port_b & kPortBDcdLow) == 0);
    s[SignalIndex(Lamp::CI)] = RingColour((port_b & kPortBRiLow) == 0);
    return s;
}

}  // namespace tevla
