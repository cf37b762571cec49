// SPDX-License-Identifier: MIT
// What tevla-cli says at start beside the watching line, and only where it
// is true of the port it watches: why a device the port needs would not
// open, and, when nothing was chosen, how to choose.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/reading.h"

namespace tevla {

// Pure: whether the device that would not open (`problem`) is why the
// port `reading` is of has silver lamps. A port served by the kernel's
// report or by its holder needs neither /dev/port nor /dev/mem; a COM port
// missing from the table needs /dev/mem, and only where the table could not
// be read; the ports of a register file or the demo machine need no device.
bool DeviceNoticeConcerns(const Reading& reading, MachineKind machine,
                          const DeviceProblem& problem);

// Pure: what to say when neither the command line nor the settings file
// `settings` chose a port: the two ways to choose one, and the serial ttys
// found readable (`readable`: "ttyS0 (kernel)"), or that none was.
std::string NothingChosenNote(const std::filesystem::path& settings,
                              const std::vector<std::string>& readable);

}  // namespace tevla
