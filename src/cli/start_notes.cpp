// SPDX-License-Identifier: MIT
#include "cli/start_notes.h"

namespace tevla {

bool DeviceNoticeConcerns(const Reading& reading, MachineKind machine,
                          const DeviceProblem& problem) {
    if (machine != MachineKind::kHardware || problem.refusal == DeviceRefusal::kNone) return false;
    if (reading.source != LineSource::kNone || reading.transient) return false;
    switch (reading.why.kind) {
        case ReadFault::Kind::kPortsUnreadable:
            return !problem.com_table;
        case ReadFault::Kind::kNoAddress:
            // Without its address the port is not read at all: only the
            // table's device is to blame, where it could not be read.
            return problem.com_table && reading.port.com_address_unreadable;
        default:
            return false;
    }
}

std::string NothingChosenNote(const std::filesystem::path& settings,
                              const std::vector<std::string>& readable) {
    std::string note = "no port is chosen (" + settings.string() +
                       " chooses none), so the PC-9800 built-in port is watched; "
                       "'tevla-cli --list' shows this computer's serial ports and "
                       "'--port NAME' watches one";
    if (readable.empty()) return note + "; none of them could be read here";
    note += "; readable here:";
    for (std::size_t i = 0; i < readable.size(); ++i) note += (i ? ", " : " ") + readable[i];
    return note;
}

}  // namespace tevla
