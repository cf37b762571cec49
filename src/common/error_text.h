// SPDX-License-Identifier: MIT
// An errno as the messages say it.
#pragma once

#include <string>

namespace tevla {

// The English text of `error` ("Permission denied"), whatever the locale;
// "error N" for a number the C library does not know.
std::string ErrorText(int error);

}  // namespace tevla
