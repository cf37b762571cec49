// SPDX-License-Identifier: MIT
#include "held/hidden_process.h"

#include <pwd.h>
#include <sys/stat.h>

#include <vector>

#include "common/printable.h"
#include "held/holder_scan.h"

namespace tevla {

namespace {

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // A uid with no entry returns 0 and leaves `found` null, so both are tested; an entry too long
    // for the buffer (ERANGE) gives an empty name too. The name points into `buffer`, so it is
    // returned as a copy.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name ? found->pw_name : "";
}

}  // namespace

HiddenProcess LookAtHidden(const std::filesystem::path& proc, pid_t pid) {
    HiddenProcess process;
    if (pid <= 0) return process;
    process.pid = pid;
    process.command = ProcessCommand(proc, pid);
    struct stat st {};
    // The process may end after its command was read: then the command stays and `uid` is left
    // unset, which differs from 0, root's.
    if (::stat((proc / std::to_string(pid)).c_str(), &st) == 0) {
        process.uid = st.st_uid;
        process.user = UserName(st.st_uid);
    }
    return process;
}

std::string HiddenProcessName(const HiddenProcess& process) {
    std::string text = "pid " + std::to_string(process.pid);
    std::string about;
    // A process names itself (prctl), and so may a user entry: shown, never obeyed.
    if (!process.command.empty()) about = Printable(process.command);
    // Tests that a uid is there, not its value, so root's 0 is shown as well.
    if (process.uid) {
        if (!about.empty()) about += ", ";
        about += process.user.empty() ? "uid " + std::to_string(*process.uid)
                                      : "user " + Printable(process.user);
    }
    return about.empty() ? text : text + " (" + about + ")";
}

}  // namespace tevla
