// SPDX-License-Identifier: MIT
// Whether a port can be read, why not, and what else can: one answer for
// the window's notice, tevla-cli's start lines and --list.
#include "poll/outlook.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tevla {
namespace {

// A default DeviceProblem stands for a device that opened. The registers take it when /dev/port
// works, and the table takes it when it has no fault of its own to report.
const DeviceProblem kOpen{};
// The refusal kind matters more than the errno: a permission refusal is expected to bring a remedy
// in the rows below, while an absent or locked-down device is expected to bring none.
const DeviceProblem kPortRefused{DeviceRefusal::kPermission, "/dev/port", EACCES, false};
const DeviceProblem kPortAbsent{DeviceRefusal::kAbsent, "/dev/port", ENXIO, false};
const DeviceProblem kPortLocked{DeviceRefusal::kLockdown, "/dev/port", EPERM, false};
const DeviceProblem kMemRefused{DeviceRefusal::kPermission, "/dev/mem", EACCES, true};

// An empty table was read and lists no port, so COM1 is expected to give kNotInTable. An
// unreadable one leaves the address unknown, which gives kNoAddress.
enum class Table { kRead, kEmpty, kUnreadable };

// With table_problem left out, an unreadable table has no device of its own to blame, and the
// expected blame then falls on the registers' device, /dev/port.
MachinePorts Machine(DeviceProblem registers, Table table, bool kernel_com1,
                     DeviceProblem table_problem = {}) {
    MachinePorts ports;
    ports.registers = registers;
    ports.table = table_problem;
    // Entries are indexed from zero: COM1 is at 0x3F8, COM2 at 0x2F8, and a zero marks a COM port
    // that is not there. For kUnreadable neither line runs, so ports.com keeps its default.
    if (table == Table::kRead) ports.com = {0x3F8, 0x2F8, 0, 0};
    if (table == Table::kEmpty) ports.com = {0, 0, 0, 0};
    // The kernel reports COM1 alone, as index 0 with its address. The address lets a card selected
    // at 0x3F8 match this entry too, while one at 0x2D8 does not.
    if (kernel_com1) ports.kernel = {{0, 0x3F8}};
    // The remedy is filled in on every machine, even one whose devices open, so a missing remedy
    // in the outcome is a decision of OutlookOf and not a gap in its input.
    ports.remedy.kind = Remedy::Kind::kJoinGroup;
    ports.remedy.group = "dialout";
    return ports;
}

// n counts from zero, so Com(0) is COM1 and Com(2) is COM3, whose table entry is 0.
PortSelection Com(int n) {
    PortSelection s;
    s.kind = PortSelection::Kind::kCom;
    s.com = n;
    return s;
}
PortSelection Card(std::uint16_t base) {
    PortSelection s;
    s.kind = PortSelection::Kind::kCard;
    s.card_base = base;
    return s;
}
PortSelection Builtin() {
    PortSelection s;
    s.kind = PortSelection::Kind::kBuiltin;
    return s;
}

// Each row goes through both steps, Foreseen and then OutlookOf. For COM2 with /dev/port refused,
// the table gives 0x2F8 but the registers are closed and the kernel reports only COM1; so nothing
// is read, /dev/port is blamed and COM1 is offered through the kernel.
TEST(Outlook, ThePortTheReasonTheRemedyAndAnotherPortByKindAndFault) {
    using Why = Outlook::Why;
    const struct Case {
        const char* what;
        PortSelection port;
        MachinePorts machine;
        bool builtin_answers;
        // What must come of it.
        bool readable;
        LineSource source;  // foreseen
        Why why;
        const char* device;  // the device blamed; "" for none
        bool remedy;
        // Zero cannot mean none here, because it is COM1's index.
        int instead;  // the COM port offered in its place; -1 for none
        LineSource instead_source;
        bool demo;
    } cases[] = {
        {"the built-in port, registers open", Builtin(), Machine(kOpen, Table::kRead, false), true,
         true, LineSource::kRegisters, Why::kNone, "", false, -1, LineSource::kNone, false},
        {"the built-in port on a PC/AT", Builtin(), Machine(kOpen, Table::kRead, false), false,
         false, LineSource::kNone, Why::kNoBuiltinPort, "", false, 0, LineSource::kRegisters,
         false},
        {"the built-in port, /dev/port refused, the kernel reads COM1", Builtin(),
         Machine(kPortRefused, Table::kRead, true), true, false, LineSource::kNone, Why::kDevice,
         "/dev/port", true, 0, LineSource::kKernel, false},
        {"the built-in port, /dev/port refused, nothing else", Builtin(),
         Machine(kPortRefused, Table::kRead, false), true, false, LineSource::kNone, Why::kDevice,
         "/dev/port", true, -1, LineSource::kNone, true},
        {"the built-in port under lockdown: no remedy, no demo offered", Builtin(),
         Machine(kPortLocked, Table::kRead, false), true, false, LineSource::kNone, Why::kDevice,
         "/dev/port", false, -1, LineSource::kNone, false},
        {"no /dev/port in this kernel: the demo", Builtin(),
         Machine(kPortAbsent, Table::kRead, false), true, false, LineSource::kNone, Why::kDevice,
         "/dev/port", false, -1, LineSource::kNone, true},
        {"a card, registers open", Card(0x2D8), Machine(kOpen, Table::kRead, false), true, true,
         LineSource::kRegisters, Why::kNone, "", false, -1, LineSource::kNone, false},
        {"a card, /dev/port refused", Card(0x2D8), Machine(kPortRefused, Table::kRead, true), true,
         false, LineSource::kNone, Why::kDevice, "/dev/port", true, 0, LineSource::kKernel, false},
        {"a card at the kernel's UART: its report", Card(0x3F8),
         Machine(kPortRefused, Table::kRead, true), true, true, LineSource::kKernel, Why::kNone, "",
         false, -1, LineSource::kNone, false},
        {"COM1 through the kernel, without /dev/port", Com(0),
         Machine(kPortRefused, Table::kRead, true), true, true, LineSource::kKernel, Why::kNone, "",
         false, -1, LineSource::kNone, false},
        {"COM2, /dev/port refused, COM1 the kernel's", Com(1),
         Machine(kPortRefused, Table::kRead, true), true, false, LineSource::kNone, Why::kDevice,
         "/dev/port", true, 0, LineSource::kKernel, false},
        {"COM3, not in the table", Com(2), Machine(kOpen, Table::kRead, false), true, false,
         LineSource::kNone, Why::kNotInTable, "", false, 0, LineSource::kRegisters, false},
        {"COM1, the table unreadable (/dev/mem refused)", Com(0),
         Machine(kOpen, Table::kUnreadable, false, kMemRefused), true, false, LineSource::kNone,
         Why::kNoAddress, "/dev/mem", true, -1, LineSource::kNone, false},
        {"COM1, both devices refused: the table's own is blamed", Com(0),
         Machine(kPortRefused, Table::kUnreadable, false, kMemRefused), true, false,
         LineSource::kNone, Why::kNoAddress, "/dev/mem", true, -1, LineSource::kNone, true},
        {"COM1, the table unreadable for the worker's reason", Com(0),
         Machine(kPortRefused, Table::kUnreadable, false), true, false, LineSource::kNone,
         Why::kNoAddress, "/dev/port", true, -1, LineSource::kNone, true},
        {"COM1, an empty table and nothing from the kernel", Com(0),
         Machine(kOpen, Table::kEmpty, false), true, false, LineSource::kNone, Why::kNotInTable, "",
         false, -1, LineSource::kNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading foreseen = Foreseen(c.port, c.machine, c.builtin_answers);
        EXPECT_EQ(foreseen.source, c.source);
        const Outlook outlook = OutlookOf(foreseen, c.machine);
        EXPECT_EQ(outlook.readable, c.readable);
        EXPECT_EQ(outlook.why, c.why);
        EXPECT_EQ(outlook.device.device.string(), c.device);
        // A remedy is expected just where the blamed device was refused for lack of permission.
        EXPECT_EQ(outlook.remedy.has_value(), c.remedy);
        // EXPECT_EQ does not end the test, so the optional is checked again before it is
        // dereferenced.
        if (outlook.remedy) EXPECT_EQ(outlook.remedy->group, "dialout");
        EXPECT_EQ(outlook.com_instead.value_or(-1), c.instead);
        if (c.instead >= 0) EXPECT_EQ(outlook.instead.source, c.instead_source);
        // The demo is expected only where /dev/port is refused or absent and no COM port can stand
        // in. Lockdown is the exception, and open registers rule the demo out even when the table
        // is unreadable.
        EXPECT_EQ(outlook.demo_helps, c.demo);
    }
}

// What a tick really read wins over any foresight: a tty read through its
// holder is readable, and one that is not names no COM port in its place;
// a failure of one tick, or a machine of the user's own making, says
// nothing of this machine's devices.
TEST(Outlook, ARealReadingAndWhatIsNotTheMachinesToTell) {
    // This machine refuses /dev/port but has COM1 through the kernel, so it has a device to blame,
    // a remedy and a substitute port. Their absence below must come from the reading or the
    // machine's kind.
    const MachinePorts machine = Machine(kPortRefused, Table::kRead, true);
    Reading held;
    held.port.kind = WatchedPort::Kind::kTty;
    held.port.name = "ttyUSB0";
    held.source = LineSource::kHolder;
    EXPECT_TRUE(OutlookOf(held, machine).readable);

    Reading unheld = held;
    unheld.source = LineSource::kNone;
    unheld.why.kind = ReadFault::Kind::kHeld;
    const Outlook tty = OutlookOf(unheld, machine);
    EXPECT_FALSE(tty.readable);
    EXPECT_EQ(tty.why, Outlook::Why::kOther);
    EXPECT_EQ(tty.device.refusal, DeviceRefusal::kNone) << "a tty needs no /dev/port";
    // COM1 could be offered on this machine, as it is for a card at 0x2D8 in the table above; a
    // tty must not get that offer.
    EXPECT_FALSE(tty.com_instead);

    // The flag is set by hand on a forecast, so the reading keeps its failure and the transient
    // mark must be what silences the reason.
    Reading once = Foreseen(Builtin(), machine);
    once.transient = true;
    EXPECT_EQ(OutlookOf(once, machine).why, Outlook::Why::kNone);

    MachinePorts demo = machine;
    demo.machine = MachineKind::kDemo;
    // The reading is foreseen on the real machine and so still carries its failure. The demo copy
    // also keeps the refused registers and the remedy, which leaves the machine's kind as the sole
    // difference.
    const Outlook of_demo = OutlookOf(Foreseen(Builtin(), machine), demo);
    EXPECT_EQ(of_demo.why, Outlook::Why::kNone);
    EXPECT_FALSE(of_demo.remedy);
}

}  // namespace
}  // namespace tevla
