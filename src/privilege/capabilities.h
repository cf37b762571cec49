// SPDX-License-Identifier: MIT
// The process's capabilities: asked about, and given up for good. Only this
// folder speaks to libcap-ng.
#pragma once

#include <string>

namespace tevla {

enum class Capability { kSysAdmin, kSysRawio, kSysPtrace, kDacReadSearch };

// Whether the capability is in the process's effective set now.
bool HoldsCapability(Capability capability);

// Drops every capability of the process (effective, permitted,
// inheritable, ambient). An error text, or empty on success. New ones are
// not forbidden on exec: the one program a front end runs is the helper,
// which gains its own from its file (or, run by root, root's).
std::string DropCapabilities();

}  // namespace tevla
