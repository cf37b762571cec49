// SPDX-License-Identifier: MIT
// tevla-cli's event log as a script reads it, of a serial tty whose lines
// come through TEVLA's own descriptor (--open) or a holder's: the times and
// the events the log gives for what the worker answered.
#include "cli/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/event_lines.h"
#include "fake_opener.h"
#include "fake_port_io.h"
#include "fake_sys.h"
#include "temp_dir.h"

namespace tevla {
namespace {

timespec Clock(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

// The log's times in UTC while a test runs.
class InUtc {
public:
    InUtc() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~InUtc() {
        saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

// An FTDI adapter, ttyUSB0, watched by tevla-cli --port ttyUSB0 --events
// for `polls` polls: what it printed on standard output.
struct EventRig {
    EventRig() {
        sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
        testing::WriteAll(dev.path() / "ttyUSB0", "");
        sources.io = &io;
        sources.paths = {.tty_class = sys.tty_class(), .proc = proc.path(), .dev = dev.path()};
        options.ports = {ParsePortSpec("ttyUSB0")};
        options.events = true;
        options.interval_ms = 1;
    }

    std::string Run(long polls) {
        options.count = polls;
        const testing::TempDir out_dir;
        const std::string out = (out_dir.path() / "out").string();
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        {
            Watcher watcher(options, sources, [this](const std::string& m) { told.push_back(m); });
            const volatile std::sig_atomic_t stop = 0;
            status = watcher.Run(stop);
        }
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        return testing::ReadAll(out);
    }

    testing::FakeSys sys;
    testing::TempDir proc;
    testing::TempDir dev;
    testing::FakePortIo io;
    LineSources sources;
    CliOptions options;
    std::vector<std::string> told;
    int status = -1;
};

// The worker that holds the port, answering each read as `next` makes it,
// with this process's clocks, so that its wake-ups fall between the polls.
class ClockedOpener : public PortOpener {
public:
    explicit ClockedOpener(std::function<OpenedAnswer(int read)> next) : next_(std::move(next)) {}
    OpenedAnswer Open(dev_t) override {
        ++opens;
        return next_(0);
    }
    OpenedAnswer Read() override { return next_(++reads_); }
    pid_t pid() const override { return 4242; }
    int opens = 0;

private:
    std::function<OpenedAnswer(int)> next_;
    int reads_ = 0;
};

// On the wall clock at `realtime`, on the monotonic clock `ago_ms` before now.
WaitSample At(timespec realtime, LineCounters counters = {}, long ago_ms = 0) {
    timespec monotonic = Clock(CLOCK_MONOTONIC);
    const long long ns =
        monotonic.tv_sec * 1'000'000'000LL + monotonic.tv_nsec - ago_ms * 1'000'000;
    monotonic = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    return {realtime, monotonic, counters, std::nullopt};
}

// A wake-up's edge is logged at the wake-up's time: the worker answers
// later, at the poll, and an edge stamped with the answer's time would put
// a 40 ms pulse at the poll's 500 ms grid, its width lost.
TEST(WatcherEvents, EachEdgeOfAnOpenedPortCarriesItsWakeUpsTimeNotTheAnswers) {
    const InUtc utc;
    const timespec fall{1767225600, 250'000'000};  // 2026-01-01T00:00:00.250Z
    const timespec rise{1767225600, 290'000'000};  // 40 ms later
    ClockedOpener opener([&](int read) {
        const timespec now = Clock(CLOCK_REALTIME);
        if (read == 0) return testing::OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS, At(now));
        // A CTS pulse of 40 ms, each edge woken for, since the last poll
        // (100 ms ago); the answer comes at the poll.
        return testing::OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS, At(now, {2, 0, 0, 0}),
                                    {At(fall, {1, 0, 0, 0}, 60), At(rise, {2, 0, 0, 0}, 20)});
    });
    EventRig rig;
    rig.sources.openers["ttyUSB0"] = &opener;
    rig.options.open = true;
    rig.options.interval_ms = 100;
    const std::string out = rig.Run(2);
    EXPECT_EQ(rig.status, 0);
    EXPECT_EQ(opener.opens, 1);
    EXPECT_NE(out.find("2026-01-01T00:00:00.250+00:00 ttyUSB0 CS on->off held "), std::string::npos)
        << out;
    EXPECT_NE(out.find("2026-01-01T00:00:00.290+00:00 ttyUSB0 CS off->on held 0.040s"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("pulse"), std::string::npos) << "its edges are the pulse: " << out;
}

// A line that changed and changed back between two polls, counted by the
// driver, leaves the lamps as they were: the log must still say that it
// pulsed, read through a holder's descriptor or through TEVLA's own where
// its waiter cannot wait (and so times no edge).
TEST(WatcherEvents, APulseCountedBetweenPollsWithNoChangeOfStateIsAPulseEvent) {
    struct Case {
        const char* name;
        bool opened;
    } const cases[] = {{"held by a program", false}, {"opened, its waiter refused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InUtc utc;
        EventRig rig;
        int polls = 0;
        // DSR on at every read; its counter moves by two after the first.
        const auto dsr = [&polls] { return LineCounters{0, polls++ == 0 ? 0u : 2u, 0, 0}; };
        ClockedOpener opener([&](int) {
            OpenedAnswer answer = testing::OpenedLines(TIOCM_DSR, At(Clock(CLOCK_REALTIME), dsr()));
            answer.wait_error = ENOTTY;
            return answer;
        });
        if (c.opened) {
            rig.sources.openers["ttyUSB0"] = &opener;
            rig.options.open = true;
        }
        rig.sources.borrow = [&](dev_t, bool) {
            BorrowResult result;
            if (c.opened) {
                result.status = BorrowStatus::kNotHeld;
                return result;
            }
            result.status = BorrowStatus::kOk;
            result.holder = 100;
            result.tiocm = TIOCM_DSR;
            result.counted = true;
            result.counters = dsr();
            return result;
        };
        const std::string out = rig.Run(2);
        EXPECT_EQ(rig.status, 0);
        EXPECT_NE(out.find(" ttyUSB0 DR pulse: 2 changes unseen, now on\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("->"), std::string::npos) << "no change of state: " << out;
    }
}

}  // namespace
}  // namespace tevla
