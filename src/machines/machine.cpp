// SPDX-License-Identifier: MIT
#include "machines/machine.h"

#include "machines/demo_port_io.h"
#include "machines/sim_port_io.h"

namespace tevla {

// Picks the backend that port reads go through: a demo or simulated one is owned by the returned
// Machine, while the hardware one is only borrowed, must outlive it, and must not be null when
// neither of the others is chosen.
Machine ChooseMachine(const MachineChoice& choice, LinuxPortIo* hardware,
                      const std::vector<KernelUart>& uarts, Reporter report) {
    Machine machine;
    if (choice.demo || choice.sim_file) {
        if (hardware) hardware->Close();
        machine.kind = choice.demo ? MachineKind::kDemo : MachineKind::kSimulated;
        if (choice.demo) {
            machine.owned = std::make_unique<DemoPortIo>();
        } else {
            auto sim = std::make_unique<SimPortIo>(*choice.sim_file, std::move(report));
            machine.error = sim->Load();
            if (!machine.error.empty()) return machine;
            machine.owned = std::move(sim);
        }
        machine.io = machine.owned.get();
        return machine;
    }
    // Prepare comes first: it can switch the COM table to the kernel's, and the facts copied below
    // must reflect that.
    hardware->Prepare(uarts);
    machine.io = hardware;
    machine.problem = hardware->problem_facts();
    machine.table_problem = hardware->table_problem();
    machine.com_table = hardware->com_table();
    return machine;
}

}  // namespace tevla
