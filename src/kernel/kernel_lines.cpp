// SPDX-License-Identifier: MIT
#include "kernel/kernel_lines.h"

namespace tevla {

// Answers which modem lines the kernel's serial report shows for a UART, looked up by I/O base or
// by ttyS number. Port and Line differ in the test they hand to Find, which fetches and parses the
// report on the first question after BeginPoll and serves later ones from the stored copy. Once a
// fetch reports that the source has ended, fetch_ is dropped and answers carry the kept reason
// instead.
KernelLines::KernelLines(std::vector<KernelUart> uarts, Fetch fetch, ReportWhy why_none)
    : uarts_(std::move(uarts)), fetch_(std::move(fetch)), why_unavailable_(std::move(why_none)) {}

// Looks at uarts_ alone, so it still answers when there is no report.
std::optional<int> KernelLines::Owner(std::uint16_t base) const {
    for (const KernelUart& uart : uarts_) {
        if (uart.base == base) return uart.line;
    }
    return std::nullopt;
}

KernelAnswer KernelLines::Port(std::uint16_t base) {
    char what[16];
    std::snprintf(what, sizeof what, "0x%04X", unsigned{base});
    return Find([base](const KernelPort& port) { return port.DrivesIoBase(base); }, what);
}

KernelAnswer KernelLines::Line(int line) {
    return Find(
        [line](const KernelPort& port) {
            // An entry with an unknown or empty uart type counts as no match, so Find answers
            // kNoLines for it.
            return port.line == line && port.uart != "unknown" && !port.uart.empty();
        },
        "ttyS" + std::to_string(line));
}

std::string KernelLines::TraceWhy(const ReportWhy& why) const {
    return trace_words_ ? trace_words_(why) : std::string();
}

KernelAnswer KernelLines::Find(const std::function<bool(const KernelPort&)>& is_it,
                               const std::string& what) {
    if (fetch_ && !fetched_) {
        // Set before the call, so a failed fetch is not repeated until BeginPoll.
        fetched_ = true;
        ReportFetch answer = fetch_();
        last_ = answer.status;
        last_why_ = answer.why;
        // Anything but kOk empties the stored report, so an earlier tick's lines cannot pass for
        // this one's.
        report_ = answer.status == ReportFetch::Status::kOk ? ParseSerialReport(answer.text)
                                                            : std::vector<KernelPort>{};
        if (answer.status == ReportFetch::Status::kEnded) {
            // For good: from now on the registers are read, and why is kept.
            fetch_ = nullptr;
            ended_ = true;
            why_unavailable_ = std::move(answer.why);
        }
    }
    KernelAnswer result;
    // The result keeps its default kind, kUnavailable.
    if (!fetch_) {
        result.why = why_unavailable_;
        if (trace_) {
            std::fprintf(trace_, "kernel %s -> no report: %s\n", what.c_str(),
                         TraceWhy(why_unavailable_).c_str());
        }
        return result;
    }
    if (last_ == ReportFetch::Status::kFailed) {
        result.kind = KernelAnswer::Kind::kFailed;
        result.why = last_why_;
        if (trace_)
            std::fprintf(trace_, "kernel %s -> failed: %s\n", what.c_str(),
                         TraceWhy(last_why_).c_str());
        return result;
    }
    // Stands both for a UART that is not listed and for one listed without status; in the second
    // case `port` is filled in as well.
    result.kind = KernelAnswer::Kind::kNoLines;
    for (const KernelPort& port : report_) {
        if (!is_it(port)) continue;
        result.port = port;
        if (!port.has_status) break;
        result.kind = KernelAnswer::Kind::kLines;
        if (trace_ && port.bytes_known) {
            // Unknown byte counts still come with valid lines, so just the counters are traced as
            // dashes.
            std::fprintf(trace_, "kernel ttyS%d -> %s tx:%llu rx:%llu\n", port.line,
                         KernelLineNames(port.lines).c_str(),
                         static_cast<unsigned long long>(port.tx),
                         static_cast<unsigned long long>(port.rx));
        } else if (trace_) {
            std::fprintf(trace_, "kernel ttyS%d -> %s tx:- rx:-\n", port.line,
                         KernelLineNames(port.lines).c_str());
        }
        return result;
    }
    if (trace_) std::fprintf(trace_, "kernel %s -> unreadable\n", what.c_str());
    return result;
}

}  // namespace tevla
