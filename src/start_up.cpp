// SPDX-License-Identifier: MIT
#include "start_up.h"

#include "privilege/capabilities.h"

namespace tevla {

namespace {

SamplerConfig SamplerFor(const LinuxDevicePaths& paths) {
    SamplerConfig config;
    config.report = paths.serial_report;
    return config;
}

}  // namespace

StartUp::StartUp(const LinuxDevicePaths& paths)
    : paths_(paths),
      sampler_(Sampler::Start(SamplerFor(paths), sampler_why_)),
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
        // The kernel's report as the kernel source reads it: a text, or
        // nothing for a request that failed, timed out or found the
        // sampler gone.
        KernelLines::Fetch fetch;
        if (sampler_ && sampler_->can_report()) {
            fetch = [sampler = sampler_.get()]() -> std::optional<std::string> {
                ReportAnswer answer = sampler->Report();
                if (answer.status != SamplerStatus::kOk) return std::nullopt;
                return std::move(answer.text);
            };
        }
        machine.kernel = std::make_unique<KernelLines>(KernelTtys(paths_.tty_class), fetch);
    }
    if (sampler_ && sampler_->can_report() && !machine.notice.empty()) {
        machine.notice += "; the UARTs the kernel drives are still shown, through the kernel";
    }
    if (!machine.notice.empty() && report) report(machine.notice);
    return machine;
}

}  // namespace tevla
