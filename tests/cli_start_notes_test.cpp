// SPDX-License-Identifier: MIT
// What tevla-cli says beside the watching line: the device only where the
// watched port needs it, and how to choose when nothing was chosen.
#include <gtest/gtest.h>

#include "cli/start_notes.h"
#include "poll/outlook.h"

namespace tevla {
namespace {

// The device is spoken of only where the watched port needs it, and it is
// the device that port needs: a COM port's unknown address is /dev/mem's,
// also where /dev/port failed too.
TEST(StartNotes, TheDeviceIsSpokenOfOnlyWhereThePortNeedsIt) {
    const DeviceProblem no_port{DeviceRefusal::kAbsent, "/dev/port", ENXIO, false};
    const DeviceProblem locked{DeviceRefusal::kLockdown, "/dev/port", EPERM, false};
    const DeviceProblem no_table{DeviceRefusal::kPermission, "/dev/mem", EACCES, true};
    using Fault = ReadFault::Kind;
    // A reading of `port` from `source`, or of nothing for `why`.
    const auto reading = [](const char* port, LineSource source, Fault why = Fault::kNone,
                            bool transient = false, bool address_unreadable = false) {
        Reading r;
        r.port.name = port;
        r.port.com_address_unreadable = address_unreadable;
        r.source = source;
        r.why = ReadFault::Of(why);
        r.transient = transient;
        return r;
    };
    // The machine whose registers or COM table (or both) would not open.
    const auto machine = [](MachineKind kind, DeviceProblem registers, DeviceProblem table = {}) {
        MachinePorts ports;
        ports.machine = kind;
        ports.registers = registers;
        ports.table = table;
        return ports;
    };
    const auto hardware = [&machine](DeviceProblem registers, DeviceProblem table = {}) {
        return machine(MachineKind::kHardware, registers, table);
    };
    const struct {
        const char* name;
        Reading reading;
        MachinePorts machine;
        const char* told;  // the device told of; "" for none
    } cases[] = {
        {"the built-in port, silver, no /dev/port",
         reading("builtin", LineSource::kNone, Fault::kPortsUnreadable), hardware(no_port),
         "/dev/port"},
        {"a card under lockdown", reading("card:02D8", LineSource::kNone, Fault::kPortsUnreadable),
         hardware(locked), "/dev/port"},
        {"COM1 through the kernel's report", reading("COM1", LineSource::kKernel), hardware(locked),
         ""},
        {"COM4 in no table: not the port device",
         reading("COM4", LineSource::kNone, Fault::kNoAddress), hardware(no_port), ""},
        {"COM4, the table unread",
         reading("COM4", LineSource::kNone, Fault::kNoAddress, false, true), hardware({}, no_table),
         "/dev/mem"},
        {"COM4, the table unread, /dev/port absent too",
         reading("COM4", LineSource::kNone, Fault::kNoAddress, false, true),
         hardware(no_port, no_table), "/dev/mem"},
        {"COM1 answers nothing, the table unread",
         reading("COM1", LineSource::kNone, Fault::kNoUart), hardware({}, no_table), ""},
        {"a tty nobody holds", reading("ttyUSB0", LineSource::kNone, Fault::kHeld),
         hardware(no_port), ""},
        {"a register file", reading("builtin", LineSource::kNone, Fault::kPortsUnreadable),
         machine(MachineKind::kSimulated, no_port), ""},
        {"every device open", reading("builtin", LineSource::kNone, Fault::kNoUart), hardware({}),
         ""},
        {"one failed tick", reading("COM1", LineSource::kNone, Fault::kKernelFailed, true),
         hardware(no_port), ""},
        {"no port selected", reading("", LineSource::kNone, Fault::kSelection), hardware(no_port),
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutlookOf(c.reading, c.machine).device.device.string(), c.told) << c.name;
    }
}

TEST(StartNotes, NothingChosenNamesTheWaysToChooseAndWhatIsReadable) {
    // The whole sentence is compared, so the path, the order of the readable ports and the comma
    // between them are all fixed here.
    EXPECT_EQ(NothingChosenNote("/home/u/.config/tevla/TEVLA.INI",
                                {"ttyS0 (kernel)", "ttyUSB0 (holder)"}),
              "no port is chosen (/home/u/.config/tevla/TEVLA.INI chooses none), so the PC-9800 "
              "built-in port is watched; 'tevla-cli --list' shows this computer's serial ports "
              "and '--port NAME' watches one; readable here: ttyS0 (kernel), ttyUSB0 (holder)");
    // With an empty list the note must say so instead of ending in a bare list; only that phrase
    // is looked for.
    EXPECT_NE(NothingChosenNote("TEVLA.INI", {}).find("none of them could be read here"),
              std::string::npos);
}

}  // namespace
}  // namespace tevla
