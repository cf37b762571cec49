// SPDX-License-Identifier: MIT
// The options both programs take, parsed the same way (getopt_long: short
// and long forms, --opt=value, --) and refused in the same words.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machines/machine.h"
#include "poll/port_selection.h"

namespace tevla {

// The most serial ttys --open holds at once.
inline constexpr std::size_t kMostOpened = 16;

struct CommonOptions {
    MachineChoice machine;
    std::optional<std::filesystem::path> config;  // the settings file, when not the default
    // --open-beside-hidden: --open opens a tty even while a process TEVLA
    // cannot look into may hold it.
    bool open_beside_hidden = false;
    bool help = false;
    bool version = false;
};

// getopt_long codes: the common options, and where a program's own begin.
enum : int {
    kOptHelp = 'h',
    kOptVersion = 0x100,
    kOptDemo,
    kOptSim,
    kOptConfig,
    kOptOpenBesideHidden,
    kOptFirstOwn = 0x120,
};

// The common entries of a long-option table, for a program to extend.
std::vector<option> CommonLongOptions();

// Takes one option getopt_long returned; false when it is not a common one.
// An unusable value goes into `error`.
bool ApplyCommonOption(int code, const char* value, CommonOptions& options, std::string& error);

// Options that exclude each other; empty when they go together.
std::string CheckCommonOptions(const CommonOptions& options);

// --open-beside-hidden without --open (`open`) would open nothing: the
// usage message; empty otherwise.
std::string CheckOpenOptions(const CommonOptions& options, bool open);

// The one option loop of both programs: getopt_long over the common
// options and `own` (short forms in `own_short`), each of the program's own
// handed to `apply` with its value. Unknown options, missing values, stray
// arguments and options that exclude each other end the program as a usage
// error (UsageError).
CommonOptions ParseCommandLine(const char* program, int argc, char** argv, const char* own_short,
                               const std::vector<option>& own,
                               const std::function<void(int code, const char* value)>& apply);

// The message for what getopt_long returned as '?' or ':' (opterr off, the
// short option string starting with ':'), from the table it was given.
std::string GetoptError(int code, char* const* argv, const std::vector<option>& table);

// A --port given as a /dev path names a node that is there: one of a tty
// (the tty class, normally /sys/class/tty, lists its device number), whose
// kernel name `spec` then watches. A node that is not there, or is some
// other file, is a slip that would leave the lamps silver for ever: the
// usage message; empty when the node is a tty's or no path was given.
// (A name, ttyUSB0, is not checked: the tty may come later.)
std::string CheckPortNode(PortSpec& spec, const std::filesystem::path& tty_class);

// "PROGRAM: MESSAGE" and "Try 'PROGRAM --help'." on standard error; exit 2.
[[noreturn]] void UsageError(const char* program, const std::string& message);

}  // namespace tevla
