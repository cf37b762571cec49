// SPDX-License-Identifier: MIT
// The worker that opens a tty (--open), as the tests script it: each
// answer in turn, then the last one again; the opens it was asked for.
#pragma once

#include <sys/ioctl.h>

#include <deque>
#include <vector>

#include "held/opened_port.h"

namespace tevla::testing {

// A read of the lines `tiocm`, at `read` (its time and counters), after
// the waiter's `wakes`.
inline OpenedAnswer OpenedLines(unsigned tiocm, const WaitSample& read = {},
                                std::vector<WaitSample> wakes = {}, bool settled = true) {
    OpenedAnswer answer;
    answer.status = OpenedStatus::kOk;
    answer.tiocm = tiocm;
    answer.counted = true;
    answer.settled = settled;
    answer.read = read;
    answer.wakes = std::move(wakes);
    answer.hupcl = true;
    return answer;
}

// Answers an open with `open_answer` and a read with `read_answer`, unless
// `script` holds answers: then each of those once, in turn.
class ScriptedOpener : public PortOpener {
public:
    OpenedAnswer Open(dev_t rdev) override {
        opened.push_back(rdev);
        return Next(open_answer);
    }
    OpenedAnswer Read() override {
        ++reads;
        return Next(read_answer);
    }
    pid_t pid() const override { return 4242; }

    OpenedAnswer open_answer = OpenedLines(TIOCM_RTS | TIOCM_DTR);
    OpenedAnswer read_answer = OpenedLines(TIOCM_RTS | TIOCM_DTR);
    std::deque<OpenedAnswer> script;
    std::vector<dev_t> opened;
    int reads = 0;

private:
    OpenedAnswer Next(const OpenedAnswer& otherwise) {
        if (script.empty()) return otherwise;
        OpenedAnswer answer = std::move(script.front());
        script.pop_front();
        return answer;
    }
};

}  // namespace tevla::testing
