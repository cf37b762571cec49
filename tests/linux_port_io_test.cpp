// SPDX-License-Identifier: MIT
// The hardware's ports as both programs read them: through the port worker,
// a run of the real helper (tevla-lines port), with regular files standing
// in for its devices and the kernel's claims.
#include "machines/linux_port_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "privilege/port_reader.h"
#include "proc_status.h"
#include "temp_dir.h"
#include "words/english.h"

namespace tevla {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

const std::filesystem::path kFixtures = TEVLA_FIXTURES;

// Regular files stand in for /dev/port and /dev/mem (a byte at offset N of
// the first is port N, and the BIOS data area sits at 0x400 of the second)
// and for /proc/ioports (a QEMU guest's: ttyS0 at 0x3F8, 0x2F8 unclaimed).
struct FakeDevices {
    TempDir dir;
    // Point into dir, so the fake files last as long as this struct does. A test may change or
    // remove them before it calls Prepare.
    DevicePaths paths;

    FakeDevices() {
        paths.port = dir / "port";
        paths.mem = dir / "mem";
        paths.lockdown = dir / "lockdown";
        paths.tty_class = dir / "tty";
        paths.ioports = dir / "ioports";
        std::string ports(0x10000, '\xFF');
        ports[0x32] = '\x80';
        ports[0x33] = '\x1F';
        ports[0x2FC] = '\x0B';
        ports[0x2FD] = '\x60';
        ports[0x2FE] = '\xB0';
        ports[0x60] = '\x1C';
        WriteAll(paths.port, ports);
        SetBiosTable({0x03F8, 0x02F8, 0, 0});
        WriteAll(paths.ioports, ReadAll(kFixtures / "ioports_guest"));
    }
    void SetBiosTable(std::array<std::uint16_t, 4> words) {
        std::string mem(0x500, '\0');
        for (int i = 0; i < 4; ++i) {
            mem[0x400 + 2 * i] = static_cast<char>(words[i] & 0xFF);
            mem[0x401 + 2 * i] = static_cast<char>(words[i] >> 8);
        }
        WriteAll(paths.mem, mem);
    }
    // The kernel's UARTs, as the reader of /sys/class/tty finds them.
    std::vector<KernelUart> uarts;
};

// The port worker's start-up, where the helper is missing.
WorkerFault Missing() {
    WorkerFault missing = WorkerFault::Of(WorkerFault::Kind::kSetUp, ENOENT);
    missing.set_up = SetUpFault::kNoHelper;
    return missing;
}

// The port worker over the fake devices, and the front end's reader on it.
struct Hardware {
    std::unique_ptr<PortReader> worker;
    std::unique_ptr<LinuxPortIo> io;
    WorkerFault why;

    explicit Hardware(const FakeDevices& dev) {
        PortReaderConfig config;
        config.port_device = dev.paths.port;
        config.mem_device = dev.paths.mem;
        config.ioports = dev.paths.ioports;
        int error = 0;
        worker = PortReader::Start(config, why, error);
        io = std::make_unique<LinuxPortIo>(worker.get(), why, error, dev.paths);
        io->Prepare(dev.uarts);
    }
};

TEST(LinuxPortIo, ReadsOneByteOfTheRegisterAskedFor) {
    FakeDevices dev;
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    LinuxPortIo& io = *hw.io;
    EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kNone);
    EXPECT_EQ(io.ReadUartRegister(0x2F8, 4), 0x0B);
    EXPECT_EQ(io.ReadUartRegister(0x2F8, 6), 0xB0);
    EXPECT_EQ(io.LastRefusal(), std::nullopt);
    EXPECT_EQ(io.ReadPortByte(0x32), 0x80);
    EXPECT_EQ(io.ReadPortByte(0x33), 0x1F);
    EXPECT_EQ(io.ReadBiosWord(0), 0x03F8);
    EXPECT_EQ(io.ReadBiosWord(2), 0x02F8);
    EXPECT_EQ(io.ReadBiosWord(4), 0);
    EXPECT_EQ(io.ReadBiosWord(8), std::nullopt) << "past the COM table";
    EXPECT_EQ(io.com_table(), ComTable::kBios);
}

// Which of the fake devices the process `pid` holds open.
std::set<std::string> OpenFiles(pid_t pid) {
    std::set<std::string> open;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        open.insert(std::filesystem::read_symlink(fd.path(), ec).string());
    }
    return open;
}

TEST(LinuxPortIo, TheFrontEndHoldsNoDeviceAndItsWorkerOnlyThePortsAndTheClaims) {
    FakeDevices dev;
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    const std::set<std::string> mine = OpenFiles(::getpid());
    for (const auto& device : {dev.paths.port, dev.paths.mem, dev.paths.ioports}) {
        EXPECT_EQ(mine.count(device.string()), 0u) << device;
    }
    if (::geteuid() == 0) {  // the worker is undumpable: only root may look into it
        const std::set<std::string> its = OpenFiles(hw.worker->pid());
        EXPECT_EQ(its.count(dev.paths.port.string()), 1u);
        EXPECT_EQ(its.count(dev.paths.ioports.string()), 1u);
        EXPECT_EQ(its.count(dev.paths.mem.string()), 0u) << "the COM table is read at start";
    }
    const auto status = testing::Status(hw.worker->pid());
    EXPECT_EQ(status.at("CapEff"), testing::CapabilityMask(0));
    EXPECT_EQ(status.at("CapPrm"), testing::CapabilityMask(0));
    EXPECT_EQ(status.at("Seccomp"), "2");
    dev.SetBiosTable({0x02E8, 0, 0, 0});
    EXPECT_EQ(hw.io->ReadBiosWord(0), 0x03F8) << "read once, at start";
    hw.io->Close();
    EXPECT_EQ(hw.io->ReadUartRegister(0x2F8, 4), std::nullopt);
}

// Every refusal says why; the claimed ones name the claim. A refused read
// is never a failed device: the ports still read where they may.
TEST(LinuxPortIo, RefusesAClaimedAddressOrARegisterNoReaderReadsAndSaysWhich) {
    FakeDevices dev;
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    LinuxPortIo& io = *hw.io;
    const struct {
        const char* what;
        std::function<std::optional<std::uint8_t>()> read;
        PortRefusal refusal;
    } cases[] = {
        {"card:5C's MCR, the keyboard controller's data port",
         [&] { return io.ReadUartRegister(0x5C, 4); },
         {PortRefusal::Why::kClaimed, 0x60, 0x60, 0x60, "keyboard"}},
        {"card:3FA's MCR, ttyS0's MSR",
         [&] { return io.ReadUartRegister(0x3FA, 4); },
         {PortRefusal::Why::kClaimed, 0x3FE, 0x3F8, 0x3FF, "serial"}},
        {"an unclaimed UART's receive buffer",
         [&] { return io.ReadUartRegister(0x2F8, 0); },
         {PortRefusal::Why::kNotNeeded, 0x2F8, 0, 0, ""}},
        {"its LSR",
         [&] { return io.ReadUartRegister(0x2F8, 5); },
         {PortRefusal::Why::kNotNeeded, 0x2FD, 0, 0, ""}},
        {"a UART's register named as no UART's",
         [&] { return io.ReadPortByte(0x2FC); },
         {PortRefusal::Why::kNotNeeded, 0x2FC, 0, 0, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(), std::nullopt) << c.what;
        EXPECT_EQ(io.LastRefusal(), c.refusal) << c.what;
        EXPECT_EQ(io.ReadUartRegister(0x2F8, 6), 0xB0) << "after " << c.what;
        EXPECT_EQ(io.LastRefusal(), std::nullopt);
    }
    EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kNone);
}

TEST(LinuxPortIo, WithoutTheKernelsClaimsNoPortIsRead) {
    FakeDevices dev;
    WriteAll(dev.paths.ioports, ReadAll(kFixtures / "ioports_unprivileged"));
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    for (const auto& [base, offset] : {std::pair{0x2F8, 4}, {0x2F8, 6}, {0x32, 0}}) {
        EXPECT_EQ(hw.io->ReadUartRegister(base, offset), std::nullopt);
        ASSERT_TRUE(hw.io->LastRefusal());
        EXPECT_EQ(hw.io->LastRefusal()->why, PortRefusal::Why::kClaimsUnknown);
    }
    std::filesystem::remove(dev.paths.ioports);
    Hardware none(dev);
    EXPECT_EQ(none.io->ReadPortByte(0x32), std::nullopt);
    ASSERT_TRUE(none.io->LastRefusal()) << "no claims at all: none known";
    EXPECT_EQ(none.io->LastRefusal()->why, PortRefusal::Why::kClaimsUnknown);
    // Nor /dev/port: that is what is told, the first thing to mend.
    std::filesystem::remove(dev.paths.port);
    Hardware neither(dev);
    EXPECT_EQ(neither.io->ReadPortByte(0x32), std::nullopt);
    EXPECT_EQ(neither.io->LastRefusal(), std::nullopt);
    EXPECT_EQ(neither.io->problem_facts().err, ENOENT);
}

// A module loaded later claims its ports: the worker looks again, at most
// once a second, and reads there no more.
TEST(LinuxPortIo, ClaimsAreReadAfresh) {
    FakeDevices dev;
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    ASSERT_EQ(hw.io->ReadUartRegister(0x2F8, 6), 0xB0);
    WriteAll(dev.paths.ioports, ReadAll(kFixtures / "ioports_guest") + "02f8-02ff : serial\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hw.io->ReadUartRegister(0x2F8, 6) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(hw.io->LastRefusal()) << "the new claim was never seen";
    EXPECT_EQ(hw.io->LastRefusal()->claimant, "serial");
    EXPECT_EQ(hw.io->LastRefusal()->first, 0x2F8);
}

// A worker that does not answer in time costs that read alone: it is
// unreadable (not refused), and once the worker answers again, so do the
// reads, never with the late answer of an earlier one.
TEST(LinuxPortIo, AMissedDeadlineIsOneUnreadableRead) {
    FakeDevices dev;
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << WorkerFaultText(hw.why);
    ASSERT_EQ(::kill(hw.worker->pid(), SIGSTOP), 0);
    EXPECT_EQ(hw.io->ReadUartRegister(0x2F8, 4), std::nullopt);
    EXPECT_EQ(hw.io->LastRefusal(), std::nullopt);
    EXPECT_EQ(hw.io->ReadUartRegister(0x2F8, 6), std::nullopt) << "the first is still unanswered";
    ASSERT_EQ(::kill(hw.worker->pid(), SIGCONT), 0);
    std::optional<std::uint8_t> msr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(msr = hw.io->ReadUartRegister(0x2F8, 6)) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(msr, 0xB0) << "the MSR, not the late MCR";
}

TEST(LinuxPortIo, EmptyBiosTableIsTakenFromTheKernelsSerialPorts) {
    FakeDevices dev;
    dev.SetBiosTable({0, 0, 0, 0});
    dev.uarts = {{0, 0x3F8}, {2, 0x3E8}, {4, 0x2E8}};  // ttyS4 is no COM port
    Hardware hw(dev);
    LinuxPortIo& io = *hw.io;
    EXPECT_EQ(io.ReadBiosWord(0), 0x3F8);
    EXPECT_EQ(io.ReadBiosWord(2), 0);
    EXPECT_EQ(io.ReadBiosWord(4), 0x3E8);
    EXPECT_EQ(io.ReadBiosWord(6), 0);
    EXPECT_EQ(io.com_table(), ComTable::kKernelBiosEmpty);
}

TEST(LinuxPortIo, FilledBiosTableIsNotOverridden) {
    FakeDevices dev;
    dev.uarts = {{0, 0x2E8}};
    Hardware hw(dev);
    EXPECT_EQ(hw.io->ReadBiosWord(0), 0x3F8);
}

// A COM table that cannot be read whole gives no COM table, and says so
// (unless the kernel's serial ports stand in for it).
TEST(LinuxPortIo, ShortOrUnreadableBiosAreaIsToldAndReadsNothing) {
    const std::pair<const char*, std::function<void(FakeDevices&)>> cases[] = {
        {"short read", [](FakeDevices& d) { WriteAll(d.paths.mem, std::string(0x404, '\x01')); }},
        {"unreadable",
         [](FakeDevices& d) {
             std::filesystem::remove(d.paths.mem);
             std::filesystem::create_directory(d.paths.mem);  // read() fails: EISDIR
         }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        FakeDevices dev;
        spoil(dev);
        Hardware hw(dev);
        LinuxPortIo& io = *hw.io;
        EXPECT_EQ(io.ReadBiosWord(0), std::nullopt);
        const std::string said = DeviceText(io.problem_facts());
        EXPECT_NE(said.find("cannot read the BIOS data area from " + dev.paths.mem.string() + ": "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("COM port addresses are unknown"), std::string::npos);
        EXPECT_EQ(io.ReadUartRegister(0x2F8, 4), 0x0B) << "the ports themselves still read";
        // The same as facts, for the window to word.
        EXPECT_EQ(io.problem_facts().device, dev.paths.mem);
        EXPECT_TRUE(io.problem_facts().com_table);
        EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kShortRead);
    }
}

TEST(LinuxPortIo, MissingPortDeviceReadsNothing) {
    FakeDevices dev;
    std::filesystem::remove(dev.paths.port);
    Hardware hw(dev);
    ASSERT_TRUE(hw.worker) << "the worker starts, and tells why it cannot read: "
                           << WorkerFaultText(hw.why);
    LinuxPortIo& io = *hw.io;
    EXPECT_EQ(io.ReadUartRegister(0x2F8, 4), std::nullopt);
    EXPECT_EQ(io.LastRefusal(), std::nullopt) << "a failed device, not a refusal";
    EXPECT_NE(DeviceText(io.problem_facts()).find("cannot open " + dev.paths.port.string()),
              std::string::npos);
    EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kAbsent);
    EXPECT_EQ(io.problem_facts().device, dev.paths.port);
    EXPECT_EQ(io.problem_facts().err, ENOENT);
    EXPECT_FALSE(io.problem_facts().com_table);
    EXPECT_EQ(io.ReadBiosWord(2), 0x02F8) << "/dev/mem opened";
}

// Each device's failure is its own fact: /dev/mem's is kept also where
// /dev/port failed first, so that a COM port's unknown address is put down
// to the device that holds it, not to an empty table.
TEST(LinuxPortIo, TheTablesDeviceIsToldAlsoWhereThePortsDeviceFailedToo) {
    FakeDevices dev;
    std::filesystem::remove(dev.paths.port);
    std::filesystem::remove(dev.paths.mem);
    Hardware hw(dev);
    LinuxPortIo& io = *hw.io;
    EXPECT_EQ(io.ReadBiosWord(0), std::nullopt) << "unreadable, not 0";
    EXPECT_EQ(io.problem_facts().device, dev.paths.port);
    EXPECT_EQ(io.table_problem().device, dev.paths.mem);
    EXPECT_EQ(io.table_problem().refusal, DeviceRefusal::kAbsent);
    EXPECT_EQ(io.table_problem().err, ENOENT);
    EXPECT_TRUE(io.table_problem().com_table);

    // Without the worker, neither was opened, for the worker's reason.
    LinuxPortIo none(nullptr, Missing(), EACCES, dev.paths);
    none.Prepare(dev.uarts);
    EXPECT_EQ(none.table_problem().refusal, DeviceRefusal::kPermission);
    EXPECT_TRUE(none.table_problem().com_table);

    // A table that was read has no problem.
    FakeDevices whole;
    EXPECT_EQ(Hardware(whole).io->table_problem().refusal, DeviceRefusal::kNone);
}

TEST(LinuxPortIo, WithoutItsWorkerNothingIsReadAndTheWorkersFailureIsTold) {
    FakeDevices dev;
    LinuxPortIo io(nullptr, Missing(), ENOENT, dev.paths);
    io.Prepare(dev.uarts);
    EXPECT_EQ(io.ReadPortByte(0x32), std::nullopt);
    EXPECT_EQ(io.ReadBiosWord(0), std::nullopt);
    EXPECT_NE(DeviceText(io.problem_facts()).find("the privileged helper tevla-lines is missing"),
              std::string::npos)
        << DeviceText(io.problem_facts());
    EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kOther);
}

TEST(DeviceText, SaysWhyAndWhatToDoByCause) {
    TempDir dir;
    WriteAll(dir / "lockdown-on", "none [integrity] confidentiality\n");
    WriteAll(dir / "lockdown-off", "[none] integrity confidentiality\n");
    const struct {
        int err;
        const char* lockdown;
        bool had_rawio;
        const char* says;
        DeviceRefusal refusal;
    } cases[] = {
        {EACCES, "lockdown-off", false, "CAP_SYS_RAWIO", DeviceRefusal::kPermission},
        {EPERM, "lockdown-off", false, "CAP_SYS_RAWIO", DeviceRefusal::kPermission},
        {EPERM, "no-such-file", false, "CAP_SYS_RAWIO", DeviceRefusal::kPermission},
        {EPERM, "lockdown-on", false, "lockdown mode", DeviceRefusal::kLockdown},
        {EPERM, "no-such-file", true, "lockdown mode", DeviceRefusal::kLockdown},
        {ENOENT, "lockdown-off", false, "no raw port access", DeviceRefusal::kAbsent},
        {ENXIO, "lockdown-on", true, "no raw port access", DeviceRefusal::kAbsent},
        {EIO, "lockdown-off", false, "cannot be read", DeviceRefusal::kOther},
    };
    for (const auto& c : cases) {
        const std::string message = DeviceText(
            {ClassifyOpenFailure(c.err, dir / c.lockdown, c.had_rawio), "/dev/port", c.err});
        EXPECT_NE(message.find("/dev/port"), std::string::npos);
        EXPECT_NE(message.find(std::strerror(c.err)), std::string::npos);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(ClassifyOpenFailure(c.err, dir / c.lockdown, c.had_rawio), c.refusal) << message;
    }
}

}  // namespace
}  // namespace tevla
