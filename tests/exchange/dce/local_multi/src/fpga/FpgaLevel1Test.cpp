// Level-1 subscription table: clearing, read-modify-write of one channel's bit,
// all-instruments mode, list mode with prefixes, options and the SP pass.

#include <set>

#include "FpgaTestSupport.h"
#include "support/LogCapture.h"

namespace fpga_test {
namespace {

using namespace Quil_U50;

// One register per contract number, at the base plus that number. Within it each channel owns one
// bit, so channel 5 is 0x20.
uint64_t L1(uint64_t n) { return SUBSCRIBE_LEVEL1_BASE + n; }

class Level1Test : public FpgaTest {
protected:
    // Contract numbers 1 to 10; 4 has no contract information (an empty
    // slot, no contract), 10 has no tick (a contract the card cannot take).
    void AddSnapshot() {
        AddContract(1, "m2409");
        AddContract(2, "m2409-C-3000");
        AddContract(3, "SP m2409&m2501");
        AddContract(5, "a2501");
        AddContract(6, "SPC a2501&m2409");
        AddContract(7, "m2501-P-2800");
        AddContract(8, "i2409");
        AddContract(9, "SP c2409-C-1");
        AddContract(10, "z2409");
        Access::Inst(Api(), 10).price_tick = PRICE_INVALID;
    }

    // The empty slot is never mentioned.
    static void ExpectNoLineForTheEmptySlot() {
        EXPECT_EQ(quil_test::CountLogLinesContaining("contract_no[0]"), 0u);
        EXPECT_EQ(quil_test::CountLogLinesContaining("index[4] = contract_no"), 0u);
    }

    // Read-modify-write of each contract in order, on a cleared table.
    static std::vector<RegisterAccess> SetTrace(const std::vector<uint64_t>& contracts, int32_t channel) {
        std::vector<RegisterAccess> t;
        // Remembers what each register holds, so a repeated contract reads back its earlier write.
        // On channel 1, {1, 1} gives read 0, write 2, read 2, write 2. Contract numbers must stay
        // below CONTRACT_NO_MAX_LEVEL1.
        std::vector<uint64_t> value(CONTRACT_NO_MAX_LEVEL1, 0);
        for (uint64_t n : contracts) {
            t.push_back(R(L1(n), value[n]));
            value[n] |= 1u << channel;
            t.push_back(W(L1(n), value[n]));
        }
        return t;
    }

    // Final table: exactly these contracts hold the mask.
    static void ExpectTable(const std::set<uint64_t>& contracts, uint64_t mask, uint64_t last = 16) {
        // Contracts outside the set must be 0, which catches stray writes to contract 0, to the
        // gap at 4 and just past the snapshot. Registers above last are not looked at.
        for (uint64_t n = 0; n <= last; ++n) {
            EXPECT_EQ(Reg(L1(n)), contracts.count(n) != 0 ? mask : 0u) << "contract " << n;
        }
    }
};

TEST_F(Level1Test, UnsubscribeClearsAllSixteenThousandRegistersInOrder) {
    // Bits of many channels are preset at both ends of the table. Unsubscribing channel 7 writes
    // plain zeros without reading, so the bits of the other channels go as well.
    enyx_sim::PresetRegister(L1(0), 0xFFFF);
    enyx_sim::PresetRegister(L1(16383), 0x21);
    Access::Level2Count(Api()) = 7;
    EXPECT_EQ(Access::Unsubscribe1(Api(), 7), 0);
    const std::vector<RegisterAccess> log = enyx_sim::RegisterLog();
    ASSERT_EQ(log.size(), CONTRACT_NO_MAX_LEVEL1);
    // Fatal checks stop at the first wrong access instead of reporting thousands of them.
    for (uint64_t n = 0; n < CONTRACT_NO_MAX_LEVEL1; ++n) {
        ASSERT_EQ(log[n], W(L1(n), 0)) << "access " << n;
    }
    EXPECT_EQ(Reg(L1(0)), 0u);
    EXPECT_EQ(Reg(L1(16383)), 0u);
    EXPECT_EQ(Access::Level2Count(Api()), 7);
    EXPECT_TRUE(quil_test::HasLogLine("channel7 level1 unsubscribe start..."));
    EXPECT_TRUE(quil_test::HasLogLine("channel7 level1 unsubscribe end"));
}

TEST_F(Level1Test, AppendKeepsTheOtherChannels) {
    enyx_sim::PresetRegister(L1(42), 0x1);
    Access::Append(Api(), L1(42), 5);
    // Bit 5 is 0x20, added to the preset 0x1 gives 0x21. Channel 15 then adds 0x8000, for 0x8021.
    EXPECT_TRUE(SameTrace({R(L1(42), 0x1), W(L1(42), 0x21)}, enyx_sim::RegisterLog()));
    Access::Append(Api(), L1(42), 15);
    EXPECT_EQ(Reg(L1(42)), 0x8021u);
}

// A failed read would otherwise write the bit over 0 and drop channel 0.
TEST_F(Level1Test, AppendSkipsTheWriteWhenTheReadFails) {
    enyx_sim::PresetRegister(L1(42), 0x1);
    enyx_sim::FailCall(enyx_sim::Call::Read);
    Access::Append(Api(), L1(42), 3);
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
    EXPECT_EQ(Reg(L1(42)), 0x1u);
    // The injected failure is used up by the first call, so this one reads 0x1, adds bit 3 and
    // writes 0x9.
    Access::Append(Api(), L1(42), 3);
    EXPECT_EQ(Reg(L1(42)), 0x9u);
}

struct AllModeCase {
    const char* name;
    bool options;
    bool recvsp;
    // In ascending order, because the trace comparison expects the scan to go by contract number.
    std::vector<uint64_t> contracts;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const AllModeCase& c, std::ostream* os) { *os << c.name; }

class Level1AllModeTest : public Level1Test, public ::testing::WithParamInterface<AllModeCase> {};

TEST_P(Level1AllModeTest, SetsTheValidContractsThatTheFlagsAdmit) {
    const AllModeCase& c = GetParam();
    AddSnapshot();
    SetInsts(2, "all", c.options, c.recvsp);
    EXPECT_EQ(Access::Subscribe1(Api(), 2), 0);
    EXPECT_TRUE(SameTrace(SetTrace(c.contracts, 2), enyx_sim::RegisterLog()));
    ExpectTable(std::set<uint64_t>(c.contracts.begin(), c.contracts.end()), 0x4);
    EXPECT_EQ(quil_test::CountLogLines(
                  "Invalid price_base or price_tick, level1 subscribe index[10] = contract_no[10] inst_id[z2409]"),
              1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick"), 1u);
    ExpectNoLineForTheEmptySlot();
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe all"));
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe index[1] = contract_no[1] inst_id[m2409]"));
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe end......"));
}

const AllModeCase kAllModeCases[] = {
    {"FuturesOnly", false, false, {1, 5, 8}},
    {"WithOptions", true, false, {1, 2, 5, 7, 8}},
    // An SP id that looks like an option still needs options.
    {"WithSp", false, true, {1, 3, 5, 6, 8}},
    {"Everything", true, true, {1, 2, 3, 5, 6, 7, 8, 9}},
};

INSTANTIATE_TEST_SUITE_P(Flags, Level1AllModeTest, ::testing::ValuesIn(kAllModeCases),
                         [](const ::testing::TestParamInfo<AllModeCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Level1Test, ListModeSelectsByPrefixAndSkipsEmptyAndLongEntries) {
    AddSnapshot();
    SetInsts(1, "m2409,a,SP,i24091,,m,i240911");
    Access::Subscribe1(Api(), 1);
    // 'SP' selects SP instruments without sp_spc; the repeated contract 1 is
    // read and written again with the same value.
    EXPECT_TRUE(SameTrace(SetTrace({1, 5, 3, 6, 1}, 1), enyx_sim::RegisterLog()));
    ExpectTable({1, 3, 5, 6}, 0x2);
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[0] = [m2409]"));
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[3] = [i24091]"));
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[5] = [m]"));
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe index[4] = inst_id[] is invalid. (channel1)"));
    EXPECT_FALSE(quil_test::HasLogLineContaining("listen_insts[4]"));
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe index[6] = inst_id[i240911] is invalid. (channel1)"));
    EXPECT_FALSE(quil_test::HasLogLineContaining("listen_insts[6]"));
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe index[2] = contract_no[6] inst_id[SPC a2501&m2409]"));
    // The contract without a tick is warned about once per accepted entry,
    // with the entry's index; the empty slot not at all.
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick"), 5u);
    EXPECT_TRUE(quil_test::HasLogLine(
        "Invalid price_base or price_tick, level1 subscribe index[5] = contract_no[10] inst_id[z2409]"));
    ExpectNoLineForTheEmptySlot();
}

TEST_F(Level1Test, ListModeWithOptionsAndSpPass) {
    AddSnapshot();
    SetInsts(3, "m2409", true, true);
    Access::Subscribe1(Api(), 3);
    // The SP pass sets every SP instrument, options among them, by contract number.
    EXPECT_TRUE(SameTrace(SetTrace({1, 2, 3, 6, 9}, 3), enyx_sim::RegisterLog()));
    ExpectTable({1, 2, 3, 6, 9}, 0x8);
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe index[9] = contract_no[9] inst_id[SP c2409-C-1]"));
    // Once for the entry, once in the SP pass.
    EXPECT_TRUE(quil_test::HasLogLine(
        "Invalid price_base or price_tick, level1 subscribe index[0] = contract_no[10] inst_id[z2409]"));
    EXPECT_TRUE(quil_test::HasLogLine(
        "Invalid price_base or price_tick, level1 subscribe index[10] = contract_no[10] inst_id[z2409]"));
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick"), 2u);
    ExpectNoLineForTheEmptySlot();
}

TEST_F(Level1Test, EmptyListStillRunsTheSpPass) {
    AddSnapshot();
    // Options are off, yet 9 is expected: the SP pass does not filter options, unlike
    // all-instruments mode, where 9 needs both flags.
    SetInsts(0, "", false, true);
    Access::Subscribe1(Api(), 0);
    EXPECT_TRUE(SameTrace(SetTrace({3, 6, 9}, 0), enyx_sim::RegisterLog()));
    EXPECT_FALSE(quil_test::HasLogLineContaining("listen_insts"));
}

TEST_F(Level1Test, EntryWithBlankIsWarnedAndMatchedAsWritten) {
    AddSnapshot();
    // The blank after the comma stays part of the entry, so the prefix does not match a2501 and
    // contract 5 remains unset.
    SetInsts(0, "m2409, a2501");
    Access::Subscribe1(Api(), 0);
    EXPECT_TRUE(SameTrace(SetTrace({1}, 0), enyx_sim::RegisterLog()));
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[1] = [ a2501]"));
    EXPECT_TRUE(quil_test::HasLogLineContaining("[ a2501] holds a blank"));
}

TEST_F(Level1Test, OnlyTheFirst256EntriesAreUsed) {
    AddSnapshot();
    std::string list;
    for (int j = 0; j < 300; ++j) {
        // Entries 0 to 254 match nothing, entry 255 is the last one used and selects contract 5,
        // and the m entries after it would select contract 1 if they were read. 300 - 256 = 44 are
        // ignored.
        list += j == 255 ? "a" : (j < 255 ? "x" : "m");
        if (j != 299) list += ",";
    }
    SetInsts(0, list.c_str());
    Access::Subscribe1(Api(), 0);
    EXPECT_TRUE(SameTrace(SetTrace({5}, 0), enyx_sim::RegisterLog()));
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[255] = [a]"));
    EXPECT_FALSE(quil_test::HasLogLineContaining("listen_insts[256]"));
    // The ignored tail is not silent: one line with the channel and the count.
    EXPECT_EQ(quil_test::CountLogLines("channel0 level1 list: 44 entries after the first 256 are ignored"), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("are ignored"), 1u);
}

// List length, number ignored (0: no line).
class Level1ListTailTest : public Level1Test, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(Level1ListTailTest, WarnsOnceWithTheCountOfIgnoredEntries) {
    const int entries = GetParam().first;
    const int ignored = GetParam().second;
    AddSnapshot();
    std::string list;
    // Every entry selects contract 8; the last one would select contract 5.
    for (int j = 0; j < entries; ++j) list += std::string(j == 0 ? "" : ",") + (j == entries - 1 ? "a" : "i");
    SetInsts(6, list.c_str());
    Access::Subscribe1(Api(), 6);
    const std::string line =
        "channel6 level1 list: " + std::to_string(ignored) + " entries after the first 256 are ignored";
    EXPECT_EQ(quil_test::CountLogLines(line), ignored == 0 ? 0u : 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("are ignored"), ignored == 0 ? 0u : 1u);
    // Tells whether the last entry was used. With 256 entries it sits at index 255 and sets bit 6,
    // 0x40; with 257 it sits at index 256 and contract 5 stays 0.
    EXPECT_EQ(Reg(L1(5)), ignored == 0 ? 0x40u : 0u);
    EXPECT_EQ(Reg(L1(8)), 0x40u);
}

// Covers both sides of the limit: 255 and 256 ignore nothing, 257 ignores one, and 1000 ignores
// 744.
INSTANTIATE_TEST_SUITE_P(Lengths, Level1ListTailTest,
                         ::testing::Values(std::make_pair(255, 0), std::make_pair(256, 0), std::make_pair(257, 1),
                                           std::make_pair(1000, 744)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& paramInfo) {
                             return "Entries" + std::to_string(paramInfo.param.first);
                         });

// Level 2 cuts at the same length and says so in the same way; the tail's
// contract is served by the entries before it.
TEST_F(Level1Test, Level2ListTailIsWarnedAboutTheSameWay) {
    std::string list;
    for (int j = 0; j < 300; ++j) list += std::string(j == 0 ? "" : ",") + "a1";
    SetInsts(0, list.c_str());
    Access::Subscribe2(Api(), 0);
    EXPECT_EQ(quil_test::CountLogLinesContaining("listen_insts["), 256u);
    EXPECT_EQ(quil_test::CountLogLines("channel0 level2 list: 44 entries after the first 256 are ignored"), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("are ignored"), 1u);
    EXPECT_FALSE(quil_test::HasLogLineContaining("level2 list gets no level-2 data"));
}

TEST_F(Level1Test, TwoChannelsShareOneRegister) {
    AddSnapshot();
    SetInsts(0, "a2501");
    SetInsts(5, "a");
    Access::Subscribe1(Api(), 0);
    Access::Subscribe1(Api(), 5);
    // The second channel reads the 0x1 of the first and writes 0x21. A plain write would have
    // dropped channel 0.
    EXPECT_TRUE(SameTrace({R(L1(5), 0), W(L1(5), 0x1), R(L1(5), 0x1), W(L1(5), 0x21)}, enyx_sim::RegisterLog()));
    EXPECT_EQ(Reg(L1(5)), 0x21u);
}

TEST_F(Level1Test, ScansStopAtTheLastTableEntryAndNeverSetContractZero) {
    AddContract(0, "m0");
    AddContract(16383, "m9999");
    Access::MaxContractNo(Api()) = 20000;
    SetInsts(4, "all");
    Access::Subscribe1(Api(), 4);
    const std::vector<RegisterAccess> log = enyx_sim::RegisterLog();
    EXPECT_TRUE(SameTrace(SetTrace({16383}, 4), log));
    for (const RegisterAccess& a : log) EXPECT_LE(a.index, L1(16383));
    EXPECT_EQ(Reg(L1(0)), 0u);
    // 16382 empty slots between them, none worth a line.
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick"), 0u);
}

TEST_F(Level1Test, NoContractsSetsNothingButStillLogs) {
    SetInsts(0, "all");
    SetInsts(1, "m2409,a");
    Access::Subscribe1(Api(), 0);
    Access::Subscribe1(Api(), 1);
    // Without contracts there is nothing to match, so not even a read reaches the card, in
    // all-instruments mode or in list mode.
    EXPECT_TRUE(enyx_sim::RegisterLog().empty());
    EXPECT_TRUE(quil_test::HasLogLine("level1 subscribe all"));
    EXPECT_TRUE(quil_test::HasLogLine("listen_insts[1] = [a]"));
}

}  // namespace
}  // namespace fpga_test
