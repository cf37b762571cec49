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
#include <memory>
#include <string>
#include <vector>

#include "privilege/wire.h"

namespace tevla {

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
    bool AwaitHello(std::chrono::steady_clock::time_point until, std::string& why);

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
    const std::string& end_reason() const { return end_reason_; }
    pid_t pid() const { return pid_; }

private:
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
    std::string end_reason_;
    std::uint32_t sequence_ = 0;
    bool outstanding_ = false;
    wire::Request outstanding_request_{};
    std::chrono::steady_clock::time_point sent_{};
    std::vector<char> buffer_;  // every answer is received here
};

// Forks one worker running `run(parent, socket)` on its end of a fresh
// socket pair (`run` never returns); null with the reason in `why`.
template <typename Run>
std::unique_ptr<WorkerLink> ForkWorker(Run run, std::string& why);

// The threads of this process, or -1 when /proc does not say: a worker is
// forked only from a process that runs one, or its copy would hold only
// the calling thread.
int ThreadsOfThisProcess();

// --- The template's body -------------------------------------------------

bool MakeWorkerSockets(int sockets[2], std::string& why);
std::unique_ptr<WorkerLink> AfterWorkerFork(pid_t pid, int fork_error, int sockets[2],
                                            std::string& why);

template <typename Run>
std::unique_ptr<WorkerLink> ForkWorker(Run run, std::string& why) {
    int sockets[2];
    if (!MakeWorkerSockets(sockets, why)) return nullptr;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(sockets[0]);
        run(parent, sockets[1]);
    }
    return AfterWorkerFork(pid, errno, sockets, why);
}

}  // namespace tevla
