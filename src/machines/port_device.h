// SPDX-License-Identifier: MIT
// What LinuxPortIo reads the machine through: the port worker, a confined
// process of its own that alone holds /dev/port (privilege/port_reader.h
// is the real one). It reads only a reader's registers, never at an
// address a kernel driver claims, and says which when it refuses.
#pragma once

#include <array>
#include <cstdint>

#include "lines/registers.h"
#include "machines/port_io.h"

namespace tevla {

struct PortByte {
    enum class Status : std::uint8_t {
        kRead,     // `value`
        kRefused,  // not read: `refusal`
        kFailed,   // /dev/port did not open, the read failed, or no answer came in time: `error`
    };
    Status status = Status::kFailed;
    std::uint8_t value = 0;
    PortRefusal refusal;
    int error = 0;
};

// The COM table as the worker read it from /dev/mem at start, and how its
// devices opened.
struct ComTableRead {
    bool answered = false;  // false: the worker gave no answer at all
    std::array<std::uint16_t, reg::kBiosComPorts> com{};
    int port_error = 0;      // the errno of /dev/port's open; 0 when it opened
    int mem_error = 0;       // of /dev/mem's open, or of its read
    bool mem_short = false;  // /dev/mem opened, and the table did not read whole
    bool had_rawio = false;  // the worker held CAP_SYS_RAWIO as it opened them
};

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // The byte at `address`, a register of the UART at `base` (any base for
    // the PC-9800 built-in port's registers).
    virtual PortByte Read(std::uint16_t address, std::uint16_t base) = 0;
    virtual ComTableRead ReadComTable() = 0;
};

}  // namespace tevla
