// SPDX-License-Identifier: MIT
#include "poll/port_selection.h"

#include <gtest/gtest.h>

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
        {"com0", "",
         "'com0' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as "
         "ttyUSB0"},
        {"com5", "",
         "'com5' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as "
         "ttyUSB0"},
        {"com10", "",
         "'com10' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as "
         "ttyUSB0"},
        {"", "",
         "'' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as ttyUSB0"},
        {"ttyS0\n", "",
         "'ttyS0\\x0A' is not a port: use com1 to com4, builtin, card:HEX or a serial tty such as "
         "ttyUSB0"},
        {"ttyUSB0", "ttyUSB0", ""},
        {"/dev/ttyACM0", "ttyACM0", ""},
        {"ttyS1", "ttyS1", ""},
        {"/dev/../etc/passwd", "",
         "'/dev/../etc/passwd' is not a serial tty: not a tty name: a name is letters, digits, "
         "'_', '-' and '.', with no folder in it (ttyUSB0 or /dev/ttyUSB0)"},
        {"/tmp/ttyUSB0", "",
         "'/tmp/ttyUSB0' is not a serial tty: a port is a tty under /dev: name it as ttyUSB0 or "
         "/dev/ttyUSB0"},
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
        if (!spec.error.empty()) continue;
        EXPECT_EQ(spec.tty.empty() ? PortName(SelectPort(spec.settings)) : spec.tty, c.name)
            << c.text;
    }
}

}  // namespace
}  // namespace tevla
