// SPDX-License-Identifier: MIT
#include "common/error_text.h"

#include <string.h>

namespace tevla {

// Zero never reaches strerrordesc_np and gives "error 0"; an unknown number makes it return null.
std::string ErrorText(int error) {
    const char* text = error != 0 ? ::strerrordesc_np(error) : nullptr;
    return text != nullptr ? text : "error " + std::to_string(error);
}

}  // namespace tevla
