// SPDX-License-Identifier: MIT
// --trace-io of the held ports and of the ports TEVLA opened: each answer
// that passes, named by its tty, as it came; the answers themselves
// untouched.
#include "poll/trace_sources.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

#include "fake_opener.h"
#include "fake_sys.h"

namespace tevla {
namespace {

// What was written to a file for the trace.
class TraceFile {
public:
    TraceFile() : file_(std::tmpfile()) {}
    ~TraceFile() { std::fclose(file_); }
    std::FILE* get() const { return file_; }
    // Flushing and rewinding are needed before a stream that was written can be read. Lines longer
    // than the buffer come in pieces and are joined again. Reading ends at the end of the file, so
    // calling this does not remove what was traced.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file_)) text += buffer;
        return text;
    }

private:
    std::FILE* file_;
};

// The device number 188:0 is looked up in the fake tty class to get the name ttyUSB0. The counters
// {0, 3, 0, 3} are printed in the order cts, dsr, rng, dcd, and the error EPERM becomes its system
// text.
TEST(TraceBorrow, EachAnswerThatNamesAHolderIsToldByItsTty) {
    testing::FakeSys sys;
    sys.Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    sys.Tty("ttyUSB0", "188:0", "usb1/1-1/1-1:1.0/ttyUSB0");
    std::vector<BorrowResult> answers(3);
    answers[0].status = BorrowStatus::kNotHeld;  // no holder: nothing to tell
    answers[1].status = BorrowStatus::kOk;
    answers[1].holder = 1234;
    answers[1].tiocm = TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    answers[1].counted = true;
    answers[1].counters = {0, 3, 0, 3};
    answers[2].status = BorrowStatus::kRefused;
    answers[2].holder = 99;
    answers[2].error = EPERM;
    std::size_t asked = 0;
    const TraceFile out;
    const Borrow traced =
        TraceBorrow([&](dev_t, bool) { return answers[asked++]; }, sys.tty_class(), out.get());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // The holder must come through unchanged, also for the first answer, which leaves no line
        // in the trace.
        EXPECT_EQ(traced(makedev(188, 0), kNoScan).holder, answers[i].holder);
    }
    EXPECT_EQ(out.text(),
              "held ttyUSB0 pid 1234 -> RTS|CTS|DSR|CD cts:0 dsr:3 rng:0 dcd:3\n"
              "held ttyUSB0 pid 99 -> unreadable: borrow refused (ptrace): Operation not "
              "permitted\n");
}

// The script is used up in order: Open gets the first answer, the two Reads the others. The second
// carries two wake-up samples and is traced as wakes:2. The hung-up one has no lines to show, so
// its status is written instead.
TEST(TracePortOpener, EachAnswerOfTheWorkerIsToldWithItsWakeUps) {
    testing::ScriptedOpener inner;
    WaitSample read;
    read.counters = {4, 0, 0, 0};
    inner.script.push_back(testing::OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS, read));
    inner.script.push_back(testing::OpenedLines(TIOCM_RTS | TIOCM_DTR | TIOCM_CTS, read,
                                                {WaitSample{}, WaitSample{}}));
    OpenedAnswer hung;
    hung.status = OpenedStatus::kHungUp;
    inner.script.push_back(hung);
    const TraceFile out;
    TracePortOpener traced(inner, "ttyUSB0", out.get());
    EXPECT_EQ(traced.Open(makedev(188, 0)).status, OpenedStatus::kOk);
    EXPECT_EQ(traced.Read().wakes.size(), 2u);
    EXPECT_EQ(traced.Read().status, OpenedStatus::kHungUp);
    EXPECT_EQ(traced.pid(), inner.pid());
    // One entry proves that reading does not open the port again, and that the device number
    // reached the inner opener as given.
    EXPECT_EQ(inner.opened, std::vector<dev_t>{makedev(188, 0)});
    EXPECT_EQ(out.text(),
              "opened ttyUSB0 -> RTS|CTS|DTR cts:4 dsr:0 rng:0 dcd:0 wakes:0\n"
              "opened ttyUSB0 -> RTS|CTS|DTR cts:4 dsr:0 rng:0 dcd:0 wakes:2\n"
              "opened ttyUSB0 -> unreadable: hung up\n");
}

}  // namespace
}  // namespace tevla
