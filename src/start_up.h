// SPDX-License-Identifier: MIT
// How both programs start, in this order and nowhere else: give up every
// capability the process was started with (only root's: the front ends
// carry none of their own), then look at the options; where a real port
// is watched, start the workers, each a run of the privileged helper
// (privilege/sampler.h); and only then the settings or the toolkit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/device_paths.h"
#include "common/report.h"
#include "kernel/kernel_lines.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "poll/line_sources.h"
#include "privilege/opener.h"
#include "privilege/port_reader.h"
#include "privilege/sampler.h"

namespace tevla {

class StartUp {
public:
    // Drops the capabilities. It opens no device: the port worker does,
    // where the hardware's ports are watched (Choose).
    explicit StartUp(const DevicePaths& paths = {});
    StartUp(const StartUp&) = delete;
    StartUp& operator=(const StartUp&) = delete;

    // Empty when the program may go on; else why it must not run (it holds
    // capabilities it could not drop).
    const std::string& refusal() const { return refusal_; }

    // The machine to watch, and every source of its lines, made once for
    // the whole run. Tells `report` of later register-file errors. A
    // simulated machine has no kernel lines and no held ports: no worker
    // is started for it.
    // `registers`: some port watched may be read through its registers (a
    // COM port, a card, the built-in port, a settings file's choice); where
    // every one is a serial tty named by --port, whose registers are its
    // driver's and never read, no port worker is started.
    LineSources& Choose(const MachineChoice& choice, const Reporter& report, bool registers = true);

    // --open: starts the worker that opens each of these serial ttys once
    // no program holds it (privilege/opener.h), and hands them to the
    // sources; `beside_hidden` (--open-beside-hidden): even while a process
    // TEVLA cannot look into may. Empty when done; else why not.
    std::string OpenWhenUnheld(const std::vector<std::string>& ttys, bool beside_hidden = false);

    // Why the chosen machine cannot be watched at all (a register file that
    // does not load); the program must not start.
    const std::string& machine_error() const { return machine_.error; }

    // Why the devices would not open, in English (the facts are the
    // sources' `problem`), for a front end to tell where the chosen port
    // needs them; empty when they opened.
    const std::string& device_notice() const { return machine_.notice; }

private:
    void StartSampler();
    void StartWorkers(bool registers);

    DevicePaths paths_;
    std::string sampler_why_;  // why there is no sampler
    std::unique_ptr<Sampler> sampler_;
    std::unique_ptr<PortReader> port_reader_;
    std::unique_ptr<LinuxPortIo> hardware_;
    std::string refusal_;
    Machine machine_;
    std::unique_ptr<KernelLines> kernel_;
    std::vector<std::unique_ptr<Opener>> openers_;
    LineSources sources_;
};

}  // namespace tevla
