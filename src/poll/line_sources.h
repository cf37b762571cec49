// SPDX-License-Identifier: MIT
// Everything a tick may read, made once at start-up and handed whole to a
// front end: the machine's registers, the kernel's report of the UARTs it
// drives, the privileged borrow of a held port's descriptor, and where the
// serial ttys and their holders are found. A tick begins once for every
// port watched, so that one tick reads each port once.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/device_paths.h"
#include "held/borrow.h"
#include "held/held_port.h"
#include "held/open_watch.h"
#include "held/opened_port.h"
#include "kernel/kernel_lines.h"
#include "machines/linux_port_io.h"
#include "machines/machine.h"
#include "machines/port_io.h"

namespace tevla {

struct LineSources {
    // The registers, read through a tracing wrapper under --trace-io.
    PortIo* io = nullptr;
    MachineKind machine = MachineKind::kHardware;
    ComTable com_table = ComTable::kBios;  // where the COM addresses came from
    // Why the registers cannot be read, as facts, on this computer.
    DeviceProblem problem;
    // Why the COM table cannot be read (/dev/mem), also where the
    // registers cannot be read either.
    DeviceProblem table_problem;
    // What would let the helper read what it is refused, for this user.
    Remedy remedy;
    // The kernel's report, on this computer only.
    KernelLines* kernel = nullptr;
    // Borrows a holder's descriptor, through the privileged sampler; empty
    // where there is none that may. Traced under --trace-io, as `io` is.
    Borrow borrow;
    // Has a tty's node watched for opens by the privileged helper, where
    // the user may not read the node; empty where there is none.
    WatchAdder add_watch;
    DevicePaths paths;
    // --open: the workers that open the serial ttys named, by name; only
    // those are ever opened.
    std::map<std::string, PortOpener*> openers;
    // --open-beside-hidden: they are opened even while a process TEVLA
    // cannot look into may hold them.
    bool open_beside_hidden = false;
    // TEVLA's own processes as they are now (its workers, the openers
    // among them): nobody's holders, nor processes it cannot look into.
    // Empty where it runs none.
    std::function<std::vector<pid_t>()> own_processes;

    // The machine's ttys, listed at most once a look for every port.
    TtyListing ttys;

    void BeginTick() {
        ttys.BeginTick();
        io->BeginPoll();
        if (kernel) kernel->BeginPoll();
    }
};

}  // namespace tevla
