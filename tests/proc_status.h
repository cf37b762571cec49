// SPDX-License-Identifier: MIT
// What /proc tells of a process: its status fields, its descriptors.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tevla::testing {

// Reads a process's state from /proc for the tests, afresh on each call; Status gives an empty map
// when the process is gone.
inline std::map<std::string, std::string> Status(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Skips the tab after the colon, so "Seccomp:\t2" gives "2".
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

inline std::string CapabilityMask(unsigned long bits) {
    // Sixteen digits and the closing NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016lx", bits);
    return text;
}

inline std::size_t Descriptors(pid_t pid) {
    std::size_t count = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)fd;
        // Counting the caller's own descriptors includes the one this iteration holds open.
        ++count;
    }
    return count;
}

}  // namespace tevla::testing
