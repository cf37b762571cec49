// SPDX-License-Identifier: MIT
// Where the privileged helper, tevla-lines, is: always beside the program
// that runs it, never on a search path or from the environment. Installed,
// the front ends are in BINDIR and the helper in LIBEXECDIR/tevla; the
// build puts a copy at the same place relative to each front end, so that
// a build run as root, or granted, works as an install does.
#pragma once

#include <filesystem>
#include <string>

namespace tevla {

// The helper beside the running program; empty when /proc/self/exe cannot
// be read.
std::filesystem::path HelperBesideThisProgram();

// The group whose members may run it (the helper's own group), by name;
// "dialout" when it cannot be looked at.
std::string HelperGroup(const std::filesystem::path& helper);

// The name of the user who runs this process ("$USER" where it has none).
std::string UserName();

// What a user outside that group runs to join it: "sudo adduser alice
// dialout, then log in again".
std::string JoinGroupAdvice(const std::filesystem::path& helper);

}  // namespace tevla
