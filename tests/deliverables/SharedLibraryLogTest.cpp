#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "QuilDceMdApi.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"

namespace {

// A start-up that fails on the missing configuration, after the version line
// and the signal handlers.
const char kMissingConfig[] = "no-such-config.ini";

CQuilDceMdApi* Create() {
    CQuilDceMdApi* volatile lpCreated = &CQuilDceMdApi::CreateQuilDceMdApi();
    return lpCreated;
}

// Signal numbers of the "received signal" lines, in order.
std::vector<int> SignalNumbersInLog() {
    std::vector<int> numbers;
    for (const auto& line : quil_test::ReadLogLines()) {
        const size_t at = line.message.find("]received signal ");
        if (at != std::string::npos) numbers.push_back(std::stoi(line.message.substr(at + 17)));
    }
    return numbers;
}

// Kept reachable, so that an exit without destruction is no leak.
CQuilDceMdApi* g_lpKeptApi = nullptr;

// SIGINT, a QuilRecv that sees the flag, SIGTERM: no log line follows the
// second signal, yet its line is written, by the destruction or at the exit.
TEST(SharedLibraryLog, SignalLineBeforeDestructionIsWritten) {
    const quil_test::ChildResult result = quil_test::RunInChild([]() -> int {
        CQuilDceMdApi* lpApi = Create();
        if (lpApi == nullptr) return 2;
        CQuilDceMdSpi spi;
        if (lpApi->QuilStart(spi, kMissingConfig) != -2) return 3;
        raise(SIGINT);
        if (lpApi->QuilRecv() != -1) return 4;
        raise(SIGTERM);
        CQuilDceMdApi::DestroyQuilDceMdApi(*lpApi);
        // Written by the destruction, not left to the exit.
        if (SignalNumbersInLog() != std::vector<int>{SIGINT, SIGTERM}) return 5;
        std::exit(0);
    });
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    EXPECT_EQ(SignalNumbersInLog(), (std::vector<int>{SIGINT, SIGTERM}));
}

TEST(SharedLibraryLog, SignalLineBeforeExitIsWritten) {
    const quil_test::ChildResult result = quil_test::RunInChild([]() -> int {
        g_lpKeptApi = Create();
        if (g_lpKeptApi == nullptr) return 2;
        CQuilDceMdSpi spi;
        if (g_lpKeptApi->QuilStart(spi, kMissingConfig) != -2) return 3;
        raise(SIGINT);
        if (g_lpKeptApi->QuilRecv() != -1) return 4;
        raise(SIGTERM);
        if (SignalNumbersInLog() != std::vector<int>{SIGINT}) return 5;
        std::exit(0);
    });
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result);
    EXPECT_EQ(SignalNumbersInLog(), (std::vector<int>{SIGINT, SIGTERM}));
}

// "[file:line] " names the source by its path in the source tree, whichever
// folder the library was built in.
TEST(SharedLibraryLog, LinesNameTheirSourceByItsPathInTheTree) {
    CQuilDceMdApi* lpApi = Create();
    ASSERT_NE(lpApi, nullptr);
    CQuilDceMdSpi spi;
    EXPECT_EQ(lpApi->QuilStart(spi, kMissingConfig), -2);
    CQuilDceMdApi::DestroyQuilDceMdApi(*lpApi);
    const std::string file = "[exchange/dce/local_multi/src/QuilDceMdApiImplStart.cpp:";
    size_t found = 0;
    for (const auto& line : quil_test::ReadLogLines()) {
        if (line.message.rfind("QUIL_U50_VERSION[", 0) != 0) continue;
        ++found;
        EXPECT_EQ(line.function, "Init");
        ASSERT_EQ(line.text.rfind(file, 0), 0U) << line.text;
        const size_t end = line.text.find("] [Init] ", file.size());
        ASSERT_NE(end, std::string::npos) << line.text;
        const std::string number = line.text.substr(file.size(), end - file.size());
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line.text;
    }
    EXPECT_EQ(found, 1U);
}

}  // namespace
