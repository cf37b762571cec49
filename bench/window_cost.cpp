// SPDX-License-Identifier: MIT
// What the strip costs a desktop, against the floor (the cheapest Qt program
// that shows the same lamps): each runs on its own Xvfb, side by side, and the
// figures are printed as ratios, since this machine is shared and only
// figures taken in the same run compare.
//
//   window_cost_benchmark [--settle S] [--span S] [--starts N] [TEVLA FLOOR]
//
// Start-up is the time from fork to the window's MapNotify, the median of N
// starts of each program, taken in turns. The idle figures are taken over
// SPAN seconds after SETTLE seconds, with both programs running at once:
// resident and private dirty memory at the end, CPU time of all threads
// (from schedstat, in nanoseconds) and voluntary context switches of every
// thread, which is how often the process was woken.
//
// Not a test: nothing here fails on a figure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "window_cost_benchmark: %s\n", why.c_str());
    std::exit(1);
}

// An Xvfb of our own, on a display number it chooses itself.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) Fail("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) Fail("Xvfb did not start (is it installed?)");
        display_ = ":" + number;
    }
    ~XServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A program under test, started on a display with a settings folder of its
// own, so that nothing of the user's is read or written.
class Subject {
public:
    Subject(std::vector<std::string> argv, const XServer& x, fs::path home)
        : argv_(std::move(argv)), x_(x), home_(std::move(home)) {}

    // Starts the program and returns the milliseconds until its first window
    // is mapped.
    double Start() {
        xcb_connection_t* c = xcb_connect(x_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) Fail("cannot connect to " + x_.display());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip

        const auto started = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", x_.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
            setenv("HOME", home_.c_str(), 1);
            std::vector<char*> args;
            for (std::string& a : argv_) args.push_back(a.data());
            args.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(args[0], args.data());
            _exit(127);
        }
        std::optional<double> mapped;
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!mapped && Clock::now() - started < std::chrono::seconds(20)) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && !mapped) {
                    mapped =
                        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                }
                free(e);
            }
            if (!mapped) poll(&pfd, 1, 100);
        }
        xcb_disconnect(c);
        if (!mapped) Fail(argv_[0] + " mapped no window within 20 s");
        return *mapped;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Subject() { Stop(); }
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& program() const { return argv_[0]; }

private:
    std::vector<std::string> argv_;
    const XServer& x_;
    fs::path home_;
    pid_t pid_ = -1;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A "Key:   value kB" field of a /proc status-like file, in KiB.
double Field(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + ":");
    if (at == std::string::npos) return 0;
    return std::strtod(text.c_str() + at + key.size() + 2, nullptr);
}

struct Sample {
    double rss_kib = 0;
    double private_dirty_kib = 0;
    double cpu_ns = 0;
    std::map<std::string, double> switches;  // by thread name, summed
};

Sample Take(pid_t pid) {
    Sample s;
    const fs::path proc = "/proc/" + std::to_string(pid);
    s.rss_kib = Field("\n" + ReadAll(proc / "status"), "VmRSS");
    s.private_dirty_kib = Field("\n" + ReadAll(proc / "smaps_rollup"), "Private_Dirty");
    for (const auto& task : fs::directory_iterator(proc / "task")) {
        std::string name = ReadAll(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        s.switches[name] +=
            Field("\n" + ReadAll(task.path() / "status"), "voluntary_ctxt_switches");
        s.cpu_ns += std::strtod(ReadAll(task.path() / "schedstat").c_str(), nullptr);
    }
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Sum(const std::map<std::string, double>& m) {
    double total = 0;
    for (const auto& [name, n] : m) total += n;
    return total;
}

void Row(const char* what, double tevla, double floor, const char* unit, const char* goal) {
    std::printf("%-34s %10.3f %10.3f %-7s %6.2f  %s\n", what, tevla, floor, unit,
                floor > 0 ? tevla / floor : 0.0, goal);
}

std::string Threads(const std::map<std::string, double>& per_second) {
    std::string text;
    for (const auto& [name, n] : per_second) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(), n);
        text += part;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    double settle = 5, span = 30;
    int starts = 7;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--settle" || a == "--span" || a == "--starts") && i + 1 < argc) {
            const double v = std::strtod(argv[++i], nullptr);
            if (v <= 0) Fail(a + " needs a positive number");
            if (a == "--settle") settle = v;
            if (a == "--span") span = v;
            if (a == "--starts") starts = static_cast<int>(v);
        } else if (a.starts_with("-")) {
            Fail("usage: window_cost_benchmark [--settle S] [--span S] [--starts N] [TEVLA FLOOR]");
        } else {
            programs.push_back(a);
        }
    }
    if (programs.empty()) programs = {TEVLA_PROGRAM, FLOOR_PROGRAM};
    if (programs.size() != 2) Fail("give both programs, the strip's and the floor's, or neither");

    // A program just linked sits in the page cache unwritten, and its pages
    // would count as private dirty memory of the process that maps them.
    sync();

    char folder_template[] = "/tmp/tevla-cost-XXXXXX";
    if (!mkdtemp(folder_template)) Fail("cannot make a temporary folder");
    const fs::path folder = folder_template;
    // Steady lines on the port the settings choose by default: only RUN blinks.
    const fs::path sim = folder / "steady.sim";
    std::ofstream(sim) << "io 0x32 0x80\nio 0x33 0x1F\n";
    fs::create_directories(folder / "tevla-home");
    fs::create_directories(folder / "floor-home");

    XServer tevla_x, floor_x;
    Subject tevla({programs[0], "--sim", sim.string()}, tevla_x, folder / "tevla-home");
    Subject floor({programs[1]}, floor_x, folder / "floor-home");

    std::vector<double> tevla_map, floor_map;
    for (int i = 0; i < starts; ++i) {
        tevla_map.push_back(tevla.Start());
        tevla.Stop();
        floor_map.push_back(floor.Start());
        floor.Stop();
    }

    tevla.Start();
    floor.Start();
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const Sample t0 = Take(tevla.pid()), f0 = Take(floor.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    const Sample t1 = Take(tevla.pid()), f1 = Take(floor.pid());

    const auto rates = [span](const Sample& a, const Sample& b) {
        std::map<std::string, double> r;
        for (const auto& [name, n] : b.switches) {
            const auto was = a.switches.find(name);
            r[name] = (n - (was == a.switches.end() ? 0 : was->second)) / span;
        }
        return r;
    };
    const auto t_wake = rates(t0, t1), f_wake = rates(f0, f1);
    const double t_cpu = (t1.cpu_ns - t0.cpu_ns) / (span * 1e7);  // % of a core
    const double f_cpu = (f1.cpu_ns - f0.cpu_ns) / (span * 1e7);

    std::printf("%s against %s: %d starts each; idle over %.0f s after %.0f s\n\n",
                tevla.program().c_str(), floor.program().c_str(), starts, span, settle);
    std::printf("%-34s %10s %10s %-7s %6s  %s\n", "", "TEVLA", "floor", "", "ratio", "goal");
    Row("time to the window mapped (median)", Median(tevla_map), Median(floor_map), "ms",
        "<= 1.20");
    Row("resident memory", t1.rss_kib / 1024, f1.rss_kib / 1024, "MiB", "<= 1.10");
    Row("private dirty memory", t1.private_dirty_kib / 1024, f1.private_dirty_kib / 1024, "MiB",
        "<= 1.30");
    Row("CPU", t_cpu, f_cpu, "% core", "<= 1.25");
    Row("wake-ups (voluntary switches)", Sum(t_wake), Sum(f_wake), "/s", "<= 1.05");
    std::printf("\nwake-ups by thread, TEVLA: %s\n", Threads(t_wake).c_str());
    std::printf("wake-ups by thread, floor: %s\n", Threads(f_wake).c_str());
    std::printf("(the floor runs with Qt's defaults as this environment gives them: %s)\n",
                std::getenv("QT_XCB_NO_MITSHM")
                    ? "images inline, as TEVLA sends them"
                    : "images through shared memory, where TEVLA sends them inline");

    tevla.Stop();
    floor.Stop();
    fs::remove_all(folder);
    return 0;
}
