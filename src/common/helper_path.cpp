// SPDX-License-Identifier: MIT
#include "common/helper_path.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "tevla_paths.h"

namespace tevla {

// Finds the helper through the running binary's own link, and words the advice for a user who may
// not run it from the group that owns the helper file and the user's account name.
std::filesystem::path HelperBesideThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path() / kHelperFromBinary).lexically_normal();
}

std::string HelperGroup(const std::filesystem::path& helper) {
    struct stat st {};
    // A file owned by group 0 takes the fallback too, as a failed stat does, so nobody is advised
    // to join root's group.
    if (::stat(helper.c_str(), &st) == 0 && st.st_gid != 0) {
        if (const group* entry = ::getgrgid(st.st_gid); entry && entry->gr_name) {
            return entry->gr_name;
        }
    }
    return "dialout";
}

std::string UserName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "$USER";
}

std::string JoinGroupAdvice(const std::filesystem::path& helper) {
    return "sudo adduser " + UserName() + " " + HelperGroup(helper) + ", then log in again";
}

}  // namespace tevla
