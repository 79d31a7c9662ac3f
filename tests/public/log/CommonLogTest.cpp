#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "public/log/CommonLog.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

using namespace Quil_U50;
using quil_test::ReadLogLines;

namespace {

// When set, this process reports an effective user other than its own.
std::atomic<bool> g_isAnotherUserReported{false};

// For the lifetime of the object.
struct AnotherUserReported {
    AnotherUserReported() { g_isAnotherUserReported = true; }
    ~AnotherUserReported() { g_isAnotherUserReported = false; }
    AnotherUserReported(const AnotherUserReported&) = delete;
    AnotherUserReported& operator=(const AnotherUserReported&) = delete;
};

}  // namespace

// NFS with root squashing, or vfat and CIFS mounted with uid=, report another
// owner than the process's effective user for every file, also for one it has
// just made. To the logger, which compares the two, that is the same as an
// effective user that owns no file: this test program defines geteuid in
// place of the C library's to report one on request.
extern "C" uid_t geteuid() noexcept {
    const uid_t actual = static_cast<uid_t>(syscall(SYS_geteuid));
    return g_isAnotherUserReported.load() ? actual + 1 : actual;
}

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
// minute (one second back for a clock that ticks in between).
std::vector<std::string> NamesOfTheNextMinute() {
    std::vector<std::string> names;
    const time_t now = std::time(nullptr);
    for (time_t t = now - 1; t <= now + 60; ++t) names.push_back(FileNameAt(t));
    return names;
}

// The line prefix: tag, date, time and thread handle.
const char LINE_PREFIX_PATTERN[] = "\x1b\\[3[0-9];1m \\[[EWIDXN]\\] \\[\\d{8}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[\\d+\\] ";

// A line of the logger without its line feed: true when its prefix matches
// and the rest is `body`. No regular expression runs over the long part.
bool IsLineWithBody(const std::string& line, const std::string& body) {
    const size_t end = line.find("] ", 11);
    if (end == std::string::npos) return false;
    return std::regex_match(line.substr(0, end + 2), std::regex(LINE_PREFIX_PATTERN)) &&
           line.compare(end + 2, std::string::npos, body) == 0;
}

void Pause() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

bool WaitUntil(const std::function<bool()>& condition, int seconds = 10) {
    const time_t deadline = std::time(nullptr) + quil_test::ScaledSeconds(seconds);
    while (!condition()) {
        if (std::time(nullptr) > deadline) return false;
        Pause();
    }
    return true;
}

// A child made with fork() that runs fn and leaves with its result; killed if
// it is still running at the end of the test.
class Child {
public:
    explicit Child(const std::function<int()>& fn) {
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) _exit(fn());
    }
    ~Child() {
        if (m_pid > 0 && !m_isReaped) {
            kill(m_pid, SIGKILL);
            Wait(60);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }

    // True when it exited with 0 within the time.
    bool Wait(int seconds) {
        if (m_pid <= 0) return false;
        int status = 0;
        const bool done = WaitUntil(
            [&] {
                const pid_t got = waitpid(m_pid, &status, WNOHANG);
                return got == m_pid || (got < 0 && errno != EINTR);
            },
            seconds);
        if (!done) return false;
        m_isReaped = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    bool m_isReaped = false;
};

// Points file descriptor 1 at a file (for a child; the parent reads it).
bool RedirectStdout(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool isRedirected = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    close(fd);
    return isRedirected;
}

// What a logged line looks like when the log file cannot be used: the notice,
// then the line on standard output all the same.
std::string RefusedLinePattern(const std::string& text) {
    return "fopen: quil_u50_\\d{8}_\\d{6}\\.log failed\n" + std::string(LINE_PREFIX_PATTERN) + text + "\x1b\\[0m \n";
}

// Names in the working folder.
std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    DIR* lpDir = opendir(".");
    if (lpDir == nullptr) return names;
    while (const struct dirent* lpEntry = readdir(lpDir)) {
        const std::string name = lpEntry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(lpDir);
    std::sort(names.begin(), names.end());
    return names;
}

// A child in its own folder puts something at every name the log file can
// get, logs two lines with its standard output in "out.txt", and checks what
// the thing received and that the refused names left no file behind. The
// parent checks the notices and the lines.
struct AtTheName {
    const char* what;
    std::function<bool(const std::string& name)> make;  // in the folder, as the child
    std::function<bool()> isUntouched;                   // after the two lines, as the child
};

void ExpectRefused(const AtTheName& c) {
    const std::string folder = quil_test::TestDirectory() + "/" + c.what;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << c.what;
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&] {
            if (chdir(folder.c_str()) != 0) return 2;
            for (const std::string& name : NamesOfTheNextMinute()) {
                if (!c.make(name)) return 3;
            }
            if (!RedirectStdout("out.txt")) return 4;
            const std::vector<std::string> before = FolderEntries();
            Log().WriteLog(LOG_ERROR, "first %s", c.what);
            Log().WriteLog(LOG_ERROR, "second %s", c.what);
            if (FolderEntries() != before) return 6;
            return c.isUntouched() ? 0 : 5;
        },
        20);
    // A blocking open would hang the child: the watchdog tells.
    ASSERT_TRUE(result.Succeeded()) << c.what << ": " << quil_test::Describe(result);
    const std::string printed = ReadFile(folder + "/out.txt");
    const std::regex pattern(RefusedLinePattern(std::string("first ") + c.what) +
                             RefusedLinePattern(std::string("second ") + c.what));
    EXPECT_TRUE(std::regex_match(printed, pattern)) << c.what << ": " << printed;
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
    // One list for both loops: a second list may have moved on by a second
    // and hold a name that was never made.
    const std::vector<std::string> names = NamesOfTheNextMinute();
    for (const std::string& name : names) {
        std::ofstream(name) << "earlier process\n";
    }
    Log().WriteLog(LOG_INFO, "mine");
    size_t appended = 0;
    for (const std::string& name : names) {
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

namespace {

std::vector<int> g_fifoReaders;
// Files of another user put at the log file's names (in a child).
std::vector<std::string> g_theirFiles;

TEST(CommonLog, FifoOrDirectoryAtTheNameIsRefusedWithoutBlocking) {
    const AtTheName cases[] = {
        // The open of a FIFO that nobody reads would block for good.
        {"fifo-without-reader", [](const std::string& name) { return mkfifo(name.c_str(), 0600) == 0; },
         [] { return true; }},
        // One that somebody reads would receive the log.
        {"fifo-with-reader",
         [](const std::string& name) {
             if (mkfifo(name.c_str(), 0600) != 0) return false;
             const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             g_fifoReaders.push_back(fd);
             return fd >= 0;
         },
         [] {
             // Empty: end of file (the writer has gone) or nothing yet.
             for (int fd : g_fifoReaders) {
                 char byte;
                 if (read(fd, &byte, 1) > 0) return false;
             }
             return true;
         }},
        {"directory", [](const std::string& name) { return mkdir(name.c_str(), 0700) == 0; }, [] { return true; }},
    };
    for (const AtTheName& c : cases) ExpectRefused(c);
}

TEST(CommonLog, DanglingLinkOrFileReportedAsAnotherUsersIsRefused) {
    const AtTheName cases[] = {
        // A link to a name that does not exist: nothing is made there.
        {"dangling-link", [](const std::string& name) { return symlink("absent", name.c_str()) == 0; },
         [] { return access("absent", F_OK) != 0 && errno == ENOENT; }},
        // A file of our own that the file system says is another user's.
        {"file-reported-as-another-users",
         [](const std::string& name) {
             g_isAnotherUserReported = true;
             std::ofstream(name) << "reported as theirs\n";
             g_theirFiles.push_back(name);
             return true;
         },
         [] {
             for (const std::string& name : g_theirFiles) {
                 if (ReadFile(name) != "reported as theirs\n") return false;
             }
             return !g_theirFiles.empty();
         }},
    };
    for (const AtTheName& c : cases) ExpectRefused(c);
}

// The seam itself: with it on, a file this process makes is reported with an
// owner other than its effective user, as on such a file system.
TEST(CommonLog, AnotherUserIsReportedOnRequest) {
    std::ofstream("probe").close();
    struct stat probe;
    ASSERT_EQ(stat("probe", &probe), 0);
    EXPECT_EQ(probe.st_uid, geteuid());
    const AnotherUserReported reported;
    EXPECT_NE(probe.st_uid, geteuid());
}

// The file the logger makes itself is its own whatever owner is reported: it
// gets every line, and no notice is printed.
TEST(CommonLog, NewFileIsUsedWhateverOwnerTheFileSystemReports) {
    const AnotherUserReported reported;
    std::string printed;
    {
        quil_test::StdoutCapture out;
        Log().WriteLog(LOG_WARNING, "first");
        Log().WriteLog(LOG_INFO, "second");
        printed = out.Text();
    }
    EXPECT_EQ(printed.find("fopen:"), std::string::npos) << printed;
    const auto names = quil_test::LogFileNames();
    ASSERT_EQ(names.size(), 1U);
    struct stat fileStat;
    ASSERT_EQ(stat(names[0].c_str(), &fileStat), 0);
    EXPECT_NE(fileStat.st_uid, geteuid());
    EXPECT_TRUE(S_ISREG(fileStat.st_mode));
    EXPECT_EQ(printed, quil_test::ReadLogBytes());
    EXPECT_TRUE(quil_test::HasLogLine("first"));
    EXPECT_TRUE(quil_test::HasLogLine("second"));
}

// Root can make a device node and hand a file to another user.
TEST(CommonLog, DeviceOrAnotherUsersFileAtTheNameIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device and a file of another user";
    constexpr uid_t OTHER_USER = 65534;
    const AtTheName cases[] = {
        // The null device takes every byte: only the notice can tell.
        {"device", [](const std::string& name) { return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         [] { return true; }},
        // Writable by everybody, yet not ours: it must not get our log.
        {"another-users-file",
         [](const std::string& name) {
             std::ofstream(name) << "theirs\n";
             g_theirFiles.push_back(name);
             return chmod(name.c_str(), 0666) == 0 && chown(name.c_str(), OTHER_USER, OTHER_USER) == 0;
         },
         [] {
             // The names made, not those of the minute from now, which may
             // have moved on by a second.
             for (const std::string& name : g_theirFiles) {
                 if (ReadFile(name) != "theirs\n") return false;
             }
             return !g_theirFiles.empty();
         }},
    };
    // Without the privileges (a restricted container), there is nothing to check.
    ASSERT_EQ(mkdir("probe", 0700), 0);
    std::ofstream("probe/file") << "x";
    if (chown("probe/file", OTHER_USER, OTHER_USER) != 0) GTEST_SKIP() << "chown not permitted";
    if (mknod("probe/null", S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod not permitted";
    for (const AtTheName& c : cases) ExpectRefused(c);
}

// The checks on the open file done, it is an ordinary blocking descriptor
// that appends and is not inherited by programs the process runs.
TEST(CommonLog, OpenFileDescriptorFlags) {
    Log().WriteLog(LOG_INFO, "opened");
    const auto names = quil_test::LogFileNames();
    ASSERT_EQ(names.size(), 1U);
    const std::string path = quil_test::TestDirectory() + "/" + names[0];
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
        if (size <= 0 || std::string(target, static_cast<size_t>(size)) != path) continue;
        ++found;
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
        EXPECT_NE(flags & O_APPEND, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(found, 1);
}

TEST(CommonLog, NewFileModeIsAllLessTheUmask) {
    const mode_t masks[] = {022, 002, 077, 0, 0777};
    for (mode_t mask : masks) {
        const std::string folder = quil_test::TestDirectory() + "/umask" + std::to_string(mask);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const quil_test::ChildResult result = quil_test::RunInChild(
            [&] {
                if (chdir(folder.c_str()) != 0) return 2;
                umask(mask);
                Log().WriteLog(LOG_INFO, "mode");
                return 0;
            },
            20);
        ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        const auto names = quil_test::LogFileNames();
        ASSERT_EQ(chdir(quil_test::TestDirectory().c_str()), 0);
        ASSERT_EQ(names.size(), 1U);
        struct stat fileStat;
        ASSERT_EQ(stat((folder + "/" + names[0]).c_str(), &fileStat), 0);
        EXPECT_EQ(fileStat.st_mode & 0777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

// The stack buffer of ordinary lines ends somewhere in this range: lines on
// both sides of it are whole and the same on both outputs.
TEST(CommonLog, LinesAroundTheStackBufferSizeAreWhole) {
    std::vector<std::string> texts;
    for (size_t size = 3900; size <= 4300; ++size) {
        std::string text(size, 'a');
        for (size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('b' + (i / 97) % 20);
        texts.push_back(text);
    }
    std::string printed;
    {
        quil_test::StdoutCapture out;
        for (const std::string& text : texts) Log().WriteLog(LOG_INFO, "%s", text.c_str());
        printed = out.Text();
    }
    EXPECT_EQ(printed, quil_test::ReadLogBytes());
    const auto lines = ReadLogLines();
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(lines[i].complete) << texts[i].size();
        EXPECT_EQ(lines[i].text, texts[i]) << texts[i].size();
    }
}

// Standard output holds the program's own printf output and the logger's
// lines in the order in which they were made.
TEST(CommonLog, ProgramOutputAndLinesKeepTheirOrder) {
    std::string printed;
    {
        quil_test::StdoutCapture out;
        std::printf("before ");
        std::printf("the line\n");
        Log().WriteLog(LOG_INFO, "line");
        std::printf("after it\n");
        printed = out.Text();
    }
    const std::regex pattern("before the line\n" + std::string(LINE_PREFIX_PATTERN) + "line\x1b\\[0m \nafter it\n");
    EXPECT_TRUE(std::regex_match(printed, pattern)) << printed;
}

// Two processes log long lines into one file at the same time; with every
// line in one write, none is torn by the other's.
TEST(CommonLog, LongLinesOfTwoProcessesInOneFileStayWhole) {
    constexpr int LINES = 100;
    constexpr size_t TEXT_SIZE = 10000;
    // Every name the file can get is the same file, whichever second each
    // process's first line falls in.
    std::ofstream("shared.log").close();
    for (const std::string& name : NamesOfTheNextMinute()) ASSERT_EQ(link("shared.log", name.c_str()), 0);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<std::unique_ptr<Child>> writers;
    for (int k = 0; k < 2; ++k) {
        writers.push_back(std::make_unique<Child>([&, k] {
            close(start[1]);
            if (!RedirectStdout("/dev/null")) return 2;
            char go;
            if (read(start[0], &go, 1) != 0) return 3;  // both go on the close
            const std::string text(TEXT_SIZE, static_cast<char>('a' + k));
            for (int i = 0; i < LINES; ++i) Log().WriteLog(LOG_INFO, "proc %d line %d %s", k, i, text.c_str());
            return 0;
        }));
    }
    close(start[0]);
    close(start[1]);
    for (auto& writer : writers) ASSERT_TRUE(writer->Wait(60));

    const std::string bytes = ReadFile("shared.log");
    std::vector<int> next(2, 0);
    size_t at = 0;
    int count = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "last line unterminated";
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        const size_t procAt = line.find("] proc ");
        int k = -1;
        int i = -1;
        ASSERT_TRUE(procAt != std::string::npos &&
                    std::sscanf(line.c_str() + procAt, "] proc %d line %d ", &k, &i) == 2 && (k == 0 || k == 1))
            << "torn line " << count << ": " << line.substr(0, 200);
        const std::string body = "proc " + std::to_string(k) + " line " + std::to_string(i) + " " +
                                 std::string(TEXT_SIZE, static_cast<char>('a' + k)) + "\x1b[0m ";
        ASSERT_TRUE(IsLineWithBody(line, body)) << "torn line " << count << ": " << line.substr(0, 200);
        EXPECT_EQ(i, next[static_cast<size_t>(k)]++);
        ++count;
    }
    EXPECT_EQ(count, 2 * LINES);
}

int g_notifyFd = -1;

// Installed like the library's own handlers: SA_SIGINFO, no SA_RESTART, so the
// writer's blocked write(2) returns early. Tells the test that it ran.
void NotifyingHandler(int, siginfo_t*, void*) {
    const char byte = 's';
    if (write(g_notifyFd, &byte, 1) < 0) {
    }
}

char StateOf(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Asleep inside write(2).
bool IsBlockedInWrite(pid_t pid) {
    if (StateOf(pid) != 'S') return false;
    const std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

int BytesInPipe(int fd) {
    int size = -1;
    return ioctl(fd, FIONREAD, &size) == 0 ? size : -1;
}

bool ReadExactly(int fd, size_t size, std::string& into) {
    while (size > 0) {
        struct pollfd readable = {fd, POLLIN, 0};
        if (poll(&readable, 1, 10000) <= 0) return false;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, std::min(size, sizeof(chunk)));
        if (got <= 0) return false;
        into.append(chunk, static_cast<size_t>(got));
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Standard output is a pipe that the test fills and drains step by step, and a
// signal interrupts the blocked writer twice: once before it has written
// anything (EINTR), once after a part of the line (a short write). The line
// arrives whole, once.
TEST(CommonLog, InterruptedAndShortWritesDoNotLoseTheLine) {
    if (ReadFile("/proc/self/syscall").empty()) GTEST_SKIP() << "the kernel does not show blocked system calls";
    int out[2];
    int notify[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(notify), 0);
    const int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const size_t pipeSize = static_cast<size_t>(capacity);
    const std::string filler(pipeSize, 'f');
    ASSERT_EQ(write(out[1], filler.data(), pipeSize), capacity);
    std::string text;
    while (text.size() < std::max<size_t>(10000, 3 * pipeSize)) text += std::to_string(text.size()) + ",";

    Child writer([&] {
        close(out[0]);
        close(notify[0]);
        g_notifyFd = notify[1];
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = NotifyingHandler;
        if (sigaction(SIGUSR1, &action, nullptr) != 0) return 2;
        if (dup2(out[1], STDOUT_FILENO) != STDOUT_FILENO) return 3;
        close(out[1]);
        Log().WriteLog(LOG_INFO, "long %s", text.c_str());
        return 0;
    });
    ASSERT_GT(writer.Pid(), 0);
    close(out[1]);
    close(notify[1]);
    const auto interrupt = [&] {
        if (!WaitUntil([&] { return IsBlockedInWrite(writer.Pid()); })) return false;
        if (kill(writer.Pid(), SIGUSR1) != 0) return false;
        std::string ran;
        return ReadExactly(notify[0], 1, ran);
    };
    // The pipe is full: the write blocks before it has written a byte.
    ASSERT_TRUE(interrupt()) << "writer not blocked in write";
    // Room for a part of the line: it blocks again after a short write.
    std::string received;
    ASSERT_TRUE(ReadExactly(out[0], pipeSize, received));
    ASSERT_TRUE(WaitUntil([&] { return BytesInPipe(out[0]) == capacity; })) << "writer gave up after EINTR";
    ASSERT_TRUE(interrupt()) << "writer not blocked in write again";
    // The rest.
    for (;;) {
        struct pollfd readable = {out[0], POLLIN, 0};
        ASSERT_GT(poll(&readable, 1, 10000), 0);
        char chunk[4096];
        const ssize_t got = read(out[0], chunk, sizeof(chunk));
        ASSERT_GE(got, 0);
        if (got == 0) break;
        received.append(chunk, static_cast<size_t>(got));
    }
    EXPECT_TRUE(writer.Wait(20));
    close(out[0]);
    close(notify[0]);
    ASSERT_EQ(received.compare(0, pipeSize, filler), 0);
    const std::string line = received.substr(pipeSize);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_TRUE(IsLineWithBody(line.substr(0, line.size() - 1), "long " + text + "\x1b[0m "))
        << line.size() << " bytes: " << line.substr(0, 300);
    // The file got the line too.
    EXPECT_TRUE(quil_test::HasLogLine("long " + text));
}

}  // namespace
