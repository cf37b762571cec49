// SPDX-License-Identifier: MIT
// Port access on Linux, through the port worker (machines/port_device.h):
// a confined process of its own opens /dev/port and /dev/mem read-only
// (so the kernel itself guarantees that TEVLA never writes to a port),
// reads the BIOS COM table once and closes /dev/mem, and then reads only
// a reader's registers at addresses no kernel driver claims. This process
// never opens either device.
//
// Under Linux the BIOS no longer runs, so its data area does not change
// after boot: the COM table is asked for once, here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_paths.h"
#include "common/worker_fault.h"
#include "lines/registers.h"
#include "machines/port_device.h"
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
    // The worker that opens both devices: neither was tried where it did
    // not start (`worker_why`) or did not answer.
    enum class Worker : std::uint8_t { kRan, kNotStarted, kNotAnswering };
    Worker worker = Worker::kRan;
    WorkerFault worker_why;
};

// The cause of an open that failed with `err`. `had_rawio`: the process held
// CAP_SYS_RAWIO, so that EPERM can only be the lockdown.
DeviceRefusal ClassifyOpenFailure(int err, const std::filesystem::path& lockdown_file,
                                  bool had_rawio);

class LinuxPortIo : public PortIo {
public:
    // Reads through `device`, and asks it for the COM table and how its
    // devices opened now. Without one (the worker did not start: `why`,
    // with the errno of its start where there is one) every read fails.
    // `paths`: the devices' names for what is said, and the lockdown file.
    explicit LinuxPortIo(PortDevice* device, WorkerFault why = {}, int why_error = 0,
                         const DevicePaths& paths = {});
    LinuxPortIo(const LinuxPortIo&) = delete;
    LinuxPortIo& operator=(const LinuxPortIo&) = delete;

    // Why the ports cannot be read, or else the COM table (a front end
    // words it); kNone where both can.
    const DeviceProblem& problem_facts() const { return problem_facts_; }
    // Why the COM table cannot be read, where it is needed (the kernel's
    // ttyS0-ttyS3 do not stand in): /dev/mem's own refusal also where
    // /dev/port was refused too, or what kept the worker from both.
    const DeviceProblem& table_problem() const { return table_problem_; }

    // Where the COM base addresses come from: the BIOS data area, or the
    // kernel's serial ports when the firmware left that table empty.
    ComTable com_table() const { return com_table_; }

    // Looks at the COM table once and, on a machine whose firmware left it
    // empty, takes the kernel's view of ttyS0 to ttyS3 (among `uarts`)
    // instead.
    void Prepare(const std::vector<KernelUart>& uarts);

    // The PC-9800 built-in port's registers: the worker reads no other
    // address without the UART it belongs to.
    std::optional<std::uint8_t> ReadPortByte(std::uint16_t port) override;
    std::optional<std::uint8_t> ReadUartRegister(std::uint16_t base, std::uint16_t offset) override;
    std::optional<PortRefusal> LastRefusal() const override { return last_refusal_; }
    // The COM table's words (offsets 0 to 6); nothing else of the BIOS
    // data area is read.
    std::optional<std::uint16_t> ReadBiosWord(std::uint16_t offset) override;

    // Reads nothing more (for a front end that was told to use another machine).
    void Close() { device_ = nullptr; }

private:
    std::optional<std::uint8_t> Read(std::uint16_t address, std::uint16_t base);
    std::optional<std::uint16_t> TableWord(std::uint16_t offset) const;
    bool TableReadable() const { return table_.answered && table_.mem_error == 0; }

    PortDevice* device_;
    DevicePaths paths_;
    ComTableRead table_;
    std::optional<PortRefusal> last_refusal_;
    ComTable com_table_ = ComTable::kBios;
    DeviceProblem problem_facts_;
    DeviceProblem table_problem_;
    bool use_kernel_table_ = false;
    std::array<std::uint16_t, reg::kBiosComPorts> kernel_table_{};
};

// The four COM base addresses the kernel knows as ttyS0 to ttyS3 (0 where a
// port is absent or of unknown type).
std::array<std::uint16_t, reg::kBiosComPorts> KernelComTable(const std::vector<KernelUart>& uarts);

}  // namespace tevla
