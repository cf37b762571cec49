// SPDX-License-Identifier: MIT
#include "poll/watched_port.h"

#include "lines/registers.h"
#include "settings/hex_address.h"

namespace tevla {

// Turns a port selection and the last tick's reading into text for the user, keeping no state
// between calls. DescribeWatchedPort comes first, since WatchingSentence builds on the `where` it
// fills in, while SourceLabel needs only the reading and the machine. The one access to the
// machine is the BIOS word read for a COM port.
WatchedPort DescribeWatchedPort(const PortSelection& selection, PortIo& io, ComTable com_table) {
    WatchedPort port;
    port.name = PortName(selection);
    switch (selection.kind) {
        case PortSelection::Kind::kNone:
        case PortSelection::Kind::kUnusable:
            port.where = "no port";
            return port;
        case PortSelection::Kind::kBuiltin:
            port.where = "the PC-9800 built-in port";
            return port;
        case PortSelection::Kind::kTty:
            port.where = selection.tty;
            return port;
        case PortSelection::Kind::kCard:
            port.base = selection.card_base;
            port.where = "the PC-9800 card at 0x" + FormatHexAddress(selection.card_base);
            return port;
        case PortSelection::Kind::kCom: {
            // A failed read and an entry that holds no port get different words, and both leave
            // `base` unset; only a real address fills it.
            const auto word = io.ReadBiosWord(reg::BiosComEntry(selection.com));
            const std::string table(ComTableName(com_table));
            if (!word) {
                port.where = port.name + ", whose address cannot be read";
            } else if (*word == reg::kBiosNoPort) {
                port.where =
                    port.name + ", not in " + (com_table == ComTable::kBios ? "the " : "") + table;
            } else {
                port.base = *word;
                port.where = port.name + " at 0x" + FormatHexAddress(*word) + " (" + table + ")";
            }
            return port;
        }
    }
    return port;
}

std::string_view SourceLabel(const Reading& reading, MachineKind machine) {
    // Demo and simulated machines also read as kRegisters, so only the machine kind tells them
    // apart.
    if (reading.source == LineSource::kRegisters) {
        if (machine == MachineKind::kDemo) return "demo";
        if (machine == MachineKind::kSimulated) return "simulated";
    }
    return LineSourceName(reading.source);
}

std::string WatchingSentence(const WatchedPort& port, const Reading& reading, MachineKind machine) {
    std::string text = "watching " + port.where;
    // Stop before looking at the reading: with no port selected it may still hold the lines of an
    // earlier one.
    if (port.name.empty()) return text;
    switch (reading.source) {
        case LineSource::kNone:
            return text + ": its lamps stay silver" +
                   (reading.why.empty() ? "" : ": " + reading.why);
        case LineSource::kRegisters:
            if (machine == MachineKind::kDemo) return text + ", on the demo machine";
            if (machine == MachineKind::kSimulated) return text + ", in the register file";
            return text + ", through the registers";
        case LineSource::kKernel:
            // Here the holder gives only the changes between ticks, and is empty when no
            // descriptor was borrowed. A kernel_tty of 1 gives "ttyS1".
            text += ", through the kernel's report of ttyS" +
                    std::to_string(reading.kernel_tty.value_or(-1));
            if (!reading.holder.empty()) text += ", its counters from " + reading.holder;
            return text;
        case LineSource::kHolder:
            // ChooseTtyReading names the holder whenever it picks this source, so no empty check
            // is needed.
            return text + ", through the descriptor of " + reading.holder;
    }
    return text;
}

}  // namespace tevla
