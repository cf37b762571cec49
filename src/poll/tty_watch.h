// SPDX-License-Identifier: MIT
// A serial tty watched by its kernel name, in place of the settings' port:
// found, and looked for again every second while it is absent or nobody's
// descriptor can be read, since an adapter may have been plugged in, or
// unplugged and another come back under its name (another device number
// or driver), whose holders are other processes. It keeps what belongs to
// the tty it found: its holders and, with --open, TEVLA's own descriptor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "held/held_port.h"
#include "poll/line_sources.h"
#include "poll/open_life.h"
#include "ttys/serial_ttys.h"

namespace tevla {

class TtyWatch {
public:
    // Looked for at the first Look.
    TtyWatch(std::string name, LineSources& sources);
    // Found already: looked for again only after a while.
    TtyWatch(const SerialTty& tty, LineSources& sources);

    // Looks for the tty again, where it is due. `kernel_read`: the kernel's
    // report gave its lines last tick; the report lists the line by its
    // number, and were the tty gone, the report would say so first.
    void Look(bool kernel_read);

    const std::string& name() const { return name_; }
    // The tty, once found; its holders and --open's life go with it.
    const std::optional<SerialTty>& tty() const { return tty_; }
    HeldPort* held() const { return held_.get(); }
    OpenLife* open() const { return open_.get(); }
    // The machine's ttys whose names are near, while it is absent.
    const std::vector<std::string>& near_names() const { return near_names_; }

private:
    void Found(const SerialTty& tty);

    std::string name_;
    LineSources& sources_;
    std::optional<SerialTty> tty_;
    std::vector<std::string> near_names_;
    std::unique_ptr<HeldPort> held_;
    std::unique_ptr<OpenLife> open_;
    int ticks_to_look_ = 0;  // until it is looked for again
};

}  // namespace tevla
