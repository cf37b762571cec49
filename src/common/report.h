// SPDX-License-Identifier: MIT
// How the core tells the user something: it never prints by itself, it
// hands a one-line message to the front end's reporter.
#pragma once

#include <functional>
#include <string>

namespace tevla {

using Reporter = std::function<void(const std::string&)>;

// "PROGRAM: message" on standard error, one line each.
Reporter StderrReporter(std::string program);

}  // namespace tevla
