// SPDX-License-Identifier: MIT
#include "settings/ini_text.h"

#include <gtest/gtest.h>

#include "settings/profile.h"

namespace tevla {
namespace {

// Checks how INI text held in strings is searched, converted to numbers and edited. Tables of
// small texts drive the find and set tests, and each failure prints the name of its row. The edit
// test reads every changed text back through FindValue, so it relies on the lookup rules that the
// first table fixes. The profile reads add defaults and a size limit to the lookup, and the last
// test covers which names and values may be written at all.
struct FindCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // nullopt means the key was not found, while an empty string means it is there with nothing
    // after its "=". The two must stay apart, since ProfileString falls back to its default only
    // for the first.
    std::optional<std::string> expected;
};

// Only the first section of a given name is searched: with "[a]", "[b]" and a second "[a]" holding
// k=2, k is not found. Quotes come off as one matching pair, which is how a value can keep its
// outer blanks. A CR belongs to the line end only when an LF follows, otherwise it is part of the
// value.
const FindCase kFindCases[] = {
    {"plain", "[dos]\nio=02D8\n", "dos", "io", "02D8"},
    {"names ignore ASCII case", "[DoS]\nIO=1\n", "dos", "io", "1"},
    {"blanks around names and =", "  [ dos ]  \n  io   =  02D8 \t\n", "dos", "io", "02D8"},
    {"value is all after the first =", "[a]\nk=x=y\n", "a", "k", "x=y"},
    {"double quotes removed", "[a]\nk=\" spaced \"\n", "a", "k", " spaced "},
    {"single quotes removed", "[a]\nk='v'\n", "a", "k", "v"},
    {"unmatched quotes kept", "[a]\nk=\"v'\n", "a", "k", "\"v'"},
    {"a lone quote kept", "[a]\nk=\"\n", "a", "k", "\""},
    {"only one pair removed", "[a]\nk=\"\"v\"\"\n", "a", "k", "\"v\""},
    {"empty value", "[a]\nk=\n", "a", "k", ""},
    {"CRLF line ends", "[a]\r\nk=v\r\n", "a", "k", "v"},
    {"last line without line end", "[a]\nk=v", "a", "k", "v"},
    {"line without = is no key", "[a]\nk\nk=v\n", "a", "k", "v"},
    {"comment is no key", "[a]\n;k=c\nk=v\n", "a", "k", "v"},
    {"indented comment", "[a]\n  ;k=c\n", "a", "k", std::nullopt},
    {"first duplicate key counts", "[a]\nk=1\nk=2\n", "a", "k", "1"},
    {"first duplicate section counts", "[a]\nx=1\n[b]\n[a]\nk=2\n", "a", "k", std::nullopt},
    {"keys before any section belong to none", "k=1\n[a]\n", "a", "k", std::nullopt},
    {"section ends at the next header", "[a]\n[b]\nk=1\n", "a", "k", std::nullopt},
    {"missing section", "[b]\nk=1\n", "a", "k", std::nullopt},
    {"no text", "", "a", "k", std::nullopt},
    {"header without ]", "[a\nk=v\n", "a", "k", "v"},
    {"a CR without LF at the very end is content", "[a]\r\nk=v\r", "a", "k", "v\r"},
    {"a UTF-8 byte-order mark before the first section", "\xEF\xBB\xBF[a]\nk=v\n", "a", "k", "v"},
    {"a byte-order mark only counts at the start", "[b]\n\xEF\xBB\xBF[a]\nk=v\n", "a", "k",
     std::nullopt},
};

TEST(IniFindValue, FollowsPrivateProfileSemantics) {
    for (const FindCase& c : kFindCases) {
        EXPECT_EQ(ini::FindValue(c.text, c.section, c.key), c.expected) << c.name;
    }
}

TEST(IniParseInt, ReadsSignAndLeadingDigits) {
    // Leading blanks are skipped, then one sign and the digits directly after it are read up to
    // the first other character. So "0x10" stops at the x and gives 0, and "- 3" has no digit
    // after its sign. Numbers out of range clamp to the limits of int; the lowest is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::pair<const char*, int> cases[] = {{"12", 12},
                                                 {"12abc", 12},
                                                 {"-30", -30},
                                                 {"+5", 5},
                                                 {"  7", 7},
                                                 {"abc", 0},
                                                 {"-", 0},
                                                 {"- 3", 0},
                                                 {"0x10", 0},
                                                 {"99999999999", 2147483647},
                                                 {"-99999999999", -2147483647 - 1}};
    for (const auto& [text, value] : cases) EXPECT_EQ(ini::ParseInt(text), value) << text;
}

TEST(ProfileReads, DefaultsAndBufferSize) {
    const char* text = "[a]\nempty=\nnum=12abc\nlong=12345678901234567890\nq=\"\"\n";
    EXPECT_EQ(ProfileInt(text, "a", "num", 9), 12);
    // An empty value counts as missing for an int and yields the default 9, unlike ProfileString,
    // which returns the empty value itself.
    EXPECT_EQ(ProfileInt(text, "a", "empty", 9), 9);
    EXPECT_EQ(ProfileInt(text, "a", "missing", 9), 9);
    EXPECT_EQ(ProfileInt(text, "b", "num", -4), -4);
    EXPECT_EQ(ProfileString(text, "a", "empty", "dflt", 16), "");
    EXPECT_EQ(ProfileString(text, "a", "q", "dflt", 16), "");
    EXPECT_EQ(ProfileString(text, "a", "missing", "dflt", 16), "dflt");
    // A size of 16 leaves 15 characters, as in a C buffer that ends in a NUL. The limit cuts a
    // default just as it cuts a value found in the text.
    EXPECT_EQ(ProfileString(text, "a", "long", "", 16), "123456789012345");
    EXPECT_EQ(ProfileString(text, "a", "missing", "0123456789abcdefXYZ", 16), "0123456789abcde");
}

struct SetCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    std::optional<std::string> after;  // empty: the text is left as it is
};

// A replacement keeps the line up to its "=" and drops the blanks after it, so "  Top = 1 "
// becomes "  Top =5". The comparison with the old value ignores blanks and quotes, hence top = "5"
// needs no change. In the row whose text ends in a bare CR, the line end added is CR LF: a lone LF
// would join that CR into a line end and turn the value "x\r" into "x".
const SetCase kSetCases[] = {
    {"new file", "", "pos", "top", "5", "[pos]\ntop=5\n"},
    {"replaces in place, keeps key spelling and the rest",
     "; mine\n[POS]\n  Top = 1 \nleft=0\n\n[x]\ny=z\n", "pos", "top", "5",
     "; mine\n[POS]\n  Top =5\nleft=0\n\n[x]\ny=z\n"},
    {"same value leaves the text", "[pos]\ntop = \"5\"\n", "pos", "top", "5", std::nullopt},
    {"new key after the last key of its section", "[pos]\ntop=5\n; note\n\n[stile]\ntop=1\n", "pos",
     "left", "3", "[pos]\ntop=5\nleft=3\n; note\n\n[stile]\ntop=1\n"},
    {"new key in a section without keys", "[pos]\n[stile]\n", "pos", "left", "3",
     "[pos]\nleft=3\n[stile]\n"},
    {"new key after a last line without line end", "[pos]\ntop=5", "pos", "left", "3",
     "[pos]\ntop=5\nleft=3\n"},
    {"new section at the end", "[a]\nb=c", "pos", "top", "5", "[a]\nb=c\n[pos]\ntop=5\n"},
    {"keeps CRLF files CRLF", "[a]\r\nb=c\r\n", "a", "d", "e", "[a]\r\nb=c\r\nd=e\r\n"},
    {"replaces in the first of duplicate sections", "[a]\nk=1\n[a]\nk=2\n", "a", "k", "3",
     "[a]\nk=3\n[a]\nk=2\n"},
    {"keeps a CR line end when replacing", "[a]\r\nk=1\r\n", "a", "k", "22", "[a]\r\nk=22\r\n"},
    {"a CR ending the text stays in its value", "[d]\nio=x\r", "pos", "top", "5",
     "[d]\nio=x\r\r\n[pos]\ntop=5\n"},
    {"keeps a byte-order mark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
    {"a byte-order mark alone needs no line end", "\xEF\xBB\xBF", "a", "k", "2",
     "\xEF\xBB\xBF[a]\nk=2\n"},
};

TEST(IniSetValue, TouchesOnlyTheKeyItWrites) {
    for (const SetCase& c : kSetCases) {
        const auto after = ini::SetValue(c.before, c.section, c.key, c.value);
        EXPECT_EQ(after, c.after) << c.name;
        // Reading the value back shows that the new line lands where a lookup finds it, in the
        // first section of that name. Rows that expect no change have no text to read.
        if (after) EXPECT_EQ(ini::FindValue(*after, c.section, c.key), c.value) << c.name;
    }
}

// CheckWritable answers with an empty string when the write is allowed and with some other text
// when not. A line break in the value would add lines of its own: "5\n[x]" opens a section that
// takes over the keys below it. A key "t=op" would be read back as "t", since the first "=" splits
// the line, and ";top" would turn into a comment.
TEST(IniCheckWritable, RefusesWhatWouldChangeOtherLines) {
    EXPECT_EQ(ini::CheckWritable("pos", "top", "5"), "");
    EXPECT_NE(ini::CheckWritable("pos", "top", "5\n[x]"), "");
    EXPECT_NE(ini::CheckWritable("pos]", "top", "5"), "");
    EXPECT_NE(ini::CheckWritable("pos", "t=op", "5"), "");
    EXPECT_NE(ini::CheckWritable("pos", ";top", "5"), "");
    EXPECT_NE(ini::CheckWritable("", "top", "5"), "");
    EXPECT_NE(ini::CheckWritable("pos", "  ", "5"), "");
}

}  // namespace
}  // namespace tevla
