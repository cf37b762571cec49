// SPDX-License-Identifier: MIT
#include "kernel/kernel_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "fake_port_io.h"
#include "kernel/kernel_report.h"
#include "poll/signal_monitor.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::FakePortIo;
using testing::TempDir;
using testing::WriteAll;
constexpr unsigned kRts = TIOCM_RTS, kCts = TIOCM_CTS, kDtr = TIOCM_DTR, kDsr = TIOCM_DSR,
                   kCd = TIOCM_CD, kRi = TIOCM_RI;

struct ReportRow {
    const char* name;
    const char* text;
    std::size_t ports;  // how many port lines parse
    int line;           // of the first
    bool mmio;
    std::uint64_t address;
    bool has_status;
    unsigned lines;
    std::uint64_t tx, rx;
};

const ReportRow kReportRows[] = {
    {"every line on", "0: uart:16550A port:000003F8 irq:4 tx:5 rx:7 RTS|CTS|DTR|DSR|CD|RI\n", 1, 0,
     false, 0x3F8, true, kRts | kCts | kDtr | kDsr | kCd | kRi, 5, 7},
    {"no line on", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0\n", 1, 1, false, 0x2F8, true, 0, 0,
     0},
    {"only DSR", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 DSR\n", 1, 1, false, 0x2F8, true,
     kDsr, 0, 0},
    {"only CD", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 CD\n", 1, 1, false, 0x2F8, true, kCd,
     0, 0},
    {"only RI", "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 RI\n", 1, 1, false, 0x2F8, true, kRi,
     0, 0},
    {"error counters before the lines",
     "2: uart:16550A port:000002D8 irq:5 tx:1 rx:2 fe:3 pe:4 brk:5 oe:6 bo:7 CTS|DSR\n", 1, 2,
     false, 0x2D8, true, kCts | kDsr, 1, 2},
    {"header and several ports",
     "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS\n"
     "1: uart:16550A port:000002F8 irq:3 tx:0 rx:0\n",
     2, 0, false, 0x3F8, true, kCts, 0, 0},
    {"read without CAP_SYS_ADMIN: no status", "0: uart:16550A port:000003F8 irq:4\n", 1, 0, false,
     0x3F8, false, 0, 0, 0},
    {"unknown UART", "2: uart:unknown port:000003E8 irq:4\n", 1, 2, false, 0x3E8, false, 0, 0, 0},
    {"memory-mapped UART", "0: uart:16550A mmio:0xFE215040 irq:29 tx:0 rx:0 CTS\n", 1, 0, true,
     0xFE215040, true, kCts, 0, 0},
    {"a newer kernel's I/O base", "0: uart:16550A I/O:0x3f8 irq:26 tx:3 rx:4 RTS|CTS|DTR|DSR|CD\n",
     1, 0, false, 0x3F8, true, kRts | kCts | kDtr | kDsr | kCd, 3, 4},
    {"a newer kernel's memory address", "1: uart:16550A MMIO:0xfe215040 irq:29 tx:0 rx:0 DSR\n", 1,
     1, true, 0xFE215040, true, kDsr, 0, 0},
    {"garbage", "this is not a report\n\n:::\n", 0, 0, false, 0, false, 0, 0, 0},
    {"an unknown line name", "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|XYZ\n", 0, 0, false,
     0, false, 0, 0, 0},
    {"a truncated last line", "0: uart:16550A port:000003F8 irq:4 tx:0 rx:0 CTS|DS", 0, 0, false, 0,
     false, 0, 0, 0},
    {"a line cut after tx", "0: uart:16550A port:000003F8 irq:4 tx:0\n", 0, 0, false, 0, false, 0,
     0, 0},
};

TEST(ParseSerialReport, ReadsEveryFormTheKernelWrites) {
    for (const ReportRow& row : kReportRows) {
        SCOPED_TRACE(row.name);
        const std::vector<KernelPort> ports = ParseSerialReport(row.text);
        ASSERT_EQ(ports.size(), row.ports);
        if (ports.empty()) continue;
        const KernelPort& p = ports[0];
        EXPECT_EQ(p.line, row.line);
        EXPECT_EQ(p.mmio, row.mmio);
        EXPECT_EQ(p.address, row.address);
        EXPECT_EQ(p.has_status, row.has_status);
        EXPECT_EQ(p.lines, row.lines);
        EXPECT_EQ(p.tx, row.tx);
        EXPECT_EQ(p.rx, row.rx);
    }
}

TEST(KernelPort, OnlyAKnownUartAtThatIoBaseIsTheKernels) {
    const auto ports = ParseSerialReport(
        "0: uart:16550A port:000003F8 irq:4\n2: uart:unknown port:000003E8 irq:4\n"
        "3: uart:16550A mmio:0x000002F8 irq:4\n");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_TRUE(ports[0].DrivesIoBase(0x3F8));
    EXPECT_FALSE(ports[0].DrivesIoBase(0x2F8));
    EXPECT_FALSE(ports[1].DrivesIoBase(0x3E8)) << "uart:unknown";
    EXPECT_FALSE(ports[2].DrivesIoBase(0x2F8)) << "a memory address is no I/O base";
}

// A machine whose kernel drives ttyS1 at 0x2F8: registers from a table, the
// kernel's report from a file that a test rewrites.
struct KernelRig {
    explicit KernelRig(bool source) {
        KernelLines::Fetch fetch;
        if (source) {
            fetch = [this] {
                ++fetches;
                ReportFetch answer;
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.erase(answers.begin());
                    return answer;
                }
                answer.status = ReportFetch::Status::kOk;
                answer.text = testing::ReadAll(dir / "serial");
                return answer;
            };
        }
        kernel.emplace(std::vector<KernelUart>{{1, 0x2F8}}, fetch, "no CAP_SYS_ADMIN");
        sources.emplace(LineSources{.io = &io, .kernel = &*kernel});
        monitor.emplace(settings, *sources, board,
                        ReportNewsTo([this](const std::string& m) { reports.push_back(m); }));
        settings.OsType = 1;
        settings.DosvPort = 1;
        io.bios = {{0, 0x3F8}, {2, 0x2F8}, {4, 0x3E8}};
        io.io = {{0x2FC, 0x0B}, {0x2FE, 0xB0}, {0x3EC, 0x03}, {0x3EE, 0x30}};
        Report("1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|CTS|DTR|DSR\n");
    }
    void Report(const std::string& text) { WriteAll(dir / "serial", text); }

    TempDir dir;
    PortSettings settings;
    FakePortIo io;
    LampBoard board;
    std::vector<std::string> reports;
    int fetches = 0;
    std::vector<ReportFetch> answers;  // the fetcher's next answers, before the file's
    std::optional<KernelLines> kernel;
    std::optional<LineSources> sources;
    std::optional<SignalMonitor> monitor;
};

constexpr LampColour L = LampColour::clLime, G = LampColour::clGreen, M = LampColour::clMaroon,
                     S = LampColour::clSilver;

TEST(KernelSource, OwnedPortTakesItsInputsFromTheKernelAndNeverReadsTheMsr) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x2", "io 0x2FC"}));
    // RS and ER from the MCR (0x0B), the inputs from the kernel: CD off,
    // although the MSR would say on.
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    EXPECT_EQ(rig.monitor->reading().kernel_tty, 1);
    ASSERT_TRUE(rig.monitor->reading().bytes);
    EXPECT_EQ(rig.monitor->reading().bytes->tx, 9u);
    EXPECT_TRUE(rig.reports.empty());

    rig.Report("1: uart:16550A port:000002F8 irq:3 tx:9 rx:4 RTS|DTR|CD|RI\n");
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, G, L, G, L, LampColour::clRed}));
    EXPECT_EQ(rig.fetches, 2) << "one request per tick";
}

TEST(KernelSource, WithoutPortAccessTheOutputsComeFromTheKernelToo) {
    KernelRig rig(true);
    rig.Report("1: uart:16550A port:000002F8 irq:3 tx:0 rx:0 DTR|DSR\n");
    rig.io.unreadable = true;  // lockdown: /dev/port refused
    rig.io.bios = {};
    // The BIOS table cannot be read either: watch the card at the same base.
    rig.settings = {0, 0, "03F8", 1, "02F8"};
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"io 0x2FC"}));
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{G, G, L, L, G, M}));
}

TEST(KernelSource, PortTheKernelDoesNotOwnIsReadThroughTheRegisters) {
    KernelRig rig(true);
    rig.settings.DosvPort = 2;  // COM3 at 0x3E8: the kernel has no UART there
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x4", "io 0x3EC", "io 0x3EE"}));
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.fetches, 0) << "no request while the kernel source is not used";
    EXPECT_TRUE(rig.reports.empty());
}

TEST(KernelSource, WithoutTheSourceTheMsrIsReadAndThatIsToldOnce) {
    KernelRig rig(false);
    for (int i = 0; i < 3; ++i) rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads.size(), 9u);
    EXPECT_EQ(rig.io.reads.back(), "io 0x2FE");
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_NE(rig.reports[0].find("ttyS1 (0x02F8)"), std::string::npos) << rig.reports[0];
    EXPECT_NE(rig.reports[0].find("CAP_SYS_ADMIN"), std::string::npos);
}

TEST(KernelSource, AReportWithoutTheLinesFallsBackToTheRegisters) {
    KernelRig rig(true);
    rig.Report("1: uart:16550A port:000002F8 irq:3\n");  // read without CAP_SYS_ADMIN
    rig.monitor->PollTick();
    EXPECT_EQ(rig.io.reads.back(), "io 0x2FE");
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    EXPECT_EQ(rig.reports.size(), 1u);
    // The MSR was read: that is the source named, not the kernel.
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kRegisters);
    EXPECT_FALSE(rig.monitor->reading().bytes);
}

TEST(KernelSource, AFailedReportIsOneFailedTickAndNoMsrRead) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    ReportFetch failed;
    failed.status = ReportFetch::Status::kFailed;
    failed.why = "no answer within 100 ms";
    rig.answers = {failed};
    rig.io.reads.clear();
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kNone);
    EXPECT_TRUE(rig.monitor->reading().transient);
    EXPECT_EQ(std::count(rig.io.reads.begin(), rig.io.reads.end(), "io 0x2FE"), 0)
        << "the MSR of a port the kernel drives is not read in the report's place";
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, G, M}));
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    EXPECT_TRUE(rig.reports.empty()) << "a passing failure is no change of source";
}

TEST(KernelSource, AnEndedSamplerIsBlamedWhenNothingElseCanReadThePort) {
    KernelRig rig(true);
    rig.io.unreadable = true;  // lockdown: only the kernel's report could be read
    rig.io.bios = {};
    rig.settings = {0, 0, "03F8", 1, "02F8"};
    rig.monitor->PollTick();
    ASSERT_EQ(rig.monitor->reading().source, LineSource::kKernel);
    ReportFetch ended;
    ended.why = "the kernel's line sampler ended: killed by signal 9 (SIGKILL)";
    rig.answers = {ended};
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_NE(rig.reports[0].find("card:02F8: the lines can no longer be read through the "
                                  "kernel's report: the kernel's line sampler ended: killed by "
                                  "signal 9 (SIGKILL)"),
              std::string::npos)
        << rig.reports[0];
}

TEST(KernelSource, AnEndedSamplerIsSaidOnceWithItsReasonAndTheRegistersAreRead) {
    KernelRig rig(true);
    rig.monitor->PollTick();
    ReportFetch ended;
    ended.why = "the sampler stopped answering";
    rig.answers = {ended};
    for (int i = 0; i < 3; ++i) rig.monitor->PollTick();
    EXPECT_EQ(rig.monitor->reading().source, LineSource::kRegisters);
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{L, L, L, L, L, M}));
    EXPECT_EQ(rig.fetches, 2) << "no request after the end";
    ASSERT_EQ(rig.reports.size(), 2u);
    // The risk of reading the MSR, with why the kernel is no longer asked,
    // not a remedy that is already applied.
    EXPECT_NE(rig.reports[0].find("the sampler stopped answering"), std::string::npos)
        << rig.reports[0];
    EXPECT_EQ(rig.reports[0].find("grant CAP_SYS_ADMIN"), std::string::npos) << rig.reports[0];
    EXPECT_NE(rig.reports[1].find("COM2: the lines are now read through the registers, not the "
                                  "kernel's report: the sampler stopped answering"),
              std::string::npos)
        << rig.reports[1];
}

TEST(KernelSource, AbsentUartStaysSilverWhateverTheKernelSays) {
    KernelRig rig(true);
    rig.io.io[0x2FC] = 0xFF;
    rig.monitor->PollTick();
    EXPECT_EQ(rig.board.signalColours(), (SignalColours{S, S, S, S, S, S}));
}

}  // namespace
}  // namespace tevla
