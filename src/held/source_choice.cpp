// SPDX-License-Identifier: MIT
#include "held/source_choice.h"

namespace tevla {

// Picks where a port's lines and its change counters are read from, with a sentence saying why.
// The tests are ranked and the first that holds wins, so their order is the preference and later
// branches rely on the earlier ones having failed.
SourceChoice ChooseSources(const PortFacts& facts) {
    using enum LinesSource;
    // Used with the kernel's report, which is paired with a holder's counters when one can be
    // borrowed from.
    const CountersSource holder_counts =
        facts.holder_borrowable ? CountersSource::kHolder : CountersSource::kNone;
    // All three facts are needed: with a driver on the base the delta bits would be shared, and
    // the port falls through to the choices below.
    if (facts.io_base && !facts.driver_owns_base && facts.registers_readable) {
        return {kRegisters, CountersSource::kMsrDeltas,
                "no driver runs this UART, so TEVLA is the only reader of its modem status "
                "register and its delta bits count the changes between polls"};
    }
    // Ranks above the holder even when one is borrowable: that port gets kKernelReport for its
    // lines and kHolder for its counters.
    if (facts.in_serial_report && facts.report_available) {
        return {kKernelReport, holder_counts,
                facts.holder_borrowable
                    ? "the kernel's report reads the lines under the port lock and takes no "
                      "change away from the driver; the holder's descriptor gives the driver's "
                      "counters"
                    : "the kernel's report reads the lines under the port lock and takes no "
                      "change away from the driver; no holder to borrow the counters from"};
    }
    // Reached when the report is not to be had; one descriptor then serves both lines and
    // counters.
    if (facts.holder_borrowable) {
        return {kHolder, CountersSource::kHolder,
                "the holder's descriptor, borrowed for each poll, gives the driver's lines and "
                "counters"};
    }
    // A driver owns the base here, since readable registers without one returned in the first
    // branch.
    if (facts.io_base && facts.registers_readable) {
        // The driver reads the MSR too, and each read clears its delta bits:
        // what TEVLA sees of them is not the whole story, and what it reads
        // the driver may miss.
        return {kRegisters, CountersSource::kNone,
                "the registers are read beside the kernel's driver, which may miss a line "
                "change TEVLA's read takes; the kernel's report would not (it needs "
                "CAP_SYS_ADMIN)"};
    }
    // Nothing can be read from here on; the two remaining returns differ only in the explanation.
    // A listed port gets here only when its report is unavailable.
    if (facts.in_serial_report) {
        return {kNone, CountersSource::kNone,
                "the kernel's report cannot be had (it needs the privileged sampler with "
                "CAP_SYS_ADMIN) and no holder can be borrowed from"};
    }
    return {kNone, CountersSource::kNone,
            "no program holds the port, or its holder cannot be borrowed from; TEVLA never "
            "opens a port itself, since opening it raises DTR and RTS"};
}

std::string_view LinesSourceName(LinesSource source) {
    switch (source) {
        case LinesSource::kNone:
            return "none";
        case LinesSource::kKernelReport:
            return "kernel";
        case LinesSource::kHolder:
            return "holder";
        case LinesSource::kRegisters:
            return "registers";
    }
    // Only a value outside the enum gets here, as each enumerator returns its name above.
    return "?";
}

std::string_view CountersSourceName(CountersSource source) {
    switch (source) {
        case CountersSource::kNone:
            return "none";
        case CountersSource::kHolder:
            return "holder";
        case CountersSource::kMsrDeltas:
            return "msr";
    }
    return "?";
}

}  // namespace tevla
