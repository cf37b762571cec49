// SPDX-License-Identifier: MIT
#include "lines/decoders.h"

#include <sys/ioctl.h>

#include "lines/registers.h"

namespace tevla {

namespace {

Line On(bool on) { return on ? Line::kOn : Line::kOff; }

}  // namespace

LineStates UartLines(std::uint8_t mcr, std::uint8_t msr) {
    using namespace reg;
    if ((mcr & kMcrAlwaysZero) != 0) return kUnreadableLines;
    LineStates s;
    s[Signal::kRts] = On((mcr & kMcrRts) != 0);
    s[Signal::kCts] = On((msr & kMsrCts) != 0);
    s[Signal::kDtr] = On((mcr & kMcrDtr) != 0);
    s[Signal::kDsr] = On((msr & kMsrDsr) != 0);
    s[Signal::kDcd] = On((msr & kMsrDcd) != 0);
    s[Signal::kRi] = On((msr & kMsrRi) != 0);
    return s;
}

UartDeltas UartDeltaBits(std::uint8_t msr) {
    using namespace reg;
    return {(msr & kMsrDeltaCts) != 0, (msr & kMsrDeltaDsr) != 0, (msr & kMsrTrailingRi) != 0,
            (msr & kMsrDeltaDcd) != 0};
}

std::array<std::uint32_t, kAllSignals.size()> UnseenChanges(const LineStates& before,
                                                            const LineStates& now,
                                                            const UartDeltas& deltas) {
    std::array<std::uint32_t, kAllSignals.size()> unseen{};
    const auto back = [&](Signal s, bool delta) {
        if (delta && before[s] == now[s]) {
            unseen[static_cast<std::size_t>(s)] = 2;
        }
    };
    back(Signal::kCts, deltas.cts);
    back(Signal::kDsr, deltas.dsr);
    back(Signal::kDcd, deltas.dcd);
    // TERI is RI's fall alone: off before and off now, it rose and fell.
    back(Signal::kRi, deltas.ri_fell && now[Signal::kRi] == Line::kOff);
    return unseen;
}

bool BuiltinPortAbsent(std::uint8_t status, std::uint8_t port_b) {
    // A real 8251A never reads status 0xFF (parity, overrun and framing
    // errors, a break and every ready bit at once), least of all with no
    // line on at port B: that pair is an empty bus, a PC/AT where nothing
    // answers at 0x32 and 0x33.
    return status == reg::kNoDevice && port_b == reg::kNoDevice;
}

LineStates BuiltinLines(std::uint8_t status, std::uint8_t port_b) {
    using namespace reg;
    if (BuiltinPortAbsent(status, port_b)) return kUnreadableLines;
    LineStates s;
    s[Signal::kCts] = On((port_b & kPortBCtsLow) == 0);
    s[Signal::kDsr] = On((status & kUsartStatusDsr) != 0);
    s[Signal::kDcd] = On((port_b & kPortBDcdLow) == 0);
    s[Signal::kRi] = On((port_b & kPortBRiLow) == 0);
    return s;  // RTS and DTR stay unreadable: kBuiltinNeverReadable
}

}  // namespace tevla
