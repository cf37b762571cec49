// SPDX-License-Identifier: MIT
// The built-in demo machine: a PC/AT with COM1 and COM2 in its BIOS table,
// a PC-9800 card UART at 0x02D8 and the PC-9800 built-in port. Behind every
// port a modem goes through a call cycle (ready, rings, carrier, data with
// hardware flow control, hang-up) that repeats every 30 seconds, each port at
// its own point of the cycle. It models the registers, not the lamps: the
// readers decode it as they decode real hardware, delta bits of the MSR
// included.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "lines/line_states.h"
#include "machines/port_io.h"

namespace tevla {

inline constexpr int kDemoCycleMs = 30000;

// The lines `ms` milliseconds into the call cycle (taken modulo the cycle).
LineStates DemoModemLines(std::int64_t ms);

class DemoPortIo : public PortIo {
public:
    // Milliseconds since some fixed moment.
    using Clock = std::function<std::int64_t()>;

    explicit DemoPortIo(Clock clock = SteadyClockMs);

    void BeginPoll() override;
    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override;
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override;

    static std::int64_t SteadyClockMs();

    static constexpr std::uint16_t kCom1 = 0x03F8;
    static constexpr std::uint16_t kCom2 = 0x02F8;
    static constexpr std::uint16_t kCard = 0x02D8;

private:
    struct Uart {
        std::uint16_t base;
        std::int64_t cycle_offset_ms;
        std::uint8_t last_msr_lines = 0;  // lines as last read, for the delta bits
    };

    LineStates LinesAt(std::int64_t cycle_offset_ms) const;

    Clock clock_;
    std::int64_t now_ms_ = 0;
    std::array<Uart, 3> uarts_;
    std::int64_t builtin_offset_ms_ = 15000;
};

}  // namespace tevla
