// SPDX-License-Identifier: MIT
// A machine for the tests: register values from tables, and a log of every
// read in the order made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machines/port_io.h"

namespace tevla::testing {

class FakePortIo : public PortIo {
public:
    std::map<std::uint16_t, std::uint8_t> io;      // unlisted ports read 0xFF
    std::map<std::uint16_t, std::uint16_t> bios;   // unlisted words read 0
    bool unreadable = false;                       // every read fails
    bool table_unreadable = false;                 // the BIOS words cannot be read (no /dev/mem)
    std::map<std::uint16_t, PortRefusal> refused;  // the reader of the ports refuses these
    std::vector<std::string> reads;                // "io 0x3FC", "bios 0x2"

    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override {
        reads.push_back("io " + Hex(port));
        last_refusal_.reset();
        if (const auto it = refused.find(port); it != refused.end()) {
            last_refusal_ = it->second;
            return std::nullopt;
        }
        if (unreadable) return std::nullopt;
        const auto it = io.find(port);
        return it == io.end() ? std::uint8_t{0xFF} : it->second;
    }
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override {
        reads.push_back("bios " + Hex(offset));
        if (unreadable || table_unreadable) return std::nullopt;
        const auto it = bios.find(offset);
        return it == bios.end() ? std::uint16_t{0} : it->second;
    }

    std::optional<PortRefusal> LastRefusal() const override { return last_refusal_; }

    static std::string Hex(unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", value);
        return text;
    }

private:
    std::optional<PortRefusal> last_refusal_;
};

}  // namespace tevla::testing
