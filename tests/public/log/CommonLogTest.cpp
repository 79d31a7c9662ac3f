#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "public/log/CommonLog.h"
#include "support/LogCapture.h"
#include "support/TestDir.h"

using namespace Quil_U50;
using quil_test::ReadLogLines;

namespace {

CCommonLog& Log() { return CCommonLog::GetInstance(); }

ELOGLEVEL Level(int32_t value) { return static_cast<ELOGLEVEL>(value); }

std::string FileNameAt(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char name[64];
    std::snprintf(name, sizeof(name), "quil_u50_%04d%02d%02d_%02d%02d%02d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names the log file can get if its first line is written within the next
// minute.
std::vector<std::string> NamesOfTheNextMinute() {
    std::vector<std::string> names;
    const time_t now = std::time(nullptr);
    for (time_t t = now - 1; t <= now + 60; ++t) names.push_back(FileNameAt(t));
    return names;
}

TEST(CommonLog, SingletonIsSharedByAllThreads) {
    CCommonLog* fromMain = &Log();
    CCommonLog* fromThread = nullptr;
    std::thread([&] { fromThread = &Log(); }).join();
    EXPECT_EQ(fromMain, fromThread);
}

TEST(CommonLog, MaskZeroWritesNothingAndCreatesNoFile) {
    quil_test::StdoutCapture out;
    Log().SetLogLevel(Level(0));
    for (int32_t level : {1, 2, 4, 8, 16, 31, -1}) Log().WriteLog(Level(level), "line %d", level);
    EXPECT_EQ(out.Text(), "");
    EXPECT_TRUE(quil_test::LogFileNames().empty());
}

TEST(CommonLog, MaskedLinesBeforeTheFirstCreateNoFile) {
    Log().WriteLog(LOG_DEBUG_EX, "filtered");
    EXPECT_TRUE(quil_test::LogFileNames().empty());
    Log().WriteLog(LOG_INFO, "first");
    EXPECT_EQ(quil_test::LogFileNames().size(), 1U);
}

TEST(CommonLog, LevelsAndTags) {
    // Masks such as 31 and any 32-bit value are stored in the level type.
    static_assert(std::is_same_v<std::underlying_type_t<ELOGLEVEL>, int32_t>);
    struct Case {
        int32_t mask;
        int32_t level;
        char tag;  // 0: not written
    };
    const Case cases[] = {
        {15, 1, 'E'}, {15, 2, 'W'}, {15, 4, 'I'}, {15, 8, 'D'}, {15, 16, 0},  {31, 16, 'X'}, {31, 0, 0},
        {-1, 0, 0},   {2, 3, 'N'},  {31, 32, 0},  {63, 32, 'N'}, {1, 2, 0},   {-1, -1, 'N'},  {4, 12, 'N'},
    };
    int index = 0;
    for (const Case& c : cases) {
        Log().SetLogLevel(Level(c.mask));
        Log().WriteLog(Level(c.level), "case %d", index);
        const std::string text = "case " + std::to_string(index);
        const auto lines = ReadLogLines();
        size_t found = 0;
        for (const auto& line : lines) {
            if (line.text != text) continue;
            ++found;
            EXPECT_EQ(line.level, c.tag) << text;
            EXPECT_TRUE(line.complete);
        }
        EXPECT_EQ(found, c.tag == 0 ? 0U : 1U) << "mask " << c.mask << " level " << c.level;
        ++index;
    }
}

TEST(CommonLog, InitialMaskIs15) {
    Log().WriteLog(LOG_DEBUG, "debug");
    Log().WriteLog(LOG_DEBUG_EX, "trace");
    EXPECT_TRUE(quil_test::HasLogLine("debug"));
    EXPECT_FALSE(quil_test::HasLogLine("trace"));
    Log().SetLogLevel(Level(31));
    Log().WriteLog(LOG_DEBUG_EX, "trace");
    EXPECT_TRUE(quil_test::HasLogLine("trace"));
}

TEST(CommonLog, LineBytesAndFileName) {
    const time_t before = std::time(nullptr);
    Log().WriteLog(LOG_ERROR, "[%s] [%d] Init DMA failed!", "Init", 40);
    const time_t after = std::time(nullptr);
    const auto names = quil_test::LogFileNames();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0] == FileNameAt(before) || names[0] == FileNameAt(after)) << names[0];

    const std::string bytes = ReadFile(names[0]);
    const std::regex pattern(
        "\x1b\\[31;1m \\[E\\] \\[(\\d{8})\\]\\[(\\d{2}):(\\d{2}):(\\d{2})\\]\\[(\\d+)\\] "
        "\\[Init\\] \\[40\\] Init DMA failed!\x1b\\[0m \n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(bytes, match, pattern)) << bytes;
    EXPECT_EQ(match[5].str(), std::to_string(static_cast<unsigned long>(pthread_self())));
    // The file is named after the line's own date and time.
    EXPECT_EQ(names[0], "quil_u50_" + match[1].str() + "_" + match[2].str() + match[3].str() + match[4].str() + ".log");
}

TEST(CommonLog, StandardOutputAndFileGetTheSameBytes) {
    std::string printed;
    {
        quil_test::StdoutCapture out;
        Log().WriteLog(LOG_WARNING, "[%s] [%d] first %u", "Fn", 1, 7U);
        Log().WriteLog(LOG_INFO, "second");
        Log().WriteLog(Level(3), "third");
        printed = out.Text();
    }
    EXPECT_EQ(printed, quil_test::ReadLogBytes());
    EXPECT_EQ(ReadLogLines().size(), 3U);
}

TEST(CommonLog, PercentSigns) {
    Log().WriteLog(LOG_INFO, "100%% done %s", "a%sb%d");
    EXPECT_TRUE(quil_test::HasLogLine("100% done a%sb%d"));
}

TEST(CommonLog, LongLinesAreNotCut) {
    std::string list;
    while (list.size() < 6000) list += "c2409,m2501,";
    Log().WriteLog(LOG_INFO, "[%s] [%d] insts:%s", "_ReadConfig", 1, list.c_str());
    Log().WriteLog(LOG_INFO, "next");
    const auto lines = ReadLogLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].message, "insts:" + list);
    EXPECT_TRUE(lines[0].complete);
    EXPECT_EQ(lines[1].text, "next");
}

TEST(CommonLog, AppendsToAnExistingFileOfTheSameName) {
    // A process that started in the same second in this folder already wrote
    // its lines: they stay.
    for (const std::string& name : NamesOfTheNextMinute()) {
        std::ofstream(name) << "earlier process\n";
    }
    Log().WriteLog(LOG_INFO, "mine");
    size_t appended = 0;
    for (const std::string& name : NamesOfTheNextMinute()) {
        const std::string bytes = ReadFile(name);
        if (bytes == "earlier process\n") continue;
        ++appended;
        EXPECT_EQ(bytes.rfind("earlier process\n", 0), 0U) << bytes;
        EXPECT_NE(bytes.find("] mine\x1b[0m \n"), std::string::npos) << bytes;
    }
    EXPECT_EQ(appended, 1U);
}

TEST(CommonLog, DoesNotFollowASymbolicLink) {
    std::ofstream("target.txt") << "precious\n";
    for (const std::string& name : NamesOfTheNextMinute()) ASSERT_EQ(symlink("target.txt", name.c_str()), 0);
    std::string printed;
    {
        quil_test::StdoutCapture out;
        Log().WriteLog(LOG_ERROR, "through the link");
        printed = out.Text();
    }
    EXPECT_EQ(ReadFile("target.txt"), "precious\n");
    EXPECT_NE(printed.find("fopen: quil_u50_"), std::string::npos) << printed;
    EXPECT_NE(printed.find("] through the link\x1b[0m \n"), std::string::npos) << printed;
}

TEST(CommonLog, FailedOpenStillPrintsTheLineAndRetries) {
    const std::string home = quil_test::TestDirectory();
    std::string printed;
    {
        quil_test::StdoutCapture out;  // its file stays in the test folder
        // A working folder that no longer exists: the open fails.
        ASSERT_EQ(mkdir("gone", 0700), 0);
        ASSERT_EQ(chdir("gone"), 0);
        ASSERT_EQ(rmdir((home + "/gone").c_str()), 0);
        Log().WriteLog(LOG_WARNING, "lost %d", 1);
        Log().WriteLog(LOG_WARNING, "lost %d", 2);
        ASSERT_EQ(chdir(home.c_str()), 0);
        printed = out.Text();
    }
    const std::regex pattern(
        "fopen: quil_u50_\\d{8}_\\d{6}\\.log failed\n\x1b\\[33;1m \\[W\\] \\[\\d{8}\\]\\[[0-9:]{8}\\]\\[\\d+\\] lost "
        "1\x1b\\[0m \n"
        "fopen: quil_u50_\\d{8}_\\d{6}\\.log failed\n\x1b\\[33;1m \\[W\\] \\[\\d{8}\\]\\[[0-9:]{8}\\]\\[\\d+\\] lost "
        "2\x1b\\[0m \n");
    EXPECT_TRUE(std::regex_match(printed, pattern)) << printed;
    EXPECT_TRUE(quil_test::LogFileNames().empty());

    // Back in a usable folder, the next line opens the file.
    Log().WriteLog(LOG_WARNING, "found");
    EXPECT_TRUE(quil_test::HasLogLine("found"));
    EXPECT_FALSE(quil_test::HasLogLineContaining("lost"));
}

TEST(CommonLog, ConcurrentLinesAreNeverInterleaved) {
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; ++i) {
                Log().WriteLog(LOG_INFO, "[%s] [%d] thread %d line %d %s", "Worker", t, t, i, "payload");
                if (i % 50 == 0) Log().SetLogLevel(Level(15));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = ReadLogLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * LINES));
    std::vector<int> next(THREADS, 0);
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        ASSERT_TRUE(line.complete);
        ASSERT_EQ(std::sscanf(line.message.c_str(), "thread %d line %d payload", &t, &i), 2) << line.text;
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++);  // one thread's lines keep their order
    }
}

}  // namespace
