// SPDX-License-Identifier: MIT
#include "options.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>

#include "common/error_text.h"
#include "held/opened_port.h"
#include "ttys/serial_ttys.h"
#include "words/english.h"

namespace tevla {

// Turns a command line into CommonOptions and words what is wrong with one. ParseCommandLine
// drives the loop: it joins this table with the program's own, offers each code to
// ApplyCommonOption first and to the program's `apply` otherwise, and ends the process through
// UsageError at the first mistake. CheckOpenOptions and CheckPortNode stand outside that loop and
// return a message, empty when there is nothing to object to, for their caller to act on. The
// table has no closing entry here, because ParseCommandLine appends to it.
std::vector<option> CommonLongOptions() {
    return {
        {"help", no_argument, nullptr, kOptHelp},
        {"version", no_argument, nullptr, kOptVersion},
        {"demo", no_argument, nullptr, kOptDemo},
        {"sim", required_argument, nullptr, kOptSim},
        {"config", required_argument, nullptr, kOptConfig},
        {kOpenBesideHidden, no_argument, nullptr, kOptOpenBesideHidden},
    };
}

bool ApplyCommonOption(int code, const char* value, CommonOptions& options, std::string& error) {
    switch (code) {
        case kOptHelp:
            options.help = true;
            return true;
        case kOptVersion:
            options.version = true;
            return true;
        case kOptDemo:
            options.machine.demo = true;
            return true;
        case kOptOpenBesideHidden:
            options.open_beside_hidden = true;
            return true;
        case kOptSim:
        case kOptConfig: {
            // A path is bytes: taken exactly as given, whatever the locale.
            const char* name = code == kOptSim ? "--sim" : "--config";
            // `--sim=` arrives here as an empty string; getopt_long does not count it as a missing
            // value.
            if (*value == '\0') {
                error = std::string(name) + " needs a file name, not an empty text";
            } else if (code == kOptSim) {
                options.machine.sim_file = std::filesystem::path(value);
            } else {
                options.config = std::filesystem::path(value);
            }
            // True even when `error` is set: the result only says whose option it was, so a common
            // option with a bad value does not reach `apply`.
            return true;
        }
        default:
            return false;
    }
}

std::string CheckCommonOptions(const CommonOptions& options) {
    if (options.machine.demo && options.machine.sim_file)
        return "--demo and --sim exclude each other";
    return {};
}

// --open is not a common option, so the caller passes in whether it was given, once its own
// options are parsed.
std::string CheckOpenOptions(const CommonOptions& options, bool open) {
    if (options.open_beside_hidden && !open) {
        return std::string("--") + kOpenBesideHidden + " goes with --open, which it lets open a " +
               "serial tty beside processes TEVLA cannot look into";
    }
    return {};
}

// Works from getopt's globals, so it must run before the next getopt_long call overwrites them.
std::string GetoptError(int code, char* const* argv, const std::vector<option>& table) {
    // optopt is the option's code; 0 for an unknown long option.
    std::string name;
    for (const option& o : table) {
        if (o.name && o.val == optopt) name = std::string("--") + o.name;
    }
    // Codes from 0x100 up belong to long options alone and have no letter to show.
    if (name.empty() && optopt > 0 && optopt < 0x100) name = std::string("-") + char(optopt);
    if (code == ':') return name + " needs a value";
    if (optopt == 0 || name.empty())
        return "unknown option '" + std::string(argv[optind - 1]) + "'";
    // A known long option given a value it does not take: "--demo=x".
    const std::string given = argv[optind - 1];
    // `--demo=x` leaves kOptDemo in optopt, so `name` is `--demo` and the argument starts with
    // `--demo=`.
    if (given.rfind(name + "=", 0) == 0) return name + " takes no value";
    return "unknown option '" + name + "'";
}

CommonOptions ParseCommandLine(const char* program, int argc, char** argv, const char* own_short,
                               const std::vector<option>& own,
                               const std::function<void(int code, const char* value)>& apply) {
    std::vector<option> table = CommonLongOptions();
    table.insert(table.end(), own.begin(), own.end());
    // getopt_long reads the table up to an all-zero entry, so this one must come last.
    table.push_back({nullptr, 0, nullptr, 0});
    // ':' first: a missing value is told apart from an unknown option.
    const std::string short_options = std::string(":h") + own_short;
    CommonOptions options;
    // Silences getopt's own messages, which GetoptError replaces.
    opterr = 0;
    int code;
    while ((code = getopt_long(argc, argv, short_options.c_str(), table.data(), nullptr)) != -1) {
        if (code == '?' || code == ':') UsageError(program, GetoptError(code, argv, table));
        std::string error;
        if (!ApplyCommonOption(code, optarg, options, error)) {
            apply(code, optarg);
        } else if (!error.empty()) {
            UsageError(program, error);
        }
    }
    // Whatever getopt_long leaves from optind on is no option, including words after `--`.
    if (optind < argc) {
        UsageError(program, "unexpected argument '" + std::string(argv[optind]) + "'");
    }
    // Checked after the loop, so --demo and --sim clash in either order.
    if (const std::string error = CheckCommonOptions(options); !error.empty()) {
        UsageError(program, error);
    }
    return options;
}

std::string CheckPortNode(PortSpec& spec, const std::filesystem::path& tty_class) {
    if (spec.path.empty()) return {};
    const TtyNode node = FindTtyNode(spec.path, tty_class);
    const std::string head = "--port " + spec.path + ": ";
    switch (node.fault) {
        case TtyNodeFault::kNone:
            // The kernel's name for the node replaces the one in `spec`; the other cases leave
            // `spec` as it was.
            spec.tty = node.name;
            return {};
        case TtyNodeFault::kMissing:
            // Named without /dev/, a tty that is not there yet is waited for.
            return head + "no such file: " +
                   NoSuchTtyText(spec.tty, NearTtyNames(spec.tty, SerialTtys(tty_class))) +
                   "; --port " + spec.tty + " would wait for it to appear";
        case TtyNodeFault::kUnreadable:
            return head + "cannot be looked at: " + ErrorText(node.error);
        case TtyNodeFault::kNotCharDevice:
            return head + "not a serial tty: not a device node";
        case TtyNodeFault::kNotTty:
            return head + "not a serial tty: its device (" + std::to_string(major(node.rdev)) +
                   ":" + std::to_string(minor(node.rdev)) + ") is no tty";
        case TtyNodeFault::kVirtual:
            return head + "not a serial tty: " + node.name +
                   " has no device behind it (a console, a pty or the controlling terminal)";
    }
    return {};
}

void UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(2);
}

}  // namespace tevla
