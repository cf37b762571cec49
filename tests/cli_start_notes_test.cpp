// SPDX-License-Identifier: MIT
// What tevla-cli says beside the watching line: the device only where the
// watched port needs it, and how to choose when nothing was chosen.
#include <gtest/gtest.h>

#include "cli/start_notes.h"

namespace tevla {
namespace {

TEST(StartNotes, TheDeviceIsSpokenOfOnlyWhereThePortNeedsIt) {
    const DeviceProblem no_port{DeviceRefusal::kAbsent, "/dev/port", ENXIO, false};
    const DeviceProblem locked{DeviceRefusal::kLockdown, "/dev/port", EPERM, false};
    const DeviceProblem no_table{DeviceRefusal::kPermission, "/dev/mem", EACCES, true};
    const auto selection = [](PortSelection::Kind kind) {
        PortSelection s;
        s.kind = kind;
        return s;
    };
    const auto reading = [](LineSource source, bool transient = false) {
        Reading r;
        r.source = source;
        r.transient = transient;
        return r;
    };
    using Kind = PortSelection::Kind;
    const WatchedPort com1{"COM1", "COM1 at 0x03F8", 0x03F8}, com4{"COM4", "COM4", {}};
    const WatchedPort builtin{"builtin", "the PC-9800 built-in port", {}};
    const struct {
        const char* name;
        PortSelection selection;
        WatchedPort watched;
        Reading reading;
        MachineKind machine;
        DeviceProblem problem;
        bool concerns;
    } cases[] = {
        {"the built-in port, silver, no /dev/port", selection(Kind::kBuiltin), builtin,
         reading(LineSource::kNone), MachineKind::kHardware, no_port, true},
        {"a card under lockdown",
         selection(Kind::kCard),
         {"card:02D8", "", 0x2D8},
         reading(LineSource::kNone),
         MachineKind::kHardware,
         locked,
         true},
        {"COM1 through the kernel's report", selection(Kind::kCom), com1,
         reading(LineSource::kKernel), MachineKind::kHardware, locked, false},
        {"COM1 silver, no /dev/port", selection(Kind::kCom), com1, reading(LineSource::kNone),
         MachineKind::kHardware, no_port, true},
        {"COM4 in no table: not the port device", selection(Kind::kCom), com4,
         reading(LineSource::kNone), MachineKind::kHardware, no_port, false},
        {"COM4 in no table, the table unread", selection(Kind::kCom), com4,
         reading(LineSource::kNone), MachineKind::kHardware, no_table, true},
        {"COM1 read, the table unread", selection(Kind::kCom), com1, reading(LineSource::kNone),
         MachineKind::kHardware, no_table, false},
        {"a tty",
         selection(Kind::kTty),
         {"ttyUSB0", "ttyUSB0", {}},
         reading(LineSource::kNone),
         MachineKind::kHardware,
         no_port,
         false},
        {"a register file", selection(Kind::kBuiltin), builtin, reading(LineSource::kNone),
         MachineKind::kSimulated, no_port, false},
        {"every device open",
         selection(Kind::kBuiltin),
         builtin,
         reading(LineSource::kNone),
         MachineKind::kHardware,
         {},
         false},
        {"one failed tick", selection(Kind::kCom), com1, reading(LineSource::kNone, true),
         MachineKind::kHardware, no_port, false},
        {"no port selected",
         selection(Kind::kNone),
         {},
         reading(LineSource::kNone),
         MachineKind::kHardware,
         no_port,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceNoticeConcerns(c.selection, c.watched, c.reading, c.machine, c.problem),
                  c.concerns)
            << c.name;
    }
}

TEST(StartNotes, NothingChosenNamesTheWaysToChooseAndWhatIsReadable) {
    EXPECT_EQ(NothingChosenNote("/home/u/.config/tevla/TEVLA.INI",
                                {"ttyS0 (kernel)", "ttyUSB0 (holder)"}),
              "no port is chosen (/home/u/.config/tevla/TEVLA.INI chooses none), so the PC-9800 "
              "built-in port is watched; 'tevla-cli --list' shows this computer's serial ports "
              "and '--port NAME' watches one; readable here: ttyS0 (kernel), ttyUSB0 (holder)");
    EXPECT_NE(NothingChosenNote("TEVLA.INI", {}).find("none of them could be read here"),
              std::string::npos);
}

}  // namespace
}  // namespace tevla
