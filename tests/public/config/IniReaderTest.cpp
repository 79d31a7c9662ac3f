/*
 * Checks CIniReader against files written byte by byte into the working folder. Load writes and
 * reads a file that must be accepted, and Get looks a name up with a marker that tells absent from
 * empty. Tests of refused files read them directly, often with a reader that already holds
 * content, to show that a failed read leaves nothing of it. Tables of cases cover headers, keys,
 * carriage returns, comments, byte-order marks and numbers, and parameterized suites cover
 * refusals and reported lines. Load leaves test.ini behind, and some tests read it again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "public/config/IniReader.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

using Quil_U50::CIniReader;

namespace {

// Writes the bytes as they are (CR, missing final LF ...) and reads them.
CIniReader Load(const std::string& bytes) {
    {
        // The inner block closes the stream, which flushes it, before the reader opens the file.
        std::ofstream out("test.ini", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    CIniReader reader;
    // EXPECT does not stop the test: after a failure the caller goes on with whatever the reader
    // holds, and its own checks may fail as well.
    EXPECT_TRUE(reader.ReadConfig("test.ini"));
    return reader;
}

// Stands for "no such key", so that a key with an empty value can be told from a missing one. No
// test file may use this text as a value.
const char* const ABSENT = "<absent>";

// Returns a std::string, so comparing the result with ABSENT compares characters, not pointers.
std::string Get(const CIniReader& reader, const char* section, const char* key) {
    return reader.ReadString(section, key, ABSENT);
}

TEST(IniReader, MissingFileGivesFalseAndEmptiesTheReader) {
    // Starts with content, because an empty result after the failed read would prove nothing on a
    // new reader.
    CIniReader reader = Load("[config]\nkey=1\n");
    EXPECT_EQ(Get(reader, "config", "key"), "1");
    EXPECT_FALSE(reader.ReadConfig("no/such/file.ini"));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OPEN_FAILED);
    EXPECT_EQ(Get(reader, "config", "key"), ABSENT);
    EXPECT_EQ(reader.ErrorNumber(), ENOENT);
    // An empty path counts as a file that is not there: opening it gives ENOENT too.
    EXPECT_FALSE(reader.ReadConfig(""));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OPEN_FAILED);
    EXPECT_EQ(reader.ErrorNumber(), ENOENT);
    // Reads the file that Load left behind; a successful read must also clear the error and the
    // errno of the failure before it.
    ASSERT_TRUE(reader.ReadConfig("test.ini"));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OK);
    EXPECT_EQ(reader.ErrorNumber(), 0);
}

// The reason the open failed is kept for the caller's line.
TEST(IniReader, OpenFailureKeepsItsErrno) {
    // Two links that point at each other never resolve, so opening either gives ELOOP. symlink
    // fails if the name exists, so the working folder must not hold these names yet.
    ASSERT_EQ(::symlink("loop-b.ini", "loop-a.ini"), 0);
    ASSERT_EQ(::symlink("loop-a.ini", "loop-b.ini"), 0);
    CIniReader reader;
    EXPECT_FALSE(reader.ReadConfig("loop-a.ini"));
    EXPECT_EQ(reader.ErrorNumber(), ELOOP);
    (void)Load("[config]\n");
    // test.ini is a regular file, and using it as a folder in a path gives ENOTDIR rather than
    // ENOENT.
    EXPECT_FALSE(reader.ReadConfig("test.ini/x.ini"));
    EXPECT_EQ(reader.ErrorNumber(), ENOTDIR);
}

TEST(IniReader, NulRefusalTellsAUtf16File) {
    struct Case {
        std::string bytes;
        bool utf16;
    };
    // The lengths are spelled out because a string built from a plain literal would end at its
    // first NUL. Both byte orders of the UTF-16 mark count; a NUL without a mark does not, nor
    // does a lone FF, which is only half of one.
    const Case cases[] = {
        {std::string("\xFF\xFE[\0c\0]\0", 8), true},
        {std::string("\xFE\xFF\0[\0c\0]", 8), true},
        {std::string("[c]\n\0", 5), false},
        {std::string("\xFF", 1) + std::string(1, '\0'), false},
    };
    for (const Case& c : cases) {
        {
            std::ofstream out("utf16.ini", std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        CIniReader reader;
        EXPECT_FALSE(reader.ReadConfig("utf16.ini"));
        EXPECT_EQ(reader.LastError(), CIniReader::READ_NUL_BYTE);
        // Prints the size to name the case, since the bytes themselves hold NULs.
        EXPECT_EQ(reader.BeginsAsUtf16(), c.utf16) << c.bytes.size();
    }
}

// ---- what is not a regular file, and files beyond the size limit

struct NotRegularCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    const char* path;  // nullptr: a FIFO made in the working folder; "": the working folder
};

// GoogleTest finds this by argument type and prints the name instead of a dump of the struct's
// bytes.
void PrintTo(const NotRegularCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class IniReaderNotRegular : public ::testing::TestWithParam<NotRegularCase> {};

// In a child with a deadline: a FIFO without a writer would block a reader
// that waits for one, and /dev/zero never ends.
TEST_P(IniReaderNotRegular, IsRefusedAtOnceAndEmptiesTheReader) {
    const NotRegularCase& refCase = GetParam();
    // The lambda's return value names the step that failed: 10 for making the FIFO, 11 for a file
    // that was accepted, 12 for the wrong error, 13 for old content still there.
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&refCase] {
            std::string path = refCase.path == nullptr ? quil_test::TestDirectory() + "/fifo.ini" : refCase.path;
            // The null test comes first in the condition, since the FIFO case has no path to look
            // into.
            if (refCase.path != nullptr && *refCase.path == '\0') path = quil_test::TestDirectory();
            if (refCase.path == nullptr && mkfifo(path.c_str(), 0600) != 0) return 10;
            // Loaded before the refused read, so that step 13 can see whether the old key is gone.
            CIniReader reader = Load("[config]\nkey=1\n");
            if (reader.ReadConfig(path)) return 11;
            if (reader.LastError() != CIniReader::READ_NOT_REGULAR) return 12;
            if (Get(reader, "config", "key") != ABSENT) return 13;
            return 0;
        },
        20);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// /dev/null is here because it would otherwise read as an empty file and be accepted; the refusal
// must come from the file's type, not from its content.
INSTANTIATE_TEST_SUITE_P(Paths, IniReaderNotRegular,
                         ::testing::Values(NotRegularCase{"Directory", ""}, NotRegularCase{"Fifo", nullptr},
                                           NotRegularCase{"DevZero", "/dev/zero"},
                                           NotRegularCase{"DevNull", "/dev/null"},
                                           NotRegularCase{"RootDirectory", "/"}),
                         [](const ::testing::TestParamInfo<NotRegularCase>& refInfo) {
                             return std::string(refInfo.param.name);
                         });

TEST(IniReader, FilesUpToTheLimitAreReadWhole) {
    struct Case {
        size_t size;
        bool isRead;
    };
    // The limit itself is still allowed, one byte more is not. The last size, 4 GiB, has its low
    // 32 bits all zero, so a size cut to 32 bits would look like an empty file.
    const Case cases[] = {
        {CIniReader::MAX_FILE_SIZE - 1, true},
        {CIniReader::MAX_FILE_SIZE, true},
        {CIniReader::MAX_FILE_SIZE + 1, false},
        {size_t{1} << 32, false},  // sparse: refused on its size, nothing read
    };
    // Fixes the limit at 1 MiB, so that a changed constant shows up here and does not just move
    // the cases along with it.
    ASSERT_EQ(CIniReader::MAX_FILE_SIZE, 1048576u);
    for (const Case& c : cases) {
        // The key stands in the last bytes, so only a whole read finds it.
        // A comment fills the file up to it (a hole would read as NUL bytes,
        // which refuse the file); the sparse one is refused before reading.
        const std::string head = "[s]\nk=start\n";
        // The same key is set again, so a read that stops short gives "start" and not "end".
        const std::string tail = "\n[s]\nk=end";
        if (c.size <= CIniReader::MAX_FILE_SIZE + 1) {
            std::ofstream out("big.ini", std::ios::binary | std::ios::trunc);
            // The 1 taken off is the '#'. For the limit of 1048576 bytes: 12 of head, 1 for '#',
            // 1048553 of filler and 10 of tail.
            out << head << '#' << std::string(c.size - head.size() - tail.size() - 1, 'x') << tail;
        } else {
            {
                std::ofstream out("big.ini", std::ios::binary | std::ios::trunc);
                out << head;
            }
            // truncate lengthens the file here without writing data, and stops short by the tail's
            // length; the append below then brings it to exactly c.size.
            ASSERT_EQ(truncate("big.ini", static_cast<off_t>(c.size - tail.size())), 0) << c.size;
            std::ofstream out("big.ini", std::ios::binary | std::ios::app);
            out << tail;
        }
        struct stat status;
        ASSERT_EQ(stat("big.ini", &status), 0);
        // Checks the test's own file first: with a wrong size the expectations below would mean
        // nothing.
        ASSERT_EQ(static_cast<size_t>(status.st_size), c.size);
        // A fresh reader with content for each size; [config] must be gone after either outcome,
        // replaced by a good read and emptied by a refused one.
        CIniReader reader = Load("[config]\nkey=1\n");
        EXPECT_EQ(reader.ReadConfig("big.ini"), c.isRead) << c.size;
        EXPECT_EQ(reader.LastError(), c.isRead ? CIniReader::READ_OK : CIniReader::READ_TOO_LARGE) << c.size;
        EXPECT_EQ(Get(reader, "s", "k"), c.isRead ? "end" : ABSENT) << c.size;
        EXPECT_EQ(Get(reader, "config", "key"), ABSENT) << c.size;
    }
    // Each case overwrites the one before, so what is left to remove is the sparse file with its 4
    // GiB of apparent size.
    ASSERT_EQ(unlink("big.ini"), 0);
}

// Files of /proc report size 0 and hold more: the read goes on past what
// fstat said, up to the limit, the way a file that grew after the check does.
TEST(IniReader, FileLargerThanItsReportedSizeIsReadUpToTheLimit) {
    const char kSmall[] = "/proc/self/status";
    CIniReader reader;
    // A reader that took the reported size as the amount to read would still return true here,
    // with nothing in it; the larger file below tests the limit.
    ASSERT_TRUE(reader.ReadConfig(kSmall));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OK);

    const char kLarge[] = "/proc/kallsyms";
    struct stat status;
    std::ifstream in(kLarge, std::ios::binary);
    // Counts the bytes by reading them, since the reported size says nothing here. If the file
    // can't be opened the count is 0, and the test is skipped below.
    const size_t actual = static_cast<size_t>(std::distance(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>()));
    // All of this must hold for the case to mean anything: a regular file, a reported size within
    // the limit, and more than the limit in fact. Otherwise the refusal would come from another
    // check or not at all.
    if (stat(kLarge, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<size_t>(status.st_size) > CIniReader::MAX_FILE_SIZE || actual <= CIniReader::MAX_FILE_SIZE) {
        GTEST_SKIP() << kLarge << " is not a small-reporting regular file of more than 1 MiB here";
    }
    // The size check lets this file pass, so the refusal has to come while reading, once the
    // content goes beyond the limit.
    EXPECT_FALSE(reader.ReadConfig(kLarge));
    EXPECT_EQ(reader.LastError(), CIniReader::READ_TOO_LARGE);
}

TEST(IniReader, EmptyFileAndEmptyReaderGiveDefaults) {
    const CIniReader empty = Load("");
    EXPECT_EQ(Get(empty, "config", "key"), ABSENT);
    EXPECT_EQ(empty.ReadInt32("config", "key", 42), 42);
    // A reader that has read no file answers like one that read an empty file.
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
    // The second file does not mention [a], so its key would still be found if the reader merged
    // files.
    EXPECT_EQ(Get(reader, "a", "x"), ABSENT);
    EXPECT_EQ(Get(reader, "b", "y"), "2");
}

TEST(IniReader, SectionHeaders) {
    // Each line stands between "[s]" and "k=v": `section` is where k lands,
    // "s" when the line opened no section; a key line keeps its own key.
    struct Case {
        // Put between "[s]" and "k=v", so the place where k turns up shows whether the line was
        // taken as a header.
        const char* line;
        const char* section;
        const char* key;    // nullptr: the line sets no key
        const char* value;
    };
    // A header's name runs from the first bracket to the last, blanks included, once the comment
    // and outer blanks are gone. So "[a] = [b]" opens the section "a] = [b", while "[a] = b" has
    // text after its last bracket and is refused in the suite below. In "key=1 # [c]" the comment
    // is cut off first, so its brackets don't count.
    const Case cases[] = {
        {"[config]", "config", nullptr, nullptr},
        {"   [config]", "config", nullptr, nullptr},
        {"\t[config]   ", "config", nullptr, nullptr},
        {"[config] # the card", "config", nullptr, nullptr},
        {"  [config]\t# [the] card", "config", nullptr, nullptr},
        {"[config]\r # note", "config", nullptr, nullptr},
        {"\r[config]\r\t\r# note", "config", nullptr, nullptr},
        {"[ config ]", " config ", nullptr, nullptr},
        {"[]", "", nullptr, nullptr},
        {"[a]b]", "a]b", nullptr, nullptr},  // the name runs to the last bracket
        {"[[x]]", "[x]", nullptr, nullptr},
        {"[a] = [b]", "a] = [b", nullptr, nullptr},
        // Brackets that do not begin the content make no header.
        {"  # [config]", "s", nullptr, nullptr},  // only a comment: ignored
        {"key=[v]", "s", "key", "[v]"},
        {"key=1 # [c]", "s", "key", "1"},
        {"device = xilinx0:5 # see [notes]", "s", "device", "xilinx0:5"},
        {"insts = m[1]", "s", "insts", "m[1]"},
        {"]x", "s", nullptr, nullptr},
        {"config]", "s", nullptr, nullptr},
        {"insts = [y2501]", "s", "insts", "[y2501]"},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string("[s]\n") + c.line + "\nk=v\n");
        EXPECT_EQ(Get(reader, c.section, "k"), "v") << c.line;
        // A line that opened a section must also have closed [s]; finding k in both would mean it
        // was stored twice.
        if (std::string(c.section) != "s") {
            EXPECT_EQ(Get(reader, "s", "k"), ABSENT) << c.line;
        }
        if (c.key != nullptr) {
            EXPECT_EQ(Get(reader, "s", c.key), c.value) << c.line;
        }
    }
    // Blanks inside the brackets belong to the name, so a lookup of "config" must not find "[
    // config ]".
    const CIniReader padded = Load("[ config ]\nk=v\n");
    EXPECT_EQ(Get(padded, "config", "k"), ABSENT);
}

// ---- files that are refused for one line: the reader stays empty and says
// which line

struct RefusedCase {
    const char* name;
    // A std::string and not a pointer, because some of these files contain NUL bytes.
    std::string bytes;
    CIniReader::EReadError error;
    // Counted from 1; a reader without a refused line gives 0.
    size_t line;
    std::string text;  // the refused line as read, without its line end
};

void PrintTo(const RefusedCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class IniReaderRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IniReaderRefused, GivesFalseWithTheLineAndEmptiesTheReader) {
    const RefusedCase& refCase = GetParam();
    // The line "x" sets no key and is reported, so the reader starts with a key, a section and one
    // reported line, and each of them can be seen to go.
    CIniReader reader = Load("[config]\nkey=1\nx\n");
    ASSERT_EQ(reader.ReportedLines().size(), 1u);
    {
        std::ofstream out("refused.ini", std::ios::binary | std::ios::trunc);
        out << refCase.bytes;
    }
    EXPECT_FALSE(reader.ReadConfig("refused.ini"));
    EXPECT_EQ(reader.LastError(), refCase.error);
    EXPECT_EQ(reader.ErrorLine(), refCase.line);
    EXPECT_EQ(reader.ErrorText(), refCase.text);
    // Holds even where [config] was a valid line before the refused one: nothing read up to the
    // refusal is kept.
    EXPECT_FALSE(reader.HasSection("config"));
    EXPECT_FALSE(reader.HasSection("channel3"));
    EXPECT_EQ(Get(reader, "config", "key"), ABSENT);
    EXPECT_TRUE(reader.ReportedLines().empty());
    EXPECT_TRUE(reader.NameLines().empty());
    // The next file starts afresh.
    ASSERT_TRUE(reader.ReadConfig("test.ini"));
    // The error, its line and its text belong to the last read alone; a good file wipes all three.
    EXPECT_EQ(reader.LastError(), CIniReader::READ_OK);
    EXPECT_EQ(reader.ErrorLine(), 0u);
    EXPECT_EQ(reader.ErrorText(), "");
}

// Built by count, since a string made from a "\0" literal would be empty; joining it with + keeps
// the NUL inside the text.
const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Lines, IniReaderRefused,
    ::testing::Values(
        RefusedCase{"TextAfterTheBracket", "[config]\nkey=1\n[channel3]x\ninsts=m\n", CIniReader::READ_BAD_HEADER, 3,
                    "[channel3]x"},
        RefusedCase{"NoClosingBracket", "[channel3\ninsts=m\n", CIniReader::READ_BAD_HEADER, 1, "[channel3"},
        RefusedCase{"SemicolonComment", "# card\r\n[config] ; note\r\n", CIniReader::READ_BAD_HEADER, 2,
                    "[config] ; note"},
        RefusedCase{"OpeningBracketOnly", "[config]\n  [\n", CIniReader::READ_BAD_HEADER, 2, "  ["},
        RefusedCase{"KeyInBrackets", "[config]\n[a] = b\n", CIniReader::READ_BAD_HEADER, 2, "[a] = b"},
        RefusedCase{"CommentInsideTheBrackets", "[a # b]\n", CIniReader::READ_BAD_HEADER, 1, "[a # b]"},
        // Lines that end in CR alone, whatever the first line is: the whole
        // file is one line, named with its line-end bytes cut off.
        RefusedCase{"CarriageReturnsOnly", "[config]\rdevice = xilinx0:5\rlog_level = 15\r",
                    CIniReader::READ_CR_ONLY, 1, "[config]\rdevice = xilinx0:5\rlog_level = 15"},
        RefusedCase{"CarriageReturnsOnlyEndingInAHeader", "[config]\rdevice = xilinx0:5\r[channel5]\r",
                    CIniReader::READ_CR_ONLY, 1, "[config]\rdevice = xilinx0:5\r[channel5]"},
        RefusedCase{"CarriageReturnsOnlyWithACommentLine", "[config]\r# channel 5\rdevice = xilinx0:5\r",
                    CIniReader::READ_CR_ONLY, 1, "[config]\r# channel 5\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnsOnlyFirstAComment", "# card 0\r[config]\rdevice = xilinx0:5\r",
                    CIniReader::READ_CR_ONLY, 1, "# card 0\r[config]\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnsOnlyFirstAKey", "device = xilinx0:5\r[config]\r", CIniReader::READ_CR_ONLY, 1,
                    "device = xilinx0:5\r[config]"},
        RefusedCase{"CarriageReturnsOnlyWithAByteOrderMark", "\xEF\xBB\xBF[config]\rk=1", CIniReader::READ_CR_ONLY, 1,
                    "[config]\rk=1"},
        RefusedCase{"CarriageReturnsOnlyThenOneLineFeed", "[config]\r\rk=1\r\n", CIniReader::READ_CR_ONLY, 1,
                    "[config]\r\rk=1"},
        RefusedCase{"CarriageReturnsOnlyInOneLine", "[con\rfig]\n", CIniReader::READ_CR_ONLY, 1, "[con\rfig]"},
        RefusedCase{"CarriageReturnInTheName", "[config]\n[con\rfig]\n", CIniReader::READ_HEADER_CR, 2,
                    "[con\rfig]"},
        RefusedCase{"CarriageReturnInAHeadersComment", "[config]\nk=1\n[channel1] # x\r \n",
                    CIniReader::READ_HEADER_CR, 3, "[channel1] # x\r "},
        // A line break inside a comment with text after it: the text looks
        // like a line of its own and would be read as comment.
        RefusedCase{"CarriageReturnInACommentLine", "[config]\n# card 0, channel 5\rdevice = xilinx0:5\ncpucore = 0\n",
                    CIniReader::READ_COMMENT_CR, 2, "# card 0, channel 5\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnInAnIndentedComment", "[config]\n  # x\rk=1\n", CIniReader::READ_COMMENT_CR, 2,
                    "  # x\rk=1"},
        RefusedCase{"CarriageReturnInACrLfFile", "[config]\r\n# card 0\rdevice = xilinx0:5\r\ncpucore = 0\r\n",
                    CIniReader::READ_COMMENT_CR, 2, "# card 0\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnInAKeysComment", "[config]\ncpucore = 0 # pinned\rdevice = xilinx0:5\n",
                    CIniReader::READ_COMMENT_CR, 2, "cpucore = 0 # pinned\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnBeforeAHeaderInAComment", "[config]\n# ---- channel 1 ----\r[channel1]\ninsts=y\n",
                    CIniReader::READ_COMMENT_CR, 2, "# ---- channel 1 ----\r[channel1]"},
        RefusedCase{"CarriageReturnsInAKeysCommentBeforeAHeader",
                    "[config]\n[channel0]\ninsts = m2409 # futures\r[channel1]\rinsts = y2409\n",
                    CIniReader::READ_COMMENT_CR, 3, "insts = m2409 # futures\r[channel1]\rinsts = y2409"},
        RefusedCase{"CarriageReturnInAHeadersCommentBeforeText", "# c\n[config] # card 0\rdevice = xilinx0:5\n",
                    CIniReader::READ_COMMENT_CR, 2, "[config] # card 0\rdevice = xilinx0:5"},
        RefusedCase{"CarriageReturnThenBlanksThenText", "[config]\n# x\r \t\ry\r\n", CIniReader::READ_COMMENT_CR, 2,
                    "# x\r \t\ry"},
        RefusedCase{"VerticalTabInACommentLine", "[config]\n# card 0\vdevice = xilinx0:5\n",
                    CIniReader::READ_COMMENT_VT, 2, "# card 0\vdevice = xilinx0:5"},
        RefusedCase{"FormFeedInACommentLine", "[config]\n# card 0\fdevice = xilinx0:5\n",
                    CIniReader::READ_COMMENT_FF, 2, "# card 0\fdevice = xilinx0:5"},
        RefusedCase{"FormFeedInAKeysComment", "[config]\nk = 1 # x\f\fy\n", CIniReader::READ_COMMENT_FF, 2,
                    "k = 1 # x\f\fy"},
        RefusedCase{"FirstBreakOfTheCommentIsNamed", "[config]\n# a\vb\rc\fd\n", CIniReader::READ_COMMENT_VT, 2,
                    "# a\vb\rc\fd"},
        RefusedCase{"NulInAKeyLine", "[config]\nkey=a" + kNul + "b\n", CIniReader::READ_NUL_BYTE, 2,
                    "key=a" + kNul + "b"},
        RefusedCase{"NulInAComment", "[config]\nkey=1\r\n# a" + kNul + "\r\n", CIniReader::READ_NUL_BYTE, 3,
                    "# a" + kNul},
        RefusedCase{"NulAlone", kNul, CIniReader::READ_NUL_BYTE, 1, kNul},
        RefusedCase{"NulAfterTheByteOrderMark", "\xEF\xBB\xBF" + kNul + "[config]\n", CIniReader::READ_NUL_BYTE, 1,
                    kNul + "[config]"},
        RefusedCase{"NulBeforeALineEnd", "[config]\nkey=1" + kNul + "\r\r\n", CIniReader::READ_NUL_BYTE, 2,
                    "key=1" + kNul},
        // A '[' before the first '=', or on a line without one, that does
        // not begin the line: a header behind a stray byte.
        RefusedCase{"ByteOrderMarkBeforeALaterHeader", "\xEF\xBB\xBF[config]\nk=1\n\xEF\xBB\xBF[channel1]\ninsts=m\n",
                    CIniReader::READ_NOT_HEADER, 3, "\xEF\xBB\xBF[channel1]"},
        RefusedCase{"FormFeedBeforeAHeader", "[channel0]\ninsts=a\n\f[channel1]\ninsts=m\n", CIniReader::READ_NOT_HEADER,
                    3, "\f[channel1]"},
        RefusedCase{"NoBreakSpaceBeforeAHeader", "[config]\n\xC2\xA0[channel1]\n", CIniReader::READ_NOT_HEADER, 2,
                    "\xC2\xA0[channel1]"},
        RefusedCase{"TextBeforeTheBracket", "[config]\nx[channel1]\n", CIniReader::READ_NOT_HEADER, 2, "x[channel1]"},
        RefusedCase{"ClosingBracketFirst", "[config]\n]x[\n", CIniReader::READ_NOT_HEADER, 2, "]x["},
        RefusedCase{"BracketInAKeyName", "[config]\ninsts[0] = m\n", CIniReader::READ_NOT_HEADER, 2, "insts[0] = m"},
        RefusedCase{"SecondByteOrderMarkAtTheStart", "\xEF\xBB\xBF\xEF\xBB\xBF[config]\n", CIniReader::READ_NOT_HEADER,
                    1, "\xEF\xBB\xBF[config]"},
        RefusedCase{"CarriageReturnBeforeABracket", "[config]\nx\r[channel1]\n", CIniReader::READ_NOT_HEADER, 2,
                    "x\r[channel1]"},
        // The first refused line is the one named.
        RefusedCase{"FirstOfTwo", "[config]\n[a\nk=" + kNul + "\n", CIniReader::READ_BAD_HEADER, 2, "[a"}),
    [](const ::testing::TestParamInfo<RefusedCase>& refInfo) { return std::string(refInfo.param.name); });

TEST(IniReader, LineWithClosingBracketFirstIsNoHeader) {
    // "]x" is merely skipped because it has no opening bracket; "]x[" has one that does not begin
    // the line, and refuses the file.
    const CIniReader reader = Load("[a]\nk=1\n]x\nk=2\n");
    // The line is ignored: k=2 still belongs to [a].
    EXPECT_EQ(Get(reader, "a", "k"), "2");
}

TEST(IniReader, KeysAfterABracketedValueStayInTheirSection) {
    // Each value holds brackets, one pair in a comment and one in the value proper; neither may
    // end the section it stands in.
    const CIniReader reader = Load("[config]\ndevice = xilinx0:5 # see [notes]\ncpucore = 3\n"
                                   "[channel1]\ninsts = m[1]\noptions = recv\n");
    EXPECT_EQ(Get(reader, "config", "device"), "xilinx0:5");
    EXPECT_EQ(Get(reader, "config", "cpucore"), "3");
    EXPECT_EQ(Get(reader, "channel1", "insts"), "m[1]");
    EXPECT_EQ(Get(reader, "channel1", "options"), "recv");
    // Had "[notes]" opened a section, cpucore would have landed there.
    EXPECT_EQ(Get(reader, "notes", "cpucore"), ABSENT);
}

TEST(IniReader, CommentLinesAreIgnored) {
    // The commented header comes before k=1, so if it were read, k would move to [b].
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
    // The comment is cut off before the line is split: "k # x=y" is left with "k" and no '=', so
    // it sets nothing. The split is at the first '=', which makes "k=a=b" the value "a=b". A blank
    // inside a key name stays; an empty name sets no key.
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
    // Every carriage return before the line feed ends the line; then the
    // first one left in the trimmed value goes, wherever it stands; later
    // ones stay.
    struct Case {
        const char* bytes;  // after "[s]\r\n"
        const char* key;
        const char* value;
    };
    // In "d=x\ry\rz\r\n" the last return goes with the line feed, then the first one left, which
    // gives "xy\rz". In "p= \r\t9" the value is trimmed to "\r\t9" before the return goes, and it
    // is not trimmed again, so the tab stays. In "mac=aa\r\r # x" no return stands at the line's
    // end: the comment and the blank go, then one of the two returns.
    const Case cases[] = {
        {"a=1\r\n", "a", "1"},
        {"b=\r\n", "b", ""},
        {"c=2 \r\n", "c", "2"},
        {"insts = all \r\n", "insts", "all"},
        {"dce_level1 = enabled \t\r\n", "dce_level1", "enabled"},
        {"f=v\r\r\n", "f", "v"},      // CR CR LF is one line end
        {"g=\r\r\n", "g", ""},
        {"h=v\r\r\r\r\n", "h", "v"},
        {"d=x\ry\rz\r\n", "d", "xy\rz"},
        {"dce_level1 = enabled\r # x\r\n", "dce_level1", "enabled"},
        {"e=v\r # note\r\n", "e", "v"},
        {"insts = m2409\r,a2501\n", "insts", "m2409,a2501"},
        {"insts = m2409 \r,a2501\n", "insts", "m2409 ,a2501"},
        {"n=\r5\n", "n", "5"},            // at the value's very start too
        {"wait_snap_timeout =\r9\n", "wait_snap_timeout", "9"},
        {"p= \r\t9\r\n", "p", "\t9"},
        {"last=v\r\r", "last", "v"},      // the end of the file ends a line too
        {"mac=aa\r\r # x\n", "mac", "aa\r"},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(std::string("[s]\r\n") + c.bytes);
        EXPECT_EQ(Get(reader, "s", c.key), c.value) << c.bytes;
        // Dropping a carriage return from a value is silent; the caller gets no report of it.
        EXPECT_TRUE(reader.ReportedLines().empty()) << c.bytes;
    }
    // Lines of only "\r\n" or "\r\r\n" are blank and not reported, and an indented header with a
    // comment still opens its section.
    const CIniReader reader = Load("[s]\r\na=1\r\n\r\n\r\r\n  [t]  # comment\r\nh = 1 # note \r\n");
    EXPECT_EQ(Get(reader, "s", "a"), "1");
    EXPECT_EQ(Get(reader, "t", "h"), "1");
    EXPECT_TRUE(reader.ReportedLines().empty());
}

TEST(IniReader, HeaderWithCarriageReturnNamesTheBracketText) {
    // The blank and the carriage return after the bracket are not part of the name, while the
    // blank inside "a b" is.
    const CIniReader reader = Load("[config]\r\nk=v\r\n[a b] \r\nx=1\r\n");
    EXPECT_EQ(Get(reader, "config", "k"), "v");
    EXPECT_EQ(Get(reader, "a b", "x"), "1");
}

TEST(IniReader, LaterLineWinsAndNamesAreCaseSensitive) {
    // [S] stands last: if case were ignored, its k=4 would replace the 2 in [s].
    const CIniReader reader = Load("[s]\nk=1\nk=2\nKEY=3\n[S]\nk=4\n");
    EXPECT_EQ(Get(reader, "s", "k"), "2");
    EXPECT_EQ(Get(reader, "s", "key"), ABSENT);
    EXPECT_EQ(Get(reader, "s", "KEY"), "3");
    EXPECT_EQ(Get(reader, "S", "k"), "4");
}

TEST(IniReader, RepeatedHeaderKeepsEarlierKeys) {
    // The second [a] reopens the section: x is overwritten with 4, z is added, and y stays with
    // [b] although it stands between the two.
    const CIniReader reader = Load("[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n");
    EXPECT_EQ(Get(reader, "a", "x"), "4");
    EXPECT_EQ(Get(reader, "a", "z"), "3");
    EXPECT_EQ(Get(reader, "a", "y"), ABSENT);
    EXPECT_EQ(Get(reader, "b", "y"), "2");
}

TEST(IniReader, KeysBeforeTheFirstHeaderBelongToNoSection) {
    const CIniReader reader = Load("k=0\n[a]\nk=1\n");
    // Such a key can't be found under the empty name either. That name belongs to a real section,
    // the one "[]" opens.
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
    // A key that is present but empty counts as found: its text converts to 0, and the default of
    // 5 is not used.
    EXPECT_EQ(reader.ReadInt32("s", "e", 5), 0);
    EXPECT_EQ(reader.ReadUInt16("s", "e", 5), 0);
    // The section exists but the key does not, which gives the default just as a missing section
    // does.
    EXPECT_EQ(reader.ReadInt32("empty", "e", 5), 5);
    EXPECT_EQ(reader.ReadInt32("none", "e", 5), 5);
    // A null section or key is treated as a name that isn't there, and the default comes back.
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
    // ReadUInt16 keeps the low 16 bits: 70000 - 65536 is 4464, and -1 becomes 65535. Reading stops
    // at the first character that does not fit, so "0x10" gives 0, and so does "- 5" because of
    // the blank after the sign. 4294967297 is 2^32 + 1, whose low 32 bits are 1. The longest
    // number ends as -1, all 32 bits set.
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
        // The default is 99, which no case expects, so a key that was not found can't pass for a
        // converted number.
        EXPECT_EQ(reader.ReadInt32("s", "n", 99), c.int32) << c.text;
        EXPECT_EQ(reader.ReadUInt16("s", "n", 99), c.uint16) << c.text;
    }
}

TEST(IniReader, ValueWithCarriageReturnsBeforeDigits) {
    // The first goes; a second stays, and atoi skips it as white space.
    const CIniReader reader = Load("[s]\nn=\r5\nm=\r\r6\n");
    EXPECT_EQ(Get(reader, "s", "n"), "5");
    EXPECT_EQ(reader.ReadInt32("s", "n", 99), 5);
    EXPECT_EQ(Get(reader, "s", "m"), "\r6");
    EXPECT_EQ(reader.ReadInt32("s", "m", 99), 6);
}

// Line breaks in comments that hide no text, and bytes of multi-byte
// characters that only look like line breaks: the file is read.
TEST(IniReader, CommentsThatHideNoTextAreRead) {
    struct Case {
        const char* name;
        std::string line;  // between "[s]\nk=1\n" and "\nj=2\n"
        // Only the kind of each report is compared; the suite for reported lines checks numbers
        // and texts.
        std::vector<CIniReader::ELineReport> reported;
    };
    const std::vector<CIniReader::ELineReport> none;
    // What matters is whether text follows the break inside the comment. "# note\r \t\r" has only
    // blanks behind it, and in "x = 1 \r# note" the return comes before the comment begins. A form
    // feed in a value is not a break at all.
    const Case cases[] = {
        {"CarriageReturnsAndBlanksAtTheEnd", "# note\r \t\r", none},
        {"BreaksAtTheEnd", "# page\f", none},
        {"VerticalTabThenBlanks", "# note\v  ", none},
        {"BreakBeforeTheComment", "x = 1 \r# note", none},
        {"Utf8Comment", "# \xE9\x93\x9C m2409", none},
        // GBK characters whose bytes are UTF-8's NEL and LINE SEPARATOR.
        {"GbkBytesOfNel", "# \xC2\x85\xC2\x85", none},
        {"GbkBytesOfLineSeparator", "# \xE2\x80\xA8x", none},
        {"GbkValue", "g = \xC2\x85\xE2\x80\xA8 # \xE2\x80\xA9", none},
        // No comment: a form feed alone is a line that is read past.
        {"FormFeedAlone", "\f", {CIniReader::LINE_NOT_KEY}},
        {"FormFeedInAValue", "v = a\fb", none},
    };
    for (const Case& c : cases) {
        // Keys stand on both sides of the line, so finding j shows that reading went on after it.
        const CIniReader reader = Load("[s]\nk=1\n" + c.line + "\nj=2\n");
        EXPECT_EQ(Get(reader, "s", "k"), "1") << c.name;
        EXPECT_EQ(Get(reader, "s", "j"), "2") << c.name;
        std::vector<CIniReader::ELineReport> reported;
        for (const CIniReader::SReportedLine& refLine : reader.ReportedLines()) reported.push_back(refLine.kind);
        EXPECT_EQ(reported, c.reported) << c.name;
    }
    // The bytes come back unchanged: the reader neither trims nor converts anything above 0x7F.
    EXPECT_EQ(Get(Load("[s]\ng = \xC2\x85\xE2\x80\xA8 # \xE2\x80\xA9\n"), "s", "g"), "\xC2\x85\xE2\x80\xA8");
    EXPECT_EQ(Get(Load("[s]\nv = a\fb\n"), "s", "v"), "a\fb");
}


// ---- byte-order mark

TEST(IniReader, ByteOrderMarkAtTheStartIsSkipped) {
    struct Case {
        std::string bytes;
        const char* section;
        const char* key;
        const char* value;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // In the last two cases the mark comes later in the file and is kept, once as the start of the
    // key name and once as the whole value.
    const Case cases[] = {
        {bom + "[config]\nk=v\n", "config", "k", "v"},
        {bom + "[config]\r\nk=v\r\n", "config", "k", "v"},
        {bom + "# note\n[config]\nk=v\n", "config", "k", "v"},
        {bom + "  [config]\nk=v\n", "config", "k", "v"},
        // Only at the very start: elsewhere it is part of its line.
        {"[config]\n" + bom + "k=v\n", "config", "\xEF\xBB\xBFk", "v"},
        {"[config]\nk=" + bom + "\n", "config", "k", "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        const CIniReader reader = Load(c.bytes);
        EXPECT_EQ(Get(reader, c.section, c.key), c.value) << c.bytes;
        EXPECT_TRUE(reader.ReportedLines().empty()) << c.bytes;
        // ASSERT, because front() on an empty vector in the next check would be undefined.
        ASSERT_FALSE(reader.NameLines().empty()) << c.bytes;
        // The first recorded name is plain "config", so the mark did not slip into it.
        EXPECT_EQ(reader.NameLines().front().section, "config") << c.bytes;
    }
    // A file of nothing but the mark is accepted and counts as empty.
    const CIniReader alone = Load(bom);
    EXPECT_TRUE(alone.NameLines().empty());
    EXPECT_TRUE(alone.ReportedLines().empty());
    // A second mark makes the header behind it malformed.
    {
        // Written by hand, since Load expects the read to succeed.
        std::ofstream out("twice.ini", std::ios::binary | std::ios::trunc);
        out << bom + bom + "[config]\n";
    }
    CIniReader twice;
    EXPECT_FALSE(twice.ReadConfig("twice.ini"));
    EXPECT_EQ(twice.LastError(), CIniReader::READ_NOT_HEADER);
    // One mark was skipped and the second is still in the text, so the caller's message can show
    // why the header was refused.
    EXPECT_EQ(twice.ErrorText(), bom + "[config]");
}

// ---- lines the reader reads past, handed to the caller in file order

struct ReportCase {
    const char* name;
    std::string bytes;
    // In file order; an empty list means that the file must give no report at all.
    std::vector<CIniReader::SReportedLine> reported;
};

void PrintTo(const ReportCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class IniReaderReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(IniReaderReports, NamesEachLineWithItsNumberAndText) {
    const ReportCase& refCase = GetParam();
    const CIniReader reader = Load(refCase.bytes);
    const std::vector<CIniReader::SReportedLine>& refReported = reader.ReportedLines();
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(refReported.size(), refCase.reported.size());
    for (size_t i = 0; i < refReported.size(); ++i) {
        const CIniReader::SReportedLine& got = refReported[i];
        const CIniReader::SReportedLine& want = refCase.reported[i];
        EXPECT_EQ(got.kind, want.kind) << i;
        EXPECT_EQ(got.line, want.line) << i;
        EXPECT_EQ(got.text, want.text) << i;
        EXPECT_EQ(got.section, want.section) << i;
        EXPECT_EQ(got.key, want.key) << i;
        // Line and value of the setting that was replaced; 0 and an empty text for the other kinds
        // of report.
        EXPECT_EQ(got.previousLine, want.previousLine) << i;
        EXPECT_EQ(got.previousValue, want.previousValue) << i;
        EXPECT_EQ(got.value, want.value) << i;
    }
}

using Reported = CIniReader::SReportedLine;
const CIniReader::ELineReport kNotKey = CIniReader::LINE_NOT_KEY;
const CIniReader::ELineReport kBeforeHeader = CIniReader::LINE_BEFORE_HEADER;
const CIniReader::ELineReport kRepeated = CIniReader::LINE_REPEATED_KEY;

INSTANTIATE_TEST_SUITE_P(
    Files, IniReaderReports,
    ::testing::Values(
        ReportCase{"NothingToReport",
                   "# head\n\n   \n\t\r\n[config]\nk=v # c\n  # [x]\nempty=\n[channel0]\nk=v\n",
                   {}},
        ReportCase{"NoEqualSign",
                   "[config]\nnovalue\nk # x=y\n]x\nconfig]\n",
                   {Reported{kNotKey, 2, "novalue", "", "", 0, "", ""}, Reported{kNotKey, 3, "k # x=y", "", "", 0, "", ""},
                    Reported{kNotKey, 4, "]x", "", "", 0, "", ""}, Reported{kNotKey, 5, "config]", "", "", 0, "", ""}}},
        ReportCase{"EmptyKey", "[config]\n=v\n \t = v\n",
                   {Reported{kNotKey, 2, "=v", "", "", 0, "", ""}, Reported{kNotKey, 3, " \t = v", "", "", 0, "", ""}}},
        ReportCase{"OtherControlBytesAreNoBlanks", "[config]\n\v\n\f x\n",
                   {Reported{kNotKey, 2, "\v", "", "", 0, "", ""}, Reported{kNotKey, 3, "\f x", "", "", 0, "", ""}}},
        ReportCase{"KeysBeforeTheFirstHeader", "device = xilinx0:5\r\n# c\r\ncpucore=1\r\n[config]\r\nk=v\r\n",
                   {Reported{kBeforeHeader, 1, "device = xilinx0:5", "", "", 0, "", ""},
                    Reported{kBeforeHeader, 3, "cpucore=1", "", "", 0, "", ""}}},
        ReportCase{"RepeatedKeyNamesTheLineBefore", "[config]\nk=1\nk = 2\nother=x\nk=3\n",
                   {Reported{kRepeated, 3, "k = 2", "config", "k", 2, "1", "2"},
                    Reported{kRepeated, 5, "k=3", "config", "k", 3, "2", "3"}}},
        ReportCase{"RepeatedKeyAcrossARepeatedHeader", "[a]\nx=1\n[b]\nx=2\n[a]\nx=3\n",
                   {Reported{kRepeated, 6, "x=3", "a", "x", 2, "1", "3"}}},
        ReportCase{"SameKeyInOtherCaseIsAnotherKey", "[config]\nk=1\nK=2\n", {}},
        ReportCase{"LineNumbersCountEveryLineFeed", "\xEF\xBB\xBF\r\n\n[config]\r\r\n\nx\n",
                   {Reported{kNotKey, 5, "x", "", "", 0, "", ""}}},
        ReportCase{"LastLineWithoutLineFeed", "[config]\nx", {Reported{kNotKey, 2, "x", "", "", 0, "", ""}}},
        ReportCase{"MixedInOrder", "k=0\n[s]\nbad\nk=1\nk=2\n",
                   {Reported{kBeforeHeader, 1, "k=0", "", "", 0, "", ""}, Reported{kNotKey, 3, "bad", "", "", 0, "", ""},
                    Reported{kRepeated, 5, "k=2", "s", "k", 4, "1", "2"}}}),
    [](const ::testing::TestParamInfo<ReportCase>& refInfo) { return std::string(refInfo.param.name); });

TEST(IniReader, NameLinesGiveEachSectionAndKeyAtItsFirstLine) {
    // Holds a key before any header, a section opened twice, a key set twice and an empty section
    // name.
    const CIniReader reader = Load("k=0\n[config]\ndevice=1\n[channel1]\ninsts=a\n[config]\ndevice=2\ncpucore=3\n[]\n");
    const std::vector<CIniReader::SNameLine>& refNames = reader.NameLines();
    const std::vector<std::vector<std::string>> expected = {
        {"config", "", "2"}, {"config", "device", "3"},  {"channel1", "", "4"},
        {"channel1", "insts", "5"}, {"config", "cpucore", "8"}, {"", "", "9"}};
    ASSERT_EQ(refNames.size(), expected.size());
    for (size_t i = 0; i < refNames.size(); ++i) {
        EXPECT_EQ(refNames[i].section, expected[i][0]) << i;
        EXPECT_EQ(refNames[i].key, expected[i][1]) << i;
        // The expected line is kept as text with the two names, so the number is converted for the
        // comparison.
        EXPECT_EQ(std::to_string(refNames[i].line), expected[i][2]) << i;
    }
}

TEST(IniReader, HasSectionAndHasKeyAreExact) {
    const CIniReader reader = Load("[config]\ne=\n[empty]\n");
    EXPECT_TRUE(reader.HasSection("config"));
    EXPECT_TRUE(reader.HasSection("empty"));
    EXPECT_FALSE(reader.HasSection("Config"));
    EXPECT_FALSE(reader.HasSection(nullptr));
    // An empty value still counts as a key that is there, in line with ReadInt32 giving 0 for it
    // and not the default.
    EXPECT_TRUE(reader.HasKey("config", "e"));
    EXPECT_FALSE(reader.HasKey("config", "E"));
    EXPECT_FALSE(reader.HasKey("empty", "e"));
    EXPECT_FALSE(reader.HasKey(nullptr, "e"));
    EXPECT_FALSE(reader.HasKey("config", nullptr));
}

// ---- the text of a line for a log message

TEST(IniReader, EscapeShowsControlAndHighBytesAndCutsLongTextsWithTheirLength) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The limit counts bytes of the input, not characters shown: 79 letters and two returns show
    // the first return as four characters, then the cut with the full length of 81. A backslash is
    // escaped as well, so a shown "\x0d" can't be mistaken for those four characters in the file.
    // The literal "\x9b" "31m" is split because a hex escape would otherwise take the 3 and the 1
    // as further digits.
    const Case cases[] = {
        {"", ""},
        {"insts = m2409", "insts = m2409"},
        {"a\rb\tc\x1b[31m", "a\\x0db\\x09c\\x1b[31m"},
        {std::string("n") + '\0' + "ul", "n\\x00ul"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\x5cslash"},
        {"%s %n", "%s %n"},  // the caller passes it to "%s"
        // UTF-8, a no-break space, a C1 escape and a byte-order mark are bytes like any other
        {"\xe9\x93\x9c m2409", "\\xe9\\x93\\x9c m2409"},
        {"device\xc2\xa0= x", "device\\xc2\\xa0= x"},
        {"\x9b" "31m", "\\x9b31m"},
        {"\xef\xbb\xbf[channel1]", "\\xef\\xbb\\xbf[channel1]"},
        {"\xff", "\\xff"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(80, 'x') + "... (81 bytes)"},
        {std::string(79, 'x') + "\r\r", std::string(79, 'x') + "\\x0d... (81 bytes)"},
        {std::string(100000, '\n'), [] {
             std::string shown;
             // 80 line feeds at four characters each make 320 shown characters, although the limit
             // is 80 bytes.
             for (int i = 0; i < 80; ++i) shown += "\\x0a";
             return shown + "... (100000 bytes)";
         }()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CIniReader::Escape(c.text), c.shown) << c.shown;
    }
    // The cases above have 80 written into them, so this check points to the cause if the constant
    // changes.
    EXPECT_EQ(CIniReader::MAX_SHOWN_BYTES, 80u);
    // The whole text, for the configuration echo.
    EXPECT_EQ(CIniReader::EscapeAll(std::string(100, 'y') + "\x1b"), std::string(100, 'y') + "\\x1b");
    // EscapeAll escapes the same way but has no limit: the text of 101 bytes above comes back
    // uncut and without a length.
    EXPECT_EQ(CIniReader::EscapeAll(""), "");
}

}  // namespace
