// SPDX-License-Identifier: MIT
// The kernel as the source of a UART's lines, where the kernel's serial
// driver owns the UART: which UARTs it owns (from /sys/class/tty, readable
// by anyone), and their lines from the serial core's report, fetched at most
// once per tick and only when a reader asks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_report.h"

namespace tevla {

// A ttyS line the kernel's driver runs: ttyS`line` at I/O base `base`.
struct KernelTty {
    int line;
    std::uint16_t base;
};

// Every ttyS line under `tty_class` with a known UART type and an I/O base.
std::vector<KernelTty> KernelTtys(const std::filesystem::path& tty_class);

class KernelLines {
public:
    // One fresh report; empty when it cannot be had (the sampler is gone).
    using Fetch = std::function<std::optional<std::string>()>;

    // Without `fetch` there is no source: the kernel's ownership is still
    // known, so a reader can say what reading the registers risks.
    KernelLines(std::vector<KernelTty> ttys, Fetch fetch);

    // The ttyS line of the UART at `base`, when the kernel's driver owns it.
    std::optional<int> Owner(std::uint16_t base) const;

    // Whether the lines can be asked for at all.
    bool available() const { return static_cast<bool>(fetch_); }

    // This tick's report of the UART at `base`, with its lines: empty when
    // there is no source, the report fails, or it lists no lines for it.
    std::optional<KernelPort> Port(std::uint16_t base);

    // A new tick: the next Port() asks the kernel again.
    void BeginPoll() { fetched_ = false; }

    // Tells of every report used, as `kernel ttyS1 -> RTS|CTS tx:0 rx:0`.
    void set_trace(std::FILE* out) { trace_ = out; }

private:
    std::vector<KernelTty> ttys_;
    Fetch fetch_;
    bool fetched_ = false;
    std::vector<KernelPort> report_;
    std::FILE* trace_ = nullptr;
};

}  // namespace tevla
