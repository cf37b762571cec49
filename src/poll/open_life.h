// SPDX-License-Identifier: MIT
// --open for one serial tty, from the first tick to the last: it is opened
// once nobody holds it, and held from then on. While somebody does, or may
// (a process TEVLA cannot look into, unless the user asked to open beside
// such a process), nothing is opened, and the port is read through the
// other sources just as without --open: asking to open it never shows
// less. What each step did or did not do is told once.
#pragma once

#include <filesystem>
#include <string>

#include "held/held_port.h"
#include "held/opened_port.h"
#include "poll/port_news.h"
#include "poll/reading.h"
#include "ttys/serial_ttys.h"

namespace tevla {

class OpenLife {
public:
    // `proc` is where a process TEVLA could not look into is named from;
    // `beside_hidden`: open even while such a process may hold the tty.
    OpenLife(const SerialTty& tty, PortOpener& opener, std::filesystem::path proc,
             bool beside_hidden);

    // The tick's step, once the holders were looked for (`held`): the
    // sample of TEVLA's own descriptor, read, opened or refused this tick,
    // for the choice of the tick's source (it serves only while its status
    // is kOk); null when a holder holds the port.
    const OpenedSample* Tick(const HeldSample& held, const std::string& port,
                             const NewsReporter& report);

    // After the choice: the news of what the tick read, where --open opened
    // nothing beside a hidden process and the lines came from elsewhere.
    void Read(const Reading& now, const NewsReporter& report);

    const OpenedPort& port() const { return port_; }

private:
    void Tell(PortNews news, PortNews::Kind kind, bool& told, const NewsReporter& report);

    OpenedPort port_;
    std::filesystem::path proc_;
    bool beside_hidden_;
    HiddenProcess named_;  // the hidden process last named, looked at once per pid
    bool told_opens_nothing_ = false;
    bool told_also_held_ = false;
    bool told_not_timed_ = false;
    bool told_may_be_held_ = false;
};

}  // namespace tevla
