// SPDX-License-Identifier: MIT
// What tevla-cli says beside the watching line: the device only where the
// watched port needs it, and how to choose when nothing was chosen.
#include <gtest/gtest.h>

#include "cli/start_notes.h"

namespace tevla {
namespace {

// Runs DeviceNoticeConcerns over a table that pairs a reading and a machine with one device
// problem, then checks the text of NothingChosenNote. A row expects true where the reading failed
// for want of that very device: /dev/port when the ports are unreadable, /dev/mem when a COM
// port's address could not be looked up. A reading with a source, a simulated machine, a passing
// failure or a fault with another cause expects false. The readings are built by hand, so no
// device is opened.
TEST(StartNotes, TheDeviceIsSpokenOfOnlyWhereThePortNeedsIt) {
    // The errno values fit the refusals: ENXIO for a device that is absent, EPERM under lockdown,
    // EACCES for a lack of permission. The last value is true just for /dev/mem, the device of the
    // rows about the unread table.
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
    // Several rows are near twins, so that one fact decides. COM4 with no address concerns nobody
    // while the table was read, but does once com_address_unreadable is set; the unreadable
    // built-in port counts on hardware and not on a simulated machine.
    const struct {
        const char* name;
        Reading reading;
        MachineKind machine;
        DeviceProblem problem;
        bool concerns;
    } cases[] = {
        {"the built-in port, silver, no /dev/port",
         reading("builtin", LineSource::kNone, Fault::kPortsUnreadable), MachineKind::kHardware,
         no_port, true},
        {"a card under lockdown", reading("card:02D8", LineSource::kNone, Fault::kPortsUnreadable),
         MachineKind::kHardware, locked, true},
        {"COM1 through the kernel's report", reading("COM1", LineSource::kKernel),
         MachineKind::kHardware, locked, false},
        {"COM4 in no table: not the port device",
         reading("COM4", LineSource::kNone, Fault::kNoAddress), MachineKind::kHardware, no_port,
         false},
        {"COM4, the table unread",
         reading("COM4", LineSource::kNone, Fault::kNoAddress, false, true), MachineKind::kHardware,
         no_table, true},
        {"COM1 answers nothing, the table unread",
         reading("COM1", LineSource::kNone, Fault::kNoUart), MachineKind::kHardware, no_table,
         false},
        {"a tty nobody holds", reading("ttyUSB0", LineSource::kNone, Fault::kHeld),
         MachineKind::kHardware, no_port, false},
        {"a register file", reading("builtin", LineSource::kNone, Fault::kPortsUnreadable),
         MachineKind::kSimulated, no_port, false},
        {"every device open",
         reading("builtin", LineSource::kNone, Fault::kNoUart),
         MachineKind::kHardware,
         {},
         false},
        {"one failed tick", reading("COM1", LineSource::kNone, Fault::kKernelFailed, true),
         MachineKind::kHardware, no_port, false},
        {"no port selected", reading("", LineSource::kNone, Fault::kSelection),
         MachineKind::kHardware, no_port, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceNoticeConcerns(c.reading, c.machine, c.problem), c.concerns) << c.name;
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
