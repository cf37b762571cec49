// SPDX-License-Identifier: MIT
// TEVLA's own processes. Every run of the privileged helper a front end
// makes, of every kind (the sampler's report and tty workers, the port
// worker, the openers, the watch runs), is started here and known here for
// as long as it runs. They are nobody's holders, and no process a scan
// could not look into: the tty workers are told them with each request,
// and the front end's own scan leaves them out, as they are at the time (a
// worker that took an ended one's place, an opener started after the
// sampler, are in at once; an ended one is out).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "privilege/opener.h"
#include "privilege/port_reader.h"
#include "privilege/sampler.h"
#include "privilege/wire.h"

namespace tevla {

class WorkerLink;

class WorkerOwner {
public:
    WorkerOwner();
    // Ends every worker it started.
    ~WorkerOwner();
    WorkerOwner(const WorkerOwner&) = delete;
    WorkerOwner& operator=(const WorkerOwner&) = delete;

    // The sampler's workers and, where `port` is given, the port worker:
    // all run at once, each setting itself up while the others do, their
    // hellos awaited after. `no_port` says why there is no port worker
    // where none is asked for.
    void Start(const SamplerConfig& sampler, const PortReaderConfig* port,
               const WorkerFault& no_port = {});
    // The same in two steps, so that the front end goes on meanwhile (the
    // window starts its toolkit): the runs, then their hellos. Nothing of
    // the sampler or the port worker is asked before AwaitReady.
    void Spawn(const SamplerConfig& sampler, const PortReaderConfig* port,
               const WorkerFault& no_port = {});
    void AwaitReady();
    // Null when none started; then why not.
    Sampler* sampler() const { return sampler_.get(); }
    const SamplerFaults& sampler_why() const { return sampler_why_; }
    // Why the kernel's report is not read, whether or not the sampler started.
    const ReportWhy& report_why() const {
        return sampler_ ? sampler_->report_why() : sampler_why_.report;
    }
    PortReader* port_reader() const { return port_reader_.get(); }
    const WorkerFault& port_why() const { return port_why_; }
    int port_error() const { return port_error_; }  // errno of running the helper

    // --open: the worker that opens the serial tty `name` in `dev`, kept
    // for the whole run; null with why not.
    Opener* StartOpener(const std::filesystem::path& helper, const std::filesystem::path& dev,
                        const std::string& name, WorkerFault& why);
    std::size_t openers() const { return openers_.size(); }

    // Runs `helper` as one worker (`args`: its kind, and what the kind
    // takes), known as TEVLA's own until its link goes; null with why not.
    // It refuses a worker more than a tty request can name.
    std::unique_ptr<WorkerLink> Spawn(const std::filesystem::path& helper,
                                      const std::vector<std::string>& args, WorkerFault& why);

    // Every process of TEVLA's own now: its workers', then those left out
    // besides.
    std::vector<pid_t> Own() const;
    // A process of TEVLA's own that is no worker of this owner's; false
    // when kMostOwn are known already.
    bool LeaveOut(pid_t pid);
    static constexpr std::size_t kMostOwn = wire::kMaxIgnored;

private:
    friend class WorkerLink;
    void Forget(const WorkerLink* link);

    // Declared first, so that the workers below are gone before it.
    std::vector<const WorkerLink*> links_;
    std::vector<pid_t> left_out_;
    std::unique_ptr<Sampler> sampler_;
    SamplerFaults sampler_why_;
    std::unique_ptr<PortReader> port_reader_;
    WorkerFault port_why_;
    int port_error_ = 0;
    std::vector<std::unique_ptr<Opener>> openers_;
};

}  // namespace tevla
