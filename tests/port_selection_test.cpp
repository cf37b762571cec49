// SPDX-License-Identifier: MIT
#include "poll/port_selection.h"

#include <gtest/gtest.h>

#include "fake_port_io.h"
#include "poll/watched_port.h"

namespace tevla {
namespace {

TEST(ParsePortSpecTest, Table) {
    struct Case {
        const char* text;
        const char* name;  // PortName of the selection; "" for an error
        const char* error;
    } cases[] = {
        {"com1", "COM1", ""},
        {"COM4", "COM4", ""},
        {"Com2", "COM2", ""},
        {"builtin", "builtin", ""},
        {"BUILTIN", "builtin", ""},
        {"card:2d8", "card:02D8", ""},
        {"CARD:02D8", "card:02D8", ""},
        {"card:FFFF", "card:FFFF", ""},
        {"com0", "", "'com0' is not a port: use com1 to com4, builtin or card:HEX"},
        {"com5", "", "'com5' is not a port: use com1 to com4, builtin or card:HEX"},
        {"com10", "", "'com10' is not a port: use com1 to com4, builtin or card:HEX"},
        {"", "", "'' is not a port: use com1 to com4, builtin or card:HEX"},
        {"ttyS0\n", "", "'ttyS0\\x0A' is not a port: use com1 to com4, builtin or card:HEX"},
        {"card:0x2D8", "",
         "card address '0x2D8' is not a hexadecimal port address: use one to four digits, 0 to "
         "FFFF"},
        {"card:", "",
         "card address '' is not a hexadecimal port address: use one to four digits, 0 to FFFF"},
        {"card: 2D8", "",
         "card address ' 2D8' is not a hexadecimal port address: use one to four digits, 0 to "
         "FFFF"},
        // The dialog keeps the low 16 bits of five to eight digits; on the
        // command line more than four is a slip, not card 0x0000.
        {"card:10000", "",
         "card address '10000' is not a hexadecimal port address: use one to four digits, 0 to "
         "FFFF"},
        {"card:102D8", "",
         "card address '102D8' is not a hexadecimal port address: use one to four digits, 0 to "
         "FFFF"},
        {"card:2D8\x1B", "",
         "card address '2D8\\x1B' is not a hexadecimal port address: use one to four digits, 0 "
         "to FFFF"},
    };
    for (const Case& c : cases) {
        const PortSpec spec = ParsePortSpec(c.text);
        EXPECT_EQ(spec.error, c.error) << c.text;
        if (spec.error.empty()) EXPECT_EQ(PortName(SelectPort(spec.settings)), c.name) << c.text;
    }
}

TEST(DescribeWatchedPortTest, WhatTheUserIsTold) {
    testing::FakePortIo io;
    io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    KernelLines kernel({{1, 0x2F8}, {0, 0x2D8}}, [] { return std::optional<std::string>(""); });
    KernelLines no_source({{1, 0x2F8}}, nullptr);

    struct Case {
        const char* spec;
        KernelLines* kernel;
        MachineKind machine;
        std::string note;
        const char* sentence;
        LineSource source;
    } cases[] = {
        {"com1", &kernel, MachineKind::kHardware, "",
         "watching COM1 at 0x03F8 (BIOS table), through the registers", LineSource::kRegisters},
        {"com2", &kernel, MachineKind::kHardware, "",
         "watching COM2 at 0x02F8 (BIOS table), through the kernel's report of ttyS1",
         LineSource::kKernel},
        {"com2", &no_source, MachineKind::kHardware, "",
         "watching COM2 at 0x02F8 (BIOS table), through the registers", LineSource::kRegisters},
        {"com2", &kernel, MachineKind::kHardware, "kernel serial ports ttyS0-ttyS3",
         "watching COM2 at 0x02F8 (the kernel's ttyS0-ttyS3), through the kernel's report of "
         "ttyS1",
         LineSource::kKernel},
        {"com3", &kernel, MachineKind::kHardware, "",
         "watching COM3, not in the BIOS table: its lamps stay silver", LineSource::kRegisters},
        {"card:2d8", &kernel, MachineKind::kHardware, "",
         "watching the PC-9800 card at 0x02D8, through the kernel's report of ttyS0",
         LineSource::kKernel},
        {"card:2d8", &kernel, MachineKind::kSimulated, "",
         "watching the PC-9800 card at 0x02D8, in the register file", LineSource::kSimulated},
        {"builtin", &kernel, MachineKind::kDemo, "",
         "watching the PC-9800 built-in port, on the demo machine", LineSource::kDemo},
    };
    for (const Case& c : cases) {
        io.reads.clear();
        const WatchedPort port = DescribeWatchedPort(SelectPort(ParsePortSpec(c.spec).settings), io,
                                                     c.kernel, c.machine, c.note);
        EXPECT_EQ(port.Sentence(), c.sentence) << c.spec;
        EXPECT_EQ(port.source, c.source) << c.spec;
    }
    io.unreadable = true;
    EXPECT_EQ(DescribeWatchedPort(SelectPort(ParsePortSpec("com1").settings), io, nullptr,
                                  MachineKind::kHardware, "")
                  .Sentence(),
              "watching COM1, whose address cannot be read: its lamps stay silver");

    PortSettings bad;
    bad.OsType = 7;
    EXPECT_EQ(
        DescribeWatchedPort(SelectPort(bad), io, nullptr, MachineKind::kHardware, "").Sentence(),
        "watching no port");
}

}  // namespace
}  // namespace tevla
