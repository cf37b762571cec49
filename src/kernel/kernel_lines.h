// SPDX-License-Identifier: MIT
// The kernel as the source of a UART's lines, where the kernel's serial
// driver owns the UART: which UARTs it owns (the ttyS lines found under
// /sys/class/tty, ttys/serial_ttys.h), and their lines from the serial
// core's report, fetched at most once per tick and only when a reader asks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_report.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// One request for the report, as its fetcher answers it.
struct ReportFetch {
    enum class Status {
        kOk,      // `text` is the report as the kernel writes it now
        kFailed,  // no report this time (`why`); the next request may have one
        kEnded,   // no report ever again (`why`: the sampler ended, or there never was one)
    };
    Status status = Status::kEnded;
    std::string text;
    std::string why;
};

// What the report says of one UART, this tick.
struct KernelAnswer {
    enum class Kind {
        kLines,        // `port` with its lines
        kNoLines,      // listed without its lines (the reader lacked CAP_SYS_ADMIN)
        kFailed,       // the report failed this tick
        kUnavailable,  // there is no report (KernelLines::why_unavailable)
    };
    Kind kind = Kind::kUnavailable;
    KernelPort port;
    std::string why;  // kFailed: why
};

class KernelLines {
public:
    using Fetch = std::function<ReportFetch()>;

    // Without `fetch` there is no source (`why_none` says why): the kernel's
    // ownership is still known, so a reader can say what reading the
    // registers risks.
    KernelLines(std::vector<KernelUart> uarts, Fetch fetch, std::string why_none = {});

    // The ttyS line of the UART at `base`, when the kernel's driver owns it.
    std::optional<int> Owner(std::uint16_t base) const;
    // Every UART the kernel's driver owns.
    const std::vector<KernelUart>& uarts() const { return uarts_; }

    // Whether the lines can be asked for: false when there never was a
    // source or it has ended for good.
    bool available() const { return static_cast<bool>(fetch_); }
    const std::string& why_unavailable() const { return why_unavailable_; }
    // There was a source, and it has ended (the sampler is gone).
    bool ended() const { return ended_; }

    // This tick's report of the UART at `base`, asked for at most once a tick.
    KernelAnswer Port(std::uint16_t base);
    // The same of ttyS`line`, wherever its UART is (memory-mapped ones too).
    KernelAnswer Line(int line);

    // A new tick: the next Port() asks the kernel again.
    void BeginPoll() { fetched_ = false; }

    // Tells of every report used, as `kernel ttyS1 -> RTS|CTS tx:0 rx:0`.
    void set_trace(std::FILE* out) { trace_ = out; }

private:
    KernelAnswer Find(const std::function<bool(const KernelPort&)>& is_it, const std::string& what);

    std::vector<KernelUart> uarts_;
    Fetch fetch_;
    std::string why_unavailable_;
    bool ended_ = false;
    bool fetched_ = false;
    ReportFetch::Status last_ = ReportFetch::Status::kEnded;
    std::string last_why_;
    std::vector<KernelPort> report_;
    std::FILE* trace_ = nullptr;
};

}  // namespace tevla
