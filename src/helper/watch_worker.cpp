// SPDX-License-Identifier: MIT
// A watch run: an inotify descriptor watching the node of one serial tty
// for opens, made where the user may not read the node (ttyS0 is root's
// 0600; adding the watch needs read permission, or CAP_DAC_READ_SEARCH),
// handed over with its hello; the run then ends. Only a listed serial
// tty's node is watched: the front end learns when that tty is opened,
// nothing of any other file.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "helper/worker_kinds.h"
#include "privilege/wire.h"
#include "ttys/serial_ttys.h"

namespace tevla {

namespace {

// The node `name` in `places.dev`, when it is a listed serial tty's
// (ListedSerialTty): its descriptor (O_PATH: no device is opened), or -1.
int SerialTtyNode(const Places& places, std::string_view name) {
    if (!IsPlainTtyName(name)) return -1;
    const int node = ::open((places.dev / name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (node < 0 || ::fstat(node, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    const int devices = ::open(places.char_devices.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat tty_class {};
    const bool listed = devices >= 0 && ::stat(places.tty_class.c_str(), &tty_class) == 0 &&
                        ListedSerialTty(devices, tty_class.st_dev, tty_class.st_ino, st.st_rdev);
    if (devices >= 0) ::close(devices);
    if (!listed) {
        ::close(node);
        return -1;
    }
    return node;
}

}  // namespace

void OpenNodeWatch(const Places& places, const char* name, WorkerSetUp& setup) {
    const int node = SerialTtyNode(places, name);
    if (node < 0) FailSetUp(wire::kNotItsForm, ENOTTY);
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) FailSetUp(wire::kNoDescriptors);
    // Through the descriptor, so that the watch is on the inode checked
    // above.
    const std::string self = "/proc/self/fd/" + std::to_string(node);
    if (::inotify_add_watch(inotify, self.c_str(), IN_OPEN) < 0) FailSetUp(wire::kNoDescriptors);
    ::close(node);
    setup.fds[0] = inotify;
}

}  // namespace tevla
