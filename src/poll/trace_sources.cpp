// SPDX-License-Identifier: MIT
#include "poll/trace_sources.h"

#include <memory>

#include "common/error_text.h"
#include "kernel/kernel_report.h"
#include "ttys/serial_ttys.h"

namespace tevla {

namespace {

// Puts a trace line beside each look at a tty through a borrowed or an opened descriptor, and
// hands the answer on unchanged. TraceBorrow wraps a borrow function in another of the same
// signature, and Traced does the same for one opener answer. Both print the lines and counters on
// success, or a short reason built by the failure helpers. Device numbers become tty names through
// a cache that the wrapper keeps for as long as it lives.
std::string Failure(const char* what, int error) {
    return error != 0 ? std::string(what) + ": " + ErrorText(error) : std::string(what);
}

std::string WorkerFailure(const WorkerFault& fault, const WorkerWords& words) {
    return words ? words(fault) : std::string("ended");
}

std::string BorrowFailure(const BorrowResult& result, const WorkerWords& words) {
    switch (result.status) {
        case BorrowStatus::kOk:
            return {};
        case BorrowStatus::kNotHeld:
            return "not held";
        case BorrowStatus::kRefused:
            return Failure("borrow refused (ptrace)", result.error);
        case BorrowStatus::kLinesFailed:
            return Failure("TIOCMGET refused", result.error);
        case BorrowStatus::kNotSerial:
            return "no serial tty";
        case BorrowStatus::kLooking:
            return "looking for the holders";
        case BorrowStatus::kNotAnswering:
            return "not answering";
        case BorrowStatus::kSamplerFailed:
            // A worker's end, where one was recorded, explains more than the error number, so the
            // number is used only without it.
            return result.worker_end.kind == WorkerFault::Kind::kNone
                       ? Failure("no answer", result.error)
                       : WorkerFailure(result.worker_end, words);
    }
    // Every listed status has returned by now; this covers a value outside the enumeration.
    return {};
}

std::string OpenedFailure(const OpenedAnswer& answer, const WorkerWords& words) {
    switch (answer.status) {
        case OpenedStatus::kOk:
            return {};
        case OpenedStatus::kOpenFailed:
            return Failure("open failed", answer.error);
        case OpenedStatus::kNotTheTty:
            return "not the tty";
        case OpenedStatus::kLinesFailed:
            return Failure("TIOCMGET refused", answer.error);
        case OpenedStatus::kHungUp:
            return "hung up";
        case OpenedStatus::kNotAnswering:
            return "not answering";
        case OpenedStatus::kBusy:
            return "busy";
        case OpenedStatus::kMayBeHeld:
            return "not opened";
        case OpenedStatus::kEnded:
            // `words` may be empty, so it is tested before the call; without it, or without a
            // recorded fault, the bare word has to do.
            return answer.why.kind == WorkerFault::Kind::kNone || !words
                       ? "ended"
                       : "ended: " + words(answer.why);
    }
    return {};
}

// The name of each device asked for, looked up again only for one not known.
class TtyNames {
public:
    explicit TtyNames(std::filesystem::path tty_class) : tty_class_(std::move(tty_class)) {}
    std::string Of(dev_t rdev) {
        if (const auto known = names_.find(rdev); known != names_.end()) return known->second;
        // One miss stores every tty of the class, so later lookups of the others need no new
        // listing. A device that is not listed is not stored, and its next lookup lists the class
        // again.
        for (const SerialTty& tty : SerialTtys(tty_class_)) names_[tty.rdev] = tty.name;
        const auto found = names_.find(rdev);
        // The fallback prints the packed device number in decimal: on Linux, major 188 with minor
        // 0 shows as "device 48128".
        return found != names_.end() ? found->second : "device " + std::to_string(rdev);
    }

private:
    std::filesystem::path tty_class_;
    std::map<dev_t, std::string> names_;
};

}  // namespace

Borrow TraceBorrow(Borrow borrow, std::filesystem::path tty_class, std::FILE* out,
                   WorkerWords words) {
    // An empty borrow is returned empty, not wrapped, so a caller that tests it still sees that
    // there is none.
    if (!borrow || !out) return borrow;
    // Shared ownership lets copies of the returned function use one cache. `out` is only a pointer
    // and has to stay open as long as any copy may be called.
    auto names = std::make_shared<TtyNames>(std::move(tty_class));
    return [borrow = std::move(borrow), names, out, words = std::move(words)](dev_t rdev,
                                                                              ScanScope scan) {
        BorrowResult result = borrow(rdev, scan);
        // With no holder there is no pid to print, so such an answer passes without a line,
        // whatever its status.
        if (result.holder == 0) return result;
        const std::string tty = names->Of(rdev);
        if (result.status == BorrowStatus::kOk) {
            // The counters mean something only when `counted` is set; otherwise a default
            // LineCounters is printed, which keeps the line's format the same.
            const LineCounters c = result.counted ? result.counters : LineCounters{};
            std::fprintf(out, "held %s pid %d -> %s cts:%u dsr:%u rng:%u dcd:%u\n", tty.c_str(),
                         int(result.holder), KernelLineNames(result.tiocm).c_str(), c.cts, c.dsr,
                         c.rng, c.dcd);
        } else {
            std::fprintf(out, "held %s pid %d -> unreadable: %s\n", tty.c_str(), int(result.holder),
                         BorrowFailure(result, words).c_str());
        }
        return result;
    };
}

OpenedAnswer TracePortOpener::Traced(OpenedAnswer answer) const {
    if (answer.status != OpenedStatus::kOk) {
        std::fprintf(out_, "opened %s -> unreadable: %s\n", tty_.c_str(),
                     OpenedFailure(answer, words_).c_str());
        return answer;
    }
    // As for a borrowed tty, uncounted answers print default counters; `wakes` is the number of
    // entries this one answer carries, not a running total.
    const LineCounters c = answer.counted ? answer.read.counters : LineCounters{};
    std::fprintf(out_, "opened %s -> %s cts:%u dsr:%u rng:%u dcd:%u wakes:%zu\n", tty_.c_str(),
                 KernelLineNames(answer.tiocm).c_str(), c.cts, c.dsr, c.rng, c.dcd,
                 answer.wakes.size());
    return answer;
}

}  // namespace tevla
