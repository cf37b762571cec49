// SPDX-License-Identifier: MIT
// What the strip costs a desktop, against the floor (the cheapest Qt program
// that shows the same lamps), side by side, and the figures are printed as
// ratios, since this machine is shared and only figures taken in the same
// run compare.
//
//   window_cost_benchmark [--settle S] [--span S] [--starts N] [--wm both|none|openbox]
//                         [--args 'TEVLA ARGS'] [--user UID:GID] [TEVLA FLOOR]
//
// Everything is measured twice, on X servers without a window manager and
// with openbox on each (--wm picks one), since a desktop's limits change what
// the window does at start. TEVLA watches a register file of steady lines
// unless --args gives its arguments instead (--port ttyS0: a real port,
// whose lines come through the privileged helper's workers). --user runs
// both programs as that user (and its group alone) instead of root: give
// then a TEVLA beside a helper granted its capabilities.
//
// Start-up is timed from fork to the window's MapNotify, and from fork to
// its first complete frame: the strip read back from the X server with
// every lamp box filled in a lamp colour and each of the six name labels
// written. Each is the median of N starts of each program, taken in turns on
// one X server. The idle figures are taken over SPAN seconds after SETTLE
// seconds, with both programs running at once, each on an X server of its
// own, and over each program's whole process tree (the window and every
// worker it started): the proportional set size (PSS) and private dirty
// memory at the end, CPU time of all threads (from schedstat, in
// nanoseconds) and voluntary context switches of every thread, which is how
// often the tree was woken.
//
// Not a test: nothing here fails on a figure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "process_tree.h"

namespace {

using namespace tevla;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "window_cost_benchmark: %s\n", why.c_str());
    std::exit(1);
}

// An Xvfb of our own, on a display number it chooses itself, with openbox
// on it when asked.
class XServer {
public:
    explicit XServer(bool window_manager) {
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
        if (window_manager) StartWindowManager();
    }
    ~XServer() {
        if (wm_pid_ > 0) {
            kill(wm_pid_, SIGTERM);
            waitpid(wm_pid_, nullptr, 0);
        }
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    // Starts openbox and waits until it has said it manages the screen
    // (_NET_SUPPORTING_WM_CHECK on the root window).
    void StartWindowManager() {
        wm_pid_ = fork();
        if (wm_pid_ == 0) {
            setenv("DISPLAY", display_.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(c)) Fail("cannot connect to " + display_);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const auto started = Clock::now();
        bool managed = false;
        while (!managed && Clock::now() - started < std::chrono::seconds(10)) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            managed = p && xcb_get_property_value_length(p) == 4;
            free(p);
            if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        free(atom);
        xcb_disconnect(c);
        if (!managed) Fail("openbox did not start on " + display_ + " (is it installed?)");
    }

    pid_t pid_ = -1;
    pid_t wm_pid_ = -1;
    std::string display_;
};

// Where the strip's lamp boxes and name labels lie, in its own pixels: the
// same in TEVLA and in the floor.
struct Part {
    int x, y, w, h;
};
constexpr Part kLampBoxes[] = {{6, 16, 12, 7},  {22, 16, 12, 7}, {38, 16, 12, 7}, {54, 16, 12, 7},
                               {70, 16, 12, 7}, {86, 16, 12, 7}, {115, 16, 7, 7}};
constexpr Part kNameLabels[] = {{6, 4, 12, 11},  {22, 4, 12, 11}, {38, 4, 12, 11},
                                {54, 4, 12, 11}, {70, 4, 12, 11}, {86, 4, 12, 11}};
constexpr int kStripWidth = 128, kStripHeight = 29;

// The strip's window: `mapped` itself or the window a window manager's
// frame holds, found by its size.
xcb_window_t StripWindow(xcb_connection_t* c, xcb_window_t mapped) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, mapped), nullptr);
    const bool strip = g && g->width == kStripWidth && g->height == kStripHeight;
    free(g);
    if (strip) return mapped;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, mapped), nullptr);
    xcb_window_t found = XCB_WINDOW_NONE;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            found = StripWindow(c, children[i]);
        }
    }
    free(tree);
    return found;
}

// Whether the strip as the X server shows it now is complete: every lamp
// box filled with one of the five lamp colours at its centre, and each name
// label with dark pixels of its text.
bool FrameComplete(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, kStripWidth, kStripHeight, ~0u),
        nullptr);
    if (!image) return false;
    const int length = xcb_get_image_data_length(image);
    const std::uint8_t* data = xcb_get_image_data(image);
    bool complete = length == kStripWidth * kStripHeight * 4;  // 24-bit depth, 32 bits a pixel
    const auto rgb = [data](int x, int y) {
        const std::uint8_t* p = data + 4 * (y * kStripWidth + x);
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    };
    for (const Part& box : kLampBoxes) {
        if (!complete) break;
        const std::uint32_t centre = rgb(box.x + box.w / 2, box.y + box.h / 2);
        complete = centre == 0x00FF00 || centre == 0x008000 || centre == 0xFF0000 ||
                   centre == 0x800000 || centre == 0xC0C0C0;
    }
    for (const Part& label : kNameLabels) {
        bool written = false;
        for (int y = label.y; complete && !written && y < label.y + label.h; ++y) {
            for (int x = label.x; !written && x < label.x + label.w; ++x) {
                const std::uint32_t p = rgb(x, y);
                written = ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 0x60;
            }
        }
        complete = complete && written;
    }
    free(image);
    return complete;
}

struct StartTimes {
    double mapped_ms = 0;
    double complete_ms = 0;  // to the first complete frame
};

// A program under test, started with a settings folder of its own, so that
// nothing of the user's is read or written; as root or as `user`.
class Subject {
public:
    Subject(std::vector<std::string> argv, fs::path home, std::optional<bench::User> user)
        : argv_(std::move(argv)), home_(std::move(home)), user_(user) {
        fs::create_directories(home_ / "runtime");
        fs::permissions(home_ / "runtime", fs::perms::owner_all);
        if (user_) {
            for (const fs::path& p : {home_, home_ / "runtime"}) {
                if (chown(p.c_str(), user_->uid, user_->gid) != 0) {
                    Fail("cannot give " + p.string() + " to the user");
                }
            }
        }
    }

    // Starts the program on `x` and returns the milliseconds until its first
    // window is mapped and until the strip in it is first shown complete.
    StartTimes Start(const XServer& x) {
        xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) Fail("cannot connect to " + x.display());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip

        const auto started = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", x.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
            setenv("HOME", home_.c_str(), 1);
            std::vector<char*> args;
            for (std::string& a : argv_) args.push_back(a.data());
            args.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (user_ && !bench::BecomeUser(*user_)) _exit(126);
            execv(args[0], args.data());
            _exit(127);
        }
        const auto since = [started] {
            return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        };
        std::optional<double> mapped;
        xcb_window_t window = XCB_WINDOW_NONE;
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!mapped && Clock::now() - started < std::chrono::seconds(20)) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && !mapped) {
                    mapped = since();
                    window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                }
                free(e);
            }
            if (!mapped) poll(&pfd, 1, 100);
        }
        if (!mapped) Fail(argv_[0] + " mapped no window within 20 s");
        // Read back until the lamps and the labels are all there; each look
        // is a round trip of a few tens of microseconds.
        std::optional<double> complete;
        while (!complete && Clock::now() - started < std::chrono::seconds(20)) {
            const xcb_window_t strip = StripWindow(c, window);
            if (strip != XCB_WINDOW_NONE && FrameComplete(c, strip)) {
                complete = since();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        xcb_disconnect(c);
        if (!complete) Fail(argv_[0] + " showed no complete strip within 20 s");
        return {*mapped, *complete};
    }

    // Ends the program and every worker it started.
    void Stop() {
        if (pid_ <= 0) return;
        bench::EndTree(pid_, SIGTERM);
        pid_ = -1;
    }
    ~Subject() { Stop(); }
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    pid_t pid() const { return pid_; }
    std::string command() const {
        std::string text;
        for (const std::string& a : argv_) text += (text.empty() ? "" : " ") + a;
        return text;
    }

private:
    std::vector<std::string> argv_;
    fs::path home_;
    std::optional<bench::User> user_;
    pid_t pid_ = -1;
};

void Row(const char* what, double tevla, double floor, const char* unit, const char* goal) {
    std::printf("%-44s %10.3f %10.3f %-7s %6.2f  %s\n", what, tevla, floor, unit,
                floor > 0 ? tevla / floor : 0.0, goal);
}

struct Options {
    double settle = 5, span = 30;
    int starts = 7;
    std::vector<bool> window_managers = {false, true};
    std::vector<std::string> tevla_args;  // empty: a register file of steady lines
    std::optional<bench::User> user;
    std::vector<std::string> programs;
};

// One round on X servers with or without a window manager: the starts, in
// turns on one X server, then the idle figures, each program on its own.
void Round(bool window_manager, const Options& options, const fs::path& folder) {
    std::vector<std::string> tevla_argv{options.programs[0]};
    if (options.tevla_args.empty()) {
        // Steady lines on the port the settings choose by default: only RUN blinks.
        const fs::path sim = folder / "steady.sim";
        std::ofstream(sim) << "io 0x32 0x80\nio 0x33 0x1F\n";
        tevla_argv.insert(tevla_argv.end(), {"--sim", sim.string()});
    } else {
        tevla_argv.insert(tevla_argv.end(), options.tevla_args.begin(), options.tevla_args.end());
    }
    Subject tevla(tevla_argv, folder / "tevla-home", options.user);
    Subject floor({options.programs[1]}, folder / "floor-home", options.user);

    std::vector<double> tevla_map, floor_map, tevla_frame, floor_frame;
    {
        XServer x(window_manager);
        for (int i = 0; i < options.starts; ++i) {
            const StartTimes t = tevla.Start(x);
            tevla.Stop();
            const StartTimes f = floor.Start(x);
            floor.Stop();
            tevla_map.push_back(t.mapped_ms);
            tevla_frame.push_back(t.complete_ms);
            floor_map.push_back(f.mapped_ms);
            floor_frame.push_back(f.complete_ms);
        }
    }

    XServer tevla_x(window_manager), floor_x(window_manager);
    tevla.Start(tevla_x);
    floor.Start(floor_x);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
    const bench::TreeSample t0 = bench::TakeTree(tevla.pid()), f0 = bench::TakeTree(floor.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options.span));
    const bench::TreeSample t1 = bench::TakeTree(tevla.pid()), f1 = bench::TakeTree(floor.pid());
    const bench::TreeCost t = bench::Between(t0, t1, tevla.pid(), options.span);
    const bench::TreeCost f = bench::Between(f0, f1, floor.pid(), options.span);
    const double t_rss = t1.count(tevla.pid()) ? t1.at(tevla.pid()).rss_kib : 0;
    const double f_rss = f1.count(floor.pid()) ? f1.at(floor.pid()).rss_kib : 0;

    std::printf("%s against %s, %s%s: %d starts each; idle over %.0f s after %.0f s\n\n",
                tevla.command().c_str(), options.programs[1].c_str(),
                window_manager ? "with openbox" : "without a window manager",
                options.user ? (", as uid " + std::to_string(options.user->uid) + " gid " +
                                std::to_string(options.user->gid))
                                   .c_str()
                             : ", as root",
                options.starts, options.span, options.settle);
    std::printf("%-44s %10s %10s %-7s %6s  %s\n", "", "TEVLA", "floor", "", "ratio", "goal");
    Row("time to the window mapped (median)", bench::Median(tevla_map), bench::Median(floor_map),
        "ms", "");
    Row("time to the complete frame (median)", bench::Median(tevla_frame),
        bench::Median(floor_frame), "ms", "<= 1.20");
    Row("PSS of the process tree", t.pss_kib / 1024, f.pss_kib / 1024, "MiB", "<= 1.25");
    Row("private dirty memory of the process tree", t.private_dirty_kib / 1024,
        f.private_dirty_kib / 1024, "MiB", "");
    Row("resident memory of the window's process", t_rss / 1024, f_rss / 1024, "MiB", "");
    Row("CPU of the process tree", t.cpu_percent, f.cpu_percent, "% core", "<= 1.50");
    Row("wake-ups of the process tree", t.wakeups_per_second, f.wakeups_per_second, "/s",
        "<= 1.80");
    Row("processes in the tree", t.processes, f.processes, "", "");
    std::printf("\nTEVLA's tree by process (wake-ups, CPU, PSS): %s\n",
                bench::ByProcess(t).c_str());
    std::printf("floor's tree by process: %s\n", bench::ByProcess(f).c_str());
    std::printf("wake-ups by thread of the window's process, TEVLA: %s\n",
                bench::ByThread(t.root_threads).c_str());
    std::printf("wake-ups by thread of the window's process, floor: %s\n\n",
                bench::ByThread(f.root_threads).c_str());
    tevla.Stop();
    floor.Stop();
}

// "--port ttyS0" as the words it is made of.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const char* const usage =
        "usage: window_cost_benchmark [--settle S] [--span S] [--starts N] "
        "[--wm both|none|openbox] [--args 'TEVLA ARGS'] [--user UID:GID] [TEVLA FLOOR]";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--settle" || a == "--span" || a == "--starts") && i + 1 < argc) {
            const double v = std::strtod(argv[++i], nullptr);
            if (v <= 0) Fail(a + " needs a positive number");
            if (a == "--settle") options.settle = v;
            if (a == "--span") options.span = v;
            if (a == "--starts") options.starts = static_cast<int>(v);
        } else if (a == "--wm" && i + 1 < argc) {
            const std::string wm = argv[++i];
            if (wm == "none") {
                options.window_managers = {false};
            } else if (wm == "openbox") {
                options.window_managers = {true};
            } else if (wm != "both") {
                Fail(usage);
            }
        } else if (a == "--args" && i + 1 < argc) {
            options.tevla_args = Words(argv[++i]);
            if (options.tevla_args.empty()) Fail("--args needs TEVLA's arguments");
        } else if (a == "--user" && i + 1 < argc) {
            options.user = bench::ParseUser(argv[++i]);
            if (!options.user) Fail("--user needs UID:GID of a user other than root");
            if (geteuid() != 0) Fail("--user needs root, to start the programs as that user");
        } else if (a.starts_with("-")) {
            Fail(usage);
        } else {
            options.programs.push_back(a);
        }
    }
    if (options.programs.empty()) options.programs = {TEVLA_PROGRAM, FLOOR_PROGRAM};
    if (options.programs.size() != 2) {
        Fail("give both programs, the strip's and the floor's, or neither");
    }

    // A program just linked sits in the page cache unwritten, and its pages
    // would count as private dirty memory of the process that maps them.
    sync();
    // The workers of a program that ends come here, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    char folder_template[] = "/tmp/tevla-cost-XXXXXX";
    if (!mkdtemp(folder_template)) Fail("cannot make a temporary folder");
    const fs::path folder = folder_template;
    // The user's programs read the register file and their settings in it.
    if (options.user)
        fs::permissions(folder,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const bool window_manager : options.window_managers) {
        Round(window_manager, options, folder);
    }
    std::printf("(the floor runs with Qt's defaults as this environment gives them: %s)\n",
                std::getenv("QT_XCB_NO_MITSHM")
                    ? "images inline, as TEVLA sends them"
                    : "images through shared memory, where TEVLA sends them inline");
    fs::remove_all(folder);
    return 0;
}
