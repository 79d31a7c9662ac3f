/*
 * Writes small INI files into the working folder, reads them back through the reader and compares
 * what the lookups return. Most tests take the same path: Load puts exact bytes into test.ini and
 * returns a filled reader, then Get looks a name up with a marker as default, so that an absent
 * key can be told from an empty value. The early tests cover files that are refused or replaced,
 * the later ones the line syntax and the number conversion. The tests share the file name
 * test.ini, which each Load overwrites.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "public/config/IniReader.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

using Quil_U50::CIniReader;

namespace {

// Writes the bytes as they are (CR, missing final LF ...) and reads them.
CIniReader Load(const std::string& bytes) {
    {
        // The inner scope closes the stream, and so flushes it, before the reader opens the file.
        // Without it the bytes could still sit in the stream's buffer and the reader would find an
        // empty file.
        std::ofstream out("test.ini", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    CIniReader reader;
    // The non-fatal form is needed here: ASSERT_TRUE returns without a value and so compiles only
    // in a void function.
    EXPECT_TRUE(reader.ReadConfig("test.ini"));
    return reader;
}

// Default for the lookups made through Get. A key with an empty value ("k=") gives "", a missing
// one gives this text, so the two cases cannot be confused.
const char* const ABSENT = "<absent>";

std::string Get(const CIniReader& reader, const char* section, const char* key) {
    return reader.ReadString(section, key, ABSENT);
}

TEST(IniReader, MissingFileGivesFalseAndEmptiesTheReader) {
    CIniReader reader = Load("[config]\nkey=1\n");
    EXPECT_EQ(Get(reader, "config", "key"), "1");
    // A failed read drops the earlier content as well: key gave "1" just before and must be gone
    // afterwards.
    EXPECT_FALSE(reader.ReadConfig("no/such/file.ini"));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OPEN_FAILED);
    EXPECT_EQ(Get(reader, "config", "key"), ABSENT);
    EXPECT_FALSE(reader.ReadConfig(""));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OPEN_FAILED);
    // A failure does not stick to the reader: the next good read fills it again and sets the error
    // back to READ_OK.
    ASSERT_TRUE(reader.ReadConfig("test.ini"));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OK);
}

// ---- what is not a regular file, and files beyond the size limit

struct NotRegularCase {
    const char* name;
    const char* path;  // nullptr: a FIFO made in the working folder; "": the working folder
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const NotRegularCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class IniReaderNotRegular : public ::testing::TestWithParam<NotRegularCase> {};

// In a child with a deadline: a FIFO without a writer would block a reader
// that waits for one, and /dev/zero never ends.
TEST_P(IniReaderNotRegular, IsRefusedAtOnceAndEmptiesTheReader) {
    const NotRegularCase& refCase = GetParam();
    // The exit code tells which step failed: 10 the FIFO could not be made, 11 the path was
    // accepted, 12 the error was a different one, 13 the earlier content survived.
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&refCase] {
            // The null test must come before the string is built, since a std::string made from a
            // null pointer is undefined behaviour. An empty path passes this line as an empty
            // string and is replaced by the next one.
            std::string path = refCase.path == nullptr ? quil_test::TestDirectory() + "/fifo.ini" : refCase.path;
            if (refCase.path != nullptr && *refCase.path == '\0') path = quil_test::TestDirectory();
            if (refCase.path == nullptr && mkfifo(path.c_str(), 0600) != 0) return 10;
            CIniReader reader = Load("[config]\nkey=1\n");
            if (reader.ReadConfig(path)) return 11;
            if (reader.LastError() != CIniReader::READ_NOT_REGULAR) return 12;
            if (Get(reader, "config", "key") != ABSENT) return 13;
            return 0;
        },
        20);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Paths, IniReaderNotRegular,
                         ::testing::Values(NotRegularCase{"Directory", ""}, NotRegularCase{"Fifo", nullptr},
                                           NotRegularCase{"DevZero", "/dev/zero"},
                                           NotRegularCase{"DevNull", "/dev/null"},
                                           NotRegularCase{"RootDirectory", "/"}),
                         [](const ::testing::TestParamInfo<NotRegularCase>& refInfo) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name, so the case names are used here and not the paths.
                             return std::string(refInfo.param.name);
                         });

TEST(IniReader, FilesUpToTheLimitAreReadWhole) {
    struct Case {
        size_t size;
        bool isRead;
    };
    const Case cases[] = {
        {CIniReader::MAX_FILE_SIZE - 1, true},
        {CIniReader::MAX_FILE_SIZE, true},
        {CIniReader::MAX_FILE_SIZE + 1, false},
        {size_t{1} << 32, false},  // sparse: refused on its size, nothing read
    };
    // The table is built from the constant and would follow a change of it unnoticed; this line
    // pins the limit to 1 MiB. The limit itself is still allowed: 1048576 bytes are read, 1048577
    // are refused.
    ASSERT_EQ(CIniReader::MAX_FILE_SIZE, 1048576u);
    for (const Case& c : cases) {
        // The key stands in the last bytes, so only a whole read finds it.
        const std::string tail = "\n[s]\nk=end";
        {
            std::ofstream out("big.ini", std::ios::binary | std::ios::trunc);
            out << "[s]\nk=start\n";
        }
        // Growing a file this way fills the gap with zero bytes. The tail has 10 bytes, so for the
        // limit case the file grows to 1048566 and the append below brings it to exactly 1048576.
        // The tail opens with a line feed, which ends the run of zeros and lets [s] start a line
        // of its own.
        ASSERT_EQ(truncate("big.ini", static_cast<off_t>(c.size - tail.size())), 0) << c.size;
        {
            std::ofstream out("big.ini", std::ios::binary | std::ios::app);
            out << tail;
        }
        struct stat status;
        ASSERT_EQ(stat("big.ini", &status), 0);
        // Confirms the prepared size first, so that a wrong result below is due to the reader and
        // not to the set-up.
        ASSERT_EQ(static_cast<size_t>(status.st_size), c.size);
        // Filled with other content beforehand: whether the big file is read or refused, the old
        // [config] key has to disappear.
        CIniReader reader = Load("[config]\nkey=1\n");
        EXPECT_EQ(reader.ReadConfig("big.ini"), c.isRead) << c.size;
        EXPECT_EQ(reader.LastError(), c.isRead ? CIniReader::READ_OK : CIniReader::READ_TOO_LARGE) << c.size;
        // The file holds k twice. A whole read gives "end", because the later line wins; a read
        // that stopped early would give "start".
        EXPECT_EQ(Get(reader, "s", "k"), c.isRead ? "end" : ABSENT) << c.size;
        EXPECT_EQ(Get(reader, "config", "key"), ABSENT) << c.size;
    }
    // The last case leaves a file with an apparent size of 4 GiB, so it is not left in the folder.
    ASSERT_EQ(unlink("big.ini"), 0);
}

// Files of /proc report size 0 and hold more: the read goes on past what
// fstat said, up to the limit, the way a file that grew after the check does.
TEST(IniReader, FileLargerThanItsReportedSizeIsReadUpToTheLimit) {
    const char kSmall[] = "/proc/self/status";
    CIniReader reader;
    ASSERT_TRUE(reader.ReadConfig(kSmall));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OK);

    const char kLarge[] = "/proc/kallsyms";
    struct stat status;
    std::ifstream in(kLarge, std::ios::binary);
    // Counts the bytes by reading to the end, as the reported size says nothing here. If the file
    // cannot be opened the count is 0, which leads to the skip below.
    const size_t actual = static_cast<size_t>(std::distance(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>()));
    // The case needs a regular file whose reported size passes the check while its content exceeds
    // the limit. Where the file is shorter or unreadable the test would prove nothing, so it is
    // skipped.
    if (stat(kLarge, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<size_t>(status.st_size) > CIniReader::MAX_FILE_SIZE || actual <= CIniReader::MAX_FILE_SIZE) {
        GTEST_SKIP() << kLarge << " is not a small-reporting regular file of more than 1 MiB here";
    }
    EXPECT_FALSE(reader.ReadConfig(kLarge));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_TOO_LARGE);
}

TEST(IniReader, EmptyFileAndEmptyReaderGiveDefaults) {
    // There are two ways to hold no content: an empty file that was read successfully, and a
    // reader that has not read a file yet. Both hand back the caller's default.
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
    // Each line stands between "[s]" and "k=v": `section` is where k lands,
    // "s" when the line opened no section; a key line keeps its own key.
    struct Case {
        const char* line;
        const char* section;
        const char* key;    // nullptr: the line sets no key
        const char* value;
    };
    // The rows fit one rule: cut the line at '#', trim blanks, then take it as a header if it
    // starts with '[' and ends with ']'. This comes before the search for '=', so "[a] = [b]"
    // names a section while "[a] = b" is a key line. "[a # b]" is cut to "[a", which has neither a
    // closing bracket nor '=', and is ignored. Blanks inside the brackets belong to the name.
    const Case cases[] = {
        {"[config]", "config", nullptr, nullptr},
        {"   [config]", "config", nullptr, nullptr},
        {"\t[config]   ", "config", nullptr, nullptr},
        {"[config] # the card", "config", nullptr, nullptr},
        {"  [config]\t# [the] card", "config", nullptr, nullptr},
        {"[ config ]", " config ", nullptr, nullptr},
        {"[]", "", nullptr, nullptr},
        {"[a]b]", "a]b", nullptr, nullptr},  // the name runs to the last bracket
        {"[[x]]", "[x]", nullptr, nullptr},
        {"[a] = [b]", "a] = [b", nullptr, nullptr},
        // Brackets that do not enclose the whole content make no header.
        {"  # [config]", "s", nullptr, nullptr},  // only a comment: ignored
        {"key=[v]", "s", "key", "[v]"},
        {"key=1 # [c]", "s", "key", "1"},
        {"device = xilinx0:5 # see [notes]", "s", "device", "xilinx0:5"},
        {"insts = m[1]", "s", "insts", "m[1]"},
        {"[a] = b", "s", "[a]", "b"},
        {"[a] trailing", "s", nullptr, nullptr},
        {"[a # b]", "s", nullptr, nullptr},
        {"]x[", "s", nullptr, nullptr},
        {"[config", "s", nullptr, nullptr},
        {"config]", "s", nullptr, nullptr},
        {"[", "s", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string("[s]\n") + c.line + "\nk=v\n");
        EXPECT_EQ(Get(reader, c.section, "k"), "v") << c.line;
        // Left out for the rows that stay in "s", where the lookup above has just found k.
        if (std::string(c.section) != "s") {
            EXPECT_EQ(Get(reader, "s", "k"), ABSENT) << c.line;
        }
        if (c.key != nullptr) {
            EXPECT_EQ(Get(reader, "s", c.key), c.value) << c.line;
        }
    }
    const CIniReader padded = Load("[ config ]\nk=v\n");
    EXPECT_EQ(Get(padded, "config", "k"), ABSENT);
}

TEST(IniReader, LineWithClosingBracketFirstIsNoHeader) {
    const CIniReader reader = Load("[a]\nk=1\n]x[\nk=2\n");
    // The line is ignored: k=2 still belongs to [a].
    EXPECT_EQ(Get(reader, "a", "k"), "2");
}

TEST(IniReader, KeysAfterABracketedValueStayInTheirSection) {
    const CIniReader reader = Load("[config]\ndevice = xilinx0:5 # see [notes]\ncpucore = 3\n"
                                   "[channel1]\ninsts = m[1]\noptions = recv\n");
    EXPECT_EQ(Get(reader, "config", "device"), "xilinx0:5");
    EXPECT_EQ(Get(reader, "config", "cpucore"), "3");
    EXPECT_EQ(Get(reader, "channel1", "insts"), "m[1]");
    EXPECT_EQ(Get(reader, "channel1", "options"), "recv");
    // This is where cpucore would land if the bracketed word in the comment on the device line
    // were taken as a header.
    EXPECT_EQ(Get(reader, "notes", "cpucore"), ABSENT);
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
    // The comment is cut before the line is split, and the split is at the first '='. So "k # x=y"
    // shrinks to "k" and sets nothing, while "k=a=b" gives k the value "a=b". A line with an empty
    // key is dropped; an empty value is kept.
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
    // The carriage return that ends a line goes before blanks are trimmed;
    // one elsewhere stays in the value.
    const CIniReader reader = Load("[s]\r\na=1\r\nb=\r\nc=2 \r\nd=x\ry\rz\r\ninsts = all \r\n"
                                   "dce_level1 = enabled \t\r\ne=v\r # note\r\nf=v\r\r\ng=\r\r\n\r\n"
                                   "  [t]  # comment\r\nh = 1 # note \r\n");
    EXPECT_EQ(Get(reader, "s", "a"), "1");
    EXPECT_EQ(Get(reader, "s", "b"), "");
    // The order shows here: with the carriage return gone first, the blank before it is at the end
    // and gets trimmed. The other way round the value would be "2 ".
    EXPECT_EQ(Get(reader, "s", "c"), "2");
    EXPECT_EQ(Get(reader, "s", "d"), "x\ry\rz");
    EXPECT_EQ(Get(reader, "s", "insts"), "all");
    EXPECT_EQ(Get(reader, "s", "dce_level1"), "enabled");
    // The comment is cut and the blank before it trimmed, which leaves "v\r": trimming does not
    // treat a carriage return as a blank.
    EXPECT_EQ(Get(reader, "s", "e"), "v\r");
    EXPECT_EQ(Get(reader, "s", "f"), "v\r");  // only the last one ends the line
    EXPECT_EQ(Get(reader, "s", "g"), "\r");
    EXPECT_EQ(Get(reader, "t", "h"), "1");
}

TEST(IniReader, HeaderWithCarriageReturnNamesTheBracketText) {
    // The second header has a blank between its bracket and the carriage return. Both have to go
    // before the line ends in ']' and counts as a header.
    const CIniReader reader = Load("[config]\r\nk=v\r\n[a b] \r\nx=1\r\n");
    EXPECT_EQ(Get(reader, "config", "k"), "v");
    EXPECT_EQ(Get(reader, "a b", "x"), "1");
}

TEST(IniReader, LaterLineWinsAndNamesAreCaseSensitive) {
    const CIniReader reader = Load("[s]\nk=1\nk=2\nKEY=3\n[S]\nk=4\n");
    EXPECT_EQ(Get(reader, "s", "k"), "2");
    EXPECT_EQ(Get(reader, "s", "key"), ABSENT);
    EXPECT_EQ(Get(reader, "s", "KEY"), "3");
    EXPECT_EQ(Get(reader, "S", "k"), "4");
}

TEST(IniReader, RepeatedHeaderKeepsEarlierKeys) {
    // The second [a] takes over from [b], so z and x=4 land in a, where x=4 replaces the x=1 of
    // the first block.
    const CIniReader reader = Load("[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n");
    EXPECT_EQ(Get(reader, "a", "x"), "4");
    EXPECT_EQ(Get(reader, "a", "z"), "3");
    EXPECT_EQ(Get(reader, "a", "y"), ABSENT);
    EXPECT_EQ(Get(reader, "b", "y"), "2");
}

TEST(IniReader, KeysBeforeTheFirstHeaderBelongToNoSection) {
    const CIniReader reader = Load("k=0\n[a]\nk=1\n");
    // The empty name is a real section name, since "[]" opens it, so this makes sure that k=0 was
    // not filed there.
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
    // The key is present though its value is empty, so the default 5 is not used and the empty
    // text converts to 0.
    EXPECT_EQ(reader.ReadInt32("s", "e", 5), 0);
    EXPECT_EQ(reader.ReadUInt16("s", "e", 5), 0);
    EXPECT_EQ(reader.ReadInt32("empty", "e", 5), 5);
    EXPECT_EQ(reader.ReadInt32("none", "e", 5), 5);
    // A null section or key counts as absent and gives the default, for the text and the number
    // lookups alike.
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
    // Conversion stops at the first character that does not fit, so "0x10" and "- 5" give 0, and a
    // leading zero does not mean octal. The 16-bit result is the low half of the 32-bit one: 70000
    // - 65536 = 4464, and -1 becomes 65535. The last text is too large even for 64 bits; its -1
    // matches a clamp to the largest 64-bit value, whose low 32 bits are all ones.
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
        // No row expects the default 99, so that result would mean the key was not found at all.
        EXPECT_EQ(reader.ReadInt32("s", "n", 99), c.int32) << c.text;
        EXPECT_EQ(reader.ReadUInt16("s", "n", 99), c.uint16) << c.text;
    }
}

TEST(IniReader, ValueWithCarriageReturnBeforeDigits) {
    // A carriage return that does not end the line stays in the value; atoi
    // skips it as white space, so the number is still 5.
    const CIniReader reader = Load("[s]\nn=\r5\n");
    EXPECT_EQ(Get(reader, "s", "n"), "\r5");
    EXPECT_EQ(reader.ReadInt32("s", "n", 99), 5);
}

}  // namespace
