// SPDX-License-Identifier: MIT
// The report worker: the kernel serial core's report (/proc/tty/driver/serial).
// The kernel prints a port's lines there only to a reader holding
// CAP_SYS_ADMIN at the time of each read, in a folder only root may enter:
// it is opened as the worker sets itself up, with the helper's
// capabilities, and once confined the worker never opens anything.
//
// What each request may cause: a kReport, one read of the report from its
// start, or none when it was read less than wire::kFreshGapNs ago (the
// last text again); a datagram of another size, or another kind, a refusal
// (EPROTO, EINVAL) and nothing else. Only the end of the socket ends it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/report_bytes.h"
#include "helper/worker_kinds.h"
#include "privilege/capabilities.h"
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

// Made before the filter: nothing is allocated after it.
struct ReportJob {
    std::uint64_t readable = 0;  // bit N: the user could open ttySN (report_bytes.h)
    // The last answer (its head, then the report), kept to be sent again.
    char* buffer = new char[wire::kAnswerSize];
    wire::AnswerHead last{};
    std::size_t last_size = 0;
    bool read_once = false;
    long long read_at = 0;
    wire::AnswerHead refusal{};
};

}  // namespace

void OpenReport(const Places& places, const char*, WorkerSetUp& setup) {
    if (!HoldsCapability(Capability::kSysAdmin)) FailSetUp(wire::kNotGranted, CAP_SYS_ADMIN);
    std::filesystem::path report = places.report;
    // Newer kernels name the 8250 driver's report after the driver.
    std::error_code error;
    if (const auto newer = report.parent_path() / "serial_8250";
        !places.moved && !std::filesystem::exists(report, error) &&
        std::filesystem::exists(newer, error)) {
        report = newer;
    }
    setup.fds[0] = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
    if (setup.fds[0] < 0) FailSetUp(wire::kNoReport);
    // The lines whose byte counts may be told: those whose node the user
    // could open, as for a held port.
    const std::vector<gid_t> groups = UserGroups();
    auto* const job = new ReportJob;
    for (int line = 0; line < 64; ++line) {
        struct stat node {};
        const std::filesystem::path path = places.dev / ("ttyS" + std::to_string(line));
        if (::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
            UserMayRead(::getuid(), groups, node.st_mode, node.st_uid, node.st_gid)) {
            job->readable |= std::uint64_t{1} << line;
        }
    }
    setup.job = job;
}

WorkerAnswer ServeReport(void* state, Received got, const wire::Request& request) {
    ReportJob& job = *static_cast<ReportJob*>(state);
    if (got == Received::kMalformed || request.kind != wire::kReport) {
        // Refused, and the last report kept as it was.
        job.refusal = {request.sequence, request.kind, 1,
                       got == Received::kMalformed ? EPROTO : EINVAL};
        return {&job.refusal, sizeof job.refusal};
    }
    char* const body = job.buffer + sizeof(wire::AnswerHead);
    // Read afresh once in kFreshGapNs at most; sooner, the last again.
    if (!job.read_once || MonotonicNs() - job.read_at >= wire::kFreshGapNs) {
        job.last = {0, wire::kReport, 0, 0};
        job.last_size = WithholdBytes(body, ReadReport(body, job.last), job.readable);
        job.read_once = true;
        job.read_at = MonotonicNs();
    }
    wire::AnswerHead head = job.last;
    head.sequence = request.sequence;
    std::memcpy(job.buffer, &head, sizeof head);
    return {job.buffer, static_cast<long>(sizeof head + job.last_size)};
}

}  // namespace tevla
