// SPDX-License-Identifier: MIT
#include "poll/tty_watch.h"

#include <chrono>

#include "poll/signal_monitor.h"

namespace tevla {

namespace {

// Once a second at the poll's pace.
constexpr int kTicksBetweenLooks = 1000 / kPollIntervalMs;

}  // namespace

TtyWatch::TtyWatch(std::string name, LineSources& sources)
    : name_(std::move(name)), sources_(sources) {}

TtyWatch::TtyWatch(const SerialTty& tty, LineSources& sources) : TtyWatch(tty.name, sources) {
    Found(tty);
    ticks_to_look_ = kTicksBetweenLooks;  // as if just looked for
}

void TtyWatch::Found(const SerialTty& tty) {
    tty_ = tty;
    open_.reset();
    held_ = std::make_unique<HeldPort>(tty, sources_.paths.proc, &std::chrono::steady_clock::now,
                                       sources_.paths.dev, sources_.add_watch);
    if (const auto opener = sources_.openers.find(tty.name); opener != sources_.openers.end()) {
        open_ = std::make_unique<OpenLife>(tty, *opener->second, sources_.paths.proc,
                                           sources_.open_beside_hidden);
    }
}

void TtyWatch::Look(bool kernel_read) {
    const bool holder_read = held_ && held_->sample().fault == HeldFault::kNone;
    const bool held_here = open_ && open_->port().open();
    if (holder_read || held_here || (tty_ && kernel_read) || --ticks_to_look_ > 0) return;
    ticks_to_look_ = kTicksBetweenLooks;
    // A tty that is there is looked at alone (unplugged, or another device
    // under its name); only an absent one needs the machine's list, for the
    // names near it.
    std::optional<SerialTty> named;
    if (tty_) named = SerialTtyNamed(sources_.paths.tty_class, name_);
    const SerialTty* tty = named ? &*named : nullptr;
    if (!tty) {
        const std::vector<SerialTty>& ttys = sources_.ttys.Ttys(sources_.paths.tty_class);
        tty = FindSerialTty(ttys, name_);
        near_names_ = tty ? std::vector<std::string>{} : NearTtyNames(name_, ttys);
    }
    if (!tty) {
        tty_.reset();
        held_.reset();
        open_.reset();
    } else if (!tty_ || tty->rdev != tty_->rdev || tty->driver != tty_->driver) {
        Found(*tty);
    }
}

}  // namespace tevla
