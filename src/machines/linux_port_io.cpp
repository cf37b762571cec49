// SPDX-License-Identifier: MIT
#include "machines/linux_port_io.h"

#include <cerrno>
#include <cstring>

#include "common/text_file.h"
#include "lines/registers.h"

namespace tevla {

namespace {

std::string ReadSmall(const std::filesystem::path& path) {
    return ReadSmallTextFile(path, 4096).text.value_or(std::string());
}

// "none [integrity] confidentiality": the bracketed word is the mode in force.
bool LockdownActive(const std::filesystem::path& lockdown_file) {
    const std::string text = ReadSmall(lockdown_file);
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    return text.substr(open + 1, close - open - 1) != "none";
}

}  // namespace

std::string_view ComTableName(ComTable table) {
    return table == ComTable::kBios ? "BIOS table" : "the kernel's ttyS0-ttyS3";
}

std::string_view ComTableNote(ComTable table) {
    switch (table) {
        case ComTable::kBios:
            return "";
        case ComTable::kKernelBiosEmpty:
            return "kernel serial ports ttyS0-ttyS3 (the BIOS table is empty)";
        case ComTable::kKernelBiosUnreadable:
            return "kernel serial ports ttyS0-ttyS3 (the BIOS data area is unreadable)";
    }
    return "";
}

DeviceRefusal ClassifyOpenFailure(int err, const std::filesystem::path& lockdown_file,
                                  bool had_rawio) {
    // Lockdown refuses even a process that holds CAP_SYS_RAWIO; the
    // lockdown file tells it too, where securityfs is mounted.
    if (err == EPERM && (had_rawio || LockdownActive(lockdown_file)))
        return DeviceRefusal::kLockdown;
    if (err == EPERM || err == EACCES) return DeviceRefusal::kPermission;
    if (err == ENOENT || err == ENXIO || err == ENODEV) return DeviceRefusal::kAbsent;
    return DeviceRefusal::kOther;
}

std::string DeviceOpenProblem(const std::filesystem::path& device, int err,
                              const std::filesystem::path& lockdown_file, bool had_rawio) {
    const std::string head = "cannot open " + device.string() + ": " + std::strerror(err) + " — ";
    switch (ClassifyOpenFailure(err, lockdown_file, had_rawio)) {
        case DeviceRefusal::kLockdown:
            return head +
                   "the kernel is in lockdown mode (e.g. under Secure Boot) and forbids raw port "
                   "access to every program, root included; nothing in user space can change that";
        case DeviceRefusal::kPermission:
            return head +
                   "reading the serial ports needs CAP_SYS_RAWIO: install with "
                   "'sudo scripts/grant-capabilities' (see README), or try --demo";
        case DeviceRefusal::kAbsent:
            return head +
                   "this kernel offers no raw port access (not an x86 PC, or a container); "
                   "the lamps cannot be read here — try --demo";
        default:
            return head + "the serial ports cannot be read";
    }
}

std::array<std::uint16_t, reg::kBiosComPorts> KernelComTable(const std::vector<KernelUart>& uarts) {
    std::array<std::uint16_t, reg::kBiosComPorts> table{};
    for (const KernelUart& tty : uarts) {
        if (tty.line >= 0 && tty.line < reg::kBiosComPorts) table[tty.line] = tty.base;
    }
    return table;
}

LinuxPortIo::LinuxPortIo(PortDevice* device, std::string why, int why_error,
                         const DevicePaths& paths)
    : device_(device), paths_(paths) {
    if (!device_) {
        problem_ = "cannot read the ports: the worker that reads them did not start: " + why;
        problem_facts_ = {why_error == EACCES || why_error == EPERM ? DeviceRefusal::kPermission
                                                                    : DeviceRefusal::kOther,
                          paths_.port, why_error, false};
        return;
    }
    table_ = device_->ReadComTable();
    if (!table_.answered) {
        problem_ = "cannot read the ports: the worker that reads them does not answer";
        problem_facts_ = {DeviceRefusal::kOther, paths_.port, ETIMEDOUT, false};
        return;
    }
    if (const int err = table_.port_error; err != 0) {
        problem_ = DeviceOpenProblem(paths_.port, err, paths_.lockdown, table_.had_rawio);
        problem_facts_ = {ClassifyOpenFailure(err, paths_.lockdown, table_.had_rawio), paths_.port,
                          err, false};
    }
    // Without /dev/mem the COM table can still come from the kernel (Prepare).
}

void LinuxPortIo::Prepare(const std::vector<KernelUart>& uarts) {
    bool table_empty = true;
    for (int n = 0; n < reg::kBiosComPorts; ++n) {
        const auto word = TableWord(reg::BiosComEntry(n));
        if (word && *word != 0) table_empty = false;
    }
    if (!table_empty) return;
    kernel_table_ = KernelComTable(uarts);
    for (std::uint16_t base : kernel_table_) {
        if (base != 0) use_kernel_table_ = true;
    }
    if (use_kernel_table_) {
        com_table_ = TableReadable() ? ComTable::kKernelBiosEmpty : ComTable::kKernelBiosUnreadable;
    } else if (!TableReadable() && problem_.empty()) {
        const int err = table_.mem_error;
        problem_facts_ = {table_.mem_short
                              ? DeviceRefusal::kShortRead
                              : ClassifyOpenFailure(err, paths_.lockdown, table_.had_rawio),
                          paths_.mem, err, true};
        problem_ = table_.mem_short
                       ? "cannot read the BIOS data area from " + paths_.mem.string() + ": " +
                             std::strerror(err) + " — the DOS/V COM port addresses are unknown"
                       : DeviceOpenProblem(paths_.mem, err, paths_.lockdown, table_.had_rawio) +
                             " (the DOS/V COM port addresses)";
    }
}

std::optional<std::uint8_t> LinuxPortIo::Read(std::uint16_t address, std::uint16_t base) {
    last_refusal_.reset();
    if (!device_) return std::nullopt;
    const PortByte byte = device_->Read(address, base);
    if (byte.status == PortByte::Status::kRefused) last_refusal_ = byte.refusal;
    if (byte.status != PortByte::Status::kRead) return std::nullopt;
    return byte.value;
}

std::optional<std::uint8_t> LinuxPortIo::ReadPortByte(std::uint16_t port) {
    // As a UART's register it would be its receive buffer: the worker reads
    // it only where it is one of the built-in port's.
    return Read(port, port);
}

std::optional<std::uint8_t> LinuxPortIo::ReadUartRegister(std::uint16_t base,
                                                          std::uint16_t offset) {
    return Read(static_cast<std::uint16_t>(base + offset), base);
}

std::optional<std::uint16_t> LinuxPortIo::TableWord(std::uint16_t offset) const {
    if (!TableReadable() || offset % 2 != 0 || offset >= 2 * reg::kBiosComPorts) {
        return std::nullopt;
    }
    return table_.com[offset / 2];
}

std::optional<std::uint16_t> LinuxPortIo::ReadBiosWord(std::uint16_t offset) {
    if (use_kernel_table_ && offset % 2 == 0 && offset < 2 * reg::kBiosComPorts) {
        return kernel_table_[offset / 2];
    }
    return TableWord(offset);
}

}  // namespace tevla
