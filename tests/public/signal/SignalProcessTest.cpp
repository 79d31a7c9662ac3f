#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/syscall.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "public/log/CommonLog.h"
#include "public/signal/SignalProcess.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"

using namespace Quil_U50;

namespace {

struct Signals : CSignalProcess {
    using CSignalProcess::InitSignal;
    using CSignalProcess::m_isExit;
    using CSignalProcess::SignalHandler;
};

std::string SignalLine(int sigNo) { return "[" + std::to_string(getpid()) + "]received signal " + std::to_string(sigNo); }

// Signal lines in order, as their signal numbers.
std::vector<int> SignalNumbersInLog() {
    std::vector<int> numbers;
    for (const auto& line : quil_test::ReadLogLines()) {
        const size_t at = line.message.find("]received signal ");
        if (at == std::string::npos) continue;
        EXPECT_EQ(line.function, "SignalHandler");
        EXPECT_EQ(line.level, 'E');
        numbers.push_back(std::stoi(line.message.substr(at + 17)));
    }
    return numbers;
}

// True while the thread has a signal of its own waiting for delivery.
bool ThreadHasPendingSignal(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) != 0;
    }
    return false;
}

void Pause() {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

TEST(SignalProcess, InstallsHandlersAndIgnoresSigpipe) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Signals::InitSignal(), 0);
    for (int sigNo : {SIGINT, SIGTERM}) {
        struct sigaction current;
        ASSERT_EQ(sigaction(sigNo, nullptr, &current), 0);
        EXPECT_EQ(current.sa_sigaction, &Signals::SignalHandler);
        EXPECT_EQ(current.sa_flags & (SA_SIGINFO | SA_RESTART | SA_RESETHAND), SA_SIGINFO);
    }
    struct sigaction pipe;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
    EXPECT_FALSE(Signals::m_isExit);
    EXPECT_TRUE(quil_test::ReadLogLines().empty());
}

TEST(SignalProcess, SigintRaisesTheFlagAndLogsOnce) {
    Signals::InitSignal();
    EXPECT_FALSE(Signals::m_isExit);
    raise(SIGINT);
    EXPECT_TRUE(Signals::m_isExit);
    CSignalProcess::ReportPendingSignals();
    CSignalProcess::ReportPendingSignals();
    EXPECT_EQ(quil_test::CountLogLines(SignalLine(SIGINT)), 1U);
    EXPECT_EQ(SignalNumbersInLog(), std::vector<int>{SIGINT});
}

TEST(SignalProcess, NextLogLineWritesThePendingLineFirst) {
    Signals::InitSignal();
    raise(SIGTERM);
    EXPECT_TRUE(Signals::m_isExit);
    CCommonLog::GetInstance().WriteLog(LOG_INFO, "after");
    const auto lines = quil_test::ReadLogLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].message, SignalLine(SIGTERM));
    EXPECT_EQ(lines[1].text, "after");
}

TEST(SignalProcess, SigintThenSigtermGivesTwoLinesInOrder) {
    Signals::InitSignal();
    raise(SIGINT);
    raise(SIGTERM);
    EXPECT_TRUE(Signals::m_isExit);
    CCommonLog::GetInstance().WriteLog(LOG_DEBUG_EX, "masked out, still reports");
    EXPECT_EQ(SignalNumbersInLog(), (std::vector<int>{SIGINT, SIGTERM}));
    EXPECT_TRUE(Signals::m_isExit);
}

TEST(SignalProcess, LineFollowsTheMaskButTheFlagIsRaised) {
    Signals::InitSignal();
    CCommonLog::GetInstance().SetLogLevel(LOG_INFO);
    raise(SIGINT);
    CCommonLog::GetInstance().WriteLog(LOG_INFO, "info");
    EXPECT_TRUE(Signals::m_isExit);
    EXPECT_TRUE(SignalNumbersInLog().empty());
    EXPECT_TRUE(quil_test::HasLogLine("info"));
}

TEST(SignalProcess, SigpipeIsIgnored) {
    Signals::InitSignal();
    raise(SIGPIPE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    CSignalProcess::ReportPendingSignals();
    EXPECT_FALSE(Signals::m_isExit);
    EXPECT_TRUE(quil_test::ReadLogLines().empty());
}

// Signals land on a thread that logs without pause, often while it holds the
// logger's mutex. Nothing may deadlock (the watchdog ends a hung child), every
// signal gives exactly one line, in arrival order, and no line is torn.
TEST(SignalProcess, SignalsDuringATightLogLoop) {
    constexpr int SIGNALS = 20;
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        Signals::InitSignal();
        // Only the logging thread may take the signals.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        std::atomic<pid_t> tid{0};
        std::thread logger([&] {
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            while (!stop) {
                CCommonLog::GetInstance().WriteLog(LOG_INFO, "[%s] [%d] busy %d", "Loop", 1, written.load());
                ++written;
            }
        });
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        while (tid.load() == 0) Pause();
        for (int i = 0; i < SIGNALS; ++i) {
            pthread_kill(logger.native_handle(), i % 2 == 0 ? SIGINT : SIGTERM);
            // The next signal only after this one was taken: the kernel hands
            // pending signals over lowest number first, not in sending order.
            while (ThreadHasPendingSignal(tid.load())) Pause();
            const int before = written.load();
            while (written.load() < before + 2) Pause();
        }
        stop = true;
        logger.join();
        CSignalProcess::ReportPendingSignals();
        return Signals::m_isExit ? 0 : 3;
    });
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    std::vector<int> expected;
    for (int i = 0; i < SIGNALS; ++i) expected.push_back(i % 2 == 0 ? SIGINT : SIGTERM);
    EXPECT_EQ(SignalNumbersInLog(), expected);
    for (const auto& line : quil_test::ReadLogLines()) EXPECT_TRUE(line.complete) << line.text;
}

// More signals than the queue holds arrive with no report in between: the
// report gives exactly the latest ones, in order. The sequence is irregular,
// so a shifted or reordered window cannot match.
TEST(SignalProcess, OverrunQueueReportsTheLatest256InOrder) {
    constexpr int SIGNALS = 300;
    constexpr size_t KEPT = 256;
    Signals::InitSignal();
    std::vector<int> sent;
    uint32_t state = 12345;
    for (int i = 0; i < SIGNALS; ++i) {
        state = state * 1103515245U + 12345U;
        sent.push_back((state >> 16) % 3 == 0 ? SIGTERM : SIGINT);
    }
    for (int sigNo : sent) raise(sigNo);
    CCommonLog::GetInstance().WriteLog(LOG_INFO, "after the burst");
    const std::vector<int> latest(sent.end() - KEPT, sent.end());
    EXPECT_EQ(SignalNumbersInLog(), latest);
    const auto lines = quil_test::ReadLogLines();
    ASSERT_EQ(lines.size(), KEPT + 1);
    EXPECT_EQ(lines.back().text, "after the burst");
    // Nothing is left over for a later report.
    CSignalProcess::ReportPendingSignals();
    EXPECT_EQ(quil_test::ReadLogLines().size(), KEPT + 1);
}

// No log line follows the signal: the process's normal exit writes it, once,
// however often the handlers were installed.
TEST(SignalProcess, PendingLineIsWrittenAtExit) {
    const quil_test::ChildResult result = quil_test::RunInChild([]() -> int {
        for (int i = 0; i < 3; ++i) Signals::InitSignal();
        raise(SIGINT);
        raise(SIGTERM);
        if (!quil_test::ReadLogLines().empty()) return 2;
        std::exit(0);
    });
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    EXPECT_EQ(SignalNumbersInLog(), (std::vector<int>{SIGINT, SIGTERM}));
}

TEST(SignalProcess, ExitWithoutSignalsWritesNothing) {
    const quil_test::ChildResult result = quil_test::RunInChild([]() -> int {
        Signals::InitSignal();
        std::exit(0);
    });
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    EXPECT_TRUE(quil_test::LogFileNames().empty());
}

}  // namespace
