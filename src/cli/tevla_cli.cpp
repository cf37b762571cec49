// tevla-cli: the lamps of the chosen serial port on a terminal, for headless
// machines and scripts. It watches the port the settings file selects, the
// same file the window uses, and follows it when the window changes it.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "monitor/machine.h"
#include "monitor/signal_monitor.h"
#include "monitor/trace_port_io.h"
#include "settings/profile.h"
#include "tevla_version.h"

namespace {

using namespace tevla;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "Usage: tevla-cli [OPTION]...\n"
    "Show the RS-232 handshake lines of the serial port chosen in the settings file.\n"
    "\n"
    "  --once            poll once, print the lamps and exit\n"
    "  --count N         poll N times, then exit\n"
    "  --interval MS     milliseconds between polls (default 500)\n"
    "  --plain           one line per poll even on a terminal\n"
    "  --trace-io        print every register read on standard error\n"
    "  --sim FILE        read the registers from a register file instead of the hardware\n"
    "  --demo            watch the built-in demo machine\n"
    "  --config FILE     use FILE as the settings file\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Each poll prints the lamps RS CS ER DR CD CI RUN as NAME=colour, colour being\n"
    "lime, green, red, maroon or silver (line not readable or no port there).\n";

struct Options {
    MachineChoice machine;
    std::optional<std::filesystem::path> config;
    long count = 0;  // 0: until interrupted
    long interval_ms = 500;
    bool plain = false;
    bool trace = false;
};

[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "tevla-cli: %s\nTry 'tevla-cli --help'.\n", message.c_str());
    std::exit(2);
}

long ParsePositive(std::string_view option, const char* text, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > max) {
        UsageError(std::string(option) + " needs a whole number from 1 to " + std::to_string(max) +
                   ", not '" + text + "'");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) UsageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("tevla-cli %s\n", kTevlaVersion);
            std::exit(0);
        } else if (arg == "--once") {
            options.count = 1;
        } else if (arg == "--count") {
            options.count = ParsePositive(arg, value(), 1000000000L);
        } else if (arg == "--interval") {
            options.interval_ms = ParsePositive(arg, value(), 3600000L);
        } else if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--trace-io") {
            options.trace = true;
        } else if (arg == "--sim") {
            options.machine.sim_file = value();
        } else if (arg == "--demo") {
            options.machine.demo = true;
        } else if (arg == "--config") {
            options.config = value();
        } else {
            UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.machine.demo && options.machine.sim_file) {
        UsageError("--demo and --sim exclude each other");
    }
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

std::string ColourLine(const LampBoard& board) {
    std::string line = "\r\033[K";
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
    while (!g_stop &&
           ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void Warn(const std::string& message) { std::fprintf(stderr, "tevla-cli: %s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    // The devices first, while the capabilities granted to this program are
    // still there; then give them all up before anything else is looked at.
    LinuxPortIo hardware;
    if (const std::string error = DropCapabilities(); !error.empty()) {
        Warn(error + "; refusing to run with privileges");
        return 1;
    }

    const Options options = ParseOptions(argc, argv);
    Machine machine = ChooseMachine(options.machine, hardware, Warn);
    if (!machine.error.empty()) {
        Warn(machine.error);
        return 2;
    }
    if (!machine.notice.empty()) Warn(machine.notice);

    if (options.trace && !machine.com_table_note.empty()) {
        std::fprintf(stderr, "# COM base addresses from the %s\n", machine.com_table_note.c_str());
    }
    TracePortIo trace(*machine.io, stderr);
    PortIo& io = options.trace ? static_cast<PortIo&>(trace) : *machine.io;

    const Profile profile(options.config.value_or(DefaultSettingsPath()),
                          [](const std::string& m) { Warn(m); });
    PortSettings settings;
    FileStamp stamp = FileStamp::Of(profile.path());
    ReadPortSettings(profile, settings);

    LampBoard board;
    SignalMonitor monitor(settings, io, board, Warn);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const bool in_place = !options.plain && ::isatty(STDOUT_FILENO);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (long tick = 1; !g_stop; ++tick) {
        if (const FileStamp now = FileStamp::Of(profile.path()); !(now == stamp)) {
            stamp = now;
            ReadPortSettings(profile, settings);
        }
        monitor.PollTick();
        if (in_place) {
            std::fputs(ColourLine(board).c_str(), stdout);
        } else {
            std::puts(PlainLine(board).c_str());
        }
        std::fflush(stdout);
        if (options.count != 0 && tick >= options.count) break;
        SleepUntil(deadline, options.interval_ms);
    }
    if (in_place) std::fputs("\n", stdout);
    return 0;
}
