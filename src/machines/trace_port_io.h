// SPDX-License-Identifier: MIT
// A PortIo that tells of every read it passes on, in the order made:
//   io 0x03FC -> 0x03
//   bios 0x0002 -> 0x02F8
#pragma once

#include <cstdio>

#include "machines/port_io.h"

namespace tevla {

// Wraps another PortIo and prints a line for each byte or word read, handing the result back
// unchanged. Both kinds of port read end in Traced, which runs after the inner read and can
// therefore ask for that read's refusal. The wrapped backend and the stream are borrowed and must
// outlive this object.
class TracePortIo : public PortIo {
public:
    TracePortIo(PortIo& inner, std::FILE* out) : inner_(inner), out_(out) {}

    // The inherited BeginPoll does nothing, so without this a simulated machine would not reread
    // its file each tick.
    void BeginPoll() override { inner_.BeginPoll(); }

    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override {
        return Traced(port, inner_.ReadPortByte(port));
    }

    // Passed on with its base, which the inherited version would drop by calling ReadPortByte.
    // Base 0x3F8 with offset 6 is printed as 0x03FE.
    std::optional<std::uint8_t> ReadUartRegister(std::uint16_t base,
                                                 std::uint16_t offset) override {
        return Traced(static_cast<std::uint16_t>(base + offset),
                      inner_.ReadUartRegister(base, offset));
    }

    std::optional<PortRefusal> LastRefusal() const override { return inner_.LastRefusal(); }

    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override {
        const auto value = inner_.ReadBiosWord(offset);
        if (value) {
            std::fprintf(out_, "bios 0x%04X -> 0x%04X\n", unsigned{offset}, unsigned{*value});
        } else {
            std::fprintf(out_, "bios 0x%04X -> unreadable\n", unsigned{offset});
        }
        return value;
    }

private:
    std::optional<std::uint8_t> Traced(std::uint16_t port, std::optional<std::uint8_t> value) {
        if (value) {
            std::fprintf(out_, "io 0x%04X -> 0x%02X\n", unsigned{port}, unsigned{*value});
        } else if (const auto refused = inner_.LastRefusal()) {
            std::fprintf(out_, "io 0x%04X -> refused%s%s\n", unsigned{port},
                         refused->claimant.empty() ? "" : ": ", refused->claimant.c_str());
        } else {
            std::fprintf(out_, "io 0x%04X -> unreadable\n", unsigned{port});
        }
        return value;
    }

    PortIo& inner_;
    std::FILE* out_;
};

}  // namespace tevla
