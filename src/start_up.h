// SPDX-License-Identifier: MIT
// How both programs start, in this order and nowhere else: open the devices
// while the capabilities granted to the program are still there, give every
// capability up, and only then look at options, settings or the toolkit.
#pragma once

#include <string>

#include "common/report.h"
#include "monitor/linux_port_io.h"
#include "monitor/machine.h"

namespace tevla {

class StartUp {
public:
    // Opens the devices and drops the capabilities.
    explicit StartUp(const LinuxDevicePaths& paths = {});

    // Empty when the program may go on; else why it must not run (it holds
    // capabilities it could not drop).
    const std::string& refusal() const { return refusal_; }

    // The machine to watch. Tells `report` once why the ports cannot be read
    // (the notice, also in the result) and of later register-file errors.
    Machine Choose(const MachineChoice& choice, const Reporter& report);

private:
    LinuxPortIo hardware_;
    std::string refusal_;
};

}  // namespace tevla
