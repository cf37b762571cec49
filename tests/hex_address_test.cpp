// SPDX-License-Identifier: MIT
#include "settings/hex_address.h"

#include <gtest/gtest.h>

#include "common/printable.h"

namespace tevla {
namespace {

// Checks the reading of hex text into a 16-bit address, the writing of one back as text, and the
// escaping of control bytes. The conversion tests walk tables of input and expected result and
// stream the input into each check, so a failure names its row. The rejection test prints its rows
// through Printable, which the last test then checks by itself.
TEST(ConvertHexAddress, AcceptsOneToEightHexDigitsKeepingTheLow16Bits) {
    const struct {
        const char* text;
        std::uint16_t value;
        // Counts the digits as typed, not those that survive in the value: "12345" gives 5 digits
        // although only 0x2345 is kept, and "00000000" gives 8.
        std::size_t digits;
    } cases[] = {
        {"02D8", 0x02D8, 4}, {"3f8", 0x03F8, 3},   {"3F8", 0x03F8, 3},      {"0", 0, 1},
        {"FFFF", 0xFFFF, 4}, {"12345", 0x2345, 5}, {"ABCD02D8", 0x02D8, 8}, {"00000000", 0, 8},
        {"aBcD", 0xABCD, 4}};
    for (const auto& c : cases) {
        const HexAddress a = ConvertHexAddress(c.text);
        EXPECT_TRUE(a.ok()) << c.text;
        EXPECT_EQ(a.value, c.value) << c.text;
        EXPECT_EQ(a.digits, c.digits) << c.text;
    }
}

TEST(ConvertHexAddress, RejectsAnythingElseWithItsFault) {
    using Fault = HexAddress::Fault;
    // The texts are std::string because one row holds a NUL byte: as a C string it would end after
    // "3F" and pass as valid. A wrong character outranks excess length, so "1234567890X" is
    // kNotHex while "123456789" is kTooLong.
    const std::pair<std::string, Fault> cases[] = {
        {"", Fault::kEmpty},
        {" 3F8", Fault::kNotHex},
        {"3F8 ", Fault::kNotHex},
        {"3 F8", Fault::kNotHex},
        {"-3F8", Fault::kNotHex},
        {"+3F8", Fault::kNotHex},
        {"0x3F8", Fault::kNotHex},
        {"$3F8", Fault::kNotHex},
        {"3G8", Fault::kNotHex},
        {"123456789", Fault::kTooLong},
        {"３F8", Fault::kNotHex},
        {"3F8\n", Fault::kNotHex},
        {std::string("3F\0"
                     "8",
                     4),
         Fault::kNotHex},
        {"1234567890X", Fault::kNotHex},
    };
    for (const auto& [text, fault] : cases) {
        const HexAddress a = ConvertHexAddress(text);
        EXPECT_FALSE(a.ok()) << Printable(text);
        EXPECT_EQ(a.fault, fault) << Printable(text);
    }
}

TEST(FormatHexAddress, WritesFourUpperCaseDigits) {
    EXPECT_EQ(FormatHexAddress(0x3F8), "03F8");
    EXPECT_EQ(FormatHexAddress(0xabcd), "ABCD");
    EXPECT_EQ(FormatHexAddress(0), "0000");
}

TEST(Printable, ControlBytesAsHexEscapesAndNothingElseChanged) {
    const std::pair<std::string, std::string> cases[] = {
        {"COM1", "COM1"},
        {"a\nb", "a\\x0Ab"},
        {std::string("3F\0"
                     "8",
                     4),
         "3F\\x008"},
        {"\x1B[31m", "\\x1B[31m"},
        {"del\x7F", "del\\x7F"},
        {"ポート\t", "ポート\\x09"},  // UTF-8 stays whole
        {"\\x41", "\\x41"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(Printable(text), shown);
}

}  // namespace
}  // namespace tevla
