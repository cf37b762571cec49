// SPDX-License-Identifier: MIT
// Port access on Linux: I/O ports through /dev/port (a one-byte pread at
// offset = port is one `in` instruction) and the BIOS data area through
// /dev/mem, both opened read-only, so the kernel itself guarantees that
// TEVLA never writes to a port.
//
// Under Linux the BIOS no longer runs, so its data area does not change
// after boot: it is read once, at start, and /dev/mem closed at once. Only
// the /dev/port descriptor is held while the program runs.
//
// Opening these devices needs CAP_SYS_RAWIO; the descriptors keep working
// after every capability is dropped. The front ends therefore open them
// first thing and then drop every capability (privilege/capabilities.h).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_paths.h"
#include "lines/registers.h"
#include "machines/port_io.h"
#include "ttys/serial_ttys.h"

namespace tevla {

// Where the COM base addresses come from.
enum class ComTable {
    kBios,                  // the BIOS data area
    kKernelBiosEmpty,       // the kernel's ttyS0-ttyS3: the firmware left the BIOS table empty
    kKernelBiosUnreadable,  // the kernel's ttyS0-ttyS3: the BIOS data area cannot be read
};
// "BIOS table", "the kernel's ttyS0-ttyS3"
std::string_view ComTableName(ComTable table);
// "kernel serial ports ttyS0-ttyS3 (the BIOS table is empty)"; empty for the BIOS's own.
std::string_view ComTableNote(ComTable table);

// Why a device would not open or read, as facts for a front end to word in
// its user's language.
enum class DeviceRefusal {
    kNone,        // it opened and read
    kPermission,  // no CAP_SYS_RAWIO, or the node's mode
    kLockdown,    // the kernel's lockdown forbids it to everyone
    kAbsent,      // this kernel has no such device (not an x86 PC, a container)
    kShortRead,   // /dev/mem opened, but the BIOS data area would not read whole
    kOther,       // any other errno
};

struct DeviceProblem {
    DeviceRefusal refusal = DeviceRefusal::kNone;
    std::filesystem::path device;  // /dev/port, or /dev/mem for the COM table
    int err = 0;                   // the errno
    // The device is /dev/mem: the DOS/V COM addresses are unknown, the
    // ports themselves can be read.
    bool com_table = false;
};

// The cause of an open that failed with `err`. `had_rawio`: the process held
// CAP_SYS_RAWIO, so that EPERM can only be the lockdown.
DeviceRefusal ClassifyOpenFailure(int err, const std::filesystem::path& lockdown_file,
                                  bool had_rawio);

class LinuxPortIo : public PortIo {
public:
    // Opens both devices; a device that cannot be opened reads as "unreadable".
    // `had_rawio`: the process holds CAP_SYS_RAWIO now, so that a refusal
    // can only be the kernel's lockdown.
    explicit LinuxPortIo(const DevicePaths& paths = {}, bool had_rawio = false);
    ~LinuxPortIo() override;
    LinuxPortIo(const LinuxPortIo&) = delete;
    LinuxPortIo& operator=(const LinuxPortIo&) = delete;

    // Why the ports cannot be read, with the device, the reason and what to
    // do about it; empty when they can.
    const std::string& problem() const { return problem_; }
    // The same as facts.
    const DeviceProblem& problem_facts() const { return problem_facts_; }

    // Where the COM base addresses come from: the BIOS data area, or the
    // kernel's serial ports when the firmware left that table empty.
    ComTable com_table() const { return com_table_; }

    // Called after the capabilities are dropped; reads from then on use the
    // descriptors opened before. Looks at the COM table once and, on a
    // machine whose firmware left it empty, takes the kernel's view of
    // ttyS0 to ttyS3 (among `uarts`) instead.
    void Prepare(const std::vector<KernelUart>& uarts);

    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override;
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override;

    // Closes the devices (for a front end that was told to use another machine).
    void Close();

private:
    std::optional<std::uint16_t> ReadMemWord(std::uint16_t offset) const;
    bool BiosReadable() const { return mem_err_ == 0; }

    DevicePaths paths_;
    int port_fd_ = -1;
    std::array<std::uint8_t, reg::kBiosDataAreaSize> bios_data_area_{};
    int mem_err_ = 0;              // why the BIOS data area could not be read; 0 when it was
    bool mem_short_read_ = false;  // /dev/mem opened, but the area did not read whole
    bool had_rawio_;
    std::string problem_;
    ComTable com_table_ = ComTable::kBios;
    DeviceProblem problem_facts_;
    bool use_kernel_table_ = false;
    std::array<std::uint16_t, reg::kBiosComPorts> kernel_table_{};
};

// The message for a device that would not open, by cause: no capability or
// permission, kernel lockdown, no such device on this kernel. `had_rawio`:
// the process held CAP_SYS_RAWIO when the open failed.
std::string DeviceOpenProblem(const std::filesystem::path& device, int err,
                              const std::filesystem::path& lockdown_file, bool had_rawio);

// The four COM base addresses the kernel knows as ttyS0 to ttyS3 (0 where a
// port is absent or of unknown type).
std::array<std::uint16_t, reg::kBiosComPorts> KernelComTable(const std::vector<KernelUart>& uarts);

}  // namespace tevla
