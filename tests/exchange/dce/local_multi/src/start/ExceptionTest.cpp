// Exceptions that the start and the set-up meet: a callback of the snapshot
// wait that throws. The card library's poll never sees it; the operation
// that ran the wait fails with its code and one line, and leaves nothing
// held, so a later start works. In children with deadlines: a start lock
// that stayed held would hang the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StartSupport.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

struct ExceptionTag {};

template <>
struct Quil_U50::TestAccess<ExceptionTag> {
    static bool IsAllInitFinished(CQuilDceMdApi& refApi) {
        return static_cast<CQuilDceMdApiImpl&>(refApi).m_isAllInitFinished;
    }
    static void IndexFileInTestFolder() {
        static const std::string folder = quil_test::TestDirectory();
        CQuilDceMdApiImpl::_InstStaticInfoFolder() = folder.c_str();
    }
    // The timeout event, the test's way of noticing a snapshot that cannot
    // complete, comes within a few polls.
    static void FastWaitClock() { CQuilDceMdApiImpl::_SnapWaitClock() = &start_test::SteppingClock; }
};

namespace {

using namespace start_test;
using Access = Quil_U50::TestAccess<ExceptionTag>;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;

// Throws from the slot that the case names, once armed.
class ThrowingSpi : public RecordingSpi {
public:
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* lpMd) override {
        RecordingSpi::OnL2ContractBestPriceMd(lpMd);
        if (throwFromRecord) throw std::runtime_error("record callback broke");
    }
    void OnEvent(const QuilEventType* lpEvent) override {
        RecordingSpi::OnEvent(lpEvent);
        if (throwFromEvent) throw 42;
    }
    bool throwFromRecord = false;
    bool throwFromEvent = false;
};

struct ThrowCase {
    const char* name;
    bool fromRecord;   // else from the timeout event
    const char* text;  // what the line shows of the exception
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

const ThrowCase kThrowCases[] = {
    {"LevelTwoRecordDuringTheWait", true, "record callback broke"},
    {"TimeoutEvent", false, "an exception that is no std::exception"},
};

std::string ManagerConfig(bool bIsTimeoutZero) {
    return ConfigText(0, bIsTimeoutZero ? "log_level=7\nwait_snap_timeout=0" : "log_level=7",
                      "[channel0]\ninsts=all\n");
}

class ThrowingCallback : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowingCallback, FailsTheStartWithMinusTwoAndALaterStartWorks) {
    const ThrowCase& param = GetParam();
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&param] {
            Access::IndexFileInTestFolder();
            Access::FastWaitClock();
            const std::string path = WriteConfigFile("manager.ini", ManagerConfig(!param.fromRecord));
            ThrowingSpi spi;
            spi.throwFromRecord = param.fromRecord;
            spi.throwFromEvent = !param.fromRecord;
            // The record, and behind it in the same poll a whole snapshot
            // that the failed run must not take.
            std::vector<Bytes> batch = {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)};
            if (!param.fromRecord) batch.clear();
            const sessiongen::SnapshotSpec spec = sessiongen::MakeSnapshotSpec(3);
            if (param.fromRecord) {
                const std::vector<Bytes> snapshot = SnapshotMessages(spec);
                batch.insert(batch.end(), snapshot.begin(), snapshot.end());
            }
            if (!batch.empty() && !QueueBatch(0, batch)) return 10;
            {
                ApiHolder api;
                if (api->QuilStart(spi, path.c_str()) != -2) return 11;
                if (CountLogLines(std::string("QuilStart failed, exception: ") + param.text) != 1) return 12;
                if (CountLogLinesContaining("tcp init finished") != 0) return 13;
                if (CountLogLinesContaining("Level1 subscribe start") != 0) return 14;
                if (api->QuilRecv() != -1) return 15;
            }
            // The start lock is free: a new object starts.
            if (!QueueBatch(0, SnapshotMessages(spec, 2))) return 16;
            spi.throwFromRecord = false;
            spi.throwFromEvent = false;
            ApiHolder again;
            if (again->QuilStart(spi, path.c_str()) != 0) return 17;
            if (CountLogLinesContaining("tcp init finished") != 1) return 18;
            QuilDceInstStaticInfo info;
            if (again->GetInstStaticInfo("c0003", info) != 0) return 19;
            return 0;
        },
        60);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

TEST_P(ThrowingCallback, FailsTheRerunWhichTheNextQuilRecvRepeats) {
    const ThrowCase& param = GetParam();
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&param] {
            Access::IndexFileInTestFolder();
            Access::FastWaitClock();
            const std::string path = WriteConfigFile("manager.ini", ManagerConfig(!param.fromRecord));
            ThrowingSpi spi;
            ApiHolder api;
            if (!QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(3)))) return 10;
            if (api->QuilStart(spi, path.c_str()) != 0) return 11;
            if (!QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)})) return 12;
            if (api->QuilRecv() != 0 || Access::IsAllInitFinished(*api)) return 13;

            spi.throwFromRecord = param.fromRecord;
            spi.throwFromEvent = !param.fromRecord;
            if (param.fromRecord && !QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[0], 1)})) return 14;
            if (api->QuilRecv() != 0) return 15;
            if (Access::IsAllInitFinished(*api)) return 16;
            const std::string line = std::string("QuilRecv's FPGA set-up failed, exception: ") + param.text +
                                     "; the next QuilRecv runs it again";
            if (CountLogLines(line) != 1) return 17;

            // The next turn runs the set-up again, and this time it ends.
            spi.throwFromRecord = false;
            spi.throwFromEvent = false;
            if (!QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(4), 2))) return 18;
            if (api->QuilRecv() != 0) return 19;
            if (!Access::IsAllInitFinished(*api)) return 20;
            if (CountLogLinesContaining("tcp init finished") != 2) return 21;
            QuilDceInstStaticInfo info;
            if (api->GetInstStaticInfo("c0004", info) != 0) return 22;
            return 0;
        },
        60);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCallback, ::testing::ValuesIn(kThrowCases),
                         [](const ::testing::TestParamInfo<ThrowCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
