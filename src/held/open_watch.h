// SPDX-License-Identifier: MIT
// Tells when someone opens a tty's device node, so that its holders are
// looked for then and not by the clock. inotify reports IN_OPEN on the
// node's inode (devtmpfs included) whatever path the opener took, a
// /dev/serial/by-id link too; an open of another node made for the same
// device elsewhere (mknod) is not seen, which the slow scan by the clock
// covers. Adding the watch needs read permission on the node: where the
// user has none, the privileged helper adds it and hands over the inotify
// descriptor, which then reports that node alone (`WatchAdder`).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tevla {

// An inotify descriptor already watching the node of the serial tty
// `name` for opens, or -1.
using WatchAdder = std::function<int(const std::string& name)>;

class OpenWatch {
public:
    explicit OpenWatch(std::filesystem::path node, WatchAdder adder = {});
    ~OpenWatch();
    OpenWatch(OpenWatch&& other) noexcept;
    OpenWatch& operator=(OpenWatch&&) = delete;
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether the node may have been opened since the last call: an
    // IN_OPEN, or a watch set again after the node went (an unplug) and
    // came back. Never blocks.
    bool Opened();

    // Whether opens are seen now.
    bool watching() const { return watch_ >= 0; }

private:
    bool Add();

    std::filesystem::path node_;
    WatchAdder adder_;
    int inotify_ = -1;
    int watch_ = -1;
};

}  // namespace tevla
