// SPDX-License-Identifier: MIT
// A front end's side of the worker that opens a serial tty nobody holds,
// when the user asks for it (--open), and holds it for the whole run: one
// run of the helper for one tty's node, it opens the node only when asked, and only read-only
// (O_RDONLY|O_NOCTTY|O_NONBLOCK). It keeps no capability: the node's own
// permissions decide, as for any program of the user's. Its filter lets it
// look at the tty, read its termios, lines and counters and wait for a
// line change (TIOCMIWAIT), never write to it or change it; the descriptor
// never leaves it. A waiter thread of its own blocks in TIOCMIWAIT and
// notes the time and the counters at each wake-up (held/edges.h).
//
// Ending the program ends the worker at once, and the tty is closed with
// it: closing the socket ends it, a kill follows if it has not, and it dies
// with the main process too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "held/opened_port.h"

namespace tevla {

class WorkerLink;
class WorkerOwner;

class Opener : public PortOpener {
public:
    // Starts the worker for the node `dev`/`name`, a run of the helper
    // `helper` through `owner` (worker_owner.h; without one, the opener is
    // its worker's only owner); null with the reason in `why`.
    static std::unique_ptr<Opener> Start(const std::filesystem::path& helper,
                                         const std::filesystem::path& dev, const std::string& name,
                                         WorkerFault& why, WorkerOwner* owner = nullptr);
    ~Opener() override;
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    OpenedAnswer Open(dev_t rdev) override;
    OpenedAnswer Read() override;
    pid_t pid() const override;

    // How long a read may take (a driver answers in microseconds, a USB
    // adapter in a few milliseconds), and an open (ftdi_sio's first sends
    // several requests to the chip).
    static constexpr std::chrono::milliseconds kReadDeadline{100};
    static constexpr std::chrono::milliseconds kOpenDeadline{2000};

private:
    Opener(std::unique_ptr<WorkerOwner> own_owner, std::unique_ptr<WorkerLink> link);
    OpenedAnswer Ask(std::uint32_t kind, dev_t rdev, std::chrono::milliseconds deadline);
    // The answer of `size` bytes the link received; false when it is none
    // a request asks for.
    bool Parse(std::size_t size, OpenedAnswer& answer) const;

    std::unique_ptr<WorkerOwner> own_owner_;  // where none was given; outlives the link
    std::unique_ptr<WorkerLink> link_;
    std::vector<WaitSample> late_wakes_;  // of a read answered after its deadline
};

}  // namespace tevla
