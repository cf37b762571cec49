// SPDX-License-Identifier: MIT
// The hardware access of the port readers: byte reads of x86 I/O ports and
// word reads of the BIOS data area. Nothing here can write to a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tevla {

// Why a port was not read where the device itself could be: the reader of
// the ports refused it, as facts for a front end to word.
struct PortRefusal {
    enum class Why : std::uint8_t {
        kClaimed,        // a kernel driver claims the address: `first`-`last`, `claimant`
        kNotNeeded,      // no reader reads that register
        kClaimsUnknown,  // the kernel's claims cannot be read, so no port is read
    };
    Why why = Why::kClaimed;
    std::uint16_t address = 0;
    std::uint16_t first = 0, last = 0;
    std::string claimant;  // "keyboard", "serial", "rtc0"
    // The kernel's ttySN whose UART the claimed range is (its base is
    // `first`), where one is; found by the poll, which knows the kernel's
    // serial lines.
    int kernel_tty = -1;
    bool operator==(const PortRefusal&) const = default;
};

class PortIo {
public:
    virtual ~PortIo() = default;

    // The byte an x86 `in` from `port` returns; empty when the read could not
    // be made at all (no access to the ports), so no lamp shows a guess.
    virtual std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) = 0;

    // The byte of register `offset` of the UART at `base`: a reader that
    // is told whose register it is can refuse every other.
    virtual std::optional<std::uint8_t> ReadUartRegister(std::uint16_t base, std::uint16_t offset) {
        return ReadPortByte(static_cast<std::uint16_t>(base + offset));
    }

    // Why the last read gave nothing, where it was refused rather than
    // failed; empty otherwise.
    virtual std::optional<PortRefusal> LastRefusal() const { return std::nullopt; }

    // The little-endian word at `offset` of the BIOS data area (linear
    // 0x400 + offset); empty when the area cannot be read.
    virtual std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) = 0;

    // Called once at the start of every poll, before its reads, so that a
    // backend can take a consistent view of the machine for the whole tick.
    virtual void BeginPoll() {}
};

}  // namespace tevla
