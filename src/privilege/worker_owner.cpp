// SPDX-License-Identifier: MIT
#include "privilege/worker_owner.h"

#include <algorithm>

#include "privilege/worker_link.h"

namespace tevla {

// Keeps the sampler, the port reader and the openers, and a register of the worker links started
// through it. Each of the three is handed this owner when started, so that its runs can come
// through the link-returning Spawn, which enters them in links_. Own turns that register, plus the
// pids given to LeaveOut, into one list.
WorkerOwner::WorkerOwner() = default;

WorkerOwner::~WorkerOwner() = default;

void WorkerOwner::Start(const SamplerConfig& sampler, const PortReaderConfig* port,
                        const WorkerFault& no_port) {
    Spawn(sampler, port, no_port);
    AwaitReady();
}

void WorkerOwner::Spawn(const SamplerConfig& sampler, const PortReaderConfig* port,
                        const WorkerFault& no_port) {
    // Set first, so that the caller's reason stands when port is null; a failed start or hello can
    // then overwrite it.
    port_why_ = no_port;
    if (port) port_reader_ = PortReader::Spawn(*port, port_why_, this);
    sampler_ = Sampler::Spawn(sampler, this);
}

void WorkerOwner::AwaitReady() {
    // Dropping the sampler makes sampler() null, and report_why() then answers from sampler_why_.
    if (sampler_ && !sampler_->AwaitReady(sampler_why_)) sampler_.reset();
    if (port_reader_ && !port_reader_->AwaitReady(port_why_, port_error_)) port_reader_.reset();
}

Opener* WorkerOwner::StartOpener(const std::filesystem::path& helper,
                                 const std::filesystem::path& dev, const std::string& name,
                                 WorkerFault& why) {
    std::unique_ptr<Opener> opener = Opener::Start(helper, dev, name, why, this);
    if (!opener) return nullptr;
    openers_.push_back(std::move(opener));
    // The vector holds pointers, so this one stays valid as more openers are added.
    return openers_.back().get();
}

std::unique_ptr<WorkerLink> WorkerOwner::Spawn(const std::filesystem::path& helper,
                                               const std::vector<std::string>& args,
                                               WorkerFault& why) {
    // An ended worker counts until Forget, though Own skips it.
    if (links_.size() + left_out_.size() >= kMostOwn) {
        why = WorkerFault::Of(WorkerFault::Kind::kTooMany);
        why.number = static_cast<int>(kMostOwn);
        why.helper = helper;
        return nullptr;
    }
    std::unique_ptr<WorkerLink> link = SpawnWorker(helper, args, why);
    if (!link) return nullptr;
    link->owner_ = this;
    // The caller owns the link; this bare pointer must go through Forget before the link is freed,
    // or Own would read a dead object.
    links_.push_back(link.get());
    return link;
}

void WorkerOwner::Forget(const WorkerLink* link) { std::erase(links_, link); }

std::vector<pid_t> WorkerOwner::Own() const {
    std::vector<pid_t> own;
    // An ended worker's pid may be another process's by now.
    for (const WorkerLink* link : links_) {
        if (link->alive()) own.push_back(link->pid());
    }
    own.insert(own.end(), left_out_.begin(), left_out_.end());
    return own;
}

bool WorkerOwner::LeaveOut(pid_t pid) {
    if (links_.size() + left_out_.size() >= kMostOwn) return false;
    left_out_.push_back(pid);
    return true;
}

}  // namespace tevla
