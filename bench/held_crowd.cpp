// SPDX-License-Identifier: MIT
// What watching an unheld serial tty costs on a busy host, and how soon a
// program that opens it is seen: tevla-cli watches a port beside a crowd of
// sleeping processes (2,000 of 50 descriptors each by default), every one
// of which a scan for the port's holders looks into.
//
//   held_crowd_benchmark [--processes N] [--descriptors N] [--port NAME]
//                        [--interval MS] [--settle S] [--span S] [--opens N]
//                        [--pause S] [--user UID:GID] [TEVLA-CLI]
//
// First the cost: the CPU of tevla-cli's whole process tree (it and every
// worker it started) over SPAN seconds, after SETTLE seconds in which it
// started and made its first scan (whose cost is shown apart). Then the
// latency: with --trace-io, which names the holder whose descriptor it
// borrowed at every tick ("held ttyS0 pid N -> ..."), a process opens the
// port OPENS times, PAUSE seconds (5) after the last one ended and at a
// random moment of the poll's cycle, and the time from the open to the
// first line naming that process is taken; for those that took longer than
// a tick, the other lines it wrote meanwhile are shown.
// Opening a real UART raises its DTR and RTS. --user runs tevla-cli as that
// user (and its group alone) instead of root: give then a tevla-cli beside a
// helper granted its capabilities. The crowd and the holders are root's.
// Needs root. Not a test: nothing here fails on a figure.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "held/held_port.h"
#include "process_tree.h"

namespace {

using namespace tevla;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "held_crowd_benchmark: %s\n", why.c_str());
    std::exit(1);
}

// CLOCK_MONOTONIC, as steady_clock reads it, in seconds: the same in every
// process, so a child's stamp compares with this one's.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sleepers in a process group of their own, each with the same descriptors
// (dups of /dev/null), made by forking one leader that holds them. Ended by
// the group's id, so that nothing else is touched.
class Crowd {
public:
    Crowd(int processes, int descriptors) {
        int ready[2];
        if (pipe(ready) != 0) Fail("pipe failed");
        leader_ = fork();
        if (leader_ < 0) Fail("fork failed");
        if (leader_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, "crowd");
            const int report = ready[1];
            const int null = open("/dev/null", O_RDWR);
            // Its descriptors are 0 to N-1 and the pipe's end, which no
            // sleeper keeps.
            const int keep = fcntl(report, F_DUPFD_CLOEXEC, descriptors + 16);
            for (int fd = 0; fd < descriptors; ++fd) {
                if (fd != null) dup2(null, fd);
            }
            if (null >= descriptors) close(null);
            close_range(static_cast<unsigned>(descriptors), static_cast<unsigned>(keep) - 1, 0);
            close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
            const pid_t leader = getpid();
            int made = 0;
            for (; made < processes; ++made) {
                const pid_t sleeper = fork();
                if (sleeper < 0) break;
                if (sleeper == 0) {
                    close(keep);
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (getppid() != leader) _exit(0);
                    for (;;) pause();
                }
            }
            const ssize_t n = write(keep, &made, sizeof made);
            (void)n;
            close(keep);
            for (;;) pause();
        }
        close(ready[1]);
        setpgid(leader_, leader_);  // either of us may get there first
        int made = 0;
        if (read(ready[0], &made, sizeof made) != sizeof made || made != processes) {
            close(ready[0]);
            End();
            Fail("could make only " + std::to_string(made) + " of " + std::to_string(processes) +
                 " sleeping processes");
        }
        close(ready[0]);
    }
    ~Crowd() { End(); }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

private:
    void End() {
        if (leader_ <= 0) return;
        kill(-leader_, SIGKILL);
        // The leader, and the sleepers that came here as orphans.
        while (waitpid(-leader_, nullptr, 0) > 0 || errno == EINTR) {
        }
        leader_ = -1;
    }

    pid_t leader_ = -1;
};

// tevla-cli, started as root or as a user, its standard output thrown away
// and its standard error read line by line, each line stamped on arrival.
class Cli {
public:
    Cli(std::vector<std::string> argv, const std::optional<bench::User>& user, bool read_errors) {
        int errors[2] = {-1, -1};
        if (read_errors && pipe2(errors, O_CLOEXEC) != 0) Fail("pipe failed");
        pid_ = fork();
        if (pid_ < 0) Fail("fork failed");
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(read_errors ? errors[1] : null, 2);
            // An empty environment, but for a settings folder of nobody's.
            clearenv();
            setenv("HOME", "/nonexistent", 1);
            setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
            if (user && !bench::BecomeUser(*user)) _exit(126);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (read_errors) {
            close(errors[1]);
            reader_ = std::thread([this, fd = errors[0]] { Read(fd); });
        }
    }
    ~Cli() {
        bench::EndTree(pid_, SIGTERM);
        if (reader_.joinable()) reader_.join();
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    pid_t pid() const { return pid_; }

    struct Line {
        double at;
        std::string text;
    };
    // The first line after `since` that holds `text`, waiting until `until`.
    std::optional<Line> Await(const std::string& text, double since, double until) {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (const Line& line : lines_) {
                if (line.at >= since && line.text.find(text) != std::string::npos) return line;
            }
            if (ended_ || Now() >= until) return std::nullopt;
            arrived_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    // The lines that arrived between `since` and `until` holding `text`.
    int Count(const std::string& text, double since, double until) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
            return l.at > since && l.at <= until && l.text.find(text) != std::string::npos;
        }));
    }

    // The lines between `since` and `until` but those holding `unless`,
    // each with its time after `origin`, in milliseconds.
    std::string Between(double since, double until, double origin, const std::string& unless) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const Line& l : lines_) {
            if (l.at <= since || l.at > until || l.text.find(unless) != std::string::npos) continue;
            char at[32];
            std::snprintf(at, sizeof at, "  %+6.0f ms  ", (l.at - origin) * 1000);
            text += at + l.text + "\n";
        }
        return text;
    }

private:
    void Read(int fd) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const double at = Now();
            partial.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines_.push_back({at, partial.substr(0, end)});
                partial.erase(0, end + 1);
            }
            arrived_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        arrived_.notify_all();
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Line> lines_;
    bool ended_ = false;
};

// A process of root's that opens the port and holds it until it is ended.
class Holder {
public:
    explicit Holder(const fs::path& node) {
        int stamp[2];
        if (pipe(stamp) != 0) Fail("pipe failed");
        pid_ = fork();
        if (pid_ < 0) Fail("fork failed");
        if (pid_ == 0) {
            close(stamp[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, "holder");
            struct {
                double before;
                double after;
                int error;
            } opened{};
            opened.before = Now();
            const int fd = open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            opened.after = Now();
            opened.error = fd < 0 ? errno : 0;
            const ssize_t n = write(stamp[1], &opened, sizeof opened);
            (void)n;
            close(stamp[1]);
            if (fd < 0) _exit(1);
            for (;;) pause();
        }
        close(stamp[1]);
        const ssize_t n = read(stamp[0], &opened_, sizeof opened_);
        close(stamp[0]);
        if (n != sizeof opened_) Fail("the holder said nothing");
        if (opened_.error != 0)
            Fail("cannot open " + node.string() + ": " + std::strerror(opened_.error));
    }
    ~Holder() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }
    double opened_at() const { return opened_.before; }
    double open_took() const { return opened_.after - opened_.before; }

private:
    pid_t pid_ = -1;
    struct {
        double before = 0;
        double after = 0;
        int error = 0;
    } opened_;
};

struct Options {
    int processes = 2000;
    int descriptors = 50;
    std::string port = "ttyS0";
    int interval_ms = 500;
    double settle = 5, span = 20;
    int opens = 7;
    // Between one holder's end and the next open: its loss is seen and
    // rescanned, and the gap that follows a scan (three times its length)
    // passes, so that each open meets a port nobody holds, idle.
    double pause = 5;
    std::optional<bench::User> user;
    std::string program = TEVLA_CLI_PROGRAM;
};

void Row(const char* what, double value, const char* unit, const char* goal) {
    std::printf("%-44s %10.3f %-7s  %s\n", what, value, unit, goal);
}

// The CPU of the watching tree, after its start.
void Cost(const Options& o) {
    Cli cli({o.program, "--port", o.port, "--interval", std::to_string(o.interval_ms)}, o.user,
            false);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
    const bench::TreeSample s0 = bench::TakeTree(cli.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(o.span));
    const bench::TreeSample s1 = bench::TakeTree(cli.pid());
    const bench::TreeCost start = bench::Between({}, s0, cli.pid(), o.settle);
    const bench::TreeCost idle = bench::Between(s0, s1, cli.pid(), o.span);
    // The first scan is one tty worker's: what it spent beyond its share of the ticks.
    double scan_ms = 0;
    for (const bench::TreeCost::Part& p : start.parts) {
        if (p.name != "tevla-lines tty") continue;
        const auto later = std::find_if(idle.parts.begin(), idle.parts.end(),
                                        [&](const auto& q) { return q.pid == p.pid; });
        const double ticks = later == idle.parts.end() ? 0 : later->cpu_percent;
        scan_ms = std::max(scan_ms, (p.cpu_percent - ticks) * o.settle * 10);
    }
    // A port nobody holds is also scanned by the clock (HeldPort::ScanDue),
    // less often where a scan takes long; a span of 20 s seldom holds one.
    const double every_s =
        std::max<double>(std::chrono::duration<double>(HeldPort::kFallbackScan).count(),
                         HeldPort::kClockScanShare * scan_ms / 1000);
    Row("CPU of tevla-cli's tree, watching", idle.cpu_percent, "% core", "<= 0.30");
    Row("wake-ups of tevla-cli's tree, watching", idle.wakeups_per_second, "/s", "");
    Row("CPU of the first scan for the holders", scan_ms, "ms", "");
    char with_scans[64];
    std::snprintf(with_scans, sizeof with_scans, "the same with a scan every %.0f s", every_s);
    Row(with_scans, idle.cpu_percent + scan_ms / every_s / 10, "% core", "<= 0.30");
    Row("PSS of tevla-cli's tree", idle.pss_kib / 1024, "MiB", "");
    std::printf("\nby process, watching (wake-ups, CPU, PSS): %s\n",
                bench::ByProcess(idle).c_str());
    std::printf("by process, its first %.0f s: %s\n", o.settle, bench::ByProcess(start).c_str());
    std::printf("wake-ups by thread of tevla-cli: %s\n\n",
                bench::ByThread(idle.root_threads).c_str());
}

// The time from each open to the first line naming its process.
void Latency(const Options& o) {
    Cli cli(
        {o.program, "--port", o.port, "--interval", std::to_string(o.interval_ms), "--trace-io"},
        o.user, true);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> phase(0, o.interval_ms);
    std::vector<double> latencies;
    std::string each, slow;
    for (int i = 0; i < o.opens; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        std::optional<Cli::Line> named;
        double opened_at = 0;
        int ticks = 0;
        {
            const Holder holder("/dev/" + o.port);
            opened_at = holder.opened_at();
            const std::string text =
                "held " + o.port + " pid " + std::to_string(holder.pid()) + " ";
            named = cli.Await(text, opened_at, opened_at + 10);
            // The ticks between that did not name it: each reads the kernel's report once.
            if (named) ticks = cli.Count("kernel " + o.port + " ->", opened_at, named->at);
            // What it said meanwhile, but for the kernel's report at every tick.
            if (!named || named->at - opened_at > o.interval_ms / 1000.0 + 0.1) {
                const std::string said =
                    cli.Between(opened_at - 4, named ? named->at - 1e-6 : Now(), opened_at,
                                "kernel " + o.port + " ->");
                if (!said.empty()) {
                    slow += "open " + std::to_string(i + 1) + " by pid " +
                            std::to_string(holder.pid()) + ", from 4 s before it:\n" + said;
                }
            }
        }
        char part[64];
        if (!named) {
            std::snprintf(part, sizeof part, "%snever", each.empty() ? "" : ", ");
            latencies.push_back(10000);
        } else {
            const double ms = (named->at - opened_at) * 1000;
            latencies.push_back(ms);
            std::snprintf(part, sizeof part, "%s%.0f (%d)", each.empty() ? "" : ", ", ms, ticks);
        }
        each += part;
        std::this_thread::sleep_for(std::chrono::duration<double>(o.pause));
    }
    Row("new holder named after its open (median)", bench::Median(latencies), "ms", "<= 500");
    Row("new holder named after its open (slowest)",
        *std::max_element(latencies.begin(), latencies.end()), "ms", "<= 500");
    std::printf(
        "\neach open, ms from the open to the line naming its holder (ticks between that did "
        "not): %s\n\n",
        each.c_str());
    if (!slow.empty()) {
        std::printf(
            "what --trace-io said besides before the slow ones (over a tick and 100 ms):\n%s\n",
            slow.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const char* const usage =
        "usage: held_crowd_benchmark [--processes N] [--descriptors N] [--port NAME] "
        "[--interval MS] [--settle S] [--span S] [--opens N] [--pause S] [--user UID:GID] "
        "[TEVLA-CLI]";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = i + 1 < argc;
        const auto number = [&](double least) {
            const double v = std::strtod(argv[++i], nullptr);
            if (!(v >= least)) Fail(a + " needs a number of at least " + std::to_string(least));
            return v;
        };
        if (a == "--processes" && valued) {
            o.processes = static_cast<int>(number(0));
        } else if (a == "--descriptors" && valued) {
            o.descriptors = static_cast<int>(number(3));
        } else if (a == "--interval" && valued) {
            o.interval_ms = static_cast<int>(number(1));
        } else if (a == "--settle" && valued) {
            o.settle = number(0.1);
        } else if (a == "--span" && valued) {
            o.span = number(0.1);
        } else if (a == "--pause" && valued) {
            o.pause = number(0);
        } else if (a == "--opens" && valued) {
            o.opens = static_cast<int>(number(0));
        } else if (a == "--port" && valued) {
            o.port = argv[++i];
        } else if (a == "--user" && valued) {
            o.user = bench::ParseUser(argv[++i]);
            if (!o.user) Fail("--user needs UID:GID of a user other than root");
        } else if (a.starts_with("-")) {
            Fail(usage);
        } else {
            o.program = a;
        }
    }
    if (geteuid() != 0) Fail("needs root: the holders open the port, the crowd is root's");
    if (o.port.find('/') != std::string::npos) Fail("--port names a tty of /dev: ttyS0");

    // The workers of a tevla-cli that ends come here, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const Crowd crowd(o.processes, o.descriptors);
    std::printf(
        "%s --port %s --interval %d, %s, beside %d processes of %d descriptors\n\n",
        o.program.c_str(), o.port.c_str(), o.interval_ms,
        o.user ? ("as uid " + std::to_string(o.user->uid) + " gid " + std::to_string(o.user->gid))
                     .c_str()
               : "as root",
        o.processes, o.descriptors);
    Cost(o);
    if (o.opens > 0) Latency(o);
    return 0;
}
