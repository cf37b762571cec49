// SPDX-License-Identifier: MIT
#include "start_up.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "options.h"
#include "privilege/capabilities.h"
#include "words/english.h"

namespace tevla {

int StartUp::Run(const char* program, int argc, char** argv, const Parse& parse,
                 const FrontEnd& run, const DevicePaths& paths) {
    StartUp start(paths);
    const Reporter warn = StderrReporter(program);
    if (!start.refusal().empty()) {
        warn(start.refusal());
        return 1;
    }
    const StartPlan plan = parse(argc, argv);
    if (!plan.say.empty()) {
        if (std::fputs(plan.say.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return 0;
        warn(std::string("cannot write to standard output: ") + std::strerror(errno));
        return 1;
    }
    start.Begin(plan.machine, plan.registers, warn);
    if (!start.machine_error().empty()) {
        warn(start.machine_error());
        return 2;
    }
    if (plan.before_open) {
        if (const std::string why = plan.before_open(); !why.empty()) {
            warn(why);
            return 1;
        }
    }
    if (const std::string why = start.OpenWhenUnheld(plan.open, plan.open_beside_hidden);
        !why.empty()) {
        warn(why);
        return 1;
    }
    // Nothing can stop the start from here: the toolkit starts while the
    // workers set themselves up, and their hellos are awaited only then.
    if (plan.toolkit) plan.toolkit();
    return run(start, start.Finish(warn), warn);
}

StartUp::StartUp(const DevicePaths& paths) : paths_(paths) {
    if (std::string error = DropCapabilities(); !error.empty()) {
        refusal_ = error + "; refusing to run with privileges";
    }
}

void StartUp::Begin(const MachineChoice& choice, bool registers, const Reporter& report) {
    choice_ = choice;
    hardware_chosen_ = !choice.demo && !choice.sim_file;
    // A simulated machine has no workers to wait for: it is chosen now, so
    // that a register file that does not load is told before anything
    // else starts.
    if (!hardware_chosen_) {
        Choose(report);
        return;
    }
    // The kernel's UARTs, of this computer alone.
    uarts_ = KernelUarts(SerialTtys(paths_.tty_class));
    SpawnWorkers(registers);
}

LineSources& StartUp::Finish(const Reporter& report) {
    if (!hardware_chosen_) return sources_;
    workers_.AwaitReady();
    hardware_ = std::make_unique<LinuxPortIo>(workers_.port_reader(), workers_.port_why(),
                                              workers_.port_error(), paths_);
    return Choose(report);
}

// The port worker, the one process that holds /dev/port
// (machines/port_device.h), and the sampler's workers: all started at
// once, each setting itself up while the others do.
void StartUp::SpawnWorkers(bool registers) {
    SamplerConfig sampler;
    sampler.report = paths_.serial_report;
    sampler.proc = paths_.proc;
    sampler.tty_class = paths_.tty_class;
    PortReaderConfig port;
    port.port_device = paths_.port;
    port.mem_device = paths_.mem;
    port.ioports = paths_.ioports;
    workers_.Spawn(sampler, registers ? &port : nullptr,
                   WorkerFault::Of(WorkerFault::Kind::kOnlyTtys));
}

std::string StartUp::OpenWhenUnheld(const std::vector<std::string>& ttys, bool beside_hidden) {
    static_assert(kMostOpened <= WorkerOwner::kMostOwn);
    sources_.open_beside_hidden = beside_hidden;
    for (const std::string& tty : ttys) {
        if (sources_.openers.count(tty) != 0) continue;
        if (workers_.openers() == kMostOpened) {
            return "--open holds " + std::to_string(kMostOpened) + " serial ttys at most";
        }
        WorkerFault why;
        // Its descriptor is TEVLA's own, never a holder's to borrow: the
        // owner knows it as it knows every worker.
        Opener* opener = workers_.StartOpener(HelperBesideThisProgram(), paths_.dev, tty, why);
        if (!opener) return OpenerFaultText(tty, why);
        sources_.openers[tty] = opener;
    }
    return {};
}

LineSources& StartUp::Choose(const Reporter& report) {
    const bool hardware = hardware_chosen_;
    const std::vector<KernelUart>& uarts = uarts_;
    machine_ = ChooseMachine(choice_, hardware_.get(), uarts, report);
    Machine& machine = machine_;
    sources_.paths = paths_;
    if (hardware) {
        Sampler* const sampler = workers_.sampler();
        // The kernel's report as the kernel source reads it: a text, one
        // request that failed (a missed deadline, a failed read), or the
        // sampler gone for good, with why.
        KernelLines::Fetch fetch;
        if (sampler && sampler->can_report()) {
            fetch = [sampler] {
                ReportAnswer answer = sampler->Report();
                ReportFetch fetched;
                fetched.text = std::move(answer.text);
                if (answer.status == SamplerStatus::kOk) {
                    fetched.status = ReportFetch::Status::kOk;
                } else if (!sampler->running()) {
                    fetched.why = ReportWhy::OfWorker(ReportWhy::Kind::kEnded,
                                                      WorkerFault::Ended(sampler->end()));
                } else {
                    fetched.status = ReportFetch::Status::kFailed;
                    fetched.why = ReportWhy::Of(answer.status == SamplerStatus::kTimedOut
                                                    ? ReportWhy::Kind::kTimedOut
                                                : answer.status == SamplerStatus::kInterrupted
                                                    ? ReportWhy::Kind::kInterrupted
                                                    : ReportWhy::Kind::kReadFailed,
                                                answer.error);
                }
                return fetched;
            };
        }
        sources_.own_processes = [workers = &workers_] { return workers->Own(); };
        if (sampler && sampler->can_borrow()) {
            sources_.borrow = [sampler](dev_t rdev, ScanScope scan) {
                return sampler->Tty(rdev, scan);
            };
            // A node the user may not read (ttyS0 is root's 0600) is
            // watched for opens all the same, through the helper; where it
            // cannot be, the holders are looked for by the clock.
            sources_.add_watch = [sampler, dev = paths_.dev](const std::string& name) {
                WorkerFault why;
                return sampler->WatchNode(dev, name, why);
            };
        }
        kernel_ = std::make_unique<KernelLines>(uarts, fetch, workers_.report_why());
        sources_.kernel = kernel_.get();
    }
    sources_.io = machine.io;
    sources_.machine = machine.kind;
    sources_.com_table = machine.com_table;
    sources_.problem = machine.problem;
    sources_.table_problem = machine.table_problem;
    sources_.remedy = ThisUsersRemedy();
    // The devices' problems are the front ends' to tell, where the chosen
    // port needs the device: a port the kernel's report serves does not.
    return sources_;
}

}  // namespace tevla
