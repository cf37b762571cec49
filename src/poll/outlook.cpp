// SPDX-License-Identifier: MIT
#include "poll/outlook.h"

#include "lines/decoders.h"

namespace tevla {

namespace {

// A problem whose refusal is kNone stands for a device that can be read, so the checks below need
// no separate flag for it.
bool Refused(const DeviceProblem& problem) { return problem.refusal != DeviceRefusal::kNone; }

// The first entry with this base wins. With no report to read, `ports.kernel` is empty, so each
// UART falls through to the registers.
std::optional<int> KernelOwner(const MachinePorts& ports, std::uint16_t base) {
    for (const KernelUart& uart : ports.kernel) {
        if (uart.base == base) return uart.line;
    }
    return std::nullopt;
}

// A UART at `base`: the kernel's report where its driver owns it, else the
// registers where they can be read.
Reading AtUart(std::uint16_t base, const MachinePorts& ports) {
    Reading r;
    r.port.base = base;
    // The owner is looked up before the registers, even where these can be read, in the order
    // ChooseReading keeps at a tick. Nothing is read here, so a base with no UART behind it is
    // still foreseen as kRegisters.
    if (const auto tty = KernelOwner(ports, base)) {
        r.source = LineSource::kKernel;
        r.kernel_tty = tty;
    } else if (!Refused(ports.registers)) {
        r.source = LineSource::kRegisters;
    } else {
        r.why.kind = ReadFault::Kind::kPortsUnreadable;
    }
    return r;
}

}  // namespace

// Both registers are read before either is judged; one that gives no byte counts as no answer, and
// the order of the && keeps an empty value from being dereferenced.
bool BuiltinPortAnswers(PortIo& io) {
    const auto status = io.ReadPortByte(reg::kPc98UsartStatus);
    const auto port_b = io.ReadPortByte(reg::kPc98SystemPortB);
    return status && port_b && !BuiltinPortAbsent(*status, *port_b);
}

MachinePorts PortsOf(const LineSources& sources) {
    MachinePorts ports;
    ports.machine = sources.machine;
    if (sources.machine != MachineKind::kHardware) return ports;
    // `problem` is the table's own where the registers were read.
    if (!sources.problem.com_table) ports.registers = sources.problem;
    // The table's own refusal comes first. Where `table_problem` has none but `problem` is marked
    // as the table's, that one is taken, and `registers` above was left clear.
    ports.table = Refused(sources.table_problem) || !sources.problem.com_table
                      ? sources.table_problem
                      : sources.problem;
    for (int n = 0; n < reg::kBiosComPorts; ++n) {
        // An entry that cannot be read stays empty, which Foreseen tells apart from kBiosNoPort, a
        // table that was read and lists no port.
        ports.com[n] = sources.io->ReadBiosWord(reg::BiosComEntry(n));
    }
    if (sources.kernel && sources.kernel->available()) ports.kernel = sources.kernel->uarts();
    ports.remedy = sources.remedy;
    return ports;
}

Reading Foreseen(const PortSelection& selection, const MachinePorts& ports, bool builtin_answers) {
    Reading r;
    switch (selection.kind) {
        case PortSelection::Kind::kBuiltin:
            // Tested before `builtin_answers`: with the registers refused, silence at the
            // addresses would prove nothing about the port.
            if (Refused(ports.registers)) {
                r.why.kind = ReadFault::Kind::kPortsUnreadable;
            } else if (!builtin_answers) {
                r.why.kind = ReadFault::Kind::kNoUart;
            } else {
                r.source = LineSource::kRegisters;
            }
            r.port.kind = WatchedPort::Kind::kBuiltin;
            break;
        case PortSelection::Kind::kCard:
            r = AtUart(selection.card_base, ports);
            // Set after AtUart, whose result replaces the whole of `r`; the name is filled in last
            // for the same reason.
            r.port.kind = WatchedPort::Kind::kCard;
            break;
        case PortSelection::Kind::kCom: {
            const auto& entry = ports.com.at(selection.com);
            if (entry && *entry != reg::kBiosNoPort) {
                r = AtUart(*entry, ports);
            } else {
                r.why.kind = ReadFault::Kind::kNoAddress;
                // OutlookOf splits kNoAddress on this flag: an empty entry becomes Why::kNoAddress
                // with a device to blame, a kBiosNoPort entry becomes kNotInTable with none.
                r.port.com_address_unreadable = !entry;
            }
            r.port.kind = WatchedPort::Kind::kCom;
            break;
        }
        case PortSelection::Kind::kUnusable:
            r.why = ReadFault::Of(ReadFault::Kind::kSelection);
            r.why.selection = selection.problem;
            break;
        case PortSelection::Kind::kNone:
        case PortSelection::Kind::kTty:
            break;
    }
    r.port.name = PortName(selection);
    return r;
}

Outlook OutlookOf(const Reading& reading, const MachinePorts& ports) {
    Outlook outlook;
    outlook.readable = reading.source != LineSource::kNone;
    // A machine of the user's own making says nothing of this one's devices.
    if (outlook.readable || reading.transient || ports.machine != MachineKind::kHardware) {
        return outlook;
    }
    const WatchedPort& port = reading.port;
    switch (reading.why.kind) {
        case ReadFault::Kind::kPortsUnreadable:
            outlook.why = Outlook::Why::kDevice;
            outlook.device = ports.registers;
            break;
        case ReadFault::Kind::kNoAddress:
            if (!port.com_address_unreadable) {
                outlook.why = Outlook::Why::kNotInTable;
            } else {
                outlook.why = Outlook::Why::kNoAddress;
                // The table's own device, or what kept the helper from
                // reading either device.
                outlook.device = Refused(ports.table) ? ports.table : ports.registers;
            }
            break;
        case ReadFault::Kind::kNoUart:
            outlook.why = port.kind == WatchedPort::Kind::kBuiltin ? Outlook::Why::kNoBuiltinPort
                                                                   : Outlook::Why::kOther;
            break;
        case ReadFault::Kind::kNone:
        case ReadFault::Kind::kSelection:
            break;
        default:
            outlook.why = Outlook::Why::kOther;
            break;
    }
    // `device` is filled only for kDevice and kNoAddress, so no other reason brings a remedy.
    if (outlook.device.refusal == DeviceRefusal::kPermission) outlook.remedy = ports.remedy;
    // The ports of the settings' kinds have a COM port in their place; a
    // tty watched by name is the user's own choice.
    if (port.kind == WatchedPort::Kind::kTty || port.kind == WatchedPort::Kind::kNone) {
        return outlook;
    }
    for (int com = 0; com < reg::kBiosComPorts; ++com) {
        PortSelection selection;
        selection.kind = PortSelection::Kind::kCom;
        selection.com = com;
        Reading other = Foreseen(selection, ports);
        // The watched port is never offered in its own place. Watching COM1, with COM2 absent from
        // the table and COM3 readable, the loop passes over 0 and 1 and stores the index 2, not
        // the number 3.
        if (other.port.name == port.name || other.source == LineSource::kNone) continue;
        outlook.com_instead = com;
        outlook.instead = std::move(other);
        return outlook;
    }
    // Reached only when no other COM port would give lines. A table that merely lists no usable
    // port, with the registers readable, leaves this false.
    outlook.demo_helps = ports.registers.refusal == DeviceRefusal::kPermission ||
                         ports.registers.refusal == DeviceRefusal::kAbsent;
    return outlook;
}

}  // namespace tevla
