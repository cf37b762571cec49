// SPDX-License-Identifier: MIT
#include "settings/hex_address.h"

#include <gtest/gtest.h>

namespace tevla {
namespace {

TEST(ConvertHexAddress, AcceptsOneToEightHexDigitsKeepingTheLow16Bits) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"02D8", 0x02D8},  {"3f8", 0x03F8},      {"3F8", 0x03F8}, {"0", 0},        {"FFFF", 0xFFFF},
        {"12345", 0x2345}, {"ABCD02D8", 0x02D8}, {"00000000", 0}, {"aBcD", 0xABCD}};
    for (const auto& [text, value] : cases) {
        const HexAddress a = ConvertHexAddress(text);
        EXPECT_TRUE(a.ok) << text;
        EXPECT_EQ(a.value, value) << text;
    }
}

TEST(ConvertHexAddress, RejectsAnythingElseWithTheConversionMessage) {
    for (const char* text : {"", " 3F8", "3F8 ", "3 F8", "-3F8", "+3F8", "0x3F8", "$3F8", "3G8",
                             "123456789", "３F8"}) {
        const HexAddress a = ConvertHexAddress(text);
        EXPECT_FALSE(a.ok) << text;
        EXPECT_EQ(a.error, std::string("'$") + text + "' は整数ではありません");
    }
}

TEST(FormatHexAddress, WritesFourUpperCaseDigits) {
    EXPECT_EQ(FormatHexAddress(0x3F8), "03F8");
    EXPECT_EQ(FormatHexAddress(0xabcd), "ABCD");
    EXPECT_EQ(FormatHexAddress(0), "0000");
}

}  // namespace
}  // namespace tevla
