// SPDX-License-Identifier: MIT
#include "held/open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevla {

namespace {

// The watch number of a descriptor the helper made: it has that one alone.
constexpr int kAddedByHelper = 1 << 30;

}  // namespace

OpenWatch::OpenWatch(std::filesystem::path node, WatchAdder adder)
    : node_(std::move(node)),
      adder_(std::move(adder)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    Add();
}

OpenWatch::OpenWatch(OpenWatch&& other) noexcept
    : node_(std::move(other.node_)),
      adder_(std::move(other.adder_)),
      inotify_(other.inotify_),
      watch_(other.watch_) {
    other.inotify_ = -1;
    other.watch_ = -1;
}

OpenWatch::~OpenWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

bool OpenWatch::Add() {
    if (inotify_ < 0) return false;
    watch_ = ::inotify_add_watch(inotify_, node_.c_str(), IN_OPEN);
    if (watch_ >= 0 || (errno != EACCES && errno != EPERM) || !adder_) return watch_ >= 0;
    // The helper's descriptor watches the node alone: whatever its watch's
    // number, it is this one.
    const int added = adder_(node_.filename().string());
    if (added < 0) return false;
    ::close(inotify_);
    inotify_ = added;
    watch_ = kAddedByHelper;
    return true;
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
            if ((event.mask & IN_IGNORED) && (event.wd == watch_ || watch_ == kAddedByHelper)) {
                watch_ = -1;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    // Set again once the node is back: someone may have opened it meanwhile.
    if (watch_ < 0 && Add()) opened = true;
    return opened;
}

}  // namespace tevla
