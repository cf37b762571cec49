// SPDX-License-Identifier: MIT
#include "privilege/capabilities.h"

#include <cap-ng.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace tevla {

namespace {

unsigned CapNumber(Capability capability) {
    switch (capability) {
        case Capability::kSysAdmin:
            return CAP_SYS_ADMIN;
        case Capability::kSysRawio:
            return CAP_SYS_RAWIO;
        case Capability::kSysPtrace:
            return CAP_SYS_PTRACE;
        case Capability::kDacReadSearch:
            return CAP_DAC_READ_SEARCH;
    }
    return CAP_SYS_ADMIN;
}

}  // namespace

bool HoldsCapability(Capability capability) {
    capng_get_caps_process();
    return capng_have_capability(CAPNG_EFFECTIVE, CapNumber(capability)) != 0;
}

std::string DropCapabilities() {
    capng_clear(CAPNG_SELECT_ALL);
    // Bounding-set changes need CAP_SETPCAP too; the effective, permitted,
    // inheritable and ambient sets are what count.
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) {
        // A sandbox may forbid capset(); that only matters if there is
        // something to drop.
        capng_get_caps_process();
        if (capng_have_capabilities(CAPNG_SELECT_CAPS) != CAPNG_NONE) {
            return "cannot drop capabilities";
        }
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return std::string("cannot clear ambient capabilities: ") + std::strerror(errno);
    }
    return {};
}
}  // namespace tevla
