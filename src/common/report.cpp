// SPDX-License-Identifier: MIT
#include "common/report.h"

#include <cstdio>

namespace tevla {

// The returned reporter keeps its own copy of the name, so it may outlive the caller's string.
Reporter StderrReporter(std::string program) {
    return [program = std::move(program)](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    };
}

}  // namespace tevla
