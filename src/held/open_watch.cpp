// SPDX-License-Identifier: MIT
#include "held/open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevla {

// Starts watching the node at once. The inotify descriptor is non-blocking so that Opened() can
// read until nothing is left and return. Neither call's failure is thrown: a failed watch leaves
// `watch_` negative and Opened() tries again, while without an inotify descriptor Opened() just
// returns false.
OpenWatch::OpenWatch(std::filesystem::path node)
    : node_(std::move(node)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    Add();
}

// The source gives up its descriptor number, or its destructor would close the one now owned here.
OpenWatch::OpenWatch(OpenWatch&& other) noexcept
    : node_(std::move(other.node_)), inotify_(other.inotify_), watch_(other.watch_) {
    other.inotify_ = -1;
    other.watch_ = -1;
}

OpenWatch::~OpenWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

bool OpenWatch::Add() {
    if (inotify_ < 0) return false;
    watch_ = ::inotify_add_watch(inotify_, node_.c_str(), IN_OPEN);
    return watch_ >= 0;
}

bool OpenWatch::Opened() {
    if (inotify_ < 0) return false;
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.mask & IN_OPEN) opened = true;
            // The node was removed (an unplug): this watch is gone.
            if ((event.mask & IN_IGNORED) && event.wd == watch_) watch_ = -1;
            // Records vary in length: `len` counts the name bytes that follow the fixed header.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    // Set again once the node is back: someone may have opened it meanwhile.
    if (watch_ < 0 && Add()) opened = true;
    return opened;
}

}  // namespace tevla
