// SPDX-License-Identifier: MIT
#include "poll/watched_port.h"

#include "lines/registers.h"
#include "settings/hex_address.h"

namespace tevla {

std::string_view LineSourceName(LineSource source) {
    switch (source) {
        case LineSource::kRegisters:
            return "registers";
        case LineSource::kKernel:
            return "kernel";
        case LineSource::kSimulated:
            return "simulated";
        case LineSource::kDemo:
            return "demo";
    }
    return "registers";
}

std::string WatchedPort::Sentence() const {
    std::string text = "watching " + where;
    if (name.empty()) return text;
    if (name.starts_with("COM") && !base) return text + ": its lamps stay silver";
    switch (source) {
        case LineSource::kRegisters:
            return text + ", through the registers";
        case LineSource::kKernel:
            return text + ", through the kernel's report of ttyS" + std::to_string(*kernel_tty);
        case LineSource::kSimulated:
            return text + ", in the register file";
        case LineSource::kDemo:
            return text + ", on the demo machine";
    }
    return text;
}

WatchedPort DescribeWatchedPort(const PortSelection& selection, PortIo& io,
                                const KernelLines* kernel, MachineKind machine,
                                const std::string& com_table_note) {
    WatchedPort port;
    port.name = PortName(selection);
    port.source = machine == MachineKind::kDemo        ? LineSource::kDemo
                  : machine == MachineKind::kSimulated ? LineSource::kSimulated
                                                       : LineSource::kRegisters;
    switch (selection.kind) {
        case PortSelection::Kind::kNone:
        case PortSelection::Kind::kUnusable:
            port.where = "no port";
            return port;
        case PortSelection::Kind::kBuiltin:
            port.where = "the PC-9800 built-in port";
            return port;
        case PortSelection::Kind::kCard:
            port.base = selection.card_base;
            port.where = "the PC-9800 card at 0x" + FormatHexAddress(selection.card_base);
            break;
        case PortSelection::Kind::kCom: {
            const auto word = io.ReadBiosWord(reg::BiosComEntry(selection.com));
            const std::string table =
                com_table_note.empty() ? "BIOS table" : "the kernel's ttyS0-ttyS3";
            if (!word) {
                port.where = port.name + ", whose address cannot be read";
            } else if (*word == reg::kBiosNoPort) {
                port.where = port.name + ", not in the " + table;
            } else {
                port.base = *word;
                port.where = port.name + " at 0x" + FormatHexAddress(*word) + " (" + table + ")";
            }
            break;
        }
    }
    if (port.base && machine == MachineKind::kHardware && kernel && kernel->available()) {
        if (const auto tty = kernel->Owner(*port.base)) {
            port.kernel_tty = *tty;
            port.source = LineSource::kKernel;
        }
    }
    return port;
}

}  // namespace tevla
