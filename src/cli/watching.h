// SPDX-License-Identifier: MIT
// The metrics' name for where a port's lines came from.
#pragma once

#include <string_view>

#include "machines/machine.h"
#include "poll/reading.h"

namespace tevla {

// The label of a reading's source for the metrics: "registers", "kernel",
// "holder" or "none" on this computer; "simulated" or "demo" for those
// machines' registers.
std::string_view SourceLabel(const Reading& reading, MachineKind machine);

}  // namespace tevla
