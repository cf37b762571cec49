// SPDX-License-Identifier: MIT
// The address conversion on arbitrary text: no crash; what converts is one to
// eight hex digits, and its four-digit form converts back to the same value;
// a fault says which.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/hex_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tevla::HexAddress a = tevla::ConvertHexAddress(text);
    if (a.ok()) {
        if (text.empty() || text.size() > 8 || a.digits != text.size()) std::abort();
        const tevla::HexAddress b = tevla::ConvertHexAddress(tevla::FormatHexAddress(a.value));
        if (!b.ok() || b.value != a.value) std::abort();
    } else if (text.size() <= 8 && a.fault == tevla::HexAddress::Fault::kTooLong) {
        std::abort();
    }
    return 0;
}
