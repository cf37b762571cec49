// SPDX-License-Identifier: MIT
// The one part of TEVLA that keeps a privilege: a small forked process that
// does two jobs for the main process, one request and one answer at a time.
//
//  - The kernel serial core's report (/proc/tty/driver/serial). The kernel
//    prints a port's lines there only to a reader holding CAP_SYS_ADMIN at
//    the time of each read, in a folder only root may enter. The main
//    process opens the report (CAP_DAC_READ_SEARCH) before it forks and
//    hands the descriptor down: the sampler never opens anything.
//  - A port another program holds: the sampler copies the holder's
//    descriptor (pidfd_getfd, which needs ptrace rights over the holder:
//    CAP_SYS_PTRACE), checks that it is still the watched tty, asks it for
//    the lines and the driver's counters, and closes it before it answers.
//
// The sampler keeps CAP_SYS_ADMIN and CAP_SYS_PTRACE, those of the two that
// were granted and that a job of its own needs, and nothing else; forbids
// itself new privileges and confines itself with seccomp (sampler_filter.h
// gives the allow-list). It parses nothing: the main process, which holds no
// capability, reads the text. It ends when the main process goes.
//
// Every request is waited for with a deadline well under a poll interval. A
// missed deadline is one failed request; several in a row end the sampler
// (it is killed and reaped) and the reason is kept. Answers carry the
// request's sequence number, so that the late answer to an earlier request
// is never taken for the answer to this one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "held/borrow.h"

namespace tevla {

struct SamplerConfig {
    std::filesystem::path report = "/proc/tty/driver/serial";
    bool read_report = true;  // the report, where CAP_SYS_ADMIN is granted
    bool borrow = true;       // held ports, where CAP_SYS_PTRACE is granted
    // How long one request may take. The sampler answers in tens of
    // microseconds; this only has to be far from that and far under the
    // poll's half second.
    std::chrono::milliseconds deadline{100};
    int missed_to_end = 3;  // deadlines missed in a row that end the sampler
};

enum class SamplerStatus {
    kOk,           // answered
    kFailed,       // answered that the read failed (`error`); the next may work
    kTimedOut,     // no answer within the deadline: this request failed
    kInterrupted,  // a signal came while waiting: the caller should look at it
    kEnded,        // there is no sampler any more (end_reason())
};

// The serial core's report as the kernel printed it for this request.
struct ReportAnswer {
    SamplerStatus status = SamplerStatus::kEnded;
    std::string text;
    int error = 0;  // errno of a failed read; ETIMEDOUT, EINTR as the status says
};

class Sampler {
public:
    // Forks the sampler when this process holds CAP_SYS_ADMIN (and can open
    // the report) and/or CAP_SYS_PTRACE, as `config` asks; null with the
    // reason in `why` otherwise. Refuses in a process that runs more than
    // one thread: a forked copy of it would hold only the calling one.
    static std::unique_ptr<Sampler> Start(const SamplerConfig& config, std::string& why);

    // Waits a bounded time for the sampler to see its socket close, then
    // kills it; reaps it either way.
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    bool can_report() const { return can_report_; }
    bool can_borrow() const { return can_borrow_; }
    // Why a job is not done (empty when it is): the capability that was
    // not granted, the report that would not open.
    const std::string& report_why() const { return report_why_; }
    const std::string& borrow_why() const { return borrow_why_; }

    // One fresh report. kFailed with EOPNOTSUPP when the sampler has no
    // report to read.
    ReportAnswer Report();

    // Borrows descriptor `fd` of process `pid`, expecting the tty `rdev`
    // (see held/borrow.h). kSamplerFailed with `error` ETIMEDOUT or EINTR
    // for a missed or interrupted wait, EOPNOTSUPP when the sampler cannot
    // borrow, 0 when it has ended.
    BorrowResult Borrow(pid_t pid, int fd, dev_t rdev);

    bool running() const { return socket_ >= 0; }
    // Why the sampler ended: "stopped answering: 3 requests missed their
    // 100 ms deadline", "killed by signal 9 (SIGKILL)", ...
    const std::string& end_reason() const { return end_reason_; }
    pid_t pid() const { return pid_; }

private:
    Sampler(const SamplerConfig& config, pid_t pid, int pidfd, int socket);

    // Sends a request and waits, until the deadline, for its answer, which
    // is then the first `size` bytes of `buffer_`.
    SamplerStatus Ask(std::uint32_t kind, pid_t pid, int fd, dev_t rdev, std::size_t& size,
                      int& error);
    void End(std::string reason);  // kills and reaps, keeping `reason`
    void Reap(std::chrono::milliseconds wait);

    SamplerConfig config_;
    pid_t pid_;
    int pidfd_;   // becomes readable when the sampler exits
    int socket_;  // -1 once the sampler has ended
    bool reaped_ = false;
    bool can_report_ = false;
    bool can_borrow_ = false;
    std::string report_why_;
    std::string borrow_why_;
    std::string end_reason_;
    std::uint32_t sequence_ = 0;
    bool abandoned_ = false;    // a request was given up on: its answer may still come
    int missed_ = 0;            // deadlines missed in a row
    std::vector<char> buffer_;  // every answer is received here
};

}  // namespace tevla
