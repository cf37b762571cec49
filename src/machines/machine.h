// SPDX-License-Identifier: MIT
// The machine whose ports the front ends watch: the real one, a register
// file (--sim FILE) or the built-in demo machine (--demo).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/report.h"
#include "machines/linux_port_io.h"
#include "machines/port_io.h"

namespace tevla {

struct MachineChoice {
    bool demo = false;
    std::optional<std::filesystem::path> sim_file;
};

// Where the lines come from, machine-wide.
enum class MachineKind {
    kHardware,   // this computer's ports (through the registers or the kernel)
    kSimulated,  // a register file
    kDemo,       // the built-in demo machine
};

struct Machine {
    MachineKind kind = MachineKind::kHardware;
    PortIo* io = nullptr;                  // the chosen backend; null when `error` is set
    std::unique_ptr<PortIo> owned;         // a simulated machine, when one was chosen
    DeviceProblem problem;                 // why the ports cannot be read, for a front end to word
    DeviceProblem table_problem;           // why the COM table cannot be read, where it is needed
    ComTable com_table = ComTable::kBios;  // where the COM addresses come from
    std::string error;                     // an unusable register file: the program must not start
};

// `hardware`: this computer's ports, read through the port worker; null
// where another machine is chosen (no worker is started for one). `uarts`:
// the kernel's, for a COM table the firmware left empty. `report` hears of
// later register-file errors.
Machine ChooseMachine(const MachineChoice& choice, LinuxPortIo* hardware,
                      const std::vector<KernelUart>& uarts, Reporter report);

}  // namespace tevla
