// SPDX-License-Identifier: MIT
#include "cli/watching.h"

namespace tevla {

// A reading from the registers is labelled by the kind of machine; a reading from elsewhere keeps
// LineSourceName's label on any machine.
std::string_view SourceLabel(const Reading& reading, MachineKind machine) {
    if (reading.source == LineSource::kRegisters) {
        if (machine == MachineKind::kDemo) return "demo";
        if (machine == MachineKind::kSimulated) return "simulated";
    }
    return LineSourceName(reading.source);
}

}  // namespace tevla
