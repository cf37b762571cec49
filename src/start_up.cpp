// SPDX-License-Identifier: MIT
#include "start_up.h"

namespace tevla {

StartUp::StartUp(const LinuxDevicePaths& paths) : hardware_(paths) {
    if (std::string error = DropCapabilities(); !error.empty()) {
        refusal_ = error + "; refusing to run with privileges";
    }
}

Machine StartUp::Choose(const MachineChoice& choice, const Reporter& report) {
    Machine machine = ChooseMachine(choice, hardware_, report);
    if (!machine.notice.empty() && report) report(machine.notice);
    return machine;
}

}  // namespace tevla
