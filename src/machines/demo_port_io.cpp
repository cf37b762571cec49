// SPDX-License-Identifier: MIT
#include "machines/demo_port_io.h"

#include <chrono>

#include "lines/registers.h"

namespace tevla {

namespace {

bool Within(std::int64_t t, std::int64_t from_ms, std::int64_t to_ms) {
    return t >= from_ms && t < to_ms;
}

// The demo's modem lines as they are at one moment of its call.
struct Modem {
    bool dtr, rts;           // outputs of the computer
    bool cts, dsr, ri, dcd;  // inputs from the modem

    explicit Modem(const LineStates& s)
        : dtr(s[Signal::kDtr] == Line::kOn),
          rts(s[Signal::kRts] == Line::kOn),
          cts(s[Signal::kCts] == Line::kOn),
          dsr(s[Signal::kDsr] == Line::kOn),
          ri(s[Signal::kRi] == Line::kOn),
          dcd(s[Signal::kDcd] == Line::kOn) {}
};

Line On(bool on) { return on ? Line::kOn : Line::kOff; }

}  // namespace

LineStates DemoModemLines(std::int64_t ms) {
    const std::int64_t t = ((ms % kDemoCycleMs) + kDemoCycleMs) % kDemoCycleMs;
    // 0-4 s ready; 4-11 s the line rings (1 s on, 2 s off, three rings);
    // 11.5 s the modem answers and trains; 13-24 s carrier and data, with the
    // flow-control lines dropping while a side's buffer is full; 24 s the
    // terminal drops DTR to hang up and the modem drops DSR and carrier;
    // 26 s DTR back, 27 s the modem ready again.
    const bool dtr = !Within(t, 24000, 26000);
    const bool dsr = !Within(t, 24000, 27000);
    LineStates lines;
    lines[Signal::kDtr] = On(dtr);
    lines[Signal::kRts] = On(dtr && !Within(t, 17000, 18000) && !Within(t, 21000, 21500));
    lines[Signal::kDsr] = On(dsr);
    lines[Signal::kRi] =
        On(Within(t, 4000, 5000) || Within(t, 7000, 8000) || Within(t, 10000, 11000));
    lines[Signal::kDcd] = On(Within(t, 13000, 24000));
    lines[Signal::kCts] =
        On(dsr && !Within(t, 15000, 16000) && !Within(t, 19000, 19500) && !Within(t, 22000, 23000));
    return lines;
}

DemoPortIo::DemoPortIo(Clock clock)
    : clock_(std::move(clock)), uarts_{{{kCom1, 0}, {kCom2, 10000}, {kCard, 5000}}} {
    now_ms_ = clock_();
}

std::int64_t DemoPortIo::SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void DemoPortIo::BeginPoll() { now_ms_ = clock_(); }

LineStates DemoPortIo::LinesAt(std::int64_t cycle_offset_ms) const {
    return DemoModemLines(now_ms_ + cycle_offset_ms);
}

std::optional<std::uint8_t> DemoPortIo::ReadPortByte(std::uint16_t port) {
    using namespace reg;
    if (port == kPc98UsartStatus || port == kPc98SystemPortB) {
        const Modem l(LinesAt(builtin_offset_ms_));
        if (port == kPc98UsartStatus) {
            constexpr std::uint8_t kTxReadyAndEmpty = 0x05;
            return static_cast<std::uint8_t>(kTxReadyAndEmpty | (l.dsr ? kUsartStatusDsr : 0));
        }
        // The modem inputs of port B are active low; the low bits are DIP
        // switch and printer status bits that the readers ignore.
        return static_cast<std::uint8_t>((l.ri ? 0 : kPortBRiLow) | (l.cts ? 0 : kPortBCtsLow) |
                                         (l.dcd ? 0 : kPortBDcdLow) | 0x04);
    }
    for (Uart& uart : uarts_) {
        if (port < uart.base || port >= uart.base + kUartRegisterCount) continue;
        const Modem l(LinesAt(uart.cycle_offset_ms));
        switch (port - uart.base) {
            case kUartMcr:
                return static_cast<std::uint8_t>((l.dtr ? kMcrDtr : 0) | (l.rts ? kMcrRts : 0) |
                                                 kMcrOut2);
            case kUartMsr: {
                const auto lines =
                    static_cast<std::uint8_t>((l.cts ? kMsrCts : 0) | (l.dsr ? kMsrDsr : 0) |
                                              (l.ri ? kMsrRi : 0) | (l.dcd ? kMsrDcd : 0));
                const std::uint8_t changed = lines ^ uart.last_msr_lines;
                std::uint8_t deltas = 0;
                if (changed & kMsrCts) deltas |= kMsrDeltaCts;
                if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
                if ((changed & kMsrRi) && !(lines & kMsrRi)) deltas |= kMsrTrailingRi;
                if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
                uart.last_msr_lines = lines;  // a read clears the delta bits
                return static_cast<std::uint8_t>(lines | deltas);
            }
            case kUartLsr:  // line status: transmitter empty and holding register empty
                return std::uint8_t{0x60};
            case kUartIir:  // interrupt identification: FIFOs on, no interrupt pending
                return std::uint8_t{0xC1};
            default:
                return std::uint8_t{0x00};
        }
    }
    return reg::kNoDevice;  // nothing at that address
}

std::optional<std::uint16_t> DemoPortIo::ReadBiosWord(std::uint16_t offset) {
    switch (offset) {
        case reg::BiosComEntry(0):
            return kCom1;
        case reg::BiosComEntry(1):
            return kCom2;
        case 0x08:
            return std::uint16_t{0x0378};  // LPT1, as a real table has it
        default:
            return reg::kBiosNoPort;
    }
}

}  // namespace tevla
