// SPDX-License-Identifier: MIT
// A serial tty that TEVLA opens itself, on request (--open), when no
// process holds it: read-only, by a confined worker that holds it for the
// whole run and whose waiter times every edge of the input lines
// (held/edges.h). Opening a tty raises DTR and RTS unless its speed is 0,
// and closing it with HUPCL drops them: that is the one change TEVLA makes,
// and it is said once. Nothing is ever written, and no termios or line is
// set; the descriptor never leaves the worker.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "held/driver_lines.h"
#include "held/edges.h"
#include "held/held_port.h"
#include "held/hidden_process.h"
#include "held/pulses.h"
#include "lines/line_states.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// The option of both programs that has --open open a tty that no process
// TEVLA can see holds, even while a process it cannot look into may: that
// process's lines then rise under it.
inline constexpr const char* kOpenBesideHidden = "open-beside-hidden";

enum class OpenedStatus {
    kOk,            // the lines read (`tiocm`); the counters too when `counted`
    kOpenFailed,    // the open failed (`error`)
    kNotTheTty,     // the node opened is not the tty asked for (another device under its name)
    kLinesFailed,   // the driver refused TIOCMGET (`error`)
    kHungUp,        // the tty was hung up (its adapter unplugged): closed again
    kNotAnswering,  // the request has not come back in time (a hung adapter?)
    kBusy,          // the last open's waiter has not stopped yet: ask again later
    kMayBeHeld,     // not opened: processes TEVLA cannot look into may hold it
    kEnded,         // the worker is gone (`why`); the last of these
};

// The processes a tty nobody TEVLA can see holds may be held by all the
// same: `count` that the scan could not look into, one of them `named` (the
// lowest pid, where the scan named one); or, `outside_namespace`, any
// outside TEVLA's pid namespace (a container's), which it cannot see at all.
struct UnseenHolders {
    HiddenProcess named;
    int count = 0;
    bool outside_namespace = false;
    bool could_see_more = false;  // a grant of TEVLA's capabilities would show them
    Remedy remedy;                // what would show them, where `could_see_more`
    bool operator==(const UnseenHolders&) const = default;
};

// What the worker that opens the port answers.
struct OpenedAnswer {
    OpenedStatus status = OpenedStatus::kEnded;
    int error = 0;  // errno, where the status has one
    // An open that succeeded: the termios it found. A speed of 0 leaves
    // DTR and RTS as they were; HUPCL drops them at the last close.
    bool speed_zero = false;
    bool hupcl = false;
    // kOk: the lines, and the driver's counters read before and after them.
    unsigned tiocm = 0;
    bool counted = false;
    bool settled = false;  // no change was counted while the lines were read
    WaitSample read;       // when, and the counters after the lines
    // The waiter's wake-ups since the last answer, in order.
    std::vector<WaitSample> wakes;
    // The waiter cannot wait for this driver's changes (TIOCMIWAIT refused:
    // its errno); 0 while it waits.
    int wait_error = 0;
    WorkerFault why;  // kEnded
};

// The worker, as the main process asks it. It knows its tty's node from
// the start; `rdev` is the device number the node must have.
class PortOpener {
public:
    virtual ~PortOpener() = default;
    virtual OpenedAnswer Open(dev_t rdev) = 0;
    virtual OpenedAnswer Read() = 0;
    // Its process id, so that a scan for the tty's holders leaves it out.
    virtual pid_t pid() const = 0;
};

// A tick of a port TEVLA opened.
struct OpenedSample {
    LineStates lines = kUnreadableLines;   // those the driver really reports
    std::optional<LineCounters> counters;  // when the driver answered TIOCGICOUNT
    // The edges of the timed lines since the last tick, as they were seen.
    std::vector<TimedEdge> edges;
    unsigned timed = 0;  // TIOCM bits of the lines whose every edge is timed
    // Changes of the other input lines since the last tick (their counters).
    LineChanges changes;
    OpenedStatus status = OpenedStatus::kEnded;
    // TEVLA holds the tty (its worker's descriptor is open), whatever this
    // tick read of it.
    bool held = false;
    int error = 0;
    // kEnded: how the worker that held the tty ended.
    WorkerFault worker_end;
    // This tick alone failed (a missed deadline): silver now, not worth saying.
    bool transient = false;
    // The waiter cannot wait for this driver's changes: TIOCMIWAIT's errno.
    int wait_error = 0;
    // kMayBeHeld: the processes that may hold it unseen.
    UnseenHolders unseen;
};

// Why TEVLA's own descriptor gave no lines, as its words are made: the
// facts of a sample that was not kOk, with the tty they are of.
struct OpenedWhy {
    OpenedStatus status = OpenedStatus::kOk;
    std::string tty;         // "ttyUSB0"
    std::string driver;      // "ftdi_sio"; empty where unknown
    int error = 0;           // kOpenFailed, kLinesFailed: errno
    UnseenHolders unseen;    // kMayBeHeld
    WorkerFault worker_end;  // kEnded
    bool operator==(const OpenedWhy&) const = default;
};
OpenedWhy WhyOf(const OpenedSample& sample, const SerialTty& tty);

// What opening did, to be said once.
struct OpenedNews {
    bool speed_zero = false;
    bool hupcl = false;
    int wait_error = 0;  // the edges cannot be timed: TIOCMIWAIT's errno
};

class OpenedPort {
public:
    OpenedPort(SerialTty tty, PortOpener& opener);

    // Opens the tty; true when it is held now. What the open did is news().
    // A node that is not the tty is never opened again.
    bool Open();
    // Not opened, since processes TEVLA cannot look into may hold it.
    void MayBeHeld(const UnseenHolders& unseen);
    // One tick of the tty it holds: its lines, counters and timed edges.
    const OpenedSample& Tick();

    bool open() const { return open_; }
    const OpenedSample& sample() const { return sample_; }
    const SerialTty& tty() const { return tty_; }
    // What the last open did; set by a successful Open. Why one failed is
    // the sample's status.
    const std::optional<OpenedNews>& news() const { return news_; }

private:
    void Take(const OpenedAnswer& answer);

    SerialTty tty_;
    PortOpener& opener_;
    const DriverLines& driver_;
    bool open_ = false;
    bool refused_ = false;
    std::optional<EdgeClock> clock_;
    std::optional<OpenedNews> news_;
    OpenedSample sample_;
    std::optional<LineStates> last_lines_;
    std::optional<LineCounters> last_counters_;
};

}  // namespace tevla
