// SPDX-License-Identifier: MIT
// How both programs start, in this order and nowhere else: start the
// sampler (the one process that keeps a privilege, see privilege/sampler.h),
// open the devices while the capabilities granted to the program are still
// there, give every capability up, and only then look at options, settings
// or the toolkit.
#pragma once

#include <memory>
#include <string>

#include "common/report.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "privilege/sampler.h"

namespace tevla {

class StartUp {
public:
    // Starts the sampler, opens the devices and drops the capabilities.
    explicit StartUp(const LinuxDevicePaths& paths = {});

    // Empty when the program may go on; else why it must not run (it holds
    // capabilities it could not drop).
    const std::string& refusal() const { return refusal_; }

    // The machine to watch, with why the devices would not open (its notice
    // and problem), for a front end to tell where the chosen port needs them.
    // Tells `report` of later register-file errors. A simulated machine has
    // no kernel lines: the sampler is stopped.
    Machine Choose(const MachineChoice& choice, const Reporter& report);

private:
    LinuxDevicePaths paths_;
    std::string sampler_why_;           // why there is no sampler
    std::unique_ptr<Sampler> sampler_;  // first: it must see no device opened
    LinuxPortIo hardware_;
    std::string refusal_;
};

}  // namespace tevla
