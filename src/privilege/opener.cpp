// SPDX-License-Identifier: MIT
#include "privilege/opener.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "privilege/wire.h"
#include "privilege/worker_link.h"
#include "privilege/worker_owner.h"
#include "ttys/serial_ttys.h"

namespace tevla {

namespace {

// Splits a count of nanoseconds into whole seconds and the rest: 1500000000 gives 1 s and
// 500000000 ns. The rest stays within a timespec's range for counts from zero up.
timespec Timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The lines are copied only when the wake carries no counters; otherwise tiocm keeps its default.
// A wake has no byte counts, so Parse adds tx and rx to the one sample that has them.
WaitSample SampleOf(const wire::Wake& wake) {
    WaitSample sample;
    sample.realtime = Timespec(wake.realtime_ns);
    sample.monotonic = Timespec(wake.monotonic_ns);
    sample.counters.cts = wake.cts;
    sample.counters.dsr = wake.dsr;
    sample.counters.rng = wake.rng;
    sample.counters.dcd = wake.dcd;
    if (wake.counted == 0) sample.tiocm = wake.tiocm;
    return sample;
}

}  // namespace

Opener::Opener(std::unique_ptr<WorkerOwner> own_owner, std::unique_ptr<WorkerLink> link)
    : own_owner_(std::move(own_owner)), link_(std::move(link)) {}

Opener::~Opener() = default;

// Gives null with the reason in `why` at the first step that fails. The name is checked before it
// becomes an argument of the helper.
std::unique_ptr<Opener> Opener::Start(const std::filesystem::path& helper,
                                      const std::filesystem::path& dev, const std::string& name,
                                      WorkerFault& why, WorkerOwner* owner) {
    why = {};
    if (!IsPlainTtyName(name)) {
        why = WorkerFault::Of(WorkerFault::Kind::kBadTtyName);
        why.tty = name;
        return nullptr;
    }
    std::vector<std::string> args{wire::kOpenerKind, name};
    AddMovedPlace(args, "--dev=", dev, "/dev");
    // An owner is made only when the caller passes none, and the Opener then keeps it beside the
    // link.
    std::unique_ptr<WorkerOwner> own_owner = owner ? nullptr : std::make_unique<WorkerOwner>();
    auto link = (owner ? owner : own_owner.get())->Spawn(helper, args, why);
    if (!link) return nullptr;
    if (!link->AwaitHello(std::chrono::steady_clock::now() + kWorkerStartWait, why)) {
        why.tty = name;
        return nullptr;
    }
    return std::unique_ptr<Opener>(new Opener(std::move(own_owner), std::move(link)));
}

pid_t Opener::pid() const { return link_->pid(); }

OpenedAnswer Opener::Open(dev_t rdev) { return Ask(wire::kOpen, rdev, kOpenDeadline); }

OpenedAnswer Opener::Read() { return Ask(wire::kRead, 0, kReadDeadline); }

// Has at most one request under way: an earlier one that missed its deadline is settled first, and
// its answer is used or put aside before another is sent.
OpenedAnswer Opener::Ask(std::uint32_t kind, dev_t rdev, std::chrono::milliseconds deadline) {
    OpenedAnswer answer;
    WorkerLink& link = *link_;
    std::size_t size = 0;
    bool late = false;
    if (link.outstanding()) {
        // Still waiting on the last request: this one is not sent.
        if (!link.Settle(size)) {
            answer.status = OpenedStatus::kNotAnswering;
            answer.error = ETIMEDOUT;
            return answer;
        }
        const std::uint32_t late_kind = link.outstanding_request().kind;
        // A late open's answer is the open asked for again: the port is held.
        late = size != 0 && kind == wire::kOpen && late_kind == wire::kOpen;
        // A late read's wake-ups, and its own read of the counters, timed
        // edges when they were seen: they go before the next answer's.
        OpenedAnswer read;
        // Parsed into its own `read`, so that old lines are never returned as this request's
        // answer; only its samples are kept, and a new request still follows.
        if (size != 0 && !late && late_kind == wire::kRead && Parse(size, read) &&
            (read.status == OpenedStatus::kOk || read.status == OpenedStatus::kLinesFailed)) {
            late_wakes_.insert(late_wakes_.end(), read.wakes.begin(), read.wakes.end());
            // After its wakes, so the samples stay in order. With kLinesFailed the sample is kept
            // only if the counters were read.
            if (read.counted || read.status == OpenedStatus::kOk) late_wakes_.push_back(read.read);
        }
    }
    // A late open skips the sending: its answer is already in the link's buffer, with its length
    // in `size`, and goes straight to Parse.
    if (!late) {
        if (!link.alive()) {
            answer.why = WorkerFault::Ended(link.end());
            return answer;
        }
        const wire::Request request{0, kind, static_cast<std::uint64_t>(rdev), 0, 0, {}};
        switch (link.Ask(request, std::chrono::steady_clock::now() + deadline, size)) {
            case WorkerLink::Got::kAnswer:
                break;
            // An interrupted wait is told as a timeout too; the next call looks at what is still
            // outstanding.
            case WorkerLink::Got::kTimedOut:
            case WorkerLink::Got::kInterrupted:
                answer.status = OpenedStatus::kNotAnswering;
                answer.error = ETIMEDOUT;
                return answer;
            case WorkerLink::Got::kEnded:
                answer.why = WorkerFault::Ended(link.end());
                return answer;
        }
    }
    if (!Parse(size, answer)) {
        answer = {};
        answer.why = WorkerFault::Ended(WorkerEnd::Of(WorkerEnd::Kind::kUnasked));
        return answer;
    }
    // Older samples go in front. They are dropped only once handed over, so a request that times
    // out leaves them for a later answer.
    if (!late_wakes_.empty()) {
        answer.wakes.insert(answer.wakes.begin(), late_wakes_.begin(), late_wakes_.end());
        late_wakes_.clear();
    }
    return answer;
}

// Checks everything before it writes to `answer`, so a false return leaves that untouched.
bool Opener::Parse(std::size_t size, OpenedAnswer& answer) const {
    wire::OpenedWireAnswer wire_answer{};
    // The shortest valid answer ends where the array of wakes begins; one with 2 wakes needs at
    // least this plus twice sizeof(wire::Wake).
    const std::size_t head = sizeof wire_answer.head + offsetof(wire::OpenedBody, wake);
    if (size < head || size > sizeof wire_answer) return false;
    std::memcpy(&wire_answer, link_->buffer(), size);
    const wire::OpenedBody& body = wire_answer.body;
    // The status must lie within the enum before the cast, and the count within the array before
    // the loop reads that many wakes.
    if (wire_answer.head.status < 0 ||
        wire_answer.head.status > static_cast<std::int32_t>(OpenedStatus::kEnded) ||
        body.wakes > wire::kMaxWakes || size < head + body.wakes * sizeof(wire::Wake)) {
        return false;
    }
    answer.status = static_cast<OpenedStatus>(wire_answer.head.status);
    answer.error = wire_answer.head.error;
    answer.speed_zero = body.speed_zero != 0;
    answer.hupcl = body.hupcl != 0;
    answer.tiocm = body.tiocm;
    answer.counted = body.counted != 0;
    answer.settled = body.settled != 0;
    answer.read = SampleOf(body.read);
    answer.read.counters.tx = body.tx;
    answer.read.counters.rx = body.rx;
    answer.wait_error = body.wait_error;
    answer.wakes.clear();
    for (std::uint32_t i = 0; i < body.wakes; ++i) answer.wakes.push_back(SampleOf(body.wake[i]));
    return true;
}

}  // namespace tevla
