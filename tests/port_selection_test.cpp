// SPDX-License-Identifier: MIT
#include "poll/port_selection.h"

#include <gtest/gtest.h>

#include "words/english.h"

namespace tevla {
namespace {

// Checks the two ways a port gets chosen: from stored settings, through SelectPort, and from one
// word, through ParsePortSpec. Each test walks a table whose rows stand alone. The second test
// passes the settings a word was parsed into on to SelectPort and PortName, so both inputs end in
// the same kind of selection, except a serial tty, which is named directly. Messages for settings
// are matched by a fragment, while errors for a word must match in full.
struct SelectionRow {
    PortSettings settings;
    PortSelection::Kind kind;
    std::uint16_t card_base;
    int com;
    const char* problem;  // a part of the message, or "" for none
};

TEST(SelectPort, DecidesThePortAndSaysWhatIsWrong) {
    using K = PortSelection::Kind;
    // The first setting is [types] os: 0 turns to the last two values, the [dos] port and io, and
    // 1 to the second, the [dosv] port. The side not chosen is not judged, so {1, 3, "zz", 1,
    // "zz"} is still COM3. A long card address keeps its low 16 bits: 1abcd gives 0xABCD. A bad
    // [dosv] port is kUnusable, whereas [dos] port 2 or os 5 is kNone, though each has a problem
    // to tell.
    const SelectionRow rows[] = {
        {{0, 0, "03F8", 0, "02D8"}, K::kBuiltin, 0, 0, ""},
        {{0, 0, "03F8", 1, "02D8"}, K::kCard, 0x02D8, 0, ""},
        {{0, 0, "03F8", 1, "1abcd"}, K::kCard, 0xABCD, 0, ""},
        {{1, 3, "zz", 1, "zz"}, K::kCom, 0, 3, ""},
        {{0, 0, "03F8", 1, "3G8"},
         K::kUnusable,
         0,
         0,
         "[dos] io is '3G8', not one to eight hexadecimal digits"},
        {{0, 0, "03F8", 1,
          std::string("2\0"
                      "8",
                      3)},
         K::kUnusable,
         0,
         0,
         "'2\\x008'"},
        {{1, 4, "03F8", 0, "02D8"}, K::kUnusable, 0, 0, "[dosv] port is 4"},
        {{1, -1, "03F8", 0, "02D8"}, K::kUnusable, 0, 0, "[dosv] port is -1"},
        {{0, 2, "03F8", 2, "02D8"}, K::kNone, 0, 0, "[dos] port is 2"},
        {{5, 0, "03F8", 0, "02D8"}, K::kNone, 0, 0, "[types] os is 5"},
    };
    for (const SelectionRow& row : rows) {
        const PortSelection s = SelectPort(row.settings);
        SCOPED_TRACE(row.problem);
        EXPECT_EQ(s.kind, row.kind);
        EXPECT_EQ(s.card_base, row.card_base);
        EXPECT_EQ(s.com, row.com);
        // The row holding a NUL gives its length, 3, because a plain literal would stop after the
        // 2. The text must show that byte escaped, as '2\x008', which also lets an ordinary C
        // string find it.
        const std::string said = SelectionText(s.problem);
        if (*row.problem) {
            EXPECT_NE(said.find(row.problem), std::string::npos) << said;
            EXPECT_NE(said.find("port dialog"), std::string::npos) << "says what to do";
        } else {
            // This kNone belongs to the problem, not the selection: a selection of kind kNone goes
            // through the branch above, with a message.
            EXPECT_EQ(s.problem.kind, SelectionProblem::Kind::kNone);
            EXPECT_EQ(said, "");
        }
    }
}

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
        // A path is kept for the options' check of the machine; a name waits.
        EXPECT_EQ(spec.path, spec.error.empty() && c.text[0] == '/' ? c.text : "") << c.text;
        EXPECT_EQ(spec.error, c.error) << c.text;
        // A refused word has no port to name, so only its error and empty path are compared.
        if (!spec.error.empty()) continue;
        // A tty is named by the spec itself; an empty tty means the settings carry the port. The
        // name comes out in one spelling whatever was typed: card:2d8 becomes card:02D8.
        EXPECT_EQ(spec.tty.empty() ? PortName(SelectPort(spec.settings)) : spec.tty, c.name)
            << c.text;
    }
}

}  // namespace
}  // namespace tevla
