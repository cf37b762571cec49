// SPDX-License-Identifier: MIT
// The report worker: the kernel serial core's report (/proc/tty/driver/serial).
// The kernel prints a port's lines there only to a reader holding
// CAP_SYS_ADMIN at the time of each read, in a folder only root may enter:
// the main process opens it (CAP_DAC_READ_SEARCH) before it forks and hands
// the descriptor down, so this worker never opens anything.
//
// What each request may cause: a kReport, one read of the report from its
// start, or none when it was read less than wire::kFreshGapNs ago (the
// last text again); a datagram of another size, or another kind, a refusal
// (EPROTO, EINVAL) and nothing else. Only the end of the socket ends it.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/report_bytes.h"
#include "helper/worker_filters.h"
#include "helper/workers.h"
#include "privilege/wire.h"

namespace tevla {

namespace {

// The report as the kernel prints it for this read, after `head`.
std::size_t ReadReport(char* body, wire::AnswerHead& head) {
    if (WorkerCall(SYS_lseek, wire::kReportFd, 0, SEEK_SET) != 0) {
        head.status = 1;
        head.error = errno;
        return 0;
    }
    std::size_t size = 0;
    for (;;) {
        const long n = WorkerCall(SYS_read, wire::kReportFd, reinterpret_cast<long>(body + size),
                                  static_cast<long>(wire::kMaxReport - size));
        if (n == 0) return size;
        if (n < 0) {
            head.status = 1;
            head.error = errno;
            return 0;
        }
        size += static_cast<std::size_t>(n);
        if (size == wire::kMaxReport) {  // a report cut short would lie about its last port
            head.status = 1;
            head.error = EMSGSIZE;
            return 0;
        }
    }
}

}  // namespace

void RunReportWorker(pid_t parent, int socket, int report, std::uint64_t readable) {
    report = MoveUp(report);
    if (!BecomeWorker(parent, socket)) ::_exit(0);
    if (!PinDescriptor(report, wire::kReportFd)) FailSetUp(wire::kNoDescriptors);
    CloseAllBut(wire::kReportFd);
    // The last answer (its head, then the report), kept to be sent again.
    char* const buffer = new char[wire::kAnswerSize];
    if (!KeepOnly(kKeepSysAdmin)) FailSetUp(wire::kNoCapabilities);
    if (!ConfineReportWorker()) FailSetUp(wire::kNoFilter);
    if (!SayHello()) WorkerExit(0);
    char* const body = buffer + sizeof(wire::AnswerHead);
    wire::AnswerHead last{};
    std::size_t last_size = 0;
    bool read_once = false;
    long long read_at = 0;
    for (;;) {
        wire::Request request{};
        const Received got = ReceiveRequest(request);
        if (got == Received::kEnded) WorkerExit(0);
        if (got == Received::kMalformed || request.kind != wire::kReport) {
            // Refused, and the last report kept as it was.
            const wire::AnswerHead refusal{request.sequence, request.kind, 1,
                                           got == Received::kMalformed ? EPROTO : EINVAL};
            if (WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(&refusal),
                           sizeof refusal) < 0) {
                WorkerExit(0);
            }
            continue;
        }
        // Read afresh once in kFreshGapNs at most; sooner, the last again.
        if (!read_once || MonotonicNs() - read_at >= wire::kFreshGapNs) {
            last = {0, wire::kReport, 0, 0};
            last_size = WithholdBytes(body, ReadReport(body, last), readable);
            read_once = true;
            read_at = MonotonicNs();
        }
        wire::AnswerHead head = last;
        head.sequence = request.sequence;
        std::memcpy(buffer, &head, sizeof head);
        if (WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(buffer),
                       static_cast<long>(sizeof head + last_size)) < 0) {
            WorkerExit(0);
        }
    }
}

}  // namespace tevla
