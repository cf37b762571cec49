// SPDX-License-Identifier: MIT
#include "cli/tty_list.h"

#include <cstdio>
#include <vector>

#include "poll/outlook.h"
#include "ttys/serial_ttys.h"
#include "words/english.h"

namespace tevla {

namespace {

// Polls each serial tty once through a monitor of its own and turns the result into a row of
// texts. Both public functions start from those rows: one keeps the readable ttys as short labels,
// the other lays all of them out as an aligned table. Each call reads the ttys afresh, so two
// calls can differ. The helpers at the top word the address and source cells, with an I/O base
// taking precedence over a memory base.
std::string Address(const SerialTty& tty) {
    char text[32] = "-";
    if (tty.io_base) {
        // At least four digits, so 0x3F8 shows as 0x03F8.
        std::snprintf(text, sizeof text, "io 0x%04llX",
                      static_cast<unsigned long long>(*tty.io_base));
    } else if (tty.mem_base) {
        std::snprintf(text, sizeof text, "mmio 0x%llX",
                      static_cast<unsigned long long>(*tty.mem_base));
    }
    return text;
}

std::string Source(const Reading& reading) {
    switch (reading.source) {
        case LineSource::kNone:
            return "none: " + WhyText(reading.why, reading.port.name);
        case LineSource::kKernel:
            // With a holder, the kernel gives the line states and the holder's descriptor the
            // counters.
            return reading.holder ? "kernel (counters from the holder)" : "kernel";
        case LineSource::kHolder:
        case LineSource::kRegisters:
        case LineSource::kOpened:
            return std::string(SourceName(reading.source));
    }
    return "none";
}

// The member order matters: Rows() fills this by position.
struct Row {
    std::string name, driver, address, holder, pulses, source;
    bool readable = false;
};

// Each tty read once, as a tick would.
std::vector<Row> Rows(LineSources& sources) {
    std::vector<Row> rows;
    const MachinePorts ports = PortsOf(sources);
    // The monitor needs settings to be constructed; the tty is given to it directly by WatchTty()
    // below.
    PortSettings unused;
    for (const SerialTty& tty : SerialTtys(sources.paths.tty_class)) {
        // A new board and monitor for each tty, so nothing carries over from the one before.
        LampBoard board;
        SignalMonitor monitor(unused, sources, board);
        monitor.WatchTty(tty);
        monitor.PollTick();
        Row row{tty.name,
                tty.driver.empty() ? "-" : tty.driver,
                Address(tty),
                "not open",
                std::string(BetweenPollsWords(monitor.reading().between_polls)),
                Source(monitor.reading()),
                OutlookOf(monitor.reading(), ports).readable};
        // Asked after the poll, as the sample is what the poll found. Without a held port, or with
        // a sample that saw every process and no holder, "not open" stands.
        if (const HeldPort* held = monitor.held(); held && held->sample().holder) {
            row.holder = HolderName(*held->sample().holder);
        } else if (held && (held->sample().hidden > 0 || !held->sample().sees_every_process)) {
            // Not among the processes TEVLA can look into; others may hold it.
            row.holder = "not seen";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::vector<std::string> ReadableSerialTtys(LineSources& sources) {
    std::vector<std::string> readable;
    for (const Row& row : Rows(sources)) {
        if (row.readable) readable.push_back(row.name + " (" + row.source + ")");
    }
    return readable;
}

std::string ListSerialTtys(LineSources& sources) {
    const std::vector<Row> rows = Rows(sources);
    constexpr int kCells = 5;
    // Starts at zero, and the first pass widens each column to its longest cell. The source comes
    // last and needs no width.
    std::size_t widths[kCells] = {};
    for (const Row& row : rows) {
        const std::string* cells[kCells] = {&row.name, &row.driver, &row.address, &row.holder,
                                            &row.pulses};
        for (int i = 0; i < kCells; ++i) widths[i] = std::max(widths[i], cells[i]->size());
    }
    std::string out;
    for (const Row& row : rows) {
        const std::string* cells[kCells] = {&row.name, &row.driver, &row.address, &row.holder,
                                            &row.pulses};
        for (int i = 0; i < kCells; ++i) {
            out += *cells[i];
            // Pads to the column's width plus two blanks: in a column 7 wide, a 5-character cell
            // gets 4. The width is never below the cell's size, so the subtraction cannot wrap.
            out.append(widths[i] - cells[i]->size() + 2, ' ');
        }
        out += row.source + "\n";
    }
    return out;
}

}  // namespace tevla
