// SPDX-License-Identifier: MIT
// What tevla-cli says at start beside the watching line when nothing was
// chosen: how to choose. (Why a device the port needs would not open is
// the outlook's to decide, poll/outlook.h.)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tevla {

// Pure: what to say when neither the command line nor the settings file
// `settings` chose a port: the two ways to choose one, and the serial ttys
// found readable (`readable`: "ttyS0 (kernel)"), or that none was.
std::string NothingChosenNote(const std::filesystem::path& settings,
                              const std::vector<std::string>& readable);

}  // namespace tevla
