// SPDX-License-Identifier: MIT
#include "machines/sim_port_io.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tevla {
namespace {

using testing::TempDir;
using testing::WriteAll;

// Checks the text format of a simulated machine and the port reader that serves registers from
// such a file. The parser turns the text into two maps, or into one error that names the file and
// line. The reader loads the file once with Load and looks at it again at each BeginPoll, so a
// test rewrites the file and polls to see the change. A fault in the file makes everything read as
// if no device were there until the file is mended.
TEST(ParseSimMachine, ReadsRegistersCommentsAndBothNumberForms) {
    const SimParse p = ParseSimMachine(
        "# a PC/AT\n"
        "io 0x3FC 0x03      # MCR\n"
        "  io\t1022\t176\r\n"
        "\n"
        "bios 0x00 0x03F8\n"
        "bios 2 0X2f8\n",
        "m.txt");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.machine.io, (std::map<std::uint16_t, std::uint8_t>{{0x3FC, 0x03}, {0x3FE, 0xB0}}));
    EXPECT_EQ(p.machine.bios, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3F8}, {2, 0x2F8}}));
}

TEST(ParseSimMachine, NamesFileLineAndFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"port 0x3FC 3", "m.txt:1: 'port' is not a register kind (io or bios)"},
        {"io 0x3FC", "m.txt:1: expected 'io PORT BYTE'"},
        {"bios 0 1 2", "m.txt:1: expected 'bios OFFSET WORD'"},
        {"io 0x3FC 0x100", "m.txt:1: value 0x100 does not fit in a byte"},
        {"io 0x10000 1", "m.txt:1: port 0x10000 is out of range (0 to 0xFFFF)"},
        {"bios 0x100 1", "m.txt:1: BIOS offset 0x100 is out of range (0 to 0xFE)"},
        {"bios 0 0x10000", "m.txt:1: value 0x10000 does not fit in a 16-bit word"},
        {"io 3fc 1", "m.txt:1: '3fc' is not a number"},
        {"io 0x 1", "m.txt:1: '0x' is not a number"},
        {"io -1 1", "m.txt:1: '-1' is not a number"},
        {"io 1 0x1G", "m.txt:1: '0x1G' is not a number"},
        {"\n\nio 1 1\nio 0x1 2", "m.txt:4: port 0x1 is listed twice (first on line 3)"},
    };
    for (const auto& [text, error] : cases) {
        const SimParse p = ParseSimMachine(text, "m.txt");
        EXPECT_FALSE(p.ok) << text;
        EXPECT_EQ(p.error, error);
    }
}

TEST(SimPortIo, UnlistedRegistersReadAsNoDevice) {
    TempDir dir;
    WriteAll(dir / "m", "io 0x3FC 3\n");
    SimPortIo io(dir / "m", {});
    ASSERT_EQ(io.Load(), "");
    // A port that is not listed reads 0xFF and a BIOS word that is not listed reads 0.
    EXPECT_EQ(io.ReadPortByte(0x3FC), 3);
    EXPECT_EQ(io.ReadPortByte(0x3FD), 0xFF);
    EXPECT_EQ(io.ReadBiosWord(0), 0);
}

TEST(SimPortIo, FollowsTheFileAndReportsAFaultOnceUntilMended) {
    TempDir dir;
    std::vector<std::string> reports;
    WriteAll(dir / "m", "io 0x32 0x80\n");
    SimPortIo io(dir / "m", [&](const std::string& m) { reports.push_back(m); });
    ASSERT_EQ(io.Load(), "");

    // The new text is as long as the old one, so the size of the file does not give the change
    // away.
    WriteAll(dir / "m", "io 0x32 0x00\n");
    io.BeginPoll();
    EXPECT_EQ(io.ReadPortByte(0x32), 0x00);

    WriteAll(dir / "m", "io 0x32 0x00\nio 0x33 zz\n");  // being edited
    for (int i = 0; i < 3; ++i) {
        io.BeginPoll();
        EXPECT_EQ(io.ReadPortByte(0x32), 0xFF);
        EXPECT_EQ(io.ReadBiosWord(0), 0);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(":2: 'zz' is not a number"), std::string::npos) << reports[0];

    WriteAll(dir / "m", "io 0x32 0x80\n");
    io.BeginPoll();
    EXPECT_EQ(io.ReadPortByte(0x32), 0x80);
    // The good poll before this rearmed the report, so the missing file is told as a second fault.
    std::filesystem::remove(dir / "m");
    io.BeginPoll();
    EXPECT_EQ(io.ReadPortByte(0x32), 0xFF);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("cannot read register file"), std::string::npos);
}

}  // namespace
}  // namespace tevla
