// SPDX-License-Identifier: MIT
// The hardware access of the port readers: byte reads of x86 I/O ports and
// word reads of the BIOS data area. Nothing here can write to a port.
#pragma once

#include <cstdint>
#include <optional>

namespace tevla {

class PortIo {
public:
    virtual ~PortIo() = default;

    // The byte an x86 `in` from `port` returns; empty when the read could not
    // be made at all (no access to the ports), so no lamp shows a guess.
    virtual std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) = 0;

    // The little-endian word at `offset` of the BIOS data area (linear
    // 0x400 + offset); empty when the area cannot be read.
    virtual std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) = 0;

    // Called once at the start of every poll, before its reads, so that a
    // backend can take a consistent view of the machine for the whole tick.
    virtual void BeginPoll() {}
};

}  // namespace tevla
