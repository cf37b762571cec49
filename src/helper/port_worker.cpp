// SPDX-License-Identifier: MIT
// The port worker: one-byte reads of I/O ports through /dev/port, each
// judged first (helper/port_policy.h) against the kernel's claims in
// /proc/ioports, and the BIOS COM table it read at start. It keeps no
// capability: its descriptors were opened with them (CAP_SYS_RAWIO for
// /dev/port, CAP_SYS_ADMIN for the claims, which the kernel shows to a
// reader by the credentials its descriptor was opened with), and the
// kernel checks neither again.
//
// Drivers come and go with their modules, so the claims are read afresh
// before a read once they are a second old. /dev/port is read one byte at
// a time: a longer read would read the ports after the one asked for too.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/port_policy.h"
#include "helper/worker_kinds.h"
#include "lines/registers.h"
#include "privilege/capabilities.h"
#include "privilege/wire.h"

namespace tevla {

namespace {

// What it was handed as it set itself up: whether /dev/port and
// /proc/ioports opened (they are at their numbers of wire.h by the time it
// answers), and the COM table.
struct PortWorkerSetUp {
    int port = -1;  // /dev/port, read-only
    int port_error = 0;
    int ioports = -1;  // /proc/ioports, opened with CAP_SYS_ADMIN where granted
    int ioports_error = 0;
    std::uint16_t com[4] = {};  // the BIOS COM table, read once from /dev/mem
    int mem_error = 0;
    bool mem_short = false;  // /dev/mem opened, the table did not read whole
    bool had_rawio = false;  // CAP_SYS_RAWIO was held as the devices were opened
};

constexpr long kClaimsAgeNs = 1000L * 1000 * 1000;
// Larger than any /proc/ioports: a line is under 60 bytes.
constexpr std::size_t kMaxIoports = 64 * 1024;

class PortWorker {
public:
    explicit PortWorker(const PortWorkerSetUp& setup) : setup_(setup) {}

    // A request of another size is answered as one of no kind.
    WorkerAnswer Answer(Received got, const wire::Request& request) {
        const bool whole = got == Received::kRequest;
        if (whole && request.kind == wire::kComTable) return {&answer_, ComTable(request)};
        return {&answer_, PortByte(request, whole)};
    }

private:
    long ComTable(const wire::Request& request) {
        wire::ComTableAnswer table{};
        table.head = {request.sequence, request.kind, 0, 0};
        std::memcpy(table.body.com, setup_.com, sizeof table.body.com);
        table.body.port_error = setup_.port_error;
        table.body.mem_error = setup_.mem_error;
        table.body.mem_short = setup_.mem_short ? 1 : 0;
        table.body.had_rawio = setup_.had_rawio ? 1 : 0;
        static_assert(sizeof table <= sizeof answer_);
        std::memcpy(&answer_, &table, sizeof table);
        return sizeof table;
    }

    long PortByte(const wire::Request& request, bool whole) {
        answer_ = {};
        answer_.head = {request.sequence, request.kind, wire::kPortNotAsked, EINVAL};
        if (!whole || request.kind != wire::kPortByte) return sizeof answer_;
        const std::uint16_t address = wire::AddressOf(request.port);
        RefreshClaims();
        const PortJudgement judgement =
            JudgePortRead(address, wire::BaseOf(request.port), *claims_);
        answer_.head.error = 0;
        switch (judgement.verdict) {
            case PortVerdict::kNotNeeded:
                answer_.head.status = wire::kPortNotNeeded;
                return sizeof answer_;
            case PortVerdict::kClaimsUnknown:
                // Without /dev/port nothing could be read anyway: that is
                // what to mend first.
                if (setup_.port < 0) break;
                answer_.head.status = wire::kPortClaimsUnknown;
                answer_.head.error = setup_.ioports_error;
                return sizeof answer_;
            case PortVerdict::kClaimed:
                answer_.head.status = wire::kPortClaimed;
                answer_.body.first = judgement.claim->first;
                answer_.body.last = judgement.claim->last;
                static_assert(sizeof judgement.claim->name <= sizeof answer_.body.claimant);
                std::memcpy(answer_.body.claimant, judgement.claim->name,
                            sizeof judgement.claim->name);
                return sizeof answer_;
            case PortVerdict::kAllowed:
                break;
        }
        answer_.head.status = wire::kPortFailed;
        if (setup_.port < 0) {
            answer_.head.error = setup_.port_error;
            return sizeof answer_;
        }
        std::uint8_t value = 0;
        const long n = WorkerCall(SYS_pread64, wire::kPortDeviceFd, reinterpret_cast<long>(&value),
                                  1, address);
        if (n != 1) {
            answer_.head.error = n < 0 ? errno : EIO;
            return sizeof answer_;
        }
        answer_.head.status = wire::kPortRead;
        answer_.body.value = value;
        return sizeof answer_;
    }

    // The claims as the kernel shows them now, when the last look is a
    // second old; unknown when they cannot be read whole.
    void RefreshClaims() {
        const long now = MonotonicNs();
        if (looked_ && now - looked_at_ < kClaimsAgeNs) return;
        looked_ = true;
        looked_at_ = now;
        claims_->known = false;
        claims_->count = 0;
        if (setup_.ioports < 0) return;
        if (WorkerCall(SYS_lseek, wire::kIoportsFd, 0, SEEK_SET) != 0) return;
        std::size_t size = 0;
        for (;;) {
            const long n =
                WorkerCall(SYS_read, wire::kIoportsFd, reinterpret_cast<long>(text_ + size),
                           static_cast<long>(kMaxIoports - size));
            if (n < 0) return;
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
            if (size == kMaxIoports) return;  // cut short: the last ranges would be missing
        }
        ParseIoports(std::string_view(text_, size), *claims_);
    }

    PortWorkerSetUp setup_;
    // Made before the filter: nothing is allocated after it.
    IoClaims* claims_ = new IoClaims;
    char* text_ = new char[kMaxIoports];
    wire::PortAnswer answer_{};
    bool looked_ = false;
    long looked_at_ = 0;
};

}  // namespace

void OpenPort(const Places& places, const char*, WorkerSetUp& setup) {
    PortWorkerSetUp port;
    port.had_rawio = HoldsCapability(Capability::kSysRawio);
    setup.fds[0] = ::open(places.port_device.c_str(), O_RDONLY | O_CLOEXEC);
    port.port = setup.fds[0];
    port.port_error = setup.fds[0] < 0 ? errno : 0;
    // The BIOS no longer runs under Linux: its COM table is read once and
    // /dev/mem closed at once.
    if (const int mem = ::open(places.mem_device.c_str(), O_RDONLY | O_CLOEXEC); mem < 0) {
        port.mem_error = errno;
    } else {
        const ssize_t n = ::pread(mem, port.com, sizeof port.com, reg::kBiosDataAreaLinear);
        if (n != static_cast<ssize_t>(sizeof port.com)) {
            port.mem_error = n < 0 ? errno : EIO;
            port.mem_short = true;
            std::memset(port.com, 0, sizeof port.com);
        }
        ::close(mem);
    }
    setup.fds[1] = ::open(places.ioports.c_str(), O_RDONLY | O_CLOEXEC);
    port.ioports = setup.fds[1];
    port.ioports_error = setup.fds[1] < 0 ? errno : 0;
    // Made before the filter: nothing is allocated after it.
    setup.job = new PortWorker(port);
}

WorkerAnswer ServePort(void* job, Received got, const wire::Request& request) {
    return static_cast<PortWorker*>(job)->Answer(got, request);
}

}  // namespace tevla
