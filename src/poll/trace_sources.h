// SPDX-License-Identifier: MIT
// --trace-io beyond the registers (machines/trace_port_io.h): each answer of
// the privileged part for a held port, and of the worker that holds a port
// TEVLA opened, told as it passes, in the order made:
//   held ttyUSB0 pid 1234 -> RTS|CTS|DSR|CD cts:0 dsr:3 rng:0 dcd:3
//   opened ttyUSB0 -> RTS|CTS|DTR cts:4 dsr:0 rng:0 dcd:0 wakes:2
// The lines are those the driver answered (TIOCMGET), before the poll
// keeps only those it really reports.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "held/borrow.h"
#include "held/opened_port.h"

namespace tevla {

// How a worker that failed is told, in the front end's words; without
// them, only that it ended.
using WorkerWords = std::function<std::string(const WorkerFault&)>;

// The borrow, telling of each answer that names a holder; the serial ttys
// under `tty_class` name the devices asked for.
Borrow TraceBorrow(Borrow borrow, std::filesystem::path tty_class, std::FILE* out,
                   WorkerWords words = {});

class TracePortOpener : public PortOpener {
public:
    TracePortOpener(PortOpener& inner, std::string tty, std::FILE* out, WorkerWords words = {})
        : inner_(inner), tty_(std::move(tty)), out_(out), words_(std::move(words)) {}

    OpenedAnswer Open(dev_t rdev) override { return Traced(inner_.Open(rdev)); }
    OpenedAnswer Read() override { return Traced(inner_.Read()); }
    pid_t pid() const override { return inner_.pid(); }

private:
    OpenedAnswer Traced(OpenedAnswer answer) const;

    PortOpener& inner_;
    std::string tty_;
    std::FILE* out_;
    WorkerWords words_;
};

}  // namespace tevla
