// SPDX-License-Identifier: MIT
// One run of the helper spoken to directly, as a front end does, or as a
// hostile one would: its hello taken, then any bytes, as often as a test
// likes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/helper_path.h"
#include "privilege/wire.h"

namespace tevla::testing {

class RawWorker {
public:
    // `most_descriptors`: the user's limit of open descriptors (ulimit -n),
    // where not 0.
    explicit RawWorker(const std::vector<std::string>& args, rlim_t most_descriptors = 0) {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return;
        const std::string helper = HelperBesideThisProgram().string();
        std::vector<std::string> words{"tevla-lines"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        char* const no_environment[] = {nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(sockets[1], wire::kSocketFd);
            ::close_range(wire::kSocketFd + 1, ~0U, 0);
            if (most_descriptors != 0) {
                const rlimit most{most_descriptors, most_descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &most) != 0) ::_exit(126);
            }
            ::execve(helper.c_str(), argv.data(), no_environment);
            ::_exit(127);
        }
        ::close(sockets[1]);
        socket_ = sockets[0];
        const std::string hello = Receive();
        wire::AnswerHead head{};
        if (hello.size() == sizeof head) std::memcpy(&head, hello.data(), sizeof head);
        said_hello_ = hello.size() == sizeof head && head.kind == wire::kHello;
        hello_ = head;
        ready_ = said_hello_ && head.status == wire::kSetUpDone;
    }
    ~RawWorker() { End(); }
    bool ready() const { return ready_; }
    // Its hello, done or not; none when it ended without one.
    bool said_hello() const { return said_hello_; }
    const wire::AnswerHead& hello() const { return hello_; }
    pid_t pid() const { return pid_; }
    // One datagram, and its answer ("" when none comes within a second).
    std::string Ask(const void* data, std::size_t size) const {
        if (::send(socket_, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return "";
        return Receive();
    }
    template <typename T>
    T AskFor(const wire::Request& request) const {
        const std::string got = Ask(&request, sizeof request);
        T answer{};
        if (got.size() == sizeof answer) std::memcpy(&answer, got.data(), sizeof answer);
        return answer;
    }
    // Still running: not ended, nor stopped by a signal.
    bool Alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Closes its socket and waits for it: "exited 0", or how it ended.
    std::string End() {
        if (socket_ < 0) return ended_;
        ::close(socket_);
        socket_ = -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return ended_ = "not reaped";
        ended_ = WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                   : "killed by " + std::string(sigabbrev_np(WTERMSIG(status)));
        return ended_;
    }

private:
    std::string Receive() const {
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1) return "";
        std::string buffer(wire::kAnswerSize, '\0');
        const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }
    pid_t pid_ = -1;
    int socket_ = -1;
    bool ready_ = false;
    bool said_hello_ = false;
    wire::AnswerHead hello_{};
    std::string ended_;
};

}  // namespace tevla::testing
