// SPDX-License-Identifier: MIT
#include "cli/cli_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/device_paths.h"
#include "poll/port_selection.h"

namespace tevla {

// Turns the command line of tevla-cli into a CliOptions and holds the help text. ParseCliOptions
// gives ParseCommandLine a table of its own options and a callback that records each one; rules on
// combinations are checked only after the whole line is read, so the order of the options does not
// matter to them. Numbers pass through StrictPositive, and each complaint made here goes through
// Usage, which does not return: a CliOptions that comes back has passed these checks. The help
// text is a plain literal, so its option names and its default of 500 must be kept in step by
// hand.
const char* const kCliUsage =
    "Usage: tevla-cli [OPTION]...\n"
    "Show the RS-232 handshake lines of serial ports: those named by --port, or else\n"
    "the one chosen in the settings file.\n"
    "\n"
    "  -P, --port SPEC     watch this port (com1 to com4, builtin, card:HEX, or a\n"
    "                      serial tty by name: ttyUSB0, /dev/ttyACM0, ttyS1) and not\n"
    "                      the settings file's; may be given more than once. A name\n"
    "                      is waited for until it appears; a /dev path must be a\n"
    "                      tty's node\n"
    "      --open          open each serial tty named by --port that no program\n"
    "                      holds, read-only, and hold it until exit, timing every\n"
    "                      edge of its input lines; opening raises its DTR and RTS\n"
    "                      (see the manual: a board that resets on DTR resets)\n"
    "      --open-beside-hidden\n"
    "                      with --open: open such a tty even while a process\n"
    "                      TEVLA cannot look into may hold it (another user's,\n"
    "                      without the grant; one hidden even from root), whose\n"
    "                      DTR and RTS would then rise under it. Without this,\n"
    "                      --open names that process and opens nothing\n"
    "  -e, --events        print the state of every line, then one line per change\n"
    "      --json          the same as --events, as JSON Lines\n"
    "  -l, --list          list every serial tty: its driver, address, holder and\n"
    "                      the source its lines would be read from; then exit\n"
    "      --metrics FILE  after every poll, replace FILE with the lines in the\n"
    "                      Prometheus text format (no lamp lines on standard output)\n"
    "      --vcd FILE      write the lines to FILE as a Value Change Dump trace, for\n"
    "                      GTKWave or PulseView: one scope per port, one wire per\n"
    "                      line, x while a line cannot be read\n"
    "  -1, --once          poll once, print the lamps and exit\n"
    "  -n, --count N       poll N times, then exit\n"
    "  -i, --interval MS   milliseconds between polls (default 500)\n"
    "  -p, --plain         one line per poll even on a terminal\n"
    "  -t, --trace-io      print every register read on standard error\n"
    "      --sim FILE      read the registers from a register file instead of the hardware\n"
    "      --demo          watch the built-in demo machine\n"
    "      --config FILE   use FILE as the settings file\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Each poll prints the lamps RS CS ER DR CD CI RUN as NAME=colour, colour being\n"
    "lime, green, red, maroon or silver (line not readable or no port there); with\n"
    "--port each line starts with the port's name. A line on standard error says\n"
    "which port is watched, and again when the settings file changes it.\n"
    "Exit status: 0 when done, 1 when the output or the program failed, 2 for a\n"
    "usage error or a malformed register file, 3 when with --once or --count a port\n"
    "named by --port was not on this machine at the last poll, 128+N when ended by\n"
    "signal N (141, SIGPIPE, when the reader of a pipe has gone).\n";

namespace {

// The characters double as the short options in the string given to ParseCommandLine, and the two
// must agree. From kOptJson on, the options have no letter and count upward from kOptFirstOwn.
enum : int {
    kOptOnce = '1',
    kOptCount = 'n',
    kOptInterval = 'i',
    kOptPlain = 'p',
    kOptTrace = 't',
    kOptPort = 'P',
    kOptEvents = 'e',
    kOptList = 'l',
    kOptJson = kOptFirstOwn,
    kOptMetrics,
    kOptOpen,
    kOptVcd,
};

// Being noreturn, it lets the callers go on as if the check had passed, with no return of their
// own after the call.
[[noreturn]] void Usage(const std::string& message) { UsageError("tevla-cli", message); }

// Wraps StrictPositive for an option's argument: the empty result becomes a usage error naming the
// option, its range and the rejected text.
long Positive(std::string_view option, const char* text, long max) {
    const std::optional<long> value = StrictPositive(text, max);
    if (!value) {
        Usage(std::string(option) + " needs a whole number from 1 to " + std::to_string(max) +
              ", not '" + text + "'");
    }
    // Usage does not return, so `value` is set whenever this line is reached.
    return *value;
}

}  // namespace

// `text` must not be null, as its first character is read at once; an empty text fails there, its
// terminator being no digit.
std::optional<long> StrictPositive(const char* text, long max) {
    // strtol would take leading blanks and a sign: a number here is digits.
    if (*text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number fail.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // `end` stops at the first character that is no digit, so "12x" is refused for its x. "0"
    // passes the digit test above and is refused here by value < 1, while "007" is accepted as 7.
    if (errno != 0 || *end != '\0' || value < 1 || value > max) return std::nullopt;
    return value;
}

// Works in two passes: the callback converts and stores each option as it comes, then the checks
// below it compare what was gathered. A new option needs a code in the enum, a row in `own` and a
// case in the switch, and its letter, if it has one, in the short option string.
CliOptions ParseCliOptions(int argc, char** argv) {
    const std::vector<option> own = {
        {"once", no_argument, nullptr, kOptOnce},
        {"count", required_argument, nullptr, kOptCount},
        {"interval", required_argument, nullptr, kOptInterval},
        {"plain", no_argument, nullptr, kOptPlain},
        {"trace-io", no_argument, nullptr, kOptTrace},
        {"port", required_argument, nullptr, kOptPort},
        {"events", no_argument, nullptr, kOptEvents},
        {"json", no_argument, nullptr, kOptJson},
        {"metrics", required_argument, nullptr, kOptMetrics},
        {"list", no_argument, nullptr, kOptList},
        {"open", no_argument, nullptr, kOptOpen},
        {"vcd", required_argument, nullptr, kOptVcd},
    };
    CliOptions options;
    // These record which options were written, which `options` alone cannot tell: --once and
    // --count 1 both leave count at 1, and --events and --json both end up setting options.events.
    bool once = false, counted = false, events = false, json = false;
    options.common = ParseCommandLine(
        "tevla-cli", argc, argv, "1n:i:ptP:el", own, [&](int code, const char* value) {
            switch (code) {
                case kOptOnce:
                    once = true;
                    options.count = 1;
                    return;
                case kOptCount:
                    counted = true;
                    // The limit of 1000000000 still fits a 32-bit long, whose largest value is
                    // 2147483647. A repeated option overwrites the earlier value.
                    options.count = Positive("--count", value, 1000000000L);
                    return;
                case kOptInterval:
                    // At most 3600000 ms, which is one hour.
                    options.interval_ms = Positive("--interval", value, 3600000L);
                    return;
                case kOptPlain:
                    options.plain = true;
                    return;
                case kOptTrace:
                    options.trace = true;
                    return;
                case kOptPort: {
                    PortSpec spec = ParsePortSpec(value);
                    if (!spec.error.empty()) Usage("--port: " + spec.error);
                    // Here and in CheckOpenOptions the returned text is the reason for refusing,
                    // and an empty one means no objection.
                    if (const std::string why = CheckPortNode(spec, DevicePaths{}.tty_class);
                        !why.empty()) {
                        Usage(why);
                    }
                    // Runs before the push_back, so a port is compared with those given earlier
                    // and not with itself. SamePort decides, not the spelling of the argument.
                    for (const PortSpec& other : options.ports) {
                        if (other.SamePort(spec)) {
                            Usage("--port names " + std::string(value) + " twice");
                        }
                    }
                    options.ports.push_back(spec);
                    return;
                }
                case kOptEvents:
                    events = true;
                    return;
                case kOptJson:
                    json = true;
                    return;
                case kOptList:
                    options.list = true;
                    return;
                case kOptOpen:
                    options.open = true;
                    return;
                case kOptMetrics:
                    // `metrics` is an optional, so even an empty path would count as given in the
                    // later tests; it is refused before it is stored. The same holds for --vcd.
                    if (*value == '\0') Usage("--metrics needs a file name, not an empty text");
                    options.metrics = value;
                    return;
                case kOptVcd:
                    if (*value == '\0') Usage("--vcd needs a file name, not an empty text");
                    options.vcd = value;
                    return;
            }
        });
    // Tested on the flags because both options write options.count, where the later one would
    // silently win.
    if (once && counted) Usage("--once and --count exclude each other");
    if (events && json) Usage("--events and --json exclude each other");
    if (options.list && (once || counted || events || json || options.metrics || options.vcd ||
                         !options.ports.empty() || options.common.config || options.open ||
                         options.common.open_beside_hidden)) {
        Usage("--list takes no other option but --trace-io");
    }
    if (options.list && (options.common.machine.demo || options.common.machine.sim_file)) {
        Usage("--list names the serial ttys of this computer: --demo and --sim have none");
    }
    // --json is --events in another format: both switch the log on, and event_format keeps its
    // default kText unless `json` is set.
    options.events = events || json;
    if (json) options.event_format = EventFormat::kJson;
    // Waits until all options are read, so that --port ttyUSB0 --demo and --demo --port ttyUSB0
    // are refused alike. Ports with an empty `tty` pass.
    for (const PortSpec& spec : options.ports) {
        if (!spec.tty.empty() && (options.common.machine.demo || options.common.machine.sim_file)) {
            Usage("--port " + spec.tty +
                  " is a serial tty of this computer: --demo and --sim have none");
        }
    }
    if (!options.ports.empty() && options.common.config) {
        Usage("--port and --config exclude each other");
    }
    // Called with or without --open, since options.common carries open_beside_hidden, which has a
    // meaning only together with it.
    if (const std::string why = CheckOpenOptions(options.common, options.open); !why.empty()) {
        Usage(why);
    }
    // Only ports with a `tty` count, both for the minimum and for the limit: --port com1 --port
    // ttyUSB0 gives 1 and passes, --port com1 alone gives 0 and is refused. Ports of other kinds
    // may stand beside the ttys and use up none of kMostOpened.
    if (options.open) {
        std::size_t ttys = 0;
        for (const PortSpec& spec : options.ports) ttys += spec.tty.empty() ? 0 : 1;
        if (ttys == 0)
            Usage("--open opens the serial ttys named by --port: name one (--port ttyUSB0)");
        if (ttys > kMostOpened) {
            Usage("--open holds " + std::to_string(kMostOpened) + " serial ttys at most");
        }
    }
    return options;
}

}  // namespace tevla
