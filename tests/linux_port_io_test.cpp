// SPDX-License-Identifier: MIT
#include "machines/linux_port_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "temp_dir.h"

namespace tevla {
namespace {

using testing::TempDir;
using testing::WriteAll;

// Regular files stand in for /dev/port and /dev/mem: a byte at offset N of
// the first is port N, and the BIOS data area sits at 0x400 of the second.
struct FakeDevices {
    TempDir dir;
    // Point into dir, so the fake files last as long as this struct does. A test may change or
    // remove them before it calls Prepare.
    DevicePaths paths;

    FakeDevices() {
        // The constructor writes just the port and mem files; nothing is created at the lockdown
        // and tty paths.
        paths = {dir / "port", dir / "mem", dir / "lockdown", dir / "tty"};
        // One byte for each of the 65536 ports. Those not set below read 0xFF.
        std::string ports(0x10000, '\xFF');
        ports[0x3FC] = '\x0B';
        ports[0x3FD] = '\x60';
        ports[0x3FE] = '\xB0';
        WriteAll(paths.port, ports);
        SetBiosTable({0x03F8, 0x02F8, 0, 0});
    }
    // Writes the four COM addresses as little-endian words from 0x400 on: 0x03F8 in slot 0 becomes
    // F8 at 0x400 and 03 at 0x401, and slot 1 starts at 0x402. The file ends at 0x500, the end of
    // the BIOS data area. Zero means no such port.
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

TEST(LinuxPortIo, ReadsOneByteAtTheOffsetOfThePort) {
    FakeDevices dev;
    LinuxPortIo io(dev.paths);
    io.Prepare(dev.uarts);
    EXPECT_EQ(io.problem(), "");
    EXPECT_EQ(io.ReadPortByte(0x3FC), 0x0B);
    EXPECT_EQ(io.ReadPortByte(0x3FE), 0xB0);
    EXPECT_EQ(io.ReadBiosWord(0), 0x03F8);
    // The argument is a byte offset into the area, not a COM number: 2 is the second word, COM2.
    EXPECT_EQ(io.ReadBiosWord(2), 0x02F8);
    EXPECT_EQ(io.ReadBiosWord(4), 0);
    // A word at 0xFF would need the bytes at 0x4FF and 0x500, and the second lies outside the
    // area.
    EXPECT_EQ(io.ReadBiosWord(0xFF), std::nullopt) << "past the BIOS data area";
    EXPECT_EQ(io.com_table(), ComTable::kBios);
}

// Which of the fake devices this process holds open.
std::set<std::string> OpenFiles() {
    std::set<std::string> open;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // With an error code, a link that cannot be read gives an empty name instead of throwing
        // in the middle of the scan.
        open.insert(std::filesystem::read_symlink(fd.path(), ec).string());
    }
    return open;
}

TEST(LinuxPortIo, HoldsOnlyThePortDeviceOpen) {
    FakeDevices dev;
    LinuxPortIo io(dev.paths);
    io.Prepare(dev.uarts);
    const std::set<std::string> open = OpenFiles();
    EXPECT_EQ(open.count(dev.paths.port.string()), 1u);
    EXPECT_EQ(open.count(dev.paths.mem.string()), 0u) << "the BIOS data area is read at start";
    // The file changes after Prepare, but the next read still gives 0x03F8: the words come from
    // the copy taken then.
    dev.SetBiosTable({0x02E8, 0, 0, 0});
    EXPECT_EQ(io.ReadBiosWord(0), 0x03F8);
    io.Close();
    EXPECT_EQ(OpenFiles().count(dev.paths.port.string()), 0u);
    // Once closed, a port reads as nothing; the device is not opened again on demand.
    EXPECT_EQ(io.ReadPortByte(0x3FC), std::nullopt);
}

TEST(LinuxPortIo, EmptyBiosTableIsTakenFromTheKernelsSerialPorts) {
    FakeDevices dev;
    dev.SetBiosTable({0, 0, 0, 0});
    // The first number is the ttyS index, which picks the slot: ttyS2 is COM3, at byte offset 4.
    // ttyS4 would need a fifth slot, and the table has four.
    dev.uarts = {{0, 0x3F8}, {2, 0x3E8}, {4, 0x2E8}};  // ttyS4 is no COM port
    LinuxPortIo io(dev.paths);
    io.Prepare(dev.uarts);
    EXPECT_EQ(io.ReadBiosWord(0), 0x3F8);
    // A missing COM2 reads as zero, not as nullopt: the table is known and has no such port.
    EXPECT_EQ(io.ReadBiosWord(2), 0);
    EXPECT_EQ(io.ReadBiosWord(4), 0x3E8);
    EXPECT_EQ(io.ReadBiosWord(6), 0);
    EXPECT_EQ(io.com_table(), ComTable::kKernelBiosEmpty);
}

TEST(LinuxPortIo, FilledBiosTableIsNotOverridden) {
    FakeDevices dev;
    // The kernel names another address for ttyS0, but one filled slot is enough for the BIOS table
    // to stand.
    dev.uarts = {{0, 0x2E8}};
    LinuxPortIo io(dev.paths);
    io.Prepare(dev.uarts);
    EXPECT_EQ(io.ReadBiosWord(0), 0x3F8);
}

// A BIOS data area that cannot be read whole gives no COM table, and says so
// (unless the kernel's serial ports stand in for it).
TEST(LinuxPortIo, ShortOrUnreadableBiosAreaIsToldAndReadsNothing) {
    // The short file ends at 0x480. The COM words at 0x400 to 0x407 are there, but the area is
    // taken whole or not at all.
    const std::pair<const char*, std::function<void(FakeDevices&)>> cases[] = {
        {"short read", [](FakeDevices& d) { WriteAll(d.paths.mem, std::string(0x480, '\x01')); }},
        {"unreadable",
         [](FakeDevices& d) {
             // The file has to go first, as a directory cannot be made over it. A directory can be
             // opened for reading, so this case fails at the read and not at the open.
             std::filesystem::remove(d.paths.mem);
             std::filesystem::create_directory(d.paths.mem);  // read() fails: EISDIR
         }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        FakeDevices dev;
        spoil(dev);
        LinuxPortIo io(dev.paths);
        // uarts is empty here, so no kernel ports can stand in and the failure has to be told.
        io.Prepare(dev.uarts);
        EXPECT_EQ(io.ReadBiosWord(0), std::nullopt);
        EXPECT_NE(io.problem().find("cannot read the BIOS data area from " +
                                    dev.paths.mem.string() + ": "),
                  std::string::npos)
            << io.problem();
        EXPECT_NE(io.problem().find("COM port addresses are unknown"), std::string::npos);
        EXPECT_EQ(io.ReadPortByte(0x3FC), 0x0B) << "the ports themselves still read";
        // The same as facts, for the window to word.
        EXPECT_EQ(io.problem_facts().device, dev.paths.mem);
        EXPECT_TRUE(io.problem_facts().com_table);
        // Both cases count as a short read, also the one where read() itself fails.
        EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kShortRead);
    }
}

TEST(LinuxPortIo, MissingPortDeviceReadsNothing) {
    FakeDevices dev;
    std::filesystem::remove(dev.paths.port);
    LinuxPortIo io(dev.paths);
    io.Prepare(dev.uarts);
    EXPECT_EQ(io.ReadPortByte(0x3FC), std::nullopt);
    EXPECT_NE(io.problem().find("cannot open " + dev.paths.port.string()), std::string::npos);
    EXPECT_EQ(io.problem_facts().refusal, DeviceRefusal::kAbsent);
    EXPECT_EQ(io.problem_facts().device, dev.paths.port);
    EXPECT_EQ(io.problem_facts().err, ENOENT);
    // False, because the failure concerns the port device; com_table marks problems with the COM
    // addresses.
    EXPECT_FALSE(io.problem_facts().com_table);
}

TEST(DeviceOpenProblem, SaysWhyAndWhatToDoByCause) {
    TempDir dir;
    // The brackets mark the mode in force: integrity in this file, none in the next. Finding the
    // word "integrity" alone would not tell the two apart.
    WriteAll(dir / "lockdown-on", "none [integrity] confidentiality\n");
    WriteAll(dir / "lockdown-off", "[none] integrity confidentiality\n");
    // EPERM can mean a missing capability or lockdown. The lockdown file decides where it can be
    // read; without it, a process that had CAP_SYS_RAWIO blames lockdown and one that had not
    // blames permission. ENXIO means an absent device even with lockdown on.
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
        const std::string message =
            DeviceOpenProblem("/dev/port", c.err, dir / c.lockdown, c.had_rawio);
        EXPECT_NE(message.find("/dev/port"), std::string::npos);
        EXPECT_NE(message.find(std::strerror(c.err)), std::string::npos);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // The message and the classification are made by separate calls with the same arguments,
        // so both are checked for each case to keep them in step.
        EXPECT_EQ(ClassifyOpenFailure(c.err, dir / c.lockdown, c.had_rawio), c.refusal) << message;
    }
}

}  // namespace
}  // namespace tevla
