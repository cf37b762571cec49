// SPDX-License-Identifier: MIT
// The kernel as the source of a UART's lines, where the kernel's serial
// driver owns the UART: which UARTs it owns (the ttyS lines found under
// /sys/class/tty, ttys/serial_ttys.h), and their lines from the serial
// core's report, fetched at most once per tick and only when a reader asks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/worker_fault.h"
#include "kernel/kernel_report.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// Why the report gives no lines, for good or this once, as facts for a
// front end to word.
struct ReportWhy {
    enum class Kind : std::uint8_t {
        kNone,
        kNotAsked,      // nobody asked for it
        kNotGranted,    // its worker runs without CAP_SYS_ADMIN, which each read needs
        kNoReportFile,  // the report would not open: `path`, `error`
        kNoWorker,      // its worker did not start: `worker`
        kEnded,         // its worker ended: `worker`
        kTimedOut,      // this request was not answered in time
        kInterrupted,   // a signal came while this request was waited for
        kReadFailed,    // this request's read failed: `error`
    };
    Kind kind = Kind::kNone;
    int error = 0;
    std::filesystem::path path;
    WorkerFault worker;
    bool operator==(const ReportWhy&) const = default;

    static ReportWhy Of(Kind kind, int error = 0) {
        ReportWhy why;
        why.kind = kind;
        why.error = error;
        return why;
    }
    static ReportWhy OfWorker(Kind kind, WorkerFault worker) {
        ReportWhy why = Of(kind);
        why.worker = std::move(worker);
        return why;
    }
};

// One request for the report, as its fetcher answers it.
struct ReportFetch {
    enum class Status {
        kOk,      // `text` is the report as the kernel writes it now
        kFailed,  // no report this time (`why`); the next request may have one
        kEnded,   // no report ever again (`why`: the sampler ended, or there never was one)
    };
    Status status = Status::kEnded;
    std::string text;
    ReportWhy why;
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
    ReportWhy why;  // kFailed, kUnavailable: why
};

class KernelLines {
public:
    using Fetch = std::function<ReportFetch()>;

    // Without `fetch` there is no source (`why_none` says why): the kernel's
    // ownership is still known, so a reader can say what reading the
    // registers risks.
    KernelLines(std::vector<KernelUart> uarts, Fetch fetch, ReportWhy why_none = {});

    // The ttyS line of the UART at `base`, when the kernel's driver owns it.
    std::optional<int> Owner(std::uint16_t base) const;
    // Every UART the kernel's driver owns.
    const std::vector<KernelUart>& uarts() const { return uarts_; }

    // Whether the lines can be asked for: false when there never was a
    // source or it has ended for good.
    bool available() const { return static_cast<bool>(fetch_); }
    const ReportWhy& why_unavailable() const { return why_unavailable_; }
    // There was a source, and it has ended (the sampler is gone).
    bool ended() const { return ended_; }

    // This tick's report of the UART at `base`, asked for at most once a tick.
    KernelAnswer Port(std::uint16_t base);
    // The same of ttyS`line`, wherever its UART is (memory-mapped ones too).
    KernelAnswer Line(int line);

    // A new tick: the next Port() asks the kernel again.
    void BeginPoll() { fetched_ = false; }

    // Tells of every report used, as `kernel ttyS1 -> RTS|CTS tx:0 rx:0`,
    // and why there was none, in the front end's `words`.
    using TraceWords = std::function<std::string(const ReportWhy&)>;
    void set_trace(std::FILE* out, TraceWords words = {}) {
        trace_ = out;
        trace_words_ = std::move(words);
    }

private:
    KernelAnswer Find(const std::function<bool(const KernelPort&)>& is_it, const std::string& what);
    std::string TraceWhy(const ReportWhy& why) const;

    std::vector<KernelUart> uarts_;
    Fetch fetch_;
    ReportWhy why_unavailable_;
    bool ended_ = false;
    bool fetched_ = false;
    ReportFetch::Status last_ = ReportFetch::Status::kEnded;
    ReportWhy last_why_;
    std::vector<KernelPort> report_;
    std::FILE* trace_ = nullptr;
    TraceWords trace_words_;
};

}  // namespace tevla
