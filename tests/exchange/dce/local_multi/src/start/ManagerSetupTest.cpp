// The manager channel's start-up: the FPGA set-up's register trace with level
// 2 alone, and with level 1 the snapshot wait inside QuilStart, the level-1
// subscriptions it enables, the static-information query and the contract
// index file; the timeout event and a signal during the wait; the warnings
// about list entries that select nothing.

#include <gtest/gtest.h>

#include <dirent.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "StartSupport.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

// Picks this file's own specialization of Quil_U50::TestAccess; every test file needs a tag of its
// own, or two specializations would clash at link time.
struct ManagerSetupTag {};

// Opens the implementation's internals to the tests. The downcast is an unchecked static_cast, so
// refApi must really be a CQuilDceMdApiImpl.
template <>
struct Quil_U50::TestAccess<ManagerSetupTag> {
    static CQuilDceMdApiImpl& Impl(CQuilDceMdApi& refApi) { return static_cast<CQuilDceMdApiImpl&>(refApi); }
    static bool IsAllInitFinished(CQuilDceMdApi& refApi) { return Impl(refApi).m_isAllInitFinished; }
    // Runs the set-up step directly, without QuilRecv, which skips it once the set-up has
    // finished.
    static int32_t SubDmaUp(CQuilDceMdApi& refApi, uint32_t configCrc) { return Impl(refApi)._QuilSubDmaUp(configCrc); }
    // The contract index file goes to the test's own folder, not to /tmp.
    static void IndexFileInTestFolder() {
        // Static, so that the pointer from c_str() stays valid after this function has returned.
        static const std::string folder = quil_test::TestDirectory();
        CQuilDceMdApiImpl::_InstStaticInfoFolder() = folder.c_str();
    }
};

namespace {

using namespace start_test;
using Access = Quil_U50::TestAccess<ManagerSetupTag>;
using enyx_sim::RegisterAccess;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;

// The last field tells writes from reads; whole accesses are compared, so a read in place of a
// write fails even with equal index and value.
RegisterAccess W(uint64_t index, uint64_t value) { return RegisterAccess{index, value, true}; }
RegisterAccess R(uint64_t index, uint64_t value) { return RegisterAccess{index, value, false}; }

// Compares the complete register log, reads included, so an extra, missing or reordered access
// fails the test.
TEST(ManagerSetUp, Level2OnlyProgramsTheWholeCardAndMarksTheSetUpFinished) {
    const std::string path =
        WriteConfigFile("manager.ini", ConfigText(0, kLevel2OnlyConfig, kLevel2OnlyChannels));
    // Declared before the API object and so destroyed after it; the callbacks keep a live target
    // for as long as the API exists.
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));

    // The build date and version reads belong to QuilStart, not to the set-up, and are kept apart
    // so that setUp alone can be compared with the re-run below.
    std::vector<RegisterAccess> expected = {R(0x110002, enyx_sim::kDefaultBuildDate),
                                            R(0x110001, enyx_sim::kDefaultVersion)};
    const std::vector<RegisterAccess> setUp = Level2OnlySetUpTrace();
    expected.insert(expected.end(), setUp.begin(), setUp.end());
    const std::vector<RegisterAccess> trace = enyx_sim::RegisterLog();
    // Must stop the test on a mismatch, since the loop below indexes both lists by one counter.
    ASSERT_EQ(expected.size(), trace.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // ASSERT ends the test at the first difference; one shifted access would otherwise report
        // thousands of failures.
        ASSERT_EQ(expected[i], trace[i]) << "access " << i << ": index 0x" << std::hex << trace[i].index
                                         << " value 0x" << trace[i].value;
    }
    EXPECT_TRUE(Access::IsAllInitFinished(*api));
    EXPECT_EQ(1u, CountLogLines("channel0 FPGA Init......begin"));
    EXPECT_EQ(1u, CountLogLines("channel0 FPGA Init......end"));
    EXPECT_EQ(16u, CountLogLinesContaining("Level2 subscribe start..."));
    EXPECT_EQ(0u, CountLogLinesContaining("Level1 subscribe start..."));
    // With level 1 disabled there is no snapshot to wait for, so QuilStart returns although
    // nothing was queued.
    EXPECT_EQ(0u, CountLogLinesContaining("listening tcp basement data"));

    // A finished set-up is not run again by the receive loop.
    enyx_sim::ClearRegisterLog();
    // Nothing is queued on the stream, so the poll delivers no record and returns 0.
    EXPECT_EQ(0, api->QuilRecv());
    EXPECT_TRUE(enyx_sim::RegisterLog().empty());

    // The re-run's argument changes nothing.
    ASSERT_EQ(0, Access::SubDmaUp(*api, 15));
    // The log was emptied above, so it holds just this run. The subscription reads give 0 again
    // because the set-up clears the slots before it fills them.
    EXPECT_EQ(setUp, enyx_sim::RegisterLog());
}

// Names neither level as disabled, so this start runs both; the price option is the one expected
// at 0x38D near the end of the writes.
const char kLevel1Config[] =
    "price_low_high_safe_l1=1\n"
    "DSTIP=10.1.2.3\n";

// "c001" is no full contract name but a prefix, which selects c0010, c0011 and c0012 out of the
// twelve.
const char kLevel1Channels[] =
    "[channel0]\ninsts=c0001,c0003\n"
    "[channel2]\ninsts=all\n"
    "[channel4]\ninsts=c001\n";

// Channel mask of contract n (1 to 12) for the channels above.
uint64_t Level1Mask(uint32_t n) {
    // The bit number is the channel number: contract 1 gives 0x05, contract 2 gives 0x04 and
    // contract 10 gives 0x14. The n >= 10 test stands for the prefix c001 and would be wrong from
    // contract 20 on.
    uint64_t mask = 1u << 2;
    if (n == 1 || n == 3) mask |= 1u << 0;
    if (n >= 10) mask |= 1u << 4;
    return mask;
}

std::vector<std::string> ReadLines(const std::string& path) {
    // A file that cannot be opened gives no lines, which the caller's size check catches; a
    // newline at the end of the file adds no empty line.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Finds the file by its prefix, so the tests need not know the rest of its name. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> IndexFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(quil_test::TestDirectory().c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        // The name is copied into a string because the next readdir call may overwrite the entry.
        if (std::strncmp(entry->d_name, ".dce_", 5) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::string IndexRow(const sessiongen::ContractInfo& c) {
    // The column order must stay that of the header line which the level-1 test expects.
    return std::to_string(c.contract_no) + "," + c.contract_id + "," + std::to_string(c.trade_date) + "," +
           std::to_string(c.contract_type) + "," + std::to_string(c.init_open_interst) + "," +
           std::to_string(c.limit_up_px) + "," + std::to_string(c.limit_down_px) + "," +
           std::to_string(c.last_settlement_price) + "," + std::to_string(c.last_closing_price) + "," +
           std::to_string(c.codec_price) + "," + std::to_string(c.tick);
}

// QuilStart blocks on this thread until the snapshot is complete, so everything it needs has to be
// queued before the call.
TEST(ManagerSetUp, Level1StartReturnsOnceTheSnapshotIsCompleteAndProgramsTheSubscriptions) {
    Access::IndexFileInTestFolder();
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, kLevel1Config, kLevel1Channels));
    const std::string path7 = WriteConfigFile("channel7.ini", ConfigText(7));
    const sessiongen::SnapshotSpec spec = sessiongen::MakeSnapshotSpec(12);

    // Level-2 records arrive while the snapshot is awaited; the record after
    // the snapshot is left for the receive loop.
    const Bytes during1 = sessiongen::BuildLevel2Message(kLevel2Types[0], 1);
    const Bytes during2 = sessiongen::BuildLevel2Message(kLevel2Types[5], 2);
    const Bytes after = sessiongen::BuildLevel2Message(kLevel2Types[2], 3);
    // Three separate batches, because the start must stop polling between the second and the
    // third; in one batch with the snapshot, the last record could not be seen waiting.
    ASSERT_TRUE(QueueBatch(0, {during1, during2}));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(spec)));
    ASSERT_TRUE(QueueBatch(0, {after}));

    RecordingSpi spi;
    ApiHolder manager;
    ASSERT_EQ(0, manager->QuilStart(spi, path.c_str()));
    // Exactly the third batch is left: the wait consumed the first two and polled no further.
    EXPECT_EQ(1u, enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)));
    EXPECT_EQ(1u, CountLogLines("tcp init finished, start listening udp data"));
    EXPECT_TRUE(Access::IsAllInitFinished(*manager));
    const std::vector<Delivery> during = spi.Deliveries();
    // Checked with ASSERT because the next lines index both deliveries.
    ASSERT_EQ(2u, during.size());
    EXPECT_EQ(RecordOf(during1), during[0].record);
    EXPECT_EQ(RecordOf(during2), during[1].record);
    EXPECT_EQ(kOnL2DeepQuoteMd, during[1].slot);

    // Level-1 subscriptions as the channel lists select them.
    EXPECT_EQ(0u, enyx_sim::RegisterValue(0xF0000));
    for (uint32_t n = 1; n <= 12; ++n) {
        EXPECT_EQ(Level1Mask(n), enyx_sim::RegisterValue(0xF0000 + n)) << "contract " << n;
    }
    // "all" on channel 2 enables just the contracts that the snapshot named; the number after the
    // last one stays cleared.
    EXPECT_EQ(0u, enyx_sim::RegisterValue(0xF0000 + 13));

    // Level-2 decoding before the wait, every level-1 subscription before the
    // level-1 decode start, the price safety option right before it.
    const std::vector<RegisterAccess> writes = enyx_sim::RegisterWrites();
    // writes.size() means "not found yet" for both positions.
    size_t l2Start = writes.size();
    size_t firstL1Sub = writes.size();
    size_t lastL1Sub = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i] == W(0x110384, 1) && l2Start == writes.size()) l2Start = i;
        // A value of 0 is skipped because the set-up also writes this range, 16384 registers from
        // 0xF0000, to clear it.
        if (writes[i].index > 0xF0000 && writes[i].index < 0xF4000 && writes[i].value != 0) {
            if (firstL1Sub == writes.size()) firstL1Sub = i;
            lastL1Sub = i;
        }
    }
    // Guards the unsigned subtractions below, which would wrap around for fewer than two writes.
    ASSERT_GE(writes.size(), 2u);
    // If the level-2 start was never written, l2Start is still writes.size() and this fails too.
    EXPECT_LT(l2Start, firstL1Sub);
    EXPECT_LT(lastL1Sub, writes.size() - 2);
    EXPECT_EQ(W(0x38D, 1), writes[writes.size() - 2]);
    EXPECT_EQ(W(0x388, 1), writes.back());

    // The record that came after the snapshot goes out through the receive loop.
    EXPECT_EQ(1, manager->QuilRecv());
    EXPECT_EQ(RecordOf(after), spi.Deliveries().back().record);

    // Every channel's object answers from the same map.
    RecordingSpi spi7;
    ApiHolder channel7;
    // No snapshot is queued for channel 7, so whatever this object answers comes from the
    // manager's run.
    ASSERT_EQ(0, channel7->QuilStart(spi7, path7.c_str()));
    for (const sessiongen::ContractInfo& contract : spec.contracts) {
        for (CQuilDceMdApi* lpApi : {&*manager, &*channel7}) {
            QuilDceInstStaticInfo info;
            // Zeroed first, so a field that the call leaves unwritten reads as 0 and not as
            // leftover stack data.
            std::memset(&info, 0, sizeof(info));
            ASSERT_EQ(0, lpApi->GetInstStaticInfo(contract.contract_id.c_str(), info)) << contract.contract_id;
            EXPECT_EQ(contract.contract_no, Unpacked(info.contract_no));
            EXPECT_EQ(contract.contract_id, std::string(info.contract_name));
            EXPECT_EQ(contract.trade_date, Unpacked(info.trade_date));
            EXPECT_EQ(contract.contract_type, Unpacked(info.contract_type));
            EXPECT_EQ(contract.init_open_interst, Unpacked(info.init_open_interst));
            EXPECT_EQ(contract.limit_up_px, Unpacked(info.limit_up_px));
            EXPECT_EQ(contract.limit_down_px, Unpacked(info.limit_down_px));
            EXPECT_EQ(contract.last_settlement_price, Unpacked(info.last_settlement_price));
            EXPECT_EQ(contract.last_closing_price, Unpacked(info.last_closing_price));
            EXPECT_EQ(contract.codec_price, Unpacked(info.codec_price));
            EXPECT_EQ(contract.tick, Unpacked(info.tick));
        }
    }
    QuilDceInstStaticInfo untouched;
    // A fill pattern, to show below that failing queries write nothing into the caller's struct.
    std::memset(&untouched, 0x5A, sizeof(untouched));
    // Near misses: wrong case, one character short, one too long, and one past the twelfth
    // contract. The lookup must match the exact name.
    for (const char* name : {"C0001", "c000", "c00011", "c0013"}) {
        EXPECT_EQ(-2, channel7->GetInstStaticInfo(name, untouched)) << name;
        EXPECT_EQ(1u, CountLogLines("Please complete the initialization of the Level1 before querying the static "
                                    "information of the contract " +
                                    std::string(name) + "."));
    }
    // A null name has its own result, apart from the -2 for an unknown contract.
    EXPECT_EQ(-1, channel7->GetInstStaticInfo(nullptr, untouched));
    EXPECT_EQ(1u, CountLogLines("lpContractName is nullptr"));
    // Checks byte by byte after all five failed queries, so padding and name bytes count too.
    for (size_t i = 0; i < sizeof(untouched); ++i) {
        ASSERT_EQ(0x5A, reinterpret_cast<const unsigned char*>(&untouched)[i]);
    }

    // The contract index file: header and one row per contract, in id order.
    const std::vector<std::string> files = IndexFiles();
    ASSERT_EQ(1u, files.size());
    const std::vector<std::string> lines = ReadLines(quil_test::TestDirectory() + "/" + files[0]);
    // Twelve contracts make 13 lines; a missing or surplus row stops the test before the rows are
    // indexed.
    ASSERT_EQ(1 + spec.contracts.size(), lines.size());
    EXPECT_EQ("contract_no,contract_name,trade_date,contract_type,init_open_interst,limit_up_px,limit_down_px,"
              "last_settlement_price,last_closing_price,codec_price,tick",
              lines[0]);
    for (size_t i = 0; i < spec.contracts.size(); ++i) {
        EXPECT_EQ(IndexRow(spec.contracts[i]), lines[1 + i]);
    }
}

// Nothing is queued before the start, so the session can come only from the event callback, which
// runs inside the wait.
TEST(ManagerSetUp, TimeoutEventReachesTheCallbackWhileNoSessionArrives) {
    Access::IndexFileInTestFolder();
    const std::string path =
        WriteConfigFile("manager.ini", ConfigText(0, "dce_level2=disabled\nwait_snap_timeout=0\n",
                                                  "[channel0]\ninsts=all\n"));
    // Declared before the callback's owner, since the lambda holds a reference to it.
    const sessiongen::SnapshotSpec spec = sessiongen::MakeSnapshotSpec(3);
    RecordingSpi spi;
    // The first event lets the exchange answer.
    spi.onEvent = [&spec](QuilEventType) {
        // Further events may fire before the session is polled; the check keeps them from queueing
        // it twice meanwhile.
        if (enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)) == 0) QueueBatch(0, SnapshotMessages(spec));
    };
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    const std::vector<int32_t> events = spi.Events();
    ASSERT_FALSE(events.empty());
    // How many events fire depends on timing, so the test fixes their kind and, below, one log
    // line per event, but not their number.
    for (int32_t event : events) EXPECT_EQ(static_cast<int32_t>(LEVEL1_TCP_TIME_OUT), event);
    EXPECT_EQ(events.size(), CountLogLinesContaining("listening tcp basement data timeout"));
    EXPECT_EQ(1u, enyx_sim::RegisterValue(0x388));
    // Channel 0 is the sole subscriber, so each mask is 1 << 0.
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(1u, enyx_sim::RegisterValue(0xF0000 + n));
}

// Runs in a child process so that SIGINT and the state it leaves stay out of the other tests. Each
// check returns its own code, which tells the parent which one failed.
TEST(ManagerSetUp, SignalDuringTheSnapshotWaitFailsTheStartWithoutLevel1) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        Access::IndexFileInTestFolder();
        const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "", "[channel0]\ninsts=all\n"));
        // std::raise returns only after the handler has run, so the signal has been handled before
        // the callback returns to the wait.
        RecordingSpi spi;
        // A level-2 record proves the wait has begun; the user presses Ctrl-C.
        spi.onRecord = [](int32_t) { std::raise(SIGINT); };
        if (!QueueBatch(0, {sessiongen::BuildLevel2Message(kLevel2Types[1], 5)})) return 10;
        ApiHolder api;
        if (api->QuilStart(spi, path.c_str()) != -2) return 11;
        if (CountLogLines("_Init error") != 1) return 12;
        if (CountLogLinesContaining("Level1 subscribe start") != 0) return 13;
        // Level-2 decoding was started before the wait, and the failed start leaves it on.
        if (enyx_sim::RegisterValue(0x110384) != 1) return 14;
        // Looks through all writes instead of the final values, so a level-1 enable that was later
        // undone is caught as well.
        for (const RegisterAccess& access : enyx_sim::RegisterWrites()) {
            if (access == W(0x388, 1)) return 15;
            if (access.index >= 0xF0000 && access.index < 0xF4000 && access.value != 0) return 16;
        }
        // The index file belongs to a completed snapshot, so an interrupted wait must leave none.
        if (!IndexFiles().empty()) return 17;
        // The signal outlasts the failed start: the receive loop refuses to go on as well.
        if (api->QuilRecv() != -1) return 18;
        if (CountLogLinesContaining("received signal 2") != 1) return 19;
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

struct EntryWarningCase {
    const char* name;
    const char* configKeys;
    const char* channelSections;
    std::vector<std::string> lines;  // each written exactly once; no other entry warning
};

void PrintTo(const EntryWarningCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ManagerEntryWarnings : public ::testing::TestWithParam<EntryWarningCase> {};

// Both levels on: level 2 subscribes before the snapshot, level 1 after it,
// and both lists are held against the snapshot's contracts c0001 to c0003.
// With level 2 off only the level-1 list is.
TEST_P(ManagerEntryWarnings, ListEntriesThatSelectNothingAreNamedWithTheirChannel) {
    const EntryWarningCase& refCase = GetParam();
    Access::IndexFileInTestFolder();
    const std::string path =
        WriteConfigFile("manager.ini", ConfigText(0, refCase.configKeys, refCase.channelSections));
    ASSERT_TRUE(QueueBatch(0, SnapshotMessages(sessiongen::MakeSnapshotSpec(3))));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    size_t entryLines = 0;
    for (const std::string& line : refCase.lines) {
        EXPECT_EQ(1u, CountLogLines(line)) << line;
        if (line.find(" list entry index[") != std::string::npos) ++entryLines;
    }
    EXPECT_EQ(entryLines, CountLogLinesContaining(" list entry index["));
}

INSTANTIATE_TEST_SUITE_P(
    ChannelFiles, ManagerEntryWarnings,
    ::testing::Values(
        // Only "all" as written takes everything; "ALL" is a list of one entry.
        EntryWarningCase{"CapitalAll", "",
                         "[channel0]\ninsts = ALL\n",
                         {"channel0 level1 list entry index[0] = inst_id[ALL] matches no instrument of the snapshot",
                          "level2 subscribe index[0] = inst_id[ALL] is invalid. (channel0)"}},
        EntryWarningCase{"UnknownEntriesOfAnotherChannel", "",
                         "[channel6]\ninsts = c0002,c0009,C0001\n",
                         {"channel6 level1 list entry index[1] = inst_id[c0009] matches no instrument of the snapshot",
                          "channel6 level1 list entry index[2] = inst_id[C0001] matches no instrument of the snapshot",
                          "channel6 level2 list entry index[1] = inst_id[c0009] matches no instrument of the snapshot",
                          "level2 subscribe index[2] = inst_id[C0001] is invalid. (channel6)"}},
        EntryWarningCase{"UnknownEntryWithLevel2Off", "dce_level2=disabled\n",
                         "[channel6]\ninsts = c0002,c0009\n",
                         {"channel6 level1 list entry index[1] = inst_id[c0009] matches no instrument of the "
                          "snapshot"}},
        EntryWarningCase{"AllAndKnownEntries", "", "[channel0]\ninsts = all\n[channel1]\ninsts = c0001,c000\n", {}}),
    [](const ::testing::TestParamInfo<EntryWarningCase>& refInfo) { return std::string(refInfo.param.name); });

}  // namespace
