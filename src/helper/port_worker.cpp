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
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/port_policy.h"
#include "helper/worker_filters.h"
#include "helper/workers.h"
#include "privilege/wire.h"

namespace tevla {

namespace {

constexpr long kClaimsAgeNs = 1000L * 1000 * 1000;
// Larger than any /proc/ioports: a line is under 60 bytes.
constexpr std::size_t kMaxIoports = 64 * 1024;

class PortWorker {
public:
    explicit PortWorker(const PortWorkerSetUp& setup) : setup_(setup) {}

    void Serve() {
        for (;;) {
            // A request of another size is answered as one of no kind.
            wire::Request request{};
            const Received got = ReceiveRequest(request);
            if (got == Received::kEnded) WorkerExit(0);
            const bool whole = got == Received::kRequest;
            long size = 0;
            if (whole && request.kind == wire::kComTable) {
                size = ComTable(request);
            } else {
                size = PortByte(request, whole);
            }
            if (WorkerCall(SYS_write, wire::kSocketFd, reinterpret_cast<long>(&answer_), size) <
                0) {
                WorkerExit(0);
            }
        }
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

// `fd` moved up out of the pinned numbers, the original closed, so that
// nothing but what was pinned is left at a pinned number.
int MovedUp(int fd) {
    if (fd < 0) return -1;
    const int moved = MoveUp(fd);
    ::close(fd);
    return moved;
}

}  // namespace

void RunPortWorker(pid_t parent, const PortWorkerSetUp& given) {
    PortWorkerSetUp setup = given;
    setup.port = MovedUp(setup.port);
    setup.ioports = MovedUp(setup.ioports);
    if (!BecomeWorker(parent, setup.socket)) ::_exit(0);
    if (setup.port >= 0 && !PinDescriptor(setup.port, wire::kPortDeviceFd)) {
        FailSetUp(wire::kNoDescriptors);
    }
    if (setup.ioports >= 0 && !PinDescriptor(setup.ioports, wire::kIoportsFd)) {
        FailSetUp(wire::kNoDescriptors);
    }
    CloseAllBut(wire::kIoportsFd);
    auto* const worker = new PortWorker(setup);
    if (!KeepOnly(kKeepNone)) FailSetUp(wire::kNoCapabilities);
    if (!ConfinePortWorker()) FailSetUp(wire::kNoFilter);
    if (!SayHello()) WorkerExit(0);
    worker->Serve();
    WorkerExit(0);
}

}  // namespace tevla
