// SPDX-License-Identifier: MIT
// tevla-cli: the lamps of serial ports on a terminal, for headless machines,
// scripts and monitoring. It watches the ports named by --port, or else the
// port the settings file selects (the window's file), following it when the
// window changes it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/line_reports.h"
#include "common/atomic_file.h"
#include "machines/trace_port_io.h"
#include "options.h"
#include "poll/signal_monitor.h"
#include "settings/profile.h"
#include "start_up.h"
#include "tevla_version.h"

namespace {

using namespace tevla;

volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int signal) { g_signal = signal; }

constexpr const char* kUsage =
    "Usage: tevla-cli [OPTION]...\n"
    "Show the RS-232 handshake lines of serial ports: those named by --port, or else\n"
    "the one chosen in the settings file.\n"
    "\n"
    "  -P, --port SPEC     watch this port (com1 to com4, builtin, card:HEX) and not\n"
    "                      the settings file's; may be given more than once\n"
    "  -e, --events        print the state of every line, then one line per change\n"
    "      --json          the same as --events, as JSON Lines\n"
    "      --metrics FILE  after every poll, replace FILE with the lines in the\n"
    "                      Prometheus text format (no lamp lines on standard output)\n"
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
    "usage error or a malformed register file, 128+N when ended by signal N (141,\n"
    "SIGPIPE, when the reader of a pipe has gone).\n";

struct Options {
    CommonOptions common;
    long count = 0;  // 0: until interrupted
    long interval_ms = kPollIntervalMs;
    bool plain = false;
    bool trace = false;
    std::vector<PortSettings> ports;  // --port, in the order given; empty: the settings file's
    bool events = false;
    EventFormat event_format = EventFormat::kText;
    std::optional<std::filesystem::path> metrics;
};

[[noreturn]] void Usage(const std::string& message) { UsageError("tevla-cli", message); }

long ParsePositive(std::string_view option, const char* text, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > max) {
        Usage(std::string(option) + " needs a whole number from 1 to " + std::to_string(max) +
              ", not '" + text + "'");
    }
    return value;
}

enum : int {
    kOptOnce = '1',
    kOptCount = 'n',
    kOptInterval = 'i',
    kOptPlain = 'p',
    kOptTrace = 't',
    kOptPort = 'P',
    kOptEvents = 'e',
    kOptJson = kOptFirstOwn,
    kOptMetrics,
};

Options ParseOptions(int argc, char** argv) {
    std::vector<option> table = CommonLongOptions();
    table.insert(table.end(), {
                                  {"once", no_argument, nullptr, kOptOnce},
                                  {"count", required_argument, nullptr, kOptCount},
                                  {"interval", required_argument, nullptr, kOptInterval},
                                  {"plain", no_argument, nullptr, kOptPlain},
                                  {"trace-io", no_argument, nullptr, kOptTrace},
                                  {"port", required_argument, nullptr, kOptPort},
                                  {"events", no_argument, nullptr, kOptEvents},
                                  {"json", no_argument, nullptr, kOptJson},
                                  {"metrics", required_argument, nullptr, kOptMetrics},
                                  {nullptr, 0, nullptr, 0},
                              });
    Options options;
    bool once = false, counted = false;
    opterr = 0;
    int code;
    while ((code = getopt_long(argc, argv, ":h1n:i:ptP:e", table.data(), nullptr)) != -1) {
        std::string error;
        switch (code) {
            case '?':
            case ':':
                Usage(GetoptError(code, argv, table));
            case kOptOnce:
                once = true;
                options.count = 1;
                break;
            case kOptCount:
                counted = true;
                options.count = ParsePositive("--count", optarg, 1000000000L);
                break;
            case kOptInterval:
                options.interval_ms = ParsePositive("--interval", optarg, 3600000L);
                break;
            case kOptPlain:
                options.plain = true;
                break;
            case kOptTrace:
                options.trace = true;
                break;
            case kOptPort: {
                const PortSpec spec = ParsePortSpec(optarg);
                if (!spec.error.empty()) Usage("--port: " + spec.error);
                if (std::find(options.ports.begin(), options.ports.end(), spec.settings) !=
                    options.ports.end()) {
                    Usage("--port names " + std::string(optarg) + " twice");
                }
                options.ports.push_back(spec.settings);
                break;
            }
            case kOptEvents:
                options.events = true;
                break;
            case kOptJson:
                options.events = true;
                options.event_format = EventFormat::kJson;
                break;
            case kOptMetrics:
                if (*optarg == '\0') Usage("--metrics needs a file name, not an empty text");
                options.metrics = optarg;
                break;
            default:
                ApplyCommonOption(code, optarg, options.common, error);
                if (!error.empty()) Usage(error);
        }
    }
    if (optind < argc) Usage("unexpected argument '" + std::string(argv[optind]) + "'");
    if (once && counted) Usage("--once and --count exclude each other");
    if (!options.ports.empty() && options.common.config) {
        Usage("--port and --config exclude each other");
    }
    if (const std::string error = CheckCommonOptions(options.common); !error.empty()) Usage(error);
    return options;
}

std::string PlainLine(const LampBoard& board) {
    std::string line;
    for (Lamp lamp : kAllLamps) {
        if (!line.empty()) line += ' ';
        line.append(LampName(lamp)).append("=").append(LampColourName(board.colour(lamp)));
    }
    return line;
}

const char* AnsiBackground(LampColour colour) {
    switch (colour) {
        case LampColour::clLime:
            return "\033[30;102m";
        case LampColour::clGreen:
            return "\033[97;42m";
        case LampColour::clRed:
            return "\033[97;101m";
        case LampColour::clMaroon:
            return "\033[97;41m";
        case LampColour::clSilver:
            return "\033[30;47m";
    }
    return "";
}

std::string ColourLine(const LampBoard& board, const std::string& prefix) {
    std::string line = "\r\033[K" + prefix;
    for (Lamp lamp : kAllLamps) {
        line.append(AnsiBackground(board.colour(lamp))).append(" ").append(LampName(lamp));
        line.append(" \033[0m ");
    }
    return line;
}

// The settings file as last read, to see when another program changed it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    static FileStamp Of(const std::filesystem::path& path) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        }
        return stamp;
    }
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

void SleepUntil(timespec& deadline, long interval_ms) {
    deadline.tv_nsec += (interval_ms % 1000) * 1000000L;
    deadline.tv_sec += interval_ms / 1000 + deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec + 1) deadline = now;  // after a suspend, do not catch up
    while (!g_signal &&
           ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Writes all of `text` to standard output now. A write that fails (a full
// disk, a closed descriptor, a reader gone) ends the program with status 1:
// a monitor whose output goes nowhere must not seem to work.
void Emit(const std::string& text, const Reporter& warn) {
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return;
    warn(std::string("cannot write to standard output: ") + std::strerror(errno));
    std::exit(1);
}

// One watched port: its selection, lamps and monitor, and what the user was
// last told about it.
struct Watch {
    PortSettings settings;
    LampBoard board;
    std::unique_ptr<SignalMonitor> monitor;
    WatchedPort watched;
    std::string told;  // the "watching ..." sentence last printed
    LineHistory history;

    std::string Name() const { return watched.name.empty() ? "none" : watched.name; }
};

timespec Now(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

}  // namespace

int main(int argc, char** argv) {
    StartUp start;
    const Reporter warn = StderrReporter("tevla-cli");
    if (!start.refusal().empty()) {
        warn(start.refusal());
        return 1;
    }
    const Options options = ParseOptions(argc, argv);
    if (options.common.help) {
        Emit(kUsage, warn);
        return 0;
    }
    if (options.common.version) {
        Emit(std::string("tevla-cli ") + kTevlaVersion + "\n", warn);
        return 0;
    }
    Machine machine = start.Choose(options.common.machine, warn);
    if (!machine.error.empty()) {
        warn(machine.error);
        return 2;
    }

    if (options.trace && !machine.com_table_note.empty()) {
        std::fprintf(stderr, "# COM base addresses from the %s\n", machine.com_table_note.c_str());
    }
    TracePortIo trace(*machine.io, stderr);
    PortIo& io = options.trace ? static_cast<PortIo&>(trace) : *machine.io;
    if (options.trace && machine.kernel) machine.kernel->set_trace(stderr);

    // The ports named on the command line, or the settings file's one.
    const bool from_settings = options.ports.empty();
    std::optional<Profile> profile;
    FileStamp stamp;
    std::vector<std::unique_ptr<Watch>> watches;
    if (from_settings) {
        profile.emplace(options.common.config.value_or(DefaultSettingsPath()), warn);
        stamp = FileStamp::Of(profile->path());
        watches.push_back(std::make_unique<Watch>());
        ReadPortSettings(*profile, watches.back()->settings);
    } else {
        for (const PortSettings& settings : options.ports) {
            watches.push_back(std::make_unique<Watch>());
            watches.back()->settings = settings;
        }
    }
    for (auto& watch : watches) {
        watch->monitor = std::make_unique<SignalMonitor>(watch->settings, io, watch->board, warn,
                                                         machine.kernel.get());
    }

    // Ended by a signal, the program finishes the line it is on and exits
    // as the shell expects of a killed filter, with 128 + the signal.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Lamp lines unless only the log or the metrics file was asked for.
    const bool lamp_lines = !options.events && !options.metrics;
    // Colour only for a person at a terminal that can show it, and never
    // when the user asked for none (NO_COLOR set to anything but empty).
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    const bool in_place = lamp_lines && !options.plain && ::isatty(STDOUT_FILENO) &&
                          !(no_colour && *no_colour) && !(term && std::strcmp(term, "dumb") == 0);
    // Temporaries of an earlier run killed while writing the metrics.
    if (options.metrics) RemoveLeftoverTemporaries(*options.metrics);
    timespec deadline = Now(CLOCK_MONOTONIC);
    unsigned long long polls = 0;
    for (long tick = 1; !g_signal; ++tick) {
        if (from_settings) {
            if (const FileStamp now = FileStamp::Of(profile->path()); !(now == stamp)) {
                stamp = now;
                ReadPortSettings(*profile, watches.front()->settings);
            }
        }
        // Which port each is, told before its reads (and again when the
        // settings file moves it), asked of the untraced machine.
        for (auto& watch : watches) {
            watch->watched =
                DescribeWatchedPort(SelectPort(watch->settings), *machine.io, machine.kernel.get(),
                                    machine.kind, machine.com_table_note);
            if (const std::string told = watch->watched.Sentence(); told != watch->told) {
                watch->told = told;
                std::fprintf(stderr, "%s\n", told.c_str());
            }
        }

        // One view of the machine for the tick; each port read once.
        io.BeginPoll();
        if (machine.kernel) machine.kernel->BeginPoll();
        for (auto& watch : watches) watch->monitor->PollLamps();
        ++polls;

        const timespec mono = Now(CLOCK_MONOTONIC);
        std::string out;
        std::string stamp_text;
        for (auto& watch : watches) {
            const bool first = !watch->history.started();
            const auto changes = watch->history.Update(watch->board.signalColours(), mono);
            if (!options.events || (!first && changes.empty())) continue;
            if (stamp_text.empty()) stamp_text = LocalTimestamp(Now(CLOCK_REALTIME));
            if (first) {
                out += StateEvents(options.event_format, stamp_text, watch->Name(),
                                   watch->history.colours());
            }
            for (const auto& change : changes) {
                out += ChangeEvent(options.event_format, stamp_text, watch->Name(), change);
            }
        }
        if (lamp_lines) {
            // On a terminal the lines are rewritten in place: back up over
            // all but the first of the last tick's.
            if (in_place && tick > 1 && watches.size() > 1) {
                out += "\033[" + std::to_string(watches.size() - 1) + "A";
            }
            for (std::size_t i = 0; i < watches.size(); ++i) {
                const std::string prefix = from_settings ? "" : watches[i]->Name() + " ";
                if (in_place) {
                    out += ColourLine(watches[i]->board, prefix);
                    if (i + 1 < watches.size()) out += "\n";
                } else {
                    out += prefix + PlainLine(watches[i]->board) + "\n";
                }
            }
        }
        if (!out.empty()) Emit(out, warn);
        if (options.metrics) {
            std::vector<PortMetrics> ports;
            for (const auto& watch : watches) {
                PortMetrics port{watch->watched, &watch->history, watch->monitor->kernel_port(),
                                 SelectPort(watch->settings).kind};
                port.watched.name = watch->Name();
                ports.push_back(std::move(port));
            }
            const PollMetrics poll{polls, Now(CLOCK_REALTIME), options.interval_ms};
            if (const std::string error = ReplaceFile(*options.metrics, MetricsText(ports, poll));
                !error.empty()) {
                warn("cannot write the metrics: " + error);
                return 1;
            }
        }
        if (options.count != 0 && tick >= options.count) break;
        SleepUntil(deadline, options.interval_ms);
    }
    if (in_place) Emit("\n", warn);
    return g_signal ? 128 + g_signal : 0;
}
