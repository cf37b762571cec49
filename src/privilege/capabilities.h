// SPDX-License-Identifier: MIT
// The process's capabilities: asked about, and given up for good. Only this
// folder speaks to libcap-ng.
#pragma once

#include <string>

namespace tevla {

enum class Capability { kSysAdmin, kSysRawio, kSysPtrace, kDacReadSearch };

// Whether the capability is in the process's effective set now.
bool HoldsCapability(Capability capability);

// Drops every capability of the process for good (effective, permitted,
// inheritable, ambient) and forbids gaining new ones on exec. An error text,
// or empty on success.
std::string DropCapabilities();

}  // namespace tevla
