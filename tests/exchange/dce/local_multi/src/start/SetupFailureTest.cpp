// Card accesses that fail, injected through the simulated card: a set-up that
// could not program the card fails the start and leaves one line that counts
// the failed accesses and names the first; inside the receive loop's re-run
// the same line is left and the loop goes on, and the next re-run programs the
// card as a healthy one. A failing stream poll is one line, its end another.
// The channel processes' build-date reads only inform.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "StartSupport.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/TestDir.h"

struct SetupFailureTag {};

template <>
struct Quil_U50::TestAccess<SetupFailureTag> {
    static CQuilDceMdApiImpl& Impl(CQuilDceMdApi& refApi) { return static_cast<CQuilDceMdApiImpl&>(refApi); }
    static bool IsAllInitFinished(CQuilDceMdApi& refApi) { return Impl(refApi).m_isAllInitFinished; }
    // What a lost-packet event does to the manager; the dispatcher honours
    // the event only with level 1, which the level-2 configuration lacks.
    static void ClearAllInitFinished(CQuilDceMdApi& refApi) { Impl(refApi).m_isAllInitFinished = false; }
    static void IndexFileInTestFolder() {
        static const std::string folder = quil_test::TestDirectory();
        CQuilDceMdApiImpl::_InstStaticInfoFolder() = folder.c_str();
    }
};

namespace {

using namespace start_test;
using Access = Quil_U50::TestAccess<SetupFailureTag>;
using enyx_sim::Call;
using enyx_sim::RegisterAccess;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;

const char kSummaryStart[] = "card not fully programmed, failed register accesses: ";

std::string ErrText(int value) { return std::string(" err:") + std::strerror(value); }

enyx_sim::Fault FaultOf(uint32_t skip, uint32_t times) { return enyx_sim::Fault{EIO, -1, false, skip, times}; }

// The log line whose message is `text`; null when there is none.
const quil_test::LogLine* FindLine(const std::vector<quil_test::LogLine>& refLines, const std::string& text) {
    for (const quil_test::LogLine& line : refLines) {
        if (line.message == text) return &line;
    }
    return nullptr;
}

long LineIndex(const std::vector<quil_test::LogLine>& refLines, const std::string& text) {
    for (size_t i = 0; i < refLines.size(); ++i) {
        if (refLines[i].message == text) return static_cast<long>(i);
    }
    return -1;
}

size_t WriteCount(const std::vector<RegisterAccess>& refTrace) {
    size_t count = 0;
    for (const RegisterAccess& access : refTrace) count += access.isWrite ? 1 : 0;
    return count;
}

// ---- one failure in the level-2 set-up, at start-up and in the re-run -------

// What the card holds after the failing run, against the golden trace.
enum class CardAfter {
    GoldenWithoutOne,  // every access but the failed write, in the golden order
    Golden,            // the write reached the card; its unlock failed
    NoWrites,          // only the reads
    Registers,         // the trace differs; the registers below tell
};

constexpr uint32_t kLastGoldenWrite = 0xFFFFFFF0u;  // stands for the set-up's last write

struct SetupFault {
    const char* name;
    Call call;
    uint32_t skip;  // calls of the set-up that pass before the fault (the start's two reads not counted)
    uint32_t times;
    uint32_t failures;  // 0: every such call of the run
    std::string first;  // how the summary names the first failure
    CardAfter after;
    size_t missing;  // GoldenWithoutOne: the golden trace's position that is missing
    std::vector<std::pair<uint64_t, uint64_t>> registers;
    std::vector<std::string> lines;  // written once each besides the summary
};

void PrintTo(const SetupFault& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

std::vector<SetupFault> SetupFaults() {
    const std::string resets = "a write of 0x110006 in card initialisation (decoder resets)";
    return {
        {"FirstStretchWrite",
         Call::Write,
         3,
         1,
         1,
         "a write of 0x0388 in card initialisation (decoder resets)",
         CardAfter::GoldenWithoutOne,
         3,
         {},
         {"enyx_hw_write failed 0x0388" + ErrText(EIO)}},
        {"Level2InputWrite",
         Call::Write,
         9,
         1,
         1,
         "a write of 0x110387 in card initialisation (level-2 input and multicast groups)",
         CardAfter::GoldenWithoutOne,
         9,
         {},
         {"enyx_hw_write failed 0x110387" + ErrText(EIO)}},
        {"DecodeStartWrite",
         Call::Write,
         kLastGoldenWrite,
         1,
         1,
         "a write of 0x110384 in level-2 decode start",
         CardAfter::GoldenWithoutOne,
         kLastGoldenWrite,
         {},
         {}},
        // Channel 0's m2409 is not written over the unread slot; channel 3
        // then takes slot 0 for it alone.
        {"SubscriptionRead",
         Call::Read,
         0,
         1,
         1,
         "a read of 0x110800 in level-2 subscription of channel 0",
         CardAfter::Registers,
         0,
         {{0x110800, 0x0008006D}, {0x110802, 0x00080061}, {0x110384, 1}},
         {"enyx_hw_read failed 0x110800" + ErrText(EIO),
          "level2 subscribe index[0] = inst_id[m2409]: slot[0] unreadable, entry not subscribed (channel0)"}},
        {"Unlock",
         Call::CoreUnlock,
         0,
         1,
         1,
         resets,
         CardAfter::Golden,
         0,
         {},
         {"enyx_hw_core_unlock failed after 0x110006" + ErrText(EIO),
          "core lock left held by a failed unlock is free again before 0x110006"}},
        {"EveryWrite", Call::Write, 0, enyx_sim::kAlways, 0, resets, CardAfter::NoWrites, 0, {}, {}},
    };
}

// The skip of a case, counted from the fault's injection.
uint32_t SkipOf(const SetupFault& refCase, bool isAtStart) {
    if (refCase.skip == kLastGoldenWrite) return static_cast<uint32_t>(WriteCount(Level2OnlySetUpTrace()) - 1);
    // The start reads the build date and version first, each under the lock.
    const bool isAfterStartReads = refCase.call == Call::Read || refCase.call == Call::CoreUnlock;
    return refCase.skip + (isAtStart && isAfterStartReads ? 2u : 0u);
}

std::string SummaryOf(const SetupFault& refCase, size_t nCalls) {
    const size_t failures = refCase.failures != 0 ? refCase.failures : nCalls;
    return kSummaryStart + std::to_string(failures) + ", the first " + refCase.first;
}

void ExpectCardAfter(const SetupFault& refCase, const std::vector<RegisterAccess>& refTrace) {
    std::vector<RegisterAccess> golden = Level2OnlySetUpTrace();
    switch (refCase.after) {
        case CardAfter::GoldenWithoutOne: {
            const size_t missing = refCase.missing == kLastGoldenWrite ? golden.size() - 1 : refCase.missing;
            ASSERT_LT(missing, golden.size());
            golden.erase(golden.begin() + static_cast<std::ptrdiff_t>(missing));
            EXPECT_EQ(golden, refTrace);
            break;
        }
        case CardAfter::Golden:
            EXPECT_EQ(golden, refTrace);
            break;
        case CardAfter::NoWrites:
            EXPECT_EQ(0u, WriteCount(refTrace));
            break;
        case CardAfter::Registers:
            break;
    }
    for (const auto& reg : refCase.registers) {
        EXPECT_EQ(reg.second, enyx_sim::RegisterValue(reg.first)) << std::hex << reg.first;
    }
}

class SetupFaultAtStart : public ::testing::TestWithParam<SetupFault> {};

TEST_P(SetupFaultAtStart, FailsTheStartAfterOneLineThatNamesTheFirstFailure) {
    const SetupFault& refCase = GetParam();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, kLevel2OnlyConfig, kLevel2OnlyChannels));
    enyx_sim::FailCall(refCase.call, FaultOf(SkipOf(refCase, true), refCase.times));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));

    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    const std::string summary = SummaryOf(refCase, enyx_sim::CallCount(refCase.call));
    EXPECT_EQ(1u, CountLogLinesContaining(kSummaryStart));
    const quil_test::LogLine* lpSummary = FindLine(lines, summary);
    ASSERT_NE(nullptr, lpSummary) << summary;
    EXPECT_EQ('E', lpSummary->level);
    EXPECT_EQ("_QuilSubDmaUp", lpSummary->function);
    // The later steps still ran; the run's result is the start's.
    EXPECT_LT(LineIndex(lines, "channel0 FPGA Init......end"), LineIndex(lines, summary));
    EXPECT_LT(LineIndex(lines, summary), LineIndex(lines, "_Init error"));
    for (const std::string& line : refCase.lines) EXPECT_EQ(1u, CountLogLines(line)) << line;

    std::vector<RegisterAccess> trace = enyx_sim::RegisterLog();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ((RegisterAccess{0x110002, enyx_sim::kDefaultBuildDate, false}), trace[0]);
    trace.erase(trace.begin(), trace.begin() + 2);
    ExpectCardAfter(refCase, trace);
    EXPECT_EQ(-1, api->QuilRecv());
}

INSTANTIATE_TEST_SUITE_P(Faults, SetupFaultAtStart, ::testing::ValuesIn(SetupFaults()),
                         [](const ::testing::TestParamInfo<SetupFault>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

class SetupFaultInRerun : public ::testing::TestWithParam<SetupFault> {};

// The re-run still counts as finished: repeating it at every turn would reset
// the card under every channel again and again.
TEST_P(SetupFaultInRerun, LeavesItsLineTheLoopGoesOnAndTheNextRerunProgramsTheGoldenTrace) {
    const SetupFault& refCase = GetParam();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, kLevel2OnlyConfig, kLevel2OnlyChannels));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    ASSERT_EQ(0u, CountLogLinesContaining(kSummaryStart));

    Access::ClearAllInitFinished(*api);
    enyx_sim::ClearRegisterLog();
    enyx_sim::ClearCallLog();
    enyx_sim::FailCall(refCase.call, FaultOf(SkipOf(refCase, false), refCase.times));
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)}));
    EXPECT_EQ(1, api->QuilRecv());
    EXPECT_TRUE(Access::IsAllInitFinished(*api));
    const std::string summary = SummaryOf(refCase, enyx_sim::CallCount(refCase.call));
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    const quil_test::LogLine* lpSummary = FindLine(lines, summary);
    ASSERT_NE(nullptr, lpSummary) << summary;
    EXPECT_EQ('E', lpSummary->level);
    EXPECT_EQ(1u, CountLogLinesContaining(kSummaryStart));
    for (const std::string& line : refCase.lines) EXPECT_EQ(1u, CountLogLines(line)) << line;
    ExpectCardAfter(refCase, enyx_sim::RegisterLog());

    // The loop polls on without another run.
    enyx_sim::ClearFaults();
    enyx_sim::ClearRegisterLog();
    EXPECT_EQ(0, api->QuilRecv());
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[1], 2)}));
    EXPECT_EQ(1, api->QuilRecv());
    EXPECT_TRUE(enyx_sim::RegisterLog().empty());

    // The next run, the fault gone, programs the card as a healthy one.
    Access::ClearAllInitFinished(*api);
    EXPECT_EQ(0, api->QuilRecv());
    EXPECT_EQ(Level2OnlySetUpTrace(), enyx_sim::RegisterLog());
    EXPECT_EQ(1u, CountLogLinesContaining(kSummaryStart));
    EXPECT_EQ(0u, enyx_sim::HeldCoreLocks());
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SetupFaultInRerun, ::testing::ValuesIn(SetupFaults()),
                         [](const ::testing::TestParamInfo<SetupFault>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// ---- level 1: the snapshot completion and the level-1 steps -----------------

const char kLevel1Channels[] = "[channel0]\ninsts=c0001\n[channel5]\ninsts=all\n";

struct Level1Fault {
    const char* name;
    Call call;
    uint32_t skip;  // counted from the start, its two reads included
    std::string first;
};

void PrintTo(const Level1Fault& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class Level1SetupFault : public ::testing::TestWithParam<Level1Fault> {};

TEST_P(Level1SetupFault, NamesTheStepOfTheFirstFailureAndTheStartFails) {
    const Level1Fault& refCase = GetParam();
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "dce_level2=disabled", kLevel1Channels));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(4))));
    enyx_sim::FailCall(refCase.call, FaultOf(refCase.skip, 1));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines(kSummaryStart + std::string("1, the first ") + refCase.first));
    EXPECT_EQ(1u, CountLogLines("tcp init finished, start listening udp data"));
    EXPECT_EQ(1u, enyx_sim::RegisterValue(0x388));
}

// Level 1 alone: 38 writes of the card initialisation (no level-2 input, no
// IGMP addresses), then 16384 + 3 + 512 of the unsubscriptions.
INSTANTIATE_TEST_SUITE_P(Steps, Level1SetupFault,
                         ::testing::Values(Level1Fault{"CompletionUploadSwitch", Call::Write, 38 + 16384 + 3 + 512,
                                                       "a write of 0x0386 in snapshot completion"},
                                           Level1Fault{"Level1SubscriptionRead", Call::Read, 2,
                                                       "a read of 0xf0001 in level-1 subscription of channel 0"},
                                           Level1Fault{"Level2UnsubscriptionWrite", Call::Write, 38 + 16384,
                                                       "a write of 0x1107fd in level-2 unsubscription"}),
                         [](const ::testing::TestParamInfo<Level1Fault>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// A failed read is never written back: channel 0 loses contract 1, channel 5
// keeps it.
TEST(Level1SetupFault, UnreadSubscriptionIsNotWrittenBack) {
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "dce_level2=disabled", kLevel1Channels));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(4))));
    enyx_sim::FailCall(Call::Read, FaultOf(2, 1));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(0x20u, enyx_sim::RegisterValue(0xF0001));
    for (uint64_t n = 2; n <= 4; ++n) EXPECT_EQ(0x20u, enyx_sim::RegisterValue(0xF0000 + n)) << n;
}

// A lost-packet event's re-run, with its snapshot wait's polls failing for a
// while and one write failing: the loop goes on, and the re-run after it
// programs the card exactly as the healthy start did.
TEST(Level1Rerun, FailingWriteAndPollsInTheRerunThenAHealthyRerunRepeatsTheStartsTrace) {
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "", kLevel1Channels));
    const std::vector<Bytes> snapshot = SnapshotMessages(sessiongen::MakeSnapshotSpec(4));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_TRUE(QueueBatch(0, snapshot));
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    std::vector<RegisterAccess> golden = enyx_sim::RegisterLog();
    ASSERT_GE(golden.size(), 2u);
    golden.erase(golden.begin(), golden.begin() + 2);

    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)}));
    EXPECT_EQ(0, api->QuilRecv());
    ASSERT_FALSE(Access::IsAllInitFinished(*api));

    enyx_sim::FailCall(Call::Write, FaultOf(3, 1));
    enyx_sim::FailCall(Call::A2cStreamPollOnce, FaultOf(0, 4));
    ASSERT_TRUE(QueueBatch(0, snapshot));
    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)}));
    EXPECT_EQ(1, api->QuilRecv());
    EXPECT_TRUE(Access::IsAllInitFinished(*api));
    EXPECT_EQ(1u, CountLogLines(kSummaryStart +
                                std::string("1, the first a write of 0x0388 in card initialisation (decoder resets)")));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_a2c_stream_poll_once failed on CUSTOM_CHAN0_DATA, no further failure is "
                                "logged until a poll works." +
                                ErrText(EIO)));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_a2c_stream_poll_once works again on CUSTOM_CHAN0_DATA after 4 failed polls"));
    EXPECT_EQ(2u, CountLogLines("tcp init finished, start listening udp data"));

    ASSERT_TRUE(QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)}));
    EXPECT_EQ(0, api->QuilRecv());
    ASSERT_TRUE(QueueBatch(0, snapshot));
    enyx_sim::ClearRegisterLog();
    EXPECT_EQ(0, api->QuilRecv());
    EXPECT_EQ(golden, enyx_sim::RegisterLog());
    EXPECT_EQ(1u, CountLogLinesContaining(kSummaryStart));
    EXPECT_EQ(1u, CountLogLinesContaining("enyx_hw_a2c_stream_poll_once failed"));
}

// ---- the stream poll ---------------------------------------------------------

// Polls that fail during the start's snapshot wait do not fail the start.
TEST(PollFailure, DuringTheSnapshotWaitIsOneLineAndItsEndAnother) {
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "dce_level2=disabled", kLevel1Channels));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(4))));
    enyx_sim::FailCall(Call::A2cStreamPollOnce, enyx_sim::Fault{ENODEV, -1, false, 0, 7});
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_a2c_stream_poll_once failed on CUSTOM_CHAN0_DATA, no further failure is "
                                "logged until a poll works." +
                                ErrText(ENODEV)));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_a2c_stream_poll_once works again on CUSTOM_CHAN0_DATA after 7 failed polls"));
    EXPECT_EQ(0u, CountLogLinesContaining(kSummaryStart));
}

// QuilRecv returns what its poll delivered: 0 while the poll fails.
TEST(PollFailure, InTheReceiveLoopKeepsItsResultsAndLogsTheStreakOnce) {
    const std::string path = WriteConfigFile("channel7.ini", ConfigText(7));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    ASSERT_TRUE(QueueBatch(7, {Level1Message(1)}));
    enyx_sim::FailCall(Call::A2cStreamPollOnce, FaultOf(0, 3));
    std::vector<int32_t> results;
    for (int i = 0; i < 5; ++i) results.push_back(api->QuilRecv());
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 1, 0}), results);
    EXPECT_EQ(1u, CountLogLinesContaining("enyx_hw_a2c_stream_poll_once failed on CUSTOM_CHAN7_DATA"));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_a2c_stream_poll_once works again on CUSTOM_CHAN7_DATA after 3 failed polls"));
}

// ---- what only informs -------------------------------------------------------

TEST(StartReads, FailedBuildDateReadOfAChannelIsNamedAndTheStartGoesOn) {
    const std::string path = WriteConfigFile("channel5.ini", ConfigText(5));
    enyx_sim::FailCall(Call::Read, FaultOf(0, 1));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_read failed 0x110002" + ErrText(EIO)));
    EXPECT_EQ(1u, CountLogLines("FPGA COMPILE_DATE (0x110002) could not be read, it shows as 00000000"));
    EXPECT_EQ(1u, CountLogLines("FPGA COMPILE_DATE[00000000] COMPILE_VER[00010203]"));
    EXPECT_EQ(0u, CountLogLinesContaining(kSummaryStart));
}

TEST(StartReads, FailedVersionReadIsNamedTooAndTheStartGoesOn) {
    const std::string path = WriteConfigFile("channel5.ini", ConfigText(5));
    enyx_sim::FailCall(Call::Read, FaultOf(1, 1));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("FPGA COMPILE_VER (0x110001) could not be read, it shows as 00000000"));
    EXPECT_EQ(1u, CountLogLines("FPGA COMPILE_DATE[20240315] COMPILE_VER[00000000]"));
}

// ---- opening the card --------------------------------------------------------

TEST(CardOpen, FailedCoreResetIsNamedAndTheStartGoesOn) {
    const std::string path = WriteConfigFile("channel5.ini", ConfigText(5));
    enyx_sim::FailCall(Call::CoreReset, enyx_sim::Fault{EBUSY, -1, false, 0, 1});
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("enyx_hw_core_reset failed." + ErrText(EBUSY)));
    EXPECT_EQ(1u, CountLogLines("Reg Init successful"));
}

TEST(CardOpen, CardWithoutTheDecodingCoreIsNamedWithItsIndex) {
    enyx_sim::AcceleratorConfig card = enyx_sim::DefaultAccelerator(0);
    card.rootCore.children.clear();
    enyx_sim::Configure({card});
    const std::string path = WriteConfigFile("channel5.ini", ConfigText(5));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    const long noCore = LineIndex(lines, "no core with hardware id 474 on card 0");
    ASSERT_GE(noCore, 0);
    EXPECT_LT(noCore, LineIndex(lines, "_GetCore is nullptr!"));
    EXPECT_LT(LineIndex(lines, "_GetCore is nullptr!"), LineIndex(lines, "Reg Init failed"));
}

}  // namespace
