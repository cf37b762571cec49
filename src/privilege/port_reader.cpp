// SPDX-License-Identifier: MIT
#include "privilege/port_reader.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "privilege/wire.h"
#include "privilege/worker_link.h"
#include "privilege/worker_owner.h"

namespace tevla {

// Takes a link that Spawn has already made. The deadline kept here bounds Read alone: AwaitReady
// and ReadComTable wait kWorkerStartWait instead.
PortReader::PortReader(std::unique_ptr<WorkerOwner> own_owner, std::unique_ptr<WorkerLink> link,
                       std::chrono::milliseconds deadline)
    : own_owner_(std::move(own_owner)), link_(std::move(link)), deadline_(deadline) {}

// Defined here because the header only forward-declares WorkerLink and WorkerOwner, and unique_ptr
// needs the complete types to delete them. The members go in reverse order, so the link ends
// before an owner of its own.
PortReader::~PortReader() = default;

std::unique_ptr<PortReader> PortReader::Spawn(const PortReaderConfig& config, WorkerFault& why,
                                              WorkerOwner* owner) {
    why = {};
    // Stays null when the caller gave an owner, which must then outlive the reader: nothing here
    // holds on to it.
    std::unique_ptr<WorkerOwner> own_owner = owner ? nullptr : std::make_unique<WorkerOwner>();
    std::vector<std::string> args{wire::kPortKind};
    // The defaults to compare with: a place still at its default needs no argument.
    const PortReaderConfig plain;
    AddMovedPlace(args, "--port-device=", config.port_device, plain.port_device);
    AddMovedPlace(args, "--mem-device=", config.mem_device, plain.mem_device);
    AddMovedPlace(args, "--ioports=", config.ioports, plain.ioports);
    auto link = (owner ? owner : own_owner.get())->Spawn(config.helper, args, why);
    if (!link) return nullptr;
    // A plain new, since make_unique cannot reach the private constructor.
    return std::unique_ptr<PortReader>(
        new PortReader(std::move(own_owner), std::move(link), config.deadline));
}

bool PortReader::AwaitReady(WorkerFault& why, int& error) {
    why = {};
    error = 0;
    if (link_->AwaitHello(std::chrono::steady_clock::now() + kWorkerStartWait, why)) return true;
    // Only a helper that could not be run has an errno to pass on; for other faults `error` stays
    // 0 and `why` alone tells.
    if (link_->hello().status == wire::kNoHelper) error = link_->hello().error;
    return false;
}

std::unique_ptr<PortReader> PortReader::Start(const PortReaderConfig& config, WorkerFault& why,
                                              int& error, WorkerOwner* owner) {
    // Cleared here too, because a failed Spawn returns before AwaitReady would clear it.
    error = 0;
    std::unique_ptr<PortReader> reader = Spawn(config, why, owner);
    if (!reader || !reader->AwaitReady(why, error)) return nullptr;
    return reader;
}

pid_t PortReader::pid() const { return link_->pid(); }

std::size_t PortReader::Ask(std::uint32_t kind, std::uint32_t port,
                            std::chrono::milliseconds deadline, int& error) {
    WorkerLink& link = *link_;
    std::size_t size = 0;
    // The last read's answer is late: it is dropped when it comes, and
    // until then nothing more is asked.
    if (!link.Settle(size)) {
        error = ETIMEDOUT;
        return 0;
    }
    // Checked after Settle, so that a worker found to have ended gives EPIPE rather than a wait
    // for the deadline.
    if (!link.alive()) {
        error = EPIPE;
        return 0;
    }
    wire::Request request{};
    request.kind = kind;
    request.port = port;
    switch (link.Ask(request, std::chrono::steady_clock::now() + deadline, size)) {
        case WorkerLink::Got::kAnswer:
            return size;
        case WorkerLink::Got::kTimedOut:
            error = ETIMEDOUT;
            return 0;
        case WorkerLink::Got::kInterrupted:
            error = EINTR;
            return 0;
        case WorkerLink::Got::kEnded:
            error = EPIPE;
            return 0;
    }
    return 0;
}

PortByte PortReader::Read(std::uint16_t address, std::uint16_t base) {
    PortByte byte;
    const std::size_t size =
        Ask(wire::kPortByte, wire::PortWord(address, base), deadline_, byte.error);
    wire::PortAnswer answer{};
    if (size != sizeof answer) {
        // Size 0 means that Ask has already set the error, which must be kept; an answer of any
        // other wrong size is a protocol error. Either way the byte keeps its default status.
        if (size != 0) byte.error = EPROTO;
        return byte;
    }
    std::memcpy(&answer, link_->buffer(), sizeof answer);
    byte.error = answer.head.error;
    // Set for each full answer, whatever its status; it means something only where the status
    // becomes kRefused.
    byte.refusal.address = address;
    switch (answer.head.status) {
        case wire::kPortRead:
            byte.status = PortByte::Status::kRead;
            byte.value = static_cast<std::uint8_t>(answer.body.value);
            break;
        case wire::kPortClaimed:
            byte.status = PortByte::Status::kRefused;
            byte.refusal.why = PortRefusal::Why::kClaimed;
            byte.refusal.first = static_cast<std::uint16_t>(answer.body.first);
            byte.refusal.last = static_cast<std::uint16_t>(answer.body.last);
            // strnlen stops at the array's end, so a claimant's name that fills the whole field
            // needs no terminator.
            byte.refusal.claimant = std::string(
                answer.body.claimant, ::strnlen(answer.body.claimant, sizeof answer.body.claimant));
            break;
        case wire::kPortNotNeeded:
            byte.status = PortByte::Status::kRefused;
            byte.refusal.why = PortRefusal::Why::kNotNeeded;
            break;
        case wire::kPortClaimsUnknown:
            byte.status = PortByte::Status::kRefused;
            byte.refusal.why = PortRefusal::Why::kClaimsUnknown;
            break;
        default:
            // A status not listed above counts as a failed read, with the error the worker gave.
            byte.status = PortByte::Status::kFailed;
            break;
    }
    return byte;
}

ComTableRead PortReader::ReadComTable() {
    ComTableRead table;
    int error = 0;
    // Asked once, at start: a worker just started may take longer.
    const std::size_t size = Ask(wire::kComTable, 0, kWorkerStartWait, error);
    wire::ComTableAnswer answer{};
    // The errno from Ask goes no further: the caller sees only that `answered` is still false, and
    // the rest of the table is at its defaults.
    if (size != sizeof answer) return table;
    std::memcpy(&answer, link_->buffer(), sizeof answer);
    table.answered = true;
    // Bounded by the table's own size, so the answer's array must have at least as many entries.
    for (std::size_t i = 0; i < table.com.size(); ++i) table.com[i] = answer.body.com[i];
    table.port_error = answer.body.port_error;
    table.mem_error = answer.body.mem_error;
    table.mem_short = answer.body.mem_short != 0;
    table.had_rawio = answer.body.had_rawio != 0;
    return table;
}

}  // namespace tevla
