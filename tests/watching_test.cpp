// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "fake_port_io.h"
#include "poll/signal_monitor.h"
#include "words/english.h"

namespace tevla {
namespace {

// The port as a tick of the monitor found it on `io`, with the source the
// case gives: the address and its origin come from the tick itself.
Reading TickOf(const char* spec, testing::FakePortIo& io, LineSource source,
               std::optional<int> tty = {}, ReadFault::Kind why = ReadFault::Kind::kNone) {
    PortSettings settings = ParsePortSpec(spec).settings;
    LineSources sources{.io = &io};
    LampBoard board;
    SignalMonitor monitor(settings, sources, board);
    // One tick has to run before reading() is taken, since the port's name and address in the
    // expected sentences come from it. The monitor, board and settings are local, so no case
    // inherits state from the one before; only `io` is shared.
    monitor.PollTick();
    Reading r = monitor.reading();
    // These fields are overwritten after the tick, so a case can pair a port with a source that
    // the fake was never set up to provide.
    r.source = source;
    r.kernel_tty = tty;
    // kNone leaves whatever fault the tick itself recorded; it does not clear it.
    if (why != ReadFault::Kind::kNone) r.why = ReadFault::Of(why);
    return r;
}

TEST(WatchingSentence, SaysThePortItsAddressAndTheSourceReallyRead) {
    testing::FakePortIo io;
    // The keys step by two, one for each 16-bit table entry: 0 gives COM1 0x3F8 and 2 gives COM2
    // 0x2F8. Nothing stands at 4, so the com3 cases find no address.
    io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    struct Case {
        const char* spec;
        LineSource source;
        // The number in the tty's name: 1 is worded as ttyS1. Empty where the kernel is not the
        // source.
        std::optional<int> tty;
        ReadFault::Kind why;
        MachineKind machine;
        // Goes to WatchingSentence, not to the tick: the two com2 cases take the same reading and
        // differ only in the origin named in parentheses.
        ComTable table;
        const char* sentence;
    } cases[] = {
        {"com1",
         LineSource::kRegisters,
         {},
         ReadFault::Kind::kNone,
         MachineKind::kHardware,
         ComTable::kBios,
         "watching COM1 at 0x03F8 (BIOS table), through the registers"},
        {"com2", LineSource::kKernel, 1, ReadFault::Kind::kNone, MachineKind::kHardware,
         ComTable::kBios,
         "watching COM2 at 0x02F8 (BIOS table), through the kernel's report of ttyS1"},
        {"com2", LineSource::kKernel, 1, ReadFault::Kind::kNone, MachineKind::kHardware,
         ComTable::kKernelBiosEmpty,
         "watching COM2 at 0x02F8 (the kernel's ttyS0-ttyS3), through the kernel's report of "
         "ttyS1"},
        {"com3",
         LineSource::kNone,
         {},
         ReadFault::Kind::kNoUart,
         MachineKind::kHardware,
         ComTable::kBios,
         "watching COM3, not in the BIOS table: its lamps stay silver: no UART answers at its "
         "address"},
        {"com3",
         LineSource::kNone,
         {},
         ReadFault::Kind::kNone,
         MachineKind::kHardware,
         ComTable::kKernelBiosEmpty,
         "watching COM3, not in the kernel's ttyS0-ttyS3: its lamps stay silver"},
        {"card:2d8",
         LineSource::kRegisters,
         {},
         ReadFault::Kind::kNone,
         MachineKind::kSimulated,
         ComTable::kBios,
         "watching the PC-9800 card at 0x02D8, in the register file"},
        {"builtin",
         LineSource::kRegisters,
         {},
         ReadFault::Kind::kNone,
         MachineKind::kDemo,
         ComTable::kBios,
         "watching the PC-9800 built-in port, on the demo machine"},
    };
    for (const Case& c : cases) {
        const Reading reading = TickOf(c.spec, io, c.source, c.tty, c.why);
        EXPECT_EQ(WatchingSentence(reading, c.table, c.machine), c.sentence) << c.spec;
    }
    // Set only after the loop, because the cases above share this `io` and need its table. COM1's
    // entry is still there, so it is the failed read, not a missing entry, that selects this
    // sentence.
    io.unreadable = true;
    EXPECT_EQ(WatchingSentence(TickOf("com1", io, LineSource::kNone), ComTable::kBios,
                               MachineKind::kHardware),
              "watching COM1, whose address cannot be read: its lamps stay silver");

    // A selection that names no port reads nothing, and says so.
    PortSettings bad;
    // Set by hand, without ParsePortSpec. `io` is still unreadable here, yet the sentence expected
    // is the one for no port, not the one for an unreadable address.
    bad.OsType = 7;
    LineSources sources{.io = &io};
    LampBoard board;
    SignalMonitor monitor(bad, sources, board);
    monitor.PollTick();
    EXPECT_EQ(WatchingSentence(monitor.reading(), ComTable::kBios, MachineKind::kHardware),
              "watching no port");
}

TEST(WatchingSentence, APortTevlaOpenedNamesTheLinesWhoseEdgesAreTimed) {
    // Built by hand with no monitor or tick, so the sentence depends on these fields alone.
    Reading r;
    r.port.name = "ttyUSB0";
    r.port.kind = WatchedPort::Kind::kTty;
    r.source = LineSource::kOpened;
    const struct {
        SignalSet timed;
        const char* sentence;
    } cases[] = {
        {{Signal::kCts, Signal::kDsr, Signal::kDcd, Signal::kRi},
         "watching ttyUSB0, through TEVLA's own descriptor (--open), each edge of CS, DR, CD and "
         "CI timed"},
        {{Signal::kDsr, Signal::kDcd},
         "watching ttyUSB0, through TEVLA's own descriptor (--open), each edge of DR and CD timed"},
        {{}, "watching ttyUSB0, through TEVLA's own descriptor (--open)"},
    };
    for (const auto& c : cases) {
        // Replaces the whole set while the rest of the reading stays. Four lines are joined by
        // commas with "and" before the last, two by "and" alone, and the empty set drops the
        // clause about edges.
        r.timed = c.timed;
        EXPECT_EQ(WatchingSentence(r, ComTable::kBios, MachineKind::kHardware), c.sentence);
    }
}

TEST(SourceName, NamesTheSourceAndTheMachineOfItsRegisters) {
    // The std::string makes EXPECT_EQ compare the text, whatever string type SourceName returns.
    const auto label = [](LineSource source, MachineKind machine) {
        return std::string(SourceName(source, machine));
    };
    // With the registers as source, the machine picks the label: the same source gives three
    // different names here.
    EXPECT_EQ(label(LineSource::kRegisters, MachineKind::kHardware), "registers");
    EXPECT_EQ(label(LineSource::kRegisters, MachineKind::kSimulated), "simulated");
    EXPECT_EQ(label(LineSource::kRegisters, MachineKind::kDemo), "demo");
    EXPECT_EQ(label(LineSource::kKernel, MachineKind::kHardware), "kernel");
    EXPECT_EQ(label(LineSource::kHolder, MachineKind::kHardware), "holder");
    EXPECT_EQ(label(LineSource::kOpened, MachineKind::kHardware), "opened");
    // The demo machine must not show through when nothing is read: the label is "none", not
    // "demo".
    EXPECT_EQ(label(LineSource::kNone, MachineKind::kDemo), "none");
}

}  // namespace
}  // namespace tevla
