// SPDX-License-Identifier: MIT
// The register-file parser on arbitrary text: no crash, and a rejected file
// describes no machine and says which line is wrong.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "machines/sim_port_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tevla::SimParse p = tevla::ParseSimMachine(text, "f");
    if (!p.ok &&
        (p.error.rfind("f:", 0) != 0 || !p.machine.io.empty() || !p.machine.bios.empty())) {
        std::abort();
    }
    return 0;
}
