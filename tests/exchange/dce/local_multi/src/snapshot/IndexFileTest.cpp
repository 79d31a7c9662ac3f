// The contract index file: its half-day name, header and rows, the atomic
// replacement (a planted link is never followed) and its failures. The
// folder is pointed at the test's own working folder.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/exchange/dce/local_multi/src/snapshot/SnapshotFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestDir.h"

namespace {

using namespace snaptest;

// Each fixture test fills the process-wide contract map, points the shared folder at a directory
// it may write, calls the writer through Access, and then judges the outcome from the return
// value, the bytes on disk and the log. SetUp has to run first, because the map and the folder
// outlive a single test and carry over whatever the last one left. Steps that change the process
// for good, such as a file-size limit or a dropped user id, run in a child process, which reports
// back through its exit code.
const char* const kHeader =
    "contract_no,contract_name,trade_date,contract_type,init_open_interst,limit_up_px,limit_down_px,"
    "last_settlement_price,last_closing_price,codec_price,tick\n";

// A file that cannot be opened reads as an empty string, and a symbolic link is followed to its
// target.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Hidden names are kept because the index file itself starts with a dot. A folder that cannot be
// opened gives an empty list, so a loop over the result then checks nothing.
std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QuilDceInstStaticInfo Info(uint32_t no, const char* name, uint8_t type, int64_t closing) {
    QuilDceInstStaticInfo info;
    std::memset(&info, 0, sizeof(info));
    info.contract_no = no;
    // Copies at most size - 1 bytes; the last byte stays zero from the memset, so the name is
    // terminated even when it is cut.
    std::strncpy(info.contract_name, name, sizeof(info.contract_name) - 1);
    info.trade_date = 20240726;
    info.contract_type = type;
    // Above the signed 32-bit maximum of 2147483647: printed as signed it would come out as
    // -294967296.
    info.init_open_interst = 4000000000u;
    info.limit_up_px = 123456789012345LL;
    info.limit_down_px = 0;
    info.last_settlement_price = 100;
    info.last_closing_price = closing;
    info.codec_price = 95000;
    info.tick = 5;
    return info;
}

class IndexFile : public ::testing::Test {
protected:
    void SetUp() override {
        g_ContractnameToContractStaticInfoMap.clear();
        m_impl = Access::Make();
        Access::Folder() = quil_test::TestDirectory().c_str();
        Access::SetMaxContractNo(*m_impl, 3);
        // Inserted in an order that is not the key order, so the sorted rows cannot come from
        // insertion order. The negative price and the type 255 show up a wrong sign or a byte
        // written as a character.
        g_ContractnameToContractStaticInfoMap["m2409"] = Info(3, "m2409", 3, -25);
        g_ContractnameToContractStaticInfoMap["a,b"] = Info(1, "a,b", 0, 7);
        g_ContractnameToContractStaticInfoMap["i2501-C-800"] = Info(2, "i2501-C-800", 255, 0);
        m_name = Access::FileNameNow();
    }

    std::unique_ptr<CQuilDceMdApiImpl> m_impl;
    std::string m_name;
};

struct NameCase {
    int year, month, day, hour, minute, second;
    const char* suffix;
};

TEST(IndexFileName, HalfDaySwitchesAtFivePm) {
    // Needs the initial folder, so it must run before a fixture test in the same process has moved
    // it; the fixture does not put it back.
    EXPECT_STREQ(Access::Folder(), "/tmp");
    const NameCase cases[] = {
        {2024, 7, 26, 0, 0, 0, "/.dce_20240726_am"},     {2024, 7, 26, 12, 0, 0, "/.dce_20240726_am"},
        {2024, 7, 26, 16, 59, 59, "/.dce_20240726_am"},  {2024, 7, 26, 17, 0, 0, "/.dce_20240726_pm"},
        {2024, 12, 31, 23, 59, 59, "/.dce_20241231_pm"}, {2025, 1, 1, 0, 0, 1, "/.dce_20250101_am"},
    };
    for (const NameCase& c : cases) {
        struct tm t;
        std::memset(&t, 0, sizeof(t));
        // struct tm counts years from 1900 and months from 0, so July 2024 is stored as 124 and 6.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(Access::FileName(t), std::string("/tmp") + c.suffix);
    }
}

TEST_F(IndexFile, HeaderThenOneRowPerEntryInKeyOrder) {
    ASSERT_EQ(Access::WriteFile(*m_impl), 0);
    // The comma in "a,b" is written as it stands, so that row splits into 12 fields under a header
    // of 11.
    const std::string expected = std::string(kHeader) +
                                 "1,a,b,20240726,0,4000000000,123456789012345,0,100,7,95000,5\n"
                                 "2,i2501-C-800,20240726,255,4000000000,123456789012345,0,100,0,95000,5\n"
                                 "3,m2409,20240726,3,4000000000,123456789012345,0,100,-25,95000,5\n";
    EXPECT_EQ(ReadFile(m_name), expected);
    // Only the file itself is left in the folder (and the log).
    for (const std::string& n : FolderEntries(quil_test::TestDirectory())) {
        // rfind with position 0 matches only at the start, so this is a prefix test; a leftover
        // temporary file fails it.
        EXPECT_TRUE(n == m_name.substr(m_name.rfind('/') + 1) || n.rfind("quil_u50_", 0) == 0) << n;
    }
}

TEST_F(IndexFile, ASecondWriteReplacesTheFirst) {
    ASSERT_EQ(Access::WriteFile(*m_impl), 0);
    // m2409 is the last row, so overwriting the old file in place without truncating it would
    // leave that row at the end.
    g_ContractnameToContractStaticInfoMap.erase("m2409");
    ASSERT_EQ(Access::WriteFile(*m_impl), 0);
    EXPECT_EQ(ReadFile(m_name).find("m2409"), std::string::npos);
}

TEST_F(IndexFile, PlantedLinkIsReplacedNotFollowed) {
    const std::string victim = quil_test::TestDirectory() + "/victim";
    { std::ofstream(victim) << "precious"; }
    ASSERT_EQ(symlink(victim.c_str(), m_name.c_str()), 0);
    ASSERT_EQ(Access::WriteFile(*m_impl), 0);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(lstat(m_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(m_name).rfind(kHeader, 0), 0u);
}

TEST_F(IndexFile, PermissionsAreThoseOfAPlainCreate) {
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        const mode_t old = umask(mask);
        const int32_t result = Access::WriteFile(*m_impl);
        // Restored before the assertion, which returns from the test on failure and would leave
        // the mask set for the tests after it.
        umask(old);
        ASSERT_EQ(result, 0);
        struct stat st;
        ASSERT_EQ(stat(m_name.c_str(), &st), 0);
        // With mask 027 the expected mode is 0666 & ~027 = 0640. A temporary file left with the
        // 0600 of mkstemp would fail for all three masks.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(IndexFile, NoContractNumberWritesNoFile) {
    { std::ofstream(m_name) << "older"; }
    // The map still holds three contracts, so the refusal comes from the number alone.
    Access::SetMaxContractNo(*m_impl, 0);
    EXPECT_EQ(Access::WriteFile(*m_impl), -1);
    EXPECT_EQ(ReadFile(m_name), "older");
    EXPECT_TRUE(quil_test::HasLogLine("maxContractNo is 0, not write contract index file " + m_name));
}

TEST_F(IndexFile, FolderThatCannotBeWrittenIsReported) {
    static const std::string missing = quil_test::TestDirectory() + "/no/such/folder";
    Access::Folder() = missing.c_str();
    EXPECT_EQ(Access::WriteFile(*m_impl), -1);
    EXPECT_TRUE(quil_test::HasLogLine("open contract index file failed " + Access::FileNameNow() +
                                      " err:" + std::strerror(ENOENT)));
}

// The line says why, also where permission bits would not stop root: a
// folder that is a regular file, one that cannot be searched, a read-only
// file system.
TEST_F(IndexFile, FolderThatCannotBeWrittenNamesTheReason) {
    const std::string dir = quil_test::TestDirectory();
    const std::string plainFile = dir + "/plain";
    { std::ofstream(plainFile) << "x"; }
    struct ReasonCase {
        const char* name;
        std::string folder;
        int err;
    };
    const ReasonCase cases[] = {
        {"regular file", plainFile, ENOTDIR},
        {"under a regular file", plainFile + "/sub", ENOTDIR},
        {"missing", dir + "/missing", ENOENT},
        {"name too long", dir + "/" + std::string(300, 'x'), ENAMETOOLONG},
    };
    for (const ReasonCase& c : cases) {
        static std::string s_folder;
        s_folder = c.folder;
        Access::Folder() = s_folder.c_str();
        EXPECT_EQ(Access::WriteFile(*m_impl), -1) << c.name;
        EXPECT_EQ(quil_test::CountLogLines("open contract index file failed " + Access::FileNameNow() +
                                           " err:" + std::strerror(c.err)),
                  1u)
            << c.name;
    }
    // A read-only folder. Root writes into one made read-only all the same;
    // sysfs, whose folders take no new files, stops root too. The first that
    // refuses a plain create serves, with the reason the system gave.
    const std::string readOnly = dir + "/ro";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    static std::string s_readOnly;
    s_readOnly.clear();
    int refusal = 0;
    for (const std::string& candidate : {readOnly, std::string("/sys")}) {
        const std::string probe = candidate + "/.probe";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            continue;
        }
        refusal = errno;
        s_readOnly = candidate;
        break;
    }
    if (s_readOnly.empty()) {
        GTEST_SKIP() << "no read-only folder here: " << readOnly << " takes files (root) and /sys is missing";
    }
    Access::Folder() = s_readOnly.c_str();
    EXPECT_EQ(Access::WriteFile(*m_impl), -1);
    EXPECT_EQ(quil_test::CountLogLines("open contract index file failed " + Access::FileNameNow() +
                                       " err:" + std::strerror(refusal)),
              1u)
        << s_readOnly;
}

// /tmp is sticky: a file another user left under the name cannot be replaced
// by us, and the line says why. Needs root to make the two users.
TEST_F(IndexFile, AnotherUsersFileInAStickyFolderIsKeptAndTheLineSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const std::string sticky = quil_test::TestDirectory() + "/sticky";
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    static std::string s_folder;
    s_folder = sticky;
    Access::Folder() = s_folder.c_str();
    const std::string name = Access::FileNameNow();
    { std::ofstream(name) << "theirs"; }
    ASSERT_EQ(chown(name.c_str(), 4242, 4242), 0);
    // The other user has to reach the sticky folder.
    ASSERT_EQ(chmod(quil_test::TestDirectory().c_str(), 0755), 0);
    const quil_test::ChildResult r = quil_test::RunInChild([this, &sticky] {
        // A log file the child opens goes into the sticky folder, which the
        // other user may write.
        if (chdir(sticky.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(4343) != 0 || setuid(4343) != 0) {
            return 10;
        }
        return Access::WriteFile(*m_impl) == -1 ? 0 : 11;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    EXPECT_EQ(ReadFile(name), "theirs");
    // The line is in whichever log file the child wrote: the one this process
    // had open already, or a new one in the sticky folder.
    const std::string line =
        "write contract index file failed " + name + " err:" + std::strerror(EPERM) + ", it cannot be replaced";
    size_t count = quil_test::CountLogLines(line);
    ASSERT_EQ(chdir(sticky.c_str()), 0);
    count += quil_test::CountLogLines(line);
    ASSERT_EQ(chdir(quil_test::TestDirectory().c_str()), 0);
    EXPECT_EQ(count, 1u);
    for (const std::string& n : FolderEntries(sticky)) {
        EXPECT_TRUE(n == name.substr(name.rfind('/') + 1) || n.rfind("quil_u50_", 0) == 0) << n;
    }
}

TEST_F(IndexFile, IdThatWouldForgeARowIsNeverListed) {
    // From the session, through the decoder, into the file: a line feed and a
    // comma in an id would make a row of their own.
    g_ContractnameToContractStaticInfoMap.clear();
    Access::SetMaxContractNo(*m_impl, 0);
    sessiongen::ContractInfo forged = sessiongen::MakeContract(1, "x\n9,Z");
    sessiongen::ContractInfo good = sessiongen::MakeContract(2, "m2501");
    sessiongen::Connection c;
    c.stream = sessiongen::BuildContractInfoPacket({forged, good}, true);
    const Bytes quotes = sessiongen::BuildSnapQuotePacket({}, true);
    c.stream.insert(c.stream.end(), quotes.begin(), quotes.end());
    c.wire = sessiongen::CutAt(c.stream.size(), {});
    Access::Handle(*m_impl, sessiongen::SegmentMessage(c, c.wire.at(0)));
    ASSERT_EQ(Access::MaxContractNo(*m_impl), 2u);
    ASSERT_TRUE(Access::TcpInitFinished(*m_impl));
    ASSERT_EQ(Access::WriteFile(*m_impl), 0);
    std::ostringstream row;
    row << "2,m2501," << good.trade_date << ',' << unsigned(good.contract_type) << ',' << good.init_open_interst << ','
        << good.limit_up_px << ',' << good.limit_down_px << ',' << good.last_settlement_price << ','
        << good.last_closing_price << ',' << good.codec_price << ',' << good.tick << '\n';
    EXPECT_EQ(ReadFile(m_name), std::string(kHeader) + row.str());
}

}  // namespace
