// SPDX-License-Identifier: MIT
#include "start_up.h"

#include "privilege/capabilities.h"

namespace tevla {

StartUp::StartUp(const LinuxDevicePaths& paths)
    : paths_(paths),
      sampler_(KernelSampler::Start(paths.serial_report, sampler_why_)),
      hardware_(paths, HoldsCapability(Capability::kSysRawio)) {
    if (std::string error = DropCapabilities(); !error.empty()) {
        refusal_ = error + "; refusing to run with privileges";
    }
}

Machine StartUp::Choose(const MachineChoice& choice, const Reporter& report) {
    Machine machine = ChooseMachine(choice, hardware_, report);
    if (choice.demo || choice.sim_file) {
        sampler_.reset();
    } else {
        KernelLines::Fetch fetch;
        if (sampler_) {
            fetch = [sampler = sampler_.get()] {
                ReportFetch answer;
                if (std::optional<std::string> text = sampler->Sample()) {
                    answer.status = ReportFetch::Status::kOk;
                    answer.text = std::move(*text);
                } else {
                    answer.why = "the kernel's line sampler ended";
                }
                return answer;
            };
        }
        machine.kernel =
            std::make_unique<KernelLines>(KernelTtys(paths_.tty_class), fetch, sampler_why_);
    }
    if (sampler_ && !machine.notice.empty()) {
        machine.notice += "; the UARTs the kernel drives are still shown, through the kernel";
    }
    if (!machine.notice.empty() && report) report(machine.notice);
    return machine;
}

}  // namespace tevla
