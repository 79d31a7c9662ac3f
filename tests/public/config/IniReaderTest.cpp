#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "public/config/IniReader.h"

using Quil_U50::CIniReader;

namespace {

// Writes the bytes as they are (CR, missing final LF ...) and reads them.
CIniReader Load(const std::string& bytes) {
    {
        std::ofstream out("test.ini", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    CIniReader reader;
    EXPECT_TRUE(reader.ReadConfig("test.ini"));
    return reader;
}

const char* const ABSENT = "<absent>";

std::string Get(const CIniReader& reader, const char* section, const char* key) {
    return reader.ReadString(section, key, ABSENT);
}

TEST(IniReader, MissingFileGivesFalseAndEmptiesTheReader) {
    CIniReader reader = Load("[config]\nkey=1\n");
    EXPECT_EQ(Get(reader, "config", "key"), "1");
    EXPECT_FALSE(reader.ReadConfig("no/such/file.ini"));
    EXPECT_EQ(Get(reader, "config", "key"), ABSENT);
    EXPECT_FALSE(reader.ReadConfig(""));
}

TEST(IniReader, EmptyFileAndEmptyReaderGiveDefaults) {
    const CIniReader empty = Load("");
    EXPECT_EQ(Get(empty, "config", "key"), ABSENT);
    EXPECT_EQ(empty.ReadInt32("config", "key", 42), 42);
    const CIniReader fresh;
    EXPECT_EQ(fresh.ReadUInt16("config", "key", 7), 7);
}

TEST(IniReader, RereadingReplacesTheWholeContent) {
    CIniReader reader = Load("[a]\nx=1\n");
    {
        std::ofstream out("second.ini");
        out << "[b]\ny=2\n";
    }
    ASSERT_TRUE(reader.ReadConfig("second.ini"));
    EXPECT_EQ(Get(reader, "a", "x"), ABSENT);
    EXPECT_EQ(Get(reader, "b", "y"), "2");
}

TEST(IniReader, SectionHeaders) {
    struct Case {
        const char* header;
        const char* section;  // name a lookup finds the key under
    };
    const Case cases[] = {
        {"[config]", "config"},
        {"   [config]", "config"},
        {"\t[config]   ", "config"},
        {"[config] # the card", "config"},
        {"[ config ]", " config "},
        {"  # [config]", "config"},  // not a comment: '#' is not the first character
        {"[]", ""},
        {"key=[v]", "v"},            // both brackets make any line a header
        {"key=1 # [c]", "c"},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string(c.header) + "\nk=v\n");
        EXPECT_EQ(Get(reader, c.section, "k"), "v") << c.header;
        EXPECT_EQ(Get(reader, c.section, "key"), ABSENT) << c.header;
    }
    const CIniReader padded = Load("[ config ]\nk=v\n");
    EXPECT_EQ(Get(padded, "config", "k"), ABSENT);
}

TEST(IniReader, LineWithClosingBracketFirstIsAHeader) {
    const CIniReader reader = Load("[a]\nk=1\n]x[\nk=2\n");
    // The line opened another section: k=2 does not reach [a].
    EXPECT_EQ(Get(reader, "a", "k"), "1");
}

TEST(IniReader, CommentLinesAreIgnored) {
    const CIniReader reader = Load("[a]\n#[b]\n#k=2\nk=1\n");
    EXPECT_EQ(Get(reader, "a", "k"), "1");
    EXPECT_EQ(Get(reader, "b", "k"), ABSENT);
}

TEST(IniReader, KeyLines) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // ABSENT: the line is ignored
    };
    const Case cases[] = {
        {"k=v", "k", "v"},
        {"  k \t=\t v  ", "k", "v"},
        {"k = a b ", "k", "a b"},
        {"k=v # note", "k", "v"},
        {"k=# only a comment", "k", ""},
        {"k=a=b", "k", "a=b"},
        {"k=", "k", ""},
        {"=v", "", ABSENT},
        {"  =v", "", ABSENT},
        {"novalue", "novalue", ABSENT},
        {"   ", "", ABSENT},
        {"k # x=y", "k", ABSENT},
        {"multi word key = v", "multi word key", "v"},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string("[s]\n") + c.line + "\n");
        EXPECT_EQ(Get(reader, "s", c.key), c.value) << c.line;
    }
}

TEST(IniReader, CarriageReturns) {
    const CIniReader reader = Load("[s]\r\na=1\r\nb=\r\nc=2 \r\nd=x\ry\rz\r\n");
    EXPECT_EQ(Get(reader, "s", "a"), "1");
    EXPECT_EQ(Get(reader, "s", "b"), "");
    EXPECT_EQ(Get(reader, "s", "c"), "2 ");
    EXPECT_EQ(Get(reader, "s", "d"), "xy\rz\r");
}

TEST(IniReader, HeaderWithCarriageReturnNamesTheBracketText) {
    const CIniReader reader = Load("[config]\r\nk=v\r\n");
    EXPECT_EQ(Get(reader, "config", "k"), "v");
}

TEST(IniReader, LaterLineWinsAndNamesAreCaseSensitive) {
    const CIniReader reader = Load("[s]\nk=1\nk=2\nKEY=3\n[S]\nk=4\n");
    EXPECT_EQ(Get(reader, "s", "k"), "2");
    EXPECT_EQ(Get(reader, "s", "key"), ABSENT);
    EXPECT_EQ(Get(reader, "s", "KEY"), "3");
    EXPECT_EQ(Get(reader, "S", "k"), "4");
}

TEST(IniReader, RepeatedHeaderKeepsEarlierKeys) {
    const CIniReader reader = Load("[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n");
    EXPECT_EQ(Get(reader, "a", "x"), "4");
    EXPECT_EQ(Get(reader, "a", "z"), "3");
    EXPECT_EQ(Get(reader, "a", "y"), ABSENT);
    EXPECT_EQ(Get(reader, "b", "y"), "2");
}

TEST(IniReader, KeysBeforeTheFirstHeaderBelongToNoSection) {
    const CIniReader reader = Load("k=0\n[a]\nk=1\n");
    EXPECT_EQ(Get(reader, "", "k"), ABSENT);
    EXPECT_EQ(Get(reader, "a", "k"), "1");
}

TEST(IniReader, LastLineWithoutLineFeed) {
    const CIniReader reader = Load("[s]\nk=last");
    EXPECT_EQ(Get(reader, "s", "k"), "last");
}

TEST(IniReader, DefaultsOnlyForAbsentNames) {
    const CIniReader reader = Load("[s]\ne=\n[empty]\n");
    EXPECT_EQ(Get(reader, "s", "e"), "");
    EXPECT_EQ(reader.ReadInt32("s", "e", 5), 0);
    EXPECT_EQ(reader.ReadUInt16("s", "e", 5), 0);
    EXPECT_EQ(reader.ReadInt32("empty", "e", 5), 5);
    EXPECT_EQ(reader.ReadInt32("none", "e", 5), 5);
    EXPECT_EQ(reader.ReadString(nullptr, "e", "d"), "d");
    EXPECT_EQ(reader.ReadString("s", nullptr, "d"), "d");
    EXPECT_EQ(reader.ReadInt32(nullptr, nullptr, -3), -3);
    EXPECT_EQ(reader.ReadUInt16("s", nullptr, 9), 9);
}

TEST(IniReader, NumbersAsAtoiReadsThem) {
    struct Case {
        const char* text;
        int32_t int32;
        uint16_t uint16;
    };
    const Case cases[] = {
        {"12", 12, 12},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"+7", 7, 7},
        {"-1", -1, 65535},
        {"65536", 65536, 0},
        {"65537", 65537, 1},
        {"70000", 70000, 4464},
        {"2147483647", 2147483647, 65535},
        {"-2147483648", INT32_MIN, 0},
        {"0x10", 0, 0},
        {"007", 7, 7},
        {"- 5", 0, 0},
        // Out of the 32-bit range: the low 32 bits, no undefined behaviour.
        {"4294967297", 1, 1},
        {"2147483648", INT32_MIN, 0},
        {"99999999999999999999999", -1, 65535},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string("[s]\nn=") + c.text + "\n");
        EXPECT_EQ(reader.ReadInt32("s", "n", 99), c.int32) << c.text;
        EXPECT_EQ(reader.ReadUInt16("s", "n", 99), c.uint16) << c.text;
    }
}

TEST(IniReader, ValueWithCarriageReturnBeforeDigits) {
    // The value "\r5" loses its carriage return and reads as 5.
    const CIniReader reader = Load("[s]\nn=\r5\n");
    EXPECT_EQ(reader.ReadInt32("s", "n", 99), 5);
}

}  // namespace
