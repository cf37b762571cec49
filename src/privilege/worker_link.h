// SPDX-License-Identifier: MIT
// The main process's end of one confined worker (workers.h): the socket
// pair it was forked with, the request it has not answered yet, and how it
// ended. One request and one answer at a time, each waited for until a
// deadline; a request that misses it stays outstanding, and its late answer
// is never taken for the next one's (answers carry the request's sequence
// number). Private to this folder.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/worker_fault.h"
#include "privilege/wire.h"

namespace tevla {

class WorkerOwner;

// How long a worker may take to set itself up and say hello.
inline constexpr std::chrono::milliseconds kWorkerStartWait{1000};

// One forked worker, as the main process sees it: its socket, the request
// it has not yet answered, how it ended.
class WorkerLink {
public:
    enum class Got { kAnswer, kTimedOut, kInterrupted, kEnded };

    // The worker `pid`, forked with the other end of `socket`.
    WorkerLink(pid_t pid, int socket);
    WorkerLink(const WorkerLink&) = delete;
    WorkerLink& operator=(const WorkerLink&) = delete;

    // Closes the socket, so that the worker ends; kills it if it has not
    // within a moment. Reaps it either way.
    ~WorkerLink();

    // Its hello says it is confined and ready; else why not.
    bool AwaitHello(std::chrono::steady_clock::time_point until, WorkerFault& why);
    // A worker that hands over a descriptor with its hello and ends: the
    // descriptor, or -1 with why not.
    int AwaitDescriptor(std::chrono::steady_clock::time_point until, WorkerFault& why);
    // The hello (wire.h): why it failed, or what a tty worker kept.
    const wire::AnswerHead& hello() const { return hello_; }
    // The helper it runs, to name in what is said of it.
    void set_helper(std::filesystem::path helper) { helper_ = std::move(helper); }

    // Sends `request` and waits, until `until`, for its answer, which is
    // then the first `size` bytes of buffer(). A request not answered in
    // time stays outstanding: nothing more is sent until it is.
    Got Ask(wire::Request request, std::chrono::steady_clock::time_point until, std::size_t& size);

    // Takes the outstanding request's answer if it has come. True when
    // nothing is outstanding any more (`size` is then the late answer's,
    // or 0 when it ended).
    bool Settle(std::size_t& size);

    bool alive() const { return socket_ >= 0; }
    bool outstanding() const { return outstanding_; }
    const wire::Request& outstanding_request() const { return outstanding_request_; }
    std::chrono::steady_clock::time_point sent() const { return sent_; }
    const char* buffer() const { return buffer_.data(); }
    // How it ended; kNone while it runs.
    const WorkerEnd& end() const { return end_; }
    pid_t pid() const { return pid_; }

private:
    friend class WorkerOwner;
    // Reads what has come without waiting: true once the outstanding
    // request's answer is in (or the worker is gone).
    bool Take(std::size_t& size);

    // The worker closes its socket only as it exits: how it went is in its
    // wait status.
    Got Gone();

    void Reap(std::chrono::milliseconds wait);

    pid_t pid_;
    int pidfd_;   // becomes readable when the worker exits
    int socket_;  // -1 once the worker has ended
    bool reaped_ = false;
    WorkerEnd end_;
    std::uint32_t sequence_ = 0;
    bool outstanding_ = false;
    wire::Request outstanding_request_{};
    std::chrono::steady_clock::time_point sent_{};
    std::vector<char> buffer_;  // every answer is received here
    wire::AnswerHead hello_{};
    std::filesystem::path helper_;
    WorkerOwner* owner_ = nullptr;  // who knows it as TEVLA's own (worker_owner.h)
};

// Runs the helper `helper` as one worker (through WorkerOwner::Spawn,
// which knows it as TEVLA's own while it runs), `args` its fixed form (its kind,
// and what that kind takes), on its end of a fresh socket pair, with an
// empty environment; null with the reason in `why`. Safe in a process that
// runs threads: the child only moves its socket into place and runs the
// helper. Whether the helper ran and set itself up is its hello's to say.
std::unique_ptr<WorkerLink> SpawnWorker(const std::filesystem::path& helper,
                                        const std::vector<std::string>& args, WorkerFault& why);

// Adds `option` with `place` to a worker's arguments where a test moved the
// place from where it `usually` is (the helper honours moved places with
// capabilities for root alone).
void AddMovedPlace(std::vector<std::string>& args, const char* option,
                   const std::filesystem::path& place, const std::filesystem::path& usually);

// Why a worker's hello says it could not start: the fault, with what the
// words of a refused run need (who may run the helper).
WorkerFault SetUpFailure(const std::filesystem::path& helper, const wire::AnswerHead& hello);

}  // namespace tevla
