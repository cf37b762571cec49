// SPDX-License-Identifier: MIT
#include "start_up.h"

#include <cstring>

#include "options.h"
#include "privilege/capabilities.h"

namespace tevla {

StartUp::StartUp(const DevicePaths& paths) : paths_(paths) {
    if (std::string error = DropCapabilities(); !error.empty()) {
        refusal_ = error + "; refusing to run with privileges";
    }
}

void StartUp::StartSampler() {
    SamplerConfig config;
    config.report = paths_.serial_report;
    config.proc = paths_.proc;
    config.tty_class = paths_.tty_class;
    sampler_ = Sampler::Start(config, sampler_why_);
}

// The port worker, the one process that holds /dev/port
// (machines/port_device.h), and the sampler's workers: all started at
// once, each setting itself up while the others do.
void StartUp::StartWorkers(bool registers) {
    std::string why;
    int error = 0;
    if (registers) {
        PortReaderConfig config;
        config.port_device = paths_.port;
        config.mem_device = paths_.mem;
        config.ioports = paths_.ioports;
        port_reader_ = PortReader::Spawn(config, why);
    } else {
        why = "only serial ttys are watched, whose registers are their drivers'";
    }
    StartSampler();
    if (port_reader_ && !port_reader_->AwaitReady(why, error)) port_reader_.reset();
    hardware_ = std::make_unique<LinuxPortIo>(port_reader_.get(), why, error, paths_);
}

std::string StartUp::OpenWhenUnheld(const std::vector<std::string>& ttys) {
    static_assert(kMostOpened <= Sampler::kMostIgnored);
    for (const std::string& tty : ttys) {
        if (sources_.openers.count(tty) != 0) continue;
        if (openers_.size() == kMostOpened) {
            return "--open holds " + std::to_string(kMostOpened) + " serial ttys at most";
        }
        std::string why;
        std::unique_ptr<Opener> opener =
            Opener::Start(HelperBesideThisProgram(), paths_.dev, tty, why);
        if (!opener) return "--open cannot open " + tty + ": " + why;
        // Its descriptor is TEVLA's own, never a holder's to borrow.
        if (sampler_ && !sampler_->Ignore(opener->pid())) {
            return "--open cannot leave its worker for " + tty + " out of the holders";
        }
        sources_.openers[tty] = opener.get();
        openers_.push_back(std::move(opener));
    }
    return {};
}

LineSources& StartUp::Choose(const MachineChoice& choice, const Reporter& report, bool registers) {
    // The kernel's UARTs, of this computer alone.
    const bool hardware = !choice.demo && !choice.sim_file;
    const std::vector<KernelUart> uarts =
        hardware ? KernelUarts(SerialTtys(paths_.tty_class)) : std::vector<KernelUart>{};
    if (hardware) StartWorkers(registers);
    machine_ = ChooseMachine(choice, hardware_.get(), uarts, report);
    Machine& machine = machine_;
    sources_.paths = paths_;
    if (hardware) {
        // The port worker holds no tty, and the tty workers cannot look
        // into it: it is none of the holders, nor a process hidden from them.
        if (sampler_ && port_reader_) sampler_->Ignore(port_reader_->pid());
        // The kernel's report as the kernel source reads it: a text, one
        // request that failed (a missed deadline, a failed read), or the
        // sampler gone for good, with why.
        KernelLines::Fetch fetch;
        if (sampler_ && sampler_->can_report()) {
            fetch = [sampler = sampler_.get()] {
                ReportAnswer answer = sampler->Report();
                ReportFetch fetched;
                fetched.text = std::move(answer.text);
                if (answer.status == SamplerStatus::kOk) {
                    fetched.status = ReportFetch::Status::kOk;
                } else if (!sampler->running()) {
                    fetched.why = "the kernel's line sampler ended: " + sampler->end_reason();
                } else {
                    fetched.status = ReportFetch::Status::kFailed;
                    fetched.why = answer.status == SamplerStatus::kTimedOut
                                      ? "the sampler did not answer in time"
                                  : answer.status == SamplerStatus::kInterrupted
                                      ? "interrupted"
                                      : std::string("the report could not be read: ") +
                                            std::strerror(answer.error);
                }
                return fetched;
            };
        }
        if (sampler_) sources_.own_processes = sampler_->pids();
        if (port_reader_) sources_.own_processes.push_back(port_reader_->pid());
        if (sampler_ && sampler_->can_borrow()) {
            sources_.borrow = [sampler = sampler_.get()](dev_t rdev, ScanScope scan) {
                return sampler->Tty(rdev, scan);
            };
            // A node the user may not read (ttyS0 is root's 0600) is
            // watched for opens all the same, through the helper; where it
            // cannot be, the holders are looked for by the clock.
            sources_.add_watch = [sampler = sampler_.get(),
                                  dev = paths_.dev](const std::string& name) {
                std::string why;
                return sampler->WatchNode(dev, name, why);
            };
        }
        const std::string why_none = !sampler_ ? sampler_why_ : sampler_->report_why();
        kernel_ = std::make_unique<KernelLines>(uarts, fetch, why_none);
        sources_.kernel = kernel_.get();
    }
    sources_.io = machine.io;
    sources_.machine = machine.kind;
    sources_.com_table = machine.com_table;
    sources_.problem = machine.problem;
    // The notice is the front ends' to tell, where the chosen port needs the
    // device: a port the kernel's report serves does not (device_notice()).
    return sources_;
}

}  // namespace tevla
