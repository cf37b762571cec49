// SPDX-License-Identifier: MIT
// How both programs start, in this order and nowhere else (StartUp::Run):
//  1. give up every capability the process was started with (only root's:
//     the front ends carry none of their own);
//  2. look at the options (--help and --version end there);
//  3. where a real port is watched, start the workers, each a run of the
//     privileged helper (privilege/worker_owner.h); a simulated machine is
//     chosen at once;
//  4. what a front end must make before any port is opened (tevla-cli's
//     trace file), and --open's workers;
//  5. the toolkit, while the workers set themselves up: nothing can stop
//     the start any more;
//  6. their hellos, the machine and the sources of its lines;
//  7. and only then the settings and the front end's own run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/device_paths.h"
#include "common/report.h"
#include "kernel/kernel_lines.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/line_sources.h"
#include "privilege/worker_owner.h"

namespace tevla {

// What a front end makes of its command line, for the start.
struct StartPlan {
    // --help, --version: written to standard output, and the program ends.
    std::string say;
    MachineChoice machine;
    bool registers = true;            // as Begin takes it
    std::vector<std::string> open;    // --open: its serial ttys
    bool open_beside_hidden = false;  // --open-beside-hidden
    // Made before any port is opened; a non-empty answer is why the program
    // must not go on.
    std::function<std::string()> before_open;
    // What the front end starts while its workers set themselves up, once
    // nothing can stop the start (the window's toolkit).
    std::function<void()> toolkit;
};

class StartUp {
public:
    // Runs the front end `program` in the order above: `parse` reads its
    // options (and ends the program on a usage error), `run` gets the
    // sources once they are made and answers the exit status. `paths` are
    // the devices', moved only by tests.
    using Parse = std::function<StartPlan(int argc, char** argv)>;
    using FrontEnd = std::function<int(StartUp& start, LineSources& sources, const Reporter& warn)>;
    static int Run(const char* program, int argc, char** argv, const Parse& parse,
                   const FrontEnd& run, const DevicePaths& paths = {});

    StartUp(const StartUp&) = delete;
    StartUp& operator=(const StartUp&) = delete;

private:
    // Drops the capabilities. It opens no device: the port worker does,
    // where the hardware's ports are watched (Choose).
    explicit StartUp(const DevicePaths& paths = {});

    // Empty when the program may go on; else why it must not run (it holds
    // capabilities it could not drop).
    const std::string& refusal() const { return refusal_; }

    // The machine to watch, and every source of its lines, made once for
    // the whole run, in two steps: Begin starts the workers, Finish awaits
    // them and makes the sources. Tells `report` of later register-file
    // errors. A simulated machine has no kernel lines and no held ports: no
    // worker is started for it, and it is chosen at once.
    // `registers`: some port watched may be read through its registers (a
    // COM port, a card, the built-in port, a settings file's choice); where
    // every one is a serial tty named by --port, whose registers are its
    // driver's and never read, no port worker is started.
    void Begin(const MachineChoice& choice, bool registers, const Reporter& report);
    LineSources& Finish(const Reporter& report);
    LineSources& Choose(const Reporter& report);

    // --open: starts the worker that opens each of these serial ttys once
    // no program holds it (privilege/opener.h), and hands them to the
    // sources; `beside_hidden` (--open-beside-hidden): even while a process
    // TEVLA cannot look into may. Empty when done; else why not.
    std::string OpenWhenUnheld(const std::vector<std::string>& ttys, bool beside_hidden = false);

    // Why the chosen machine cannot be watched at all (a register file that
    // does not load); the program must not start.
    const std::string& machine_error() const { return machine_.error; }

    void SpawnWorkers(bool registers);

    DevicePaths paths_;
    MachineChoice choice_;
    bool hardware_chosen_ = false;
    std::vector<KernelUart> uarts_;
    // Every worker, and TEVLA's own processes; declared before what reads
    // through them, so that it goes last.
    WorkerOwner workers_;
    std::unique_ptr<LinuxPortIo> hardware_;
    std::string refusal_;
    Machine machine_;
    std::unique_ptr<KernelLines> kernel_;
    LineSources sources_;
};

}  // namespace tevla
