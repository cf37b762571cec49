// SPDX-License-Identifier: MIT
// A front end's side of the port worker (tevla-lines port): the one process
// that holds /dev/port. It was handed its devices with the helper's
// capabilities and keeps none; it reads a byte only of a reader's
// registers, and only where no kernel driver claims the address in
// /proc/ioports (helper/port_policy.h), and names the claimant when it
// refuses. Each read is waited for until a deadline like the sampler's: a
// read that misses it is unreadable for that tick, and nothing more is
// sent until its late answer has come (and been dropped).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/helper_path.h"
#include "common/worker_fault.h"
#include "machines/port_device.h"

namespace tevla {

class WorkerLink;
class WorkerOwner;

struct PortReaderConfig {
    std::filesystem::path helper = HelperBesideThisProgram();
    // Where the worker finds its devices and the kernel's claims; a test
    // moves them (the helper honours moved places with capabilities for
    // root alone).
    std::filesystem::path port_device = "/dev/port";
    std::filesystem::path mem_device = "/dev/mem";
    std::filesystem::path ioports = "/proc/ioports";
    std::chrono::milliseconds deadline{100};
};

class PortReader : public PortDevice {
public:
    // Starts the worker, through `owner` (worker_owner.h; without one, the
    // reader is its worker's only owner); null with the reason in `why`
    // (and the errno of running the helper in `error`, where that failed)
    // when it would not.
    static std::unique_ptr<PortReader> Start(const PortReaderConfig& config, WorkerFault& why,
                                             int& error, WorkerOwner* owner = nullptr);
    // The same in two steps, so that other workers start meanwhile: the
    // run of the helper (null with why), then its hello awaited (false
    // with why, and the errno of running the helper in `error`).
    static std::unique_ptr<PortReader> Spawn(const PortReaderConfig& config, WorkerFault& why,
                                             WorkerOwner* owner = nullptr);
    bool AwaitReady(WorkerFault& why, int& error);
    ~PortReader() override;
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    PortByte Read(std::uint16_t address, std::uint16_t base) override;
    ComTableRead ReadComTable() override;

    pid_t pid() const;

private:
    PortReader(std::unique_ptr<WorkerOwner> own_owner, std::unique_ptr<WorkerLink> link,
               std::chrono::milliseconds deadline);
    // Sends `request` unless an earlier one is still unanswered; the
    // answer's size, or 0 with `error` set.
    std::size_t Ask(std::uint32_t kind, std::uint32_t port, std::chrono::milliseconds deadline,
                    int& error);

    std::unique_ptr<WorkerOwner> own_owner_;  // where none was given; outlives the link
    std::unique_ptr<WorkerLink> link_;
    std::chrono::milliseconds deadline_;
};

}  // namespace tevla
