// SPDX-License-Identifier: MIT
#include "process_tree.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tevla::bench {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened, as when its process has just ended, reads as an empty string,
// which the callers turn into a zero, a skipped entry or an empty name.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A "Key:   value kB" field of a /proc status-like file, in its unit.
double Field(const std::string& text, const std::string& key) {
    // The newline and the colon pin the key to a whole field name: "voluntary_ctxt_switches" must
    // not match inside "nonvoluntary_ctxt_switches", nor "Pss" match "Pss_Anon".
    const std::string needle = "\n" + key + ":";
    // A newline in front lets the first line of the file match as well. Offsets from here on are
    // into this framed copy, and strtod skips the padding and stops at the unit.
    const std::string framed = "\n" + text;
    const std::size_t at = framed.find(needle);
    if (at == std::string::npos) return 0;
    return std::strtod(framed.c_str() + at + needle.size(), nullptr);
}

// The parent of every process now alive.
std::map<pid_t, pid_t> Parents() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (!proc) return parents;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names that are not wholly a number, such as "self" or "meminfo", are no processes.
        if (pid <= 0 || *end != '\0') continue;
        // "pid (comm) state ppid ...": the comm may hold spaces and parentheses.
        const std::string stat = ReadAll(fs::path("/proc") / entry->d_name / "stat");
        // The last parenthesis ends the comm whatever it holds. In "42 (a) b) S 7" it is at 8, the
        // state at 10 and the parent at 12, hence the 4 added below.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        parents[static_cast<pid_t>(pid)] =
            static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    }
    closedir(proc);
    return parents;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// A run of the helper is one worker, named by its first argument.
std::string ProcessName(const fs::path& proc) {
    std::string name = Trimmed(ReadAll(proc / "comm"));
    const std::string cmdline = ReadAll(proc / "cmdline");
    const std::size_t first = cmdline.find('\0');
    // Arguments in cmdline are separated by NULs, so the C string after the first one ends with
    // that argument: "tevla-lines\0tty\0" becomes "tevla-lines tty", the name by which held_crowd
    // finds the tty worker.
    if (name == "tevla-lines" && first != std::string::npos && first + 1 < cmdline.size()) {
        name += " " + std::string(cmdline.c_str() + first + 1);
    }
    return name;
}

}  // namespace

// Breadth first over one snapshot of parents, the root at index 0, which EndTree relies on. Empty
// if the root is not in /proc; a zombie still is.
std::vector<pid_t> ProcessTree(pid_t root) {
    const std::map<pid_t, pid_t> parents = Parents();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, parent] : parents) children.emplace(parent, pid);
    std::vector<pid_t> tree;
    if (parents.count(root) == 0) return tree;
    tree.push_back(root);
    // By index, because the vector grows, and may reallocate, while it is walked.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

TreeSample TakeTree(pid_t root) {
    TreeSample sample;
    for (const pid_t pid : ProcessTree(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        ProcessFigures p;
        p.name = ProcessName(proc);
        const std::string rollup = ReadAll(proc / "smaps_rollup");
        p.pss_kib = Field(rollup, "Pss");
        p.private_dirty_kib = Field(rollup, "Private_Dirty");
        p.rss_kib = Field(ReadAll(proc / "status"), "VmRSS");
        std::error_code error;
        for (const auto& task : fs::directory_iterator(proc / "task", error)) {
            const std::string thread = Trimmed(ReadAll(task.path() / "comm"));
            const double switches =
                Field(ReadAll(task.path() / "status"), "voluntary_ctxt_switches");
            // A voluntary switch is a thread going to sleep, so their count stands for its
            // wake-ups.
            p.switches += switches;
            // Threads of the same name share one sum.
            p.thread_switches[thread] += switches;
            // The first number of schedstat is the thread's time on a CPU in nanoseconds.
            p.cpu_ns += std::strtod(ReadAll(task.path() / "schedstat").c_str(), nullptr);
        }
        if (error) continue;  // ended while it was read
        sample[pid] = std::move(p);
    }
    return sample;
}

// CPU and switches are differences between the samples, memory is the level in the later one. A
// process missing from the earlier sample counts from zero, so an empty `before` gives everything
// since each process started.
TreeCost Between(const TreeSample& before, const TreeSample& after, pid_t root, double seconds) {
    TreeCost cost;
    for (const auto& [pid, was] : before) {
        if (after.count(pid) == 0) ++cost.ended;
    }
    const auto add = [&](pid_t pid, const ProcessFigures& now) {
        const auto was = before.find(pid);
        const ProcessFigures zero;
        const ProcessFigures& then = was == before.end() ? zero : was->second;
        // One second is 1e9 ns, so a percent of it is 1e7: 60,000,000 ns over 20 s is 0.3 % of a
        // core.
        TreeCost::Part part{pid, now.name, (now.cpu_ns - then.cpu_ns) / (seconds * 1e7),
                            (now.switches - then.switches) / seconds, now.pss_kib};
        cost.cpu_percent += part.cpu_percent;
        cost.wakeups_per_second += part.wakeups_per_second;
        cost.pss_kib += now.pss_kib;
        cost.private_dirty_kib += now.private_dirty_kib;
        ++cost.processes;
        cost.parts.push_back(part);
        if (pid == root) {
            for (const auto& [thread, n] : now.thread_switches) {
                const auto t = then.thread_switches.find(thread);
                cost.root_threads[thread] =
                    (n - (t == then.thread_switches.end() ? 0 : t->second)) / seconds;
            }
        }
    };
    // The root goes first so that it leads the parts, and so ByProcess's text; the others follow
    // by pid.
    if (const auto r = after.find(root); r != after.end()) add(root, r->second);
    for (const auto& [pid, now] : after) {
        if (pid != root) add(pid, now);
    }
    return cost;
}

std::string ByProcess(const TreeCost& cost) {
    std::string text;
    for (const TreeCost::Part& p : cost.parts) {
        char part[160];
        std::snprintf(part, sizeof part, "%s%s[%d] %.2f/s %.3f %% %.1f MiB",
                      text.empty() ? "" : "; ", p.name.c_str(), int(p.pid), p.wakeups_per_second,
                      p.cpu_percent, p.pss_kib / 1024);
        text += part;
    }
    if (cost.ended > 0) text += "; (" + std::to_string(cost.ended) + " ended meanwhile, uncounted)";
    return text;
}

std::string ByThread(const std::map<std::string, double>& per_second) {
    std::string text;
    for (const auto& [name, n] : per_second) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(), n);
        text += part;
    }
    return text;
}

void EndTree(pid_t root, int signal) {
    // Listed before the signal: once the root is dead its children have another parent and can no
    // longer be found from it.
    std::vector<pid_t> rest = ProcessTree(root);
    if (rest.empty()) {
        waitpid(root, nullptr, 0);
        return;
    }
    rest.erase(rest.begin());
    kill(root, signal);
    waitpid(root, nullptr, 0);
    // Gone once reaped here (an orphan that came to this subreaper) or no
    // longer there at all.
    const auto gone = [](pid_t pid) {
        // Zero means a child still running. ECHILD means it is not ours to reap, and then signal 0
        // only asks whether the pid exists.
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid) return true;
        return reaped < 0 && errno == ECHILD && kill(pid, 0) != 0 && errno == ESRCH;
    };
    // The 3 s start once the root has been reaped, not at the signal.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!rest.empty() && std::chrono::steady_clock::now() < until) {
        std::erase_if(rest, gone);
        if (!rest.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t pid : rest) {
        std::fprintf(stderr, "benchmark: pid %d outlived its program by 3 s; killing it\n",
                     int(pid));
        kill(pid, SIGKILL);
        // Returns at once if the process is not a child of this one.
        waitpid(pid, nullptr, 0);
    }
}

std::optional<User> ParseUser(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string user = text.substr(0, colon), group = text.substr(colon + 1);
    const auto number = [](const std::string& s) -> std::optional<long> {
        char* end = nullptr;
        const long n = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || n < 0) return std::nullopt;
        return n;
    };
    User u{};
    // A number is tried before a name, so "1000:users" takes uid 1000 without a passwd entry and
    // looks up only the group.
    if (const auto n = number(user)) {
        u.uid = static_cast<uid_t>(*n);
    } else if (const passwd* p = getpwnam(user.c_str())) {
        u.uid = p->pw_uid;
    } else {
        return std::nullopt;
    }
    if (const auto n = number(group)) {
        u.gid = static_cast<gid_t>(*n);
    } else if (const struct group* g = getgrnam(group.c_str())) {
        u.gid = g->gr_gid;
    } else {
        return std::nullopt;
    }
    if (u.uid == 0) return std::nullopt;  // the point is not to be root
    return u;
}

bool BecomeUser(const User& user) {
    // The order matters: giving up the uid first would lose the privilege to change the groups.
    // Setting the real, effective and saved ids leaves none to switch back to.
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 5, 1, 9, 3 gives (3 + 5) / 2 = 4.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tevla::bench
