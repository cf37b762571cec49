// SPDX-License-Identifier: MIT
// Where this computer's devices and kernel views are found. Start-up hands
// one set of them to every source, so that a test that moves one moves it
// for all.
#pragma once

#include <filesystem>

namespace tevla {

struct DevicePaths {
    std::filesystem::path port = "/dev/port";
    std::filesystem::path mem = "/dev/mem";
    std::filesystem::path lockdown = "/sys/kernel/security/lockdown";
    // The serial ttys and their devices (ttys/serial_ttys.h).
    std::filesystem::path tty_class = "/sys/class/tty";
    // The serial core's report; kernels from 6.5 name the 8250 driver's
    // report serial_8250 in the same folder.
    std::filesystem::path serial_report = "/proc/tty/driver/serial";
    // The processes, to find who holds a tty, and Yama's ptrace_scope.
    std::filesystem::path proc = "/proc";
    // The ttys' nodes, watched for opens.
    std::filesystem::path dev = "/dev";
    // The kernel drivers' claims on the I/O ports, which the port worker
    // never reads inside.
    std::filesystem::path ioports = "/proc/ioports";
};

}  // namespace tevla
