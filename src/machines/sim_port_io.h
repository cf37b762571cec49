// SPDX-License-Identifier: MIT
// The simulated machine: register contents from a text file, read afresh on
// every poll, so that a test or a user can change the lines while TEVLA runs.
//
//   io 0x3FC 0x03      # the byte a read of I/O port 0x3FC returns
//   bios 0x00 0x03F8   # the word at that offset of the BIOS data area
//
// An unlisted I/O port reads 0xFF (no device), an unlisted BIOS word 0.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/report.h"
#include "machines/port_io.h"

namespace tevla {

struct SimMachine {
    std::map<std::uint16_t, std::uint8_t> io;
    std::map<std::uint16_t, std::uint16_t> bios;
};

// The machine a register file describes; on a malformed line, `error` names
// the file, the line number and what is wrong.
struct SimParse {
    bool ok = false;
    SimMachine machine;
    std::string error;
};
SimParse ParseSimMachine(std::string_view text, std::string_view file_name);

class SimPortIo : public PortIo {
public:
    SimPortIo(std::filesystem::path path, Reporter report);

    // Reads the file; the error, or empty when it is well formed.
    std::string Load();

    // Reads the file again. While it is malformed or missing every read is
    // "no device", and the error is reported once until it is mended.
    void BeginPoll() override;

    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override;
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override;

private:
    std::filesystem::path path_;
    Reporter report_;
    SimMachine machine_;
    std::string last_error_;
};

}  // namespace tevla
