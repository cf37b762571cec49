// SPDX-License-Identifier: MIT
#include "machines/linux_port_io.h"

#include <cerrno>

#include "common/text_file.h"
#include "lines/registers.h"

namespace tevla {

namespace {

// Reads port bytes and COM base addresses through a PortDevice, and turns what fails into
// DeviceProblem facts. The constructor takes the COM table once into table_, and Prepare then
// decides whether the kernel's ttyS bases stand in for it. ReadBiosWord answers from the table
// chosen, so the kernel's bases show up only after Prepare has run. Byte reads go through Read,
// which also keeps the latest refusal. This helper gives an empty string where the file yields no
// text.
std::string ReadSmall(const std::filesystem::path& path) {
    return ReadSmallTextFile(path, 4096).text.value_or(std::string());
}

// "none [integrity] confidentiality": the bracketed word is the mode in force.
bool LockdownActive(const std::filesystem::path& lockdown_file) {
    const std::string text = ReadSmall(lockdown_file);
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    // A file that gave no text has no bracket and counts as no lockdown. For "none [integrity]
    // confidentiality", open is 5 and close 15, so the nine characters between them are compared
    // with "none".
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
    // An EPERM gets this far only without CAP_SYS_RAWIO and with no lockdown mode found. The
    // lockdown test has to come first, or this line would claim those cases as well.
    if (err == EPERM || err == EACCES) return DeviceRefusal::kPermission;
    if (err == ENOENT || err == ENXIO || err == ENODEV) return DeviceRefusal::kAbsent;
    return DeviceRefusal::kOther;
}

// The ttyS number is the index, so gaps stay 0, the BIOS mark for no port: ttyS1 alone at 0x2F8
// gives {0, 0x2F8, 0, 0}. Line numbers outside 0 to 3 are dropped, and of two entries with the
// same number the later wins.
std::array<std::uint16_t, reg::kBiosComPorts> KernelComTable(const std::vector<KernelUart>& uarts) {
    std::array<std::uint16_t, reg::kBiosComPorts> table{};
    for (const KernelUart& tty : uarts) {
        if (tty.line >= 0 && tty.line < reg::kBiosComPorts) table[tty.line] = tty.base;
    }
    return table;
}

LinuxPortIo::LinuxPortIo(PortDevice* device, WorkerFault why, int why_error,
                         const DevicePaths& paths)
    : device_(device), paths_(paths) {
    if (!device_) {
        // There is no table answer yet to say whether the worker held CAP_SYS_RAWIO, so the error
        // is sorted here without ClassifyOpenFailure.
        problem_facts_ = {why_error == EACCES || why_error == EPERM ? DeviceRefusal::kPermission
                                                                    : DeviceRefusal::kOther,
                          paths_.port,
                          why_error,
                          false,
                          DeviceProblem::Worker::kNotStarted,
                          std::move(why)};
        return;
    }
    table_ = device_->ReadComTable();
    // The error fields of table_ are used only after an answer, so this check comes before them.
    // ETIMEDOUT is filled in here to stand for the silence.
    if (!table_.answered) {
        problem_facts_ = {DeviceRefusal::kOther,
                          paths_.port,
                          ETIMEDOUT,
                          false,
                          DeviceProblem::Worker::kNotAnswering,
                          {}};
        return;
    }
    if (const int err = table_.port_error; err != 0) {
        problem_facts_ = {ClassifyOpenFailure(err, paths_.lockdown, table_.had_rawio),
                          paths_.port,
                          err,
                          false,
                          DeviceProblem::Worker::kRan,
                          {}};
    }
    // Without /dev/mem the COM table can still come from the kernel (Prepare).
}

// One nonzero BIOS word is enough to keep the BIOS table whole; the two tables are never merged.
// With four zero words and ttyS0 at 0x3F8, the kernel's {0x3F8, 0, 0, 0} takes over as
// kKernelBiosEmpty.
void LinuxPortIo::Prepare(const std::vector<KernelUart>& uarts) {
    bool table_empty = true;
    for (int n = 0; n < reg::kBiosComPorts; ++n) {
        const auto word = TableWord(reg::BiosComEntry(n));
        // An unreadable table gives no words and so counts as empty too; TableReadable tells the
        // two apart further down.
        if (word && *word != 0) table_empty = false;
    }
    if (!table_empty) return;
    kernel_table_ = KernelComTable(uarts);
    for (std::uint16_t base : kernel_table_) {
        // A kernel table of zeros alone is not adopted. If the BIOS table was readable, its zeros
        // then stand and no problem is recorded.
        if (base != 0) use_kernel_table_ = true;
    }
    if (use_kernel_table_) {
        com_table_ = TableReadable() ? ComTable::kKernelBiosEmpty : ComTable::kKernelBiosUnreadable;
    } else if (!TableReadable()) {
        const int err = table_.mem_error;
        // Without an answer of the worker, what kept it from /dev/port kept
        // it from /dev/mem too.
        table_problem_ =
            !device_ || !table_.answered
                ? problem_facts_
                : DeviceProblem{table_.mem_short
                                    ? DeviceRefusal::kShortRead
                                    : ClassifyOpenFailure(err, paths_.lockdown, table_.had_rawio),
                                paths_.mem,
                                err,
                                true,
                                DeviceProblem::Worker::kRan,
                                {}};
        // Set after both branches, because the copy of problem_facts_ was made for the port, not
        // the table.
        table_problem_.com_table = true;
        // A port failure found by the constructor keeps its place; the table's problem is put
        // forward only when there was none.
        if (problem_facts_.refusal == DeviceRefusal::kNone) problem_facts_ = table_problem_;
    }
}

std::optional<std::uint8_t> LinuxPortIo::Read(std::uint16_t address, std::uint16_t base) {
    // Cleared before any return, so a refusal describes the latest read and not an earlier one.
    last_refusal_.reset();
    if (!device_) return std::nullopt;
    const PortByte byte = device_->Read(address, base);
    if (byte.status == PortByte::Status::kRefused) last_refusal_ = byte.refusal;
    // Refused or failed in another way, the caller gets no value; only last_refusal_ tells a
    // refusal from the rest.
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
    // The sum is computed as int and cut back to 16 bits: base 0x3F8 with offset 6 reads 0x3FE.
    // The base goes along so that the device knows which UART is meant.
    return Read(static_cast<std::uint16_t>(base + offset), base);
}

std::optional<std::uint16_t> LinuxPortIo::TableWord(std::uint16_t offset) const {
    // Only the even offsets 0, 2, 4 and 6 name a COM word, and offset 2 is com[1]. The check also
    // keeps the index inside the four entries.
    if (!TableReadable() || offset % 2 != 0 || offset >= 2 * reg::kBiosComPorts) {
        return std::nullopt;
    }
    return table_.com[offset / 2];
}

std::optional<std::uint16_t> LinuxPortIo::ReadBiosWord(std::uint16_t offset) {
    // Other offsets fall through to TableWord, which gives no value for them. A port the kernel
    // lacks reads as 0 here, not as a failed read.
    if (use_kernel_table_ && offset % 2 == 0 && offset < 2 * reg::kBiosComPorts) {
        return kernel_table_[offset / 2];
    }
    return TableWord(offset);
}

}  // namespace tevla
