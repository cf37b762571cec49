// SPDX-License-Identifier: MIT
// What a program costs with every process it started: the front ends run
// their confined workers as processes of their own, so the cost of watching
// a port is that of the whole tree, not of the program alone. Read from
// /proc by a benchmark that runs as root, and only compared within one run.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tevla::bench {

// One process of a tree at one moment, as /proc shows it.
struct ProcessFigures {
    std::string name;  // its comm; a helper's run also its kind ("tevla-lines tty")
    double pss_kib = 0;
    double private_dirty_kib = 0;
    double rss_kib = 0;
    double cpu_ns = 0;    // schedstat of every thread now alive
    double switches = 0;  // voluntary context switches of every thread now alive
    std::map<std::string, double> thread_switches;  // by thread name, summed
};

// Every process of the tree at one moment, by pid.
using TreeSample = std::map<pid_t, ProcessFigures>;

// `root` and all its descendants alive now, root first.
std::vector<pid_t> ProcessTree(pid_t root);
TreeSample TakeTree(pid_t root);

// What the tree did between two samples: a process that started in
// between counts from zero; one that ended in between is lost, and counted.
struct TreeCost {
    double cpu_percent = 0;  // of one core
    double wakeups_per_second = 0;
    double pss_kib = 0;  // at the end
    double private_dirty_kib = 0;
    int processes = 0;  // at the end
    int ended = 0;      // alive at the start, gone at the end
    struct Part {
        pid_t pid;
        std::string name;
        double cpu_percent;
        double wakeups_per_second;
        double pss_kib;
    };
    std::vector<Part> parts;                     // root first
    std::map<std::string, double> root_threads;  // wake-ups per second, by thread name
};
TreeCost Between(const TreeSample& before, const TreeSample& after, pid_t root, double seconds);

// "tevla[12] 2.00/s 0.010 % 20.1 MiB; tevla-lines report[13] ...".
std::string ByProcess(const TreeCost& cost);
// "main 2.00, QXcbEventQueue 0.00".
std::string ByThread(const std::map<std::string, double>& per_second);

// Kills `root` with `signal`, reaps it, and waits a while for the rest of
// its tree (which ends when its sockets close); kills what is left with
// SIGKILL. Reaps the orphans that came to this process, which should be a
// child subreaper (prctl PR_SET_CHILD_SUBREAPER) so that they do.
void EndTree(pid_t root, int signal);

// A user to run a program as instead of root: uid and its only group.
struct User {
    uid_t uid;
    gid_t gid;
};
// "65534:20", or "nobody:dialout".
std::optional<User> ParseUser(const std::string& text);
// In a child before exec: that user's ids alone, no other group. False on failure.
bool BecomeUser(const User& user);

double Median(std::vector<double> v);

}  // namespace tevla::bench
