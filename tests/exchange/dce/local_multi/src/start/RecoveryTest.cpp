// Recovery of the manager channel: a lost-packet event makes the next QuilRecv
// run the whole FPGA set-up again, new snapshot included, before it polls;
// a start of another object meanwhile waits for that set-up to end.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "StartSupport.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

struct RecoveryTag {};

template <>
struct Quil_U50::TestAccess<RecoveryTag> {
    static bool IsAllInitFinished(CQuilDceMdApi& refApi) {
        return static_cast<CQuilDceMdApiImpl&>(refApi).m_isAllInitFinished;
    }
    static void IndexFileInTestFolder() {
        static const std::string folder = quil_test::TestDirectory();
        CQuilDceMdApiImpl::_InstStaticInfoFolder() = folder.c_str();
    }
};

namespace {

using namespace start_test;
using Access = Quil_U50::TestAccess<RecoveryTag>;
using enyx_sim::RegisterAccess;
using quil_test::CountLogLines;

const char kManagerChannels[] = "[channel0]\ninsts=c0001\n[channel5]\ninsts=all\n";

size_t CountWrites(uint64_t index, uint64_t value) {
    size_t count = 0;
    for (const RegisterAccess& access : enyx_sim::RegisterWrites()) {
        if (access.index == index && access.value == value) ++count;
    }
    return count;
}

// Index of the n-th (0-based) log line whose message is `text`; -1 if none.
long LineIndex(const std::string& text, size_t n = 0, bool isPrefix = false) {
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool found =
            isPrefix ? lines[i].message.rfind(text, 0) == 0 : lines[i].message == text || lines[i].text == text;
        if (found) {
            if (n == 0) return static_cast<long>(i);
            --n;
        }
    }
    return -1;
}

// Spins until `flag` is set; false after a generous bound (a hang guard,
// not a speed check).
bool WaitFor(const std::atomic<bool>& flag) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// Level-2 record tags tell which batch a delivery came from.
uint32_t TagOf(const Delivery& delivery) {
    for (uint32_t tag = 1; tag < 16; ++tag) {
        if (RecordOf(sessiongen::BuildLevel2Message(kLevel2Types[0], tag)) == delivery.record) return tag;
    }
    return 0;
}

TEST(Recovery, LostPacketEventRerunsTheWholeSetUpAndAConcurrentStartWaitsForIt) {
    Access::IndexFileInTestFolder();
    const std::string managerPath = WriteConfigFile("manager.ini", ConfigText(0, "", kManagerChannels));
    const std::string channel5Path = WriteConfigFile("channel5.ini", ConfigText(5));
    const sessiongen::SnapshotSpec first = sessiongen::MakeSnapshotSpec(4);
    sessiongen::SnapshotSpec second = sessiongen::MakeSnapshotSpec(6);
    second.contracts[0].codec_price += 7;

    RecordingSpi spi;
    std::atomic<bool> isInSecondWait{false};
    spi.onRecord = [&spi, &isInSecondWait](int32_t) {
        const std::vector<Delivery> deliveries = spi.Deliveries();
        if (TagOf(deliveries.back()) == 2) isInSecondWait = true;
    };
    ApiHolder manager;
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(first, 1)));
    ASSERT_EQ(0, manager->QuilStart(spi, managerPath.c_str()));
    ASSERT_EQ(1u, CountWrites(0x388, 1));

    // The lost-packet event, and a record after it in the same poll.
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2),
                               sessiongen::BuildLevel2Message(kLevel2Types[0], 1)}));
    EXPECT_EQ(1, manager->QuilRecv());
    EXPECT_EQ(1u, CountLogLines("received lost pkt event, event=256"));
    EXPECT_FALSE(Access::IsAllInitFinished(*manager));
    EXPECT_EQ(1u, CountWrites(0x110006, 1));

    // The next turn re-runs the set-up; a record proves its snapshot wait has begun.
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 2)}));
    std::atomic<int32_t> managerResult{-100};
    std::thread managerThread([&] { managerResult = manager->QuilRecv(); });
    ASSERT_TRUE(WaitFor(isInSecondWait));
    EXPECT_EQ(2u, CountWrites(0x110006, 1));
    EXPECT_EQ(1u, CountWrites(0x388, 1));

    // The map keeps the first snapshot's entries while the second is awaited.
    QuilDceInstStaticInfo info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(0, manager->GetInstStaticInfo("c0001", info));
    EXPECT_EQ(first.contracts[0].codec_price, Unpacked(info.codec_price));
    EXPECT_EQ(-2, manager->GetInstStaticInfo("c0006", info));

    // Another channel's start now has to wait for the manager's set-up.
    RecordingSpi spi5;
    ApiHolder channel5;
    std::atomic<bool> isChannel5Done{false};
    std::atomic<int32_t> channel5Result{-100};
    std::thread channel5Thread([&] {
        channel5Result = channel5->QuilStart(spi5, channel5Path.c_str());
        isChannel5Done = true;
    });
    // Give the racing start every chance to run into the set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(isChannel5Done.load());
    EXPECT_EQ(1u, CountLogLines("Reg Init successful"));

    // The exchange answers; the set-up ends, then the turn polls once.
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(second, 2)));
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 3)}));
    managerThread.join();
    channel5Thread.join();
    EXPECT_EQ(1, managerResult.load());
    EXPECT_EQ(0, channel5Result.load());
    EXPECT_EQ(3u, TagOf(spi.Deliveries().back()));
    EXPECT_EQ(0u, enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)));
    EXPECT_TRUE(Access::IsAllInitFinished(*manager));
    EXPECT_EQ(2u, CountWrites(0x388, 1));
    EXPECT_EQ(2u, CountLogLines("tcp init finished, start listening udp data"));

    // The channel-5 start ran wholly after the manager's set-up.
    const long setUpEnd = LineIndex("channel0 FPGA Init......end", 1);
    ASSERT_GE(setUpEnd, 0);
    EXPECT_LT(setUpEnd, LineIndex("QUIL_U50_VERSION[", 1, true));
    EXPECT_LT(setUpEnd, LineIndex("Reg Init successful", 1));

    // The new snapshot's values, and its new contracts.
    EXPECT_EQ(0, channel5->GetInstStaticInfo("c0001", info));
    EXPECT_EQ(second.contracts[0].codec_price, Unpacked(info.codec_price));
    EXPECT_EQ(0, channel5->GetInstStaticInfo("c0006", info));
    for (uint32_t n = 1; n <= 6; ++n) {
        EXPECT_EQ(n == 1 ? 0x21u : 0x20u, enyx_sim::RegisterValue(0xF0000 + n)) << "contract " << n;
    }
}

TEST(Recovery, SignalDuringTheRerunEndsItButTheTurnStillPollsOnce) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        Access::IndexFileInTestFolder();
        const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "", kManagerChannels));
        RecordingSpi spi;
        ApiHolder manager;
        if (!QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(2)))) return 10;
        if (manager->QuilStart(spi, path.c_str()) != 0) return 11;
        if (!QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)})) return 12;
        if (manager->QuilRecv() != 0) return 13;
        // In the re-run's wait the record raises SIGINT; the next batch is the turn's poll.
        spi.onRecord = [&spi](int32_t) {
            if (spi.RecordCount() == 1) std::raise(SIGINT);
        };
        if (!QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)})) return 14;
        if (!QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 2)})) return 15;
        if (manager->QuilRecv() != 1) return 16;
        if (spi.RecordCount() != 2) return 17;
        if (Access::IsAllInitFinished(*manager)) return 18;
        if (CountWrites(0x388, 1) != 1) return 19;
        if (manager->QuilRecv() != -1) return 20;
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// The contract index file of the test folder, line by line.
std::vector<std::string> IndexFileLines() {
    std::vector<std::string> lines;
    DIR* lpDir = opendir(quil_test::TestDirectory().c_str());
    if (lpDir == nullptr) return lines;
    std::string name;
    while (const dirent* lpEntry = readdir(lpDir)) {
        if (std::strncmp(lpEntry->d_name, ".dce_", 5) == 0) name = lpEntry->d_name;
    }
    closedir(lpDir);
    if (name.empty()) return lines;
    std::ifstream in(quil_test::TestDirectory() + "/" + name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

sessiongen::SnapshotSpec Capture(const std::vector<std::pair<uint32_t, std::string>>& contracts) {
    sessiongen::SnapshotSpec spec;
    for (const auto& contract : contracts) {
        spec.contracts.push_back(sessiongen::MakeContract(contract.first, contract.second));
        spec.quotes.push_back(sessiongen::MakeQuote(contract.first));
    }
    return spec;
}

std::string Id(char prefix, uint32_t n) {
    char id[16];
    std::snprintf(id, sizeof(id), "%c%03u", prefix, n);
    return id;
}

// A new trading day: the second capture gives 167 of the first one's 300
// numbers to other contracts and one of the first one's contracts a new
// number. After the re-run the file and the queries know the second capture
// only; during its wait they still know the first.
TEST(Recovery, RerunOnADifferentlyNumberedCaptureKeepsOnlyTheNewContracts) {
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "log_level=3", "[channel0]\ninsts=all\n"));
    std::vector<std::pair<uint32_t, std::string>> first;
    std::vector<std::pair<uint32_t, std::string>> second;
    for (uint32_t n = 1; n <= 300; ++n) {
        first.emplace_back(n, Id('a', n));
        second.emplace_back(n, n <= 167 ? Id('b', n) : Id('a', n));
    }
    second.emplace_back(301, Id('a', 1));

    RecordingSpi spi;
    ApiHolder manager;
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(Capture(first), 1)));
    ASSERT_EQ(0, manager->QuilStart(spi, path.c_str()));
    ASSERT_EQ(301u, IndexFileLines().size());

    // The lost-packet event; the re-run's wait sees a record, then the capture.
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)}));
    EXPECT_EQ(0, manager->QuilRecv());
    std::vector<int32_t> duringWait;
    spi.onRecord = [&manager, &duringWait](int32_t) {
        QuilDceInstStaticInfo info;
        std::memset(&info, 0, sizeof(info));
        duringWait.push_back(manager->GetInstStaticInfo("a002", info));
        duringWait.push_back(static_cast<int32_t>(Unpacked(info.contract_no)));
        duringWait.push_back(manager->GetInstStaticInfo("b002", info));
    };
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)}));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(Capture(second), 2)));
    EXPECT_EQ(0, manager->QuilRecv());
    ASSERT_TRUE(Access::IsAllInitFinished(*manager));
    EXPECT_EQ((std::vector<int32_t>{0, 2, -2}), duringWait);

    // The file: the header and one row per contract of the second capture,
    // each number once.
    const std::vector<std::string> lines = IndexFileLines();
    ASSERT_EQ(1 + second.size(), lines.size());
    std::map<uint32_t, std::string> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        const uint32_t no = static_cast<uint32_t>(std::stoul(lines[i]));
        const std::string id = lines[i].substr(lines[i].find(',') + 1, 4);
        EXPECT_TRUE(rows.emplace(no, id).second) << "number " << no << " listed twice";
    }
    for (const auto& contract : second) EXPECT_EQ(contract.second, rows[contract.first]) << contract.first;

    // The queries: the first capture's contracts that the second lacks are
    // gone, the renumbered one answers with its new number.
    QuilDceInstStaticInfo info;
    std::memset(&info, 0, sizeof(info));
    for (uint32_t n = 2; n <= 167; ++n) EXPECT_EQ(-2, manager->GetInstStaticInfo(Id('a', n).c_str(), info)) << n;
    ASSERT_EQ(0, manager->GetInstStaticInfo("a001", info));
    EXPECT_EQ(301u, Unpacked(info.contract_no));
    ASSERT_EQ(0, manager->GetInstStaticInfo("b002", info));
    EXPECT_EQ(2u, Unpacked(info.contract_no));
    ASSERT_EQ(0, manager->GetInstStaticInfo("a300", info));
    EXPECT_EQ(300u, Unpacked(info.contract_no));
}

// A channel's start that waits for the manager's start lock while SIGINT
// ends the manager's snapshot wait: once it has the lock it sees the exit
// flag and leaves the card alone.
TEST(Recovery, StartWaitingForTheStartLockWhenSigintEndsTheWaitIsRefused) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        Access::IndexFileInTestFolder();
        const std::string managerPath = WriteConfigFile("manager.ini", ConfigText(0, "", kManagerChannels));
        const std::string channel5Path = WriteConfigFile("channel5.ini", ConfigText(5));
        RecordingSpi spi;
        std::atomic<bool> isInWait{false};
        spi.onRecord = [&isInWait](int32_t) { isInWait = true; };
        if (!QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)})) return 10;
        ApiHolder manager;
        std::atomic<int32_t> managerResult{-100};
        std::thread managerThread([&] { managerResult = manager->QuilStart(spi, managerPath.c_str()); });
        if (!WaitFor(isInWait)) return 11;

        const uint32_t resets = enyx_sim::CoreResetCount();
        const size_t streams = enyx_sim::CallCount(enyx_sim::Call::A2cStreamCreate);
        RecordingSpi spi5;
        ApiHolder channel5;
        std::atomic<bool> isStarting{false};
        std::atomic<int32_t> channel5Result{-100};
        std::thread channel5Thread([&] {
            isStarting = true;
            channel5Result = channel5->QuilStart(spi5, channel5Path.c_str());
        });
        if (!WaitFor(isStarting)) return 12;
        // Time to reach the lock; the manager holds it all along.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (channel5Result.load() != -100) return 13;
        std::raise(SIGINT);
        managerThread.join();
        channel5Thread.join();
        if (managerResult.load() != -2) return 14;
        if (channel5Result.load() != -2) return 15;
        if (enyx_sim::CoreResetCount() != resets) return 16;
        if (enyx_sim::CallCount(enyx_sim::Call::A2cStreamCreate) != streams) return 17;
        if (CountLogLines("exit flag is set, QuilStart refused") != 1) return 18;
        if (quil_test::CountLogLinesContaining("QUIL_U50_VERSION[") != 1) return 19;
        if (channel5->QuilRecv() != -1) return 20;
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

}  // namespace
