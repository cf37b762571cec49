// SPDX-License-Identifier: MIT
#include "cli/watching.h"

#include "settings/hex_address.h"

namespace tevla {

std::string PortWhere(const WatchedPort& port, ComTable com_table) {
    switch (port.kind) {
        case WatchedPort::Kind::kNone:
            return "no port";
        case WatchedPort::Kind::kBuiltin:
            return "the PC-9800 built-in port";
        case WatchedPort::Kind::kTty:
            return port.name;
        case WatchedPort::Kind::kCard:
            return "the PC-9800 card at 0x" + FormatHexAddress(port.base.value_or(0));
        case WatchedPort::Kind::kCom: {
            const std::string table(ComTableName(com_table));
            if (port.base) {
                return port.name + " at 0x" + FormatHexAddress(*port.base) + " (" + table + ")";
            }
            if (port.com_address_unreadable) return port.name + ", whose address cannot be read";
            return port.name + ", not in " + (com_table == ComTable::kBios ? "the " : "") + table;
        }
    }
    return "no port";
}

std::string_view SourceLabel(const Reading& reading, MachineKind machine) {
    if (reading.source == LineSource::kRegisters) {
        if (machine == MachineKind::kDemo) return "demo";
        if (machine == MachineKind::kSimulated) return "simulated";
    }
    return LineSourceName(reading.source);
}

std::string WatchingSentence(const Reading& reading, ComTable com_table, MachineKind machine) {
    std::string text = "watching " + PortWhere(reading.port, com_table);
    if (reading.port.name.empty()) return text;
    switch (reading.source) {
        case LineSource::kNone:
            return text + ": its lamps stay silver" +
                   (reading.why.empty() ? "" : ": " + reading.why);
        case LineSource::kRegisters:
            if (machine == MachineKind::kDemo) return text + ", on the demo machine";
            if (machine == MachineKind::kSimulated) return text + ", in the register file";
            return text + ", through the registers";
        case LineSource::kKernel:
            text += ", through the kernel's report of ttyS" +
                    std::to_string(reading.kernel_tty.value_or(-1));
            if (!reading.holder.empty()) text += ", its counters from " + reading.holder;
            return text;
        case LineSource::kHolder:
            return text + ", through the descriptor of " + reading.holder;
    }
    return text;
}

}  // namespace tevla
