// SPDX-License-Identifier: MIT
#include "machines/linux_port_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text_file.h"
#include "lines/registers.h"

namespace tevla {

namespace {

// Keeps one descriptor open for port reads and serves BIOS words from a copy taken once in the
// constructor. The constructor has to run while the process may still open the devices; Prepare
// comes later and decides from that copy whether the COM addresses come from the BIOS or from the
// kernel's list. ReadBiosWord answers from the kernel's table only once Prepare has switched it
// on. When an open fails, its errno is sorted into a cause, which picks the message text and is
// also stored as a fact for the front ends.
int OpenReadOnly(const std::filesystem::path& path, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is saved at once, before another call can overwrite it. Success stores 0, which
    // BiosReadable() relies on when the constructor passes mem_err_ here.
    err = fd < 0 ? errno : 0;
    return fd;
}

std::string ReadSmall(const std::filesystem::path& path) {
    // A file that cannot be read gives an empty string, so LockdownActive takes a missing lockdown
    // file as no lockdown.
    return ReadSmallTextFile(path, 4096).text.value_or(std::string());
}

// "none [integrity] confidentiality": the bracketed word is the mode in force.
bool LockdownActive(const std::filesystem::path& lockdown_file) {
    const std::string text = ReadSmall(lockdown_file);
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    // For "none [integrity] confidentiality", open is 5 and close is 15, so the 9 characters from
    // 6 on give "integrity". Without a '[' the search for ']' starts at npos and fails too, so the
    // check above catches both cases.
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
    // EPERM gets this far only when the process lacked CAP_SYS_RAWIO and the lockdown file names
    // no active mode. EACCES never counts as lockdown.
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

LinuxPortIo::LinuxPortIo(const DevicePaths& paths, bool had_rawio)
    : paths_(paths), had_rawio_(had_rawio) {
    int port_err = 0;
    port_fd_ = OpenReadOnly(paths_.port, port_err);
    // A failed open leaves its errno in mem_err_ and skips the read; Prepare reports it later, if
    // it matters at all.
    if (const int mem_fd = OpenReadOnly(paths_.mem, mem_err_); mem_fd >= 0) {
        const ssize_t n = ::pread(mem_fd, bios_data_area_.data(), bios_data_area_.size(),
                                  static_cast<off_t>(reg::kBiosDataAreaLinear));
        if (n != static_cast<ssize_t>(bios_data_area_.size())) {
            // A short read sets no errno, so EIO stands in: mem_err_ must not stay 0, or
            // BiosReadable() would vouch for a partly filled copy.
            mem_err_ = n < 0 ? errno : EIO;
            mem_short_read_ = true;
        }
        ::close(mem_fd);
    }
    if (port_fd_ < 0) {
        problem_ = DeviceOpenProblem(paths_.port, port_err, paths_.lockdown, had_rawio_);
        problem_facts_ = {ClassifyOpenFailure(port_err, paths_.lockdown, had_rawio_), paths_.port,
                          port_err, false};
    }
    // Without /dev/mem the COM table can still come from the kernel (Prepare).
}

LinuxPortIo::~LinuxPortIo() { Close(); }

void LinuxPortIo::Close() {
    if (port_fd_ >= 0) ::close(port_fd_);
    // With -1 here a second Close does nothing, such as the destructor's after an explicit one,
    // and ReadPortByte returns empty instead of using a closed descriptor.
    port_fd_ = -1;
}

void LinuxPortIo::Prepare(const std::vector<KernelUart>& uarts) {
    bool table_empty = true;
    for (int n = 0; n < reg::kBiosComPorts; ++n) {
        const auto word = ReadMemWord(reg::BiosComEntry(n));
        // An unreadable area yields no words, so it counts as empty just as a table of zeros does.
        // One non-zero entry is enough to keep the BIOS table.
        if (word && *word != 0) table_empty = false;
    }
    if (!table_empty) return;
    kernel_table_ = KernelComTable(uarts);
    for (std::uint16_t base : kernel_table_) {
        // A kernel table of zeros only is not used, so com_table_ then stays kBios.
        if (base != 0) use_kernel_table_ = true;
    }
    if (use_kernel_table_) {
        com_table_ = BiosReadable() ? ComTable::kKernelBiosEmpty : ComTable::kKernelBiosUnreadable;
    } else if (!BiosReadable() && problem_.empty()) {
        // Reached only when problem_ is still empty, so a failure to open the port device keeps
        // its own message and facts.
        problem_facts_ = {mem_short_read_
                              ? DeviceRefusal::kShortRead
                              : ClassifyOpenFailure(mem_err_, paths_.lockdown, had_rawio_),
                          paths_.mem, mem_err_, true};
        problem_ = mem_short_read_
                       ? "cannot read the BIOS data area from " + paths_.mem.string() + ": " +
                             std::strerror(mem_err_) + " — the DOS/V COM port addresses are unknown"
                       : DeviceOpenProblem(paths_.mem, mem_err_, paths_.lockdown, had_rawio_) +
                             " (the DOS/V COM port addresses)";
    }
}

std::optional<std::uint8_t> LinuxPortIo::ReadPortByte(std::uint16_t port) {
    if (port_fd_ < 0) return std::nullopt;
    std::uint8_t value = 0;
    // Exactly one byte: a longer read would also read the registers after it,
    // and reading some registers (the MSR's delta bits) changes them.
    const ssize_t n = ::pread(port_fd_, &value, 1, static_cast<off_t>(port));
    if (n != 1) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> LinuxPortIo::ReadMemWord(std::uint16_t offset) const {
    // A word takes two bytes, so the last offset that fits is the size minus 2.
    if (!BiosReadable() || offset > reg::kBiosDataAreaSize - 2) return std::nullopt;
    // The low byte comes first: the bytes 0xF8, 0x03 give 0x03F8.
    return static_cast<std::uint16_t>(bios_data_area_[offset] | bios_data_area_[offset + 1] << 8);
}

std::optional<std::uint16_t> LinuxPortIo::ReadBiosWord(std::uint16_t offset) {
    // Each COM entry is one word, so offset 2 maps to kernel_table_[1], which is COM2. Odd offsets
    // and those past the COM entries still go to the BIOS copy.
    if (use_kernel_table_ && offset % 2 == 0 && offset < 2 * reg::kBiosComPorts) {
        return kernel_table_[offset / 2];
    }
    return ReadMemWord(offset);
}

}  // namespace tevla
