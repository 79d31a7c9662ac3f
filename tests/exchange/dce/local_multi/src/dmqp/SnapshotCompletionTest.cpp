// Snapshot completion: the register writes of the level-1 result tables as
// the simulated card records them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "include/DateType.h"
#include "public/reg/DriveRegEnyx.h"
#include "sim/SimCard.h"
#include "tests/exchange/dce/local_multi/src/dmqp/DmqpTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tools/sessiongen/DmqpBuilder.h"

namespace {

using namespace Quil_U50;
using Writes = std::vector<enyx_sim::RegisterAccess>;

// An expected register write, to compare with what RegisterWrites() returns; the last member is
// true in each record built here.
enyx_sim::RegisterAccess W(uint64_t index, uint64_t value) { return {index, value, true}; }

// Each test gets a new fixture, so a new decoder in m_impl. The tests either set the decoder's
// state directly and call Completion, or feed packets through Parse, and then compare the recorded
// writes and log lines.
class SnapshotCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        enyx_sim::Reset();
        // A failure here is fatal, so the test body does not run without an initialised driver.
        ASSERT_EQ(CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID)), 0);
        Access::SetConfiguredLogLevel(*m_impl, 15);
        // Cleared last, so that the expected counts start at zero whatever the initialisation
        // wrote.
        enyx_sim::ClearRegisterLog();
    }

    // A valid entry i with distinct values in every written field.
    DceInstrumentType& Fill(uint32_t i, const char* id) {
        // The reference points into the decoder's own table, so a test can still change fields
        // after Fill and Completion sees the change.
        DceInstrumentType& e = Access::MutableEntry(*m_impl, i);
        // The id is copied without a terminator, and idWord reads 20 bytes whatever the length of
        // the id. Clearing first makes the bytes after a short id zero.
        std::memset(e.inst_id, 0, sizeof(e.inst_id));
        std::memcpy(e.inst_id, id, std::strlen(id));
        e.contract_no = i;
        // Offset from contract_no so that the two cannot be confused: entry 5 gets 0x105, which is
        // 261 in the log line.
        e.contract_seq = 0x100 + i;
        // The two halves differ, so swapped low and high words would fail the comparison.
        e.last_px = 0x1111111122222222ULL;
        e.avg_px = 0x3333333344444444ULL;
        e.last_qty = 0x55;
        e.total_qty = 0x66;
        e.turnover = 0x7777777788888888ULL;
        e.low_px = 0x0000000900000010ULL;
        e.high_px = 0x0000001100000012ULL;
        e.open_interest = 0x0000000A00000013ULL;  // only the low half reaches the card
        e.bid_px[0] = 0x14;
        e.bid_qty[0] = 0x15;
        e.bid_imply_qty[0] = 0x16;
        e.ask_px[0] = 0x0000001700000018ULL;
        e.ask_qty[0] = 0x19;
        e.ask_imply_qty[0] = 0x1A;
        // This field and price_tick decide whether the entry is written at all; if either is
        // PRICE_INVALID, the contract is skipped with a warning.
        e.codec_px = 0x0000001B0000001CULL;
        e.price_tick = 0x0000001D0000001EULL;
        return e;
    }

    // The 30 writes of one contract, in the order the completion must make them. A 64-bit field
    // takes two words at base + 2 * i, low half first; a 32-bit field takes one at base + i. For i
    // = 5, last_px goes to 0x1000A and 0x1000B, and last_qty to 0x20005.
    static Writes ExpectedFor(uint32_t i, const DceInstrumentType& e) {
        auto lo = [](uint64_t v) { return v & 0xFFFFFFFFu; };
        auto hi = [](uint64_t v) { return v >> 32; };
        // Packs four id bytes into one word, first byte lowest: "abcd" gives 0x64636261. Words 0
        // to 3 lie together at 0xB0000 + 4 * i, while word 4 has a table of its own at 0xE0000 +
        // i.
        auto idWord = [&e](size_t k) {
            uint32_t w = 0;
            // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
            // higher bytes where char is signed.
            for (size_t b = 0; b < 4; ++b) w |= static_cast<uint32_t>(static_cast<uint8_t>(e.inst_id[4 * k + b])) << (8 * b);
            return w;
        };
        // Positions in this list are used as fixed indices by other tests: 12 is open_interest, 22
        // to 26 are the id words, 27 and 28 codec_px, 29 price_tick. In a full log they shift by
        // one, because the upload switch comes first.
        return {
            W(0x10000 + 2 * i, lo(e.last_px)),     W(0x10000 + 2 * i + 1, hi(e.last_px)),
            W(0x18000 + 2 * i, lo(e.avg_px)),      W(0x18000 + 2 * i + 1, hi(e.avg_px)),
            W(0x20000 + i, e.last_qty),            W(0x24000 + i, e.total_qty),
            W(0x30000 + 2 * i, lo(e.turnover)),    W(0x30000 + 2 * i + 1, hi(e.turnover)),
            W(0x38000 + 2 * i, lo(e.low_px)),      W(0x38000 + 2 * i + 1, hi(e.low_px)),
            W(0x58000 + 2 * i, lo(e.high_px)),     W(0x58000 + 2 * i + 1, hi(e.high_px)),
            W(0x40000 + i, lo(e.open_interest)),   W(0x44000 + i, e.contract_seq),
            W(0x50000 + 2 * i, lo(e.bid_px[0])),   W(0x50000 + 2 * i + 1, hi(e.bid_px[0])),
            W(0x60000 + i, e.bid_qty[0]),          W(0x70000 + i, e.bid_imply_qty[0]),
            W(0x80000 + 2 * i, lo(e.ask_px[0])),   W(0x80000 + 2 * i + 1, hi(e.ask_px[0])),
            W(0x90000 + i, e.ask_qty[0]),          W(0xA0000 + i, e.ask_imply_qty[0]),
            W(0xB0000 + 4 * i, idWord(0)),         W(0xB0000 + 4 * i + 1, idWord(1)),
            W(0xB0000 + 4 * i + 2, idWord(2)),     W(0xB0000 + 4 * i + 3, idWord(3)),
            W(0xE0000 + i, idWord(4)),
            W(0xC0000 + 2 * i, lo(e.codec_px)),    W(0xC0000 + 2 * i + 1, hi(e.codec_px)),
            W(0xD0000 + i, lo(e.price_tick)),
        };
    }

    std::unique_ptr<CQuilDceMdApiImpl> m_impl = Access::Make();
};

TEST_F(SnapshotCompletion, NothingBeforeBothFinalBits) {
    // Completion needs both bits, that is 3. With none or just one of them it must neither write
    // nor mark the initialisation as finished.
    for (int32_t flag : {0, 1, 2}) {
        Access::SetLastFlag(*m_impl, flag);
        Access::Completion(*m_impl);
    }
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
    EXPECT_FALSE(Access::TcpInitFinished(*m_impl));
}

TEST_F(SnapshotCompletion, ExactWritesForOneContract) {
    const DceInstrumentType& e = Fill(5, "abcdefghijklmnopqrs");
    Access::SetMaxContractNo(*m_impl, 5);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);

    Writes expected{W(RAW_UP_ENABLE_L1, 0)};
    const Writes table = ExpectedFor(5, e);
    ASSERT_EQ(table.size(), 30u);
    expected.insert(expected.end(), table.begin(), table.end());
    EXPECT_EQ(enyx_sim::RegisterWrites(), expected);
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_TRUE(quil_test::HasLogLine("Now is write to fpga result"));
    // Numbers 1 to 4 are empty slots, no contract: no line about them.
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick"), 0u);
    EXPECT_TRUE(quil_test::HasLogLineContaining(
        "WriteTable contract_no=5,contract_name=abcdefghijklmnopqrs,contract_seq=261,"));
}

TEST_F(SnapshotCompletion, ShortIdAndInvalidDefaults) {
    DceInstrumentType& e = Fill(1, "abc");
    // An invalid last_px does not cause the contract to be skipped; it is written like other
    // values, as 0xFFFFFFFF and 0x7FFFFFFF.
    e.last_px = PRICE_INVALID;
    // Bit 32 is set to show that it is dropped: only the 5 is written. The same holds for the 7 in
    // price_tick.
    e.open_interest = 0x100000005ULL;
    e.price_tick = 0x200000007ULL;
    Access::SetMaxContractNo(*m_impl, 1);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    const Writes w = enyx_sim::RegisterWrites();
    ASSERT_EQ(w.size(), 31u);
    EXPECT_EQ(w[1], W(0x10002, 0xFFFFFFFFu));
    EXPECT_EQ(w[2], W(0x10003, 0x7FFFFFFFu));
    EXPECT_EQ(w[13], W(0x40001, 5));
    EXPECT_EQ(w[23], W(0xB0004, 0x00636261u));
    // Entries 24 to 26 are the rest of the four-word id block, and 27 is the fifth id word in its
    // separate table; all are zero after a three-letter id.
    for (size_t k = 24; k <= 27; ++k) EXPECT_EQ(w[k].value, 0u) << k;
    EXPECT_EQ(w[27].index, 0xE0001u);
    EXPECT_EQ(w[30], W(0xD0001, 7));
}

TEST_F(SnapshotCompletion, InvalidContractsAreSkippedWithWarning) {
    Fill(1, "one");
    DceInstrumentType& two = Fill(2, "two");
    // Contract 2 lacks only codec_px and contract 3 only price_tick, so each condition is tested
    // alone. Contract 4 shows that the walk goes on after a skipped entry.
    two.codec_px = PRICE_INVALID;
    DceInstrumentType& three = Fill(3, "three");
    three.price_tick = PRICE_INVALID;
    const DceInstrumentType& four = Fill(4, "four");
    Access::SetMaxContractNo(*m_impl, 4);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);

    const Writes w = enyx_sim::RegisterWrites();
    ASSERT_EQ(w.size(), 1u + 2 * 30u);
    // Skips the upload switch and the 30 writes of contract 1, which leaves contract 4.
    const Writes last(w.begin() + 31, w.end());
    EXPECT_EQ(last, ExpectedFor(4, four));
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick, contract_no=2,contract_name=two,"), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("Invalid price_base or price_tick, contract_no=3,contract_name=three,"), 1u);
}

// The highest contract number is left unset, so no entry is visited, yet the completion still
// counts as finished.
TEST_F(SnapshotCompletion, NoContractsWritesOnlyTheUploadSwitch) {
    Fill(0, "zero");  // entry 0 never reaches the card
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    EXPECT_EQ(enyx_sim::RegisterWrites(), (Writes{W(RAW_UP_ENABLE_L1, 0)}));
    EXPECT_TRUE(quil_test::HasLogLine("Now is write to fpga result"));
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
}

TEST_F(SnapshotCompletion, MaxContractNoAboveTableEndStopsAt16383) {
    Access::SetConfiguredLogLevel(*m_impl, LOG_ERROR);  // 16382 warnings need not be written
    Fill(16383, "last");
    // Entry 16383 is the last one that fits. Its last_px words are 0x17FFE and 0x17FFF, and entry
    // 16384 would begin at 0x18000, where the avg_px table starts.
    Access::SetMaxContractNo(*m_impl, 20000);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    const Writes w = enyx_sim::RegisterWrites();
    // The switch and one contract: the empty entries before 16383 add no writes.
    ASSERT_EQ(w.size(), 31u);
    EXPECT_EQ(w[1].index, 0x10000u + 2 * 16383);
    EXPECT_EQ(w.back().index, 0xD0000u + 16383);
}

TEST_F(SnapshotCompletion, UploadSwitchIsTracedAtMask31AndTablesAtTheConfiguredMask) {
    Fill(1, "one");
    Access::SetMaxContractNo(*m_impl, 1);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    EXPECT_TRUE(quil_test::HasLogLineContaining("0x0386: wrote 0x00000000 (0)"));
    // 0x10002 is the low last_px word of contract 1. It was written, but at level 15 the write
    // leaves no trace line.
    EXPECT_FALSE(quil_test::HasLogLineContaining("0x10002: wrote"));

    // With LOG_DEBUG_EX configured the table writes are traced too.
    Access::SetConfiguredLogLevel(*m_impl, 31);
    // A second call writes everything again, which is what produces the trace lines at the new
    // level.
    Access::Completion(*m_impl);
    EXPECT_TRUE(quil_test::HasLogLineContaining("0x10002: wrote"));
}

TEST_F(SnapshotCompletion, EveryLaterPacketRepeatsTheWriteOut) {
    // The true argument marks a packet as final for its kind. Completion needs the final contract
    // information and the final quote packet.
    const auto ci = sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "c1")}, true);
    const auto sq = sessiongen::BuildSnapQuotePacket({sessiongen::MakeQuote(1)}, true);
    Access::Parse(*m_impl, ci);
    Access::Parse(*m_impl, sq);
    // One write-out in total, so the contract information packet alone wrote nothing.
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 31u);
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, false));
    // Neither a non-final quote packet nor one of another type carries new final data, but each
    // repeats the 31 writes, giving 93.
    Access::Parse(*m_impl, sessiongen::DmqpPacketBuilder(999).Build());
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 3 * 31u);
}

// From packets to registers: the values decoded from the session reach the
// card as the tables lay them out.
TEST_F(SnapshotCompletion, DecodedSnapshotReachesTheCard) {
    sessiongen::ContractInfo c = sessiongen::MakeContract(2, "m2409");
    sessiongen::Quote q = sessiongen::MakeQuote(2);
    q.last_px = -1;  // negative values keep their two's-complement bits
    // Contract 1 is given first so that contract 2 lands in the second block of 30 writes, away
    // from index 0 and the smallest offsets.
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "a2409"), c}, true));
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({q}, true));

    const Writes w = enyx_sim::RegisterWrites();
    ASSERT_EQ(w.size(), 1u + 2 * 30u);
    const Writes second(w.begin() + 31, w.end());
    // Contract 2 has its last_px at 0x10000 + 2 * 2 = 0x10004. For -1 both halves are all ones.
    EXPECT_EQ(second[0], W(0x10004, 0xFFFFFFFFu));
    EXPECT_EQ(second[1], W(0x10005, 0xFFFFFFFFu));
    EXPECT_EQ(second[4], W(0x20002, static_cast<uint64_t>(q.last_qty)));
    // The low and high price tables are filled from the limits in the contract information, not
    // from the quote.
    EXPECT_EQ(second[8], W(0x38004, static_cast<uint64_t>(c.limit_down_px)));
    EXPECT_EQ(second[10], W(0x58004, static_cast<uint64_t>(c.limit_up_px)));
    // The sequence number comes from the quote.
    EXPECT_EQ(second[13], W(0x44002, static_cast<uint64_t>(q.contract_seq_no)));
    EXPECT_EQ(second[22], W(0xB0008, 0x3034326Du));  // "m240" little-endian
    EXPECT_EQ(second[23], W(0xB0009, 0x00000039u));  // "9"
    EXPECT_EQ(second[27], W(0xC0004, static_cast<uint64_t>(c.codec_price)));
    EXPECT_EQ(second[29], W(0xD0002, static_cast<uint64_t>(c.tick)));
    // Contract 1 has contract information but no quote: its quote words hold
    // the defaults.
    EXPECT_EQ(w[1], W(0x10002, 0xFFFFFFFFu));
    EXPECT_EQ(w[2], W(0x10003, 0x7FFFFFFFu));
}

// ---- the static information of the completed snapshot

// The process's map as id -> contract number.
std::map<std::string, uint32_t> Published() {
    std::map<std::string, uint32_t> numbers;
    for (const auto& kv : g_ContractnameToContractStaticInfoMap) numbers[kv.first] = kv.second.contract_no;
    return numbers;
}

sessiongen::ContractInfo Contract(uint32_t no, const char* id, int64_t codec = 95000) {
    sessiongen::ContractInfo c = sessiongen::MakeContract(no, id);
    c.codec_price = codec;
    return c;
}

// A round, as a set-up runs it: reset, contract information, and (when
// bIsFinished) the final quote packet that completes it.
void Round(CQuilDceMdApiImpl& refImpl, const std::vector<sessiongen::ContractInfo>& contracts, bool bIsFinished) {
    Access::ResetSnapshotState(refImpl);
    Access::Parse(refImpl, sessiongen::BuildContractInfoPacket(contracts, true));
    if (bIsFinished) Access::Parse(refImpl, sessiongen::BuildSnapQuotePacket({}, true));
}

TEST_F(SnapshotCompletion, MapHoldsExactlyTheCompletedSnapshotFromItsCompletionOn) {
    Access::SetConfiguredLogLevel(*m_impl, LOG_ERROR);
    g_ContractnameToContractStaticInfoMap.clear();
    Round(*m_impl, {Contract(1, "gone"), Contract(2, "c2", 100)}, true);
    const std::map<std::string, uint32_t> first = {{"c2", 2}, {"gone", 1}};
    EXPECT_EQ(Published(), first);

    // The next round renumbers: until its completion the map is the first
    // snapshot's, as it was.
    Round(*m_impl, {Contract(1, "c1"), Contract(2, "c2", 200), Contract(3, "c3")}, false);
    EXPECT_EQ(Published(), first);
    EXPECT_EQ(+g_ContractnameToContractStaticInfoMap["c2"].codec_price, 100);
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, true));
    ASSERT_TRUE(Access::TcpInitFinished(*m_impl));
    const std::map<std::string, uint32_t> second = {{"c1", 1}, {"c2", 2}, {"c3", 3}};
    EXPECT_EQ(Published(), second);
    EXPECT_EQ(+g_ContractnameToContractStaticInfoMap["c2"].codec_price, 200);

    // Later packets of the round repeat the completion, which leaves the map
    // as it is; contract information among them joins it.
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, false));
    Access::Parse(*m_impl, sessiongen::DmqpPacketBuilder(999).Build());
    EXPECT_EQ(Published(), second);
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket({Contract(4, "c4")}, false));
    EXPECT_EQ(Published(), (std::map<std::string, uint32_t>{{"c1", 1}, {"c2", 2}, {"c3", 3}, {"c4", 4}}));
}

TEST_F(SnapshotCompletion, MapHasOneRecordPerNumberTheLaterIdWinning) {
    Access::SetConfiguredLogLevel(*m_impl, LOG_ERROR);
    // Number 5 under two ids, number 6 under one id and then back again.
    Round(*m_impl,
          {Contract(5, "x5"), Contract(6, "a6"), Contract(5, "y5", 555), Contract(6, "b6"), Contract(6, "a6", 666)},
          true);
    EXPECT_EQ(Published(), (std::map<std::string, uint32_t>{{"a6", 6}, {"y5", 5}}));
    EXPECT_EQ(+g_ContractnameToContractStaticInfoMap["y5"].codec_price, 555);
    EXPECT_EQ(+g_ContractnameToContractStaticInfoMap["a6"].codec_price, 666);
    // One id for two numbers: the later contract has it.
    Round(*m_impl, {Contract(7, "same"), Contract(8, "same")}, true);
    EXPECT_EQ(Published(), (std::map<std::string, uint32_t>{{"same", 8}}));
}

TEST_F(SnapshotCompletion, SnapshotWithoutContractsEmptiesTheMap) {
    Round(*m_impl, {Contract(1, "c1")}, true);
    ASSERT_EQ(g_ContractnameToContractStaticInfoMap.size(), 1u);
    Round(*m_impl, {}, true);
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_TRUE(g_ContractnameToContractStaticInfoMap.empty());
}

// ---- the lines of the completion

TEST_F(SnapshotCompletion, ItsLinesNameTheDecoder) {
    // Contract 2 has no price base: one warning; 1 and 3 are written, empty
    // slot 4 is passed over.
    Access::SetSessionResetCount(*m_impl, 1);
    sessiongen::ContractInfo invalid = sessiongen::MakeContract(2, "c2");
    invalid.codec_price = sessiongen::kVintNull;
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket(
                               {sessiongen::MakeContract(1, "c1"), invalid, sessiongen::MakeContract(3, "c3"),
                                sessiongen::MakeContract(5, "c5")},
                               true));
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({sessiongen::MakeQuote(1)}, true));
    ASSERT_TRUE(Access::TcpInitFinished(*m_impl));
    // Straight from the completion too: the name is the decoder's, not the caller's.
    Access::Completion(*m_impl);

    const char* const starts[] = {"Now is write to fpga result", "Invalid price_base or price_tick, contract_no=",
                                  "WriteTable contract_no=", "snapshot completed after "};
    size_t seen[4] = {0, 0, 0, 0};
    for (const quil_test::LogLine& line : quil_test::ReadLogLines()) {
        for (size_t k = 0; k < 4; ++k) {
            if (line.message.rfind(starts[k], 0) != 0) continue;
            ++seen[k];
            EXPECT_EQ(line.function, "_ParseDmqp") << line.text;
        }
    }
    EXPECT_EQ(seen[0], 2u);
    EXPECT_EQ(seen[1], 2u);
    EXPECT_EQ(seen[2], 6u);
    EXPECT_EQ(seen[3], 1u);
}

// ---- the completion after session resets

const char* const kResetsLine2 =
    "snapshot completed after 2 session resets, contracts of the lost stretches may be missing; check the contract "
    "index file";

TEST_F(SnapshotCompletion, WithoutSessionResetsNoErrorLine) {
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "c1")}, true));
    // A final quote packet without quotes still completes the snapshot.
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, true));
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 0u);
}

TEST_F(SnapshotCompletion, AfterSessionResetsOneErrorLinePerRoundAndTheCompletionStands) {
    Access::SetSessionResetCount(*m_impl, 2);
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "c1")}, true));
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({sessiongen::MakeQuote(1)}, true));
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 31u);
    ASSERT_EQ(quil_test::CountLogLines(kResetsLine2), 1u);
    for (const quil_test::LogLine& line : quil_test::ReadLogLines()) {
        if (line.message == kResetsLine2) {
            EXPECT_EQ(line.level, 'E');
        }
    }

    // Later packets repeat the write-out, not the line; a new final pair in
    // the same round neither.
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, false));
    Access::Parse(*m_impl, sessiongen::DmqpPacketBuilder(999).Build());
    Access::Parse(*m_impl, sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "c1")}, true));
    Access::Parse(*m_impl, sessiongen::BuildSnapQuotePacket({}, true));
    // Four write-outs: the first completion, one for each of the two later packets, and just one
    // for the new final pair as a whole.
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 4 * 31u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 1u);
}

// ResetSnapshotState must clear the reset count, the finished state and the record that the error
// line was already given; otherwise a later round would repeat an old number or stay silent.
TEST_F(SnapshotCompletion, CardInitialisationStartsANewRoundOfCounting) {
    Access::SetSessionResetCount(*m_impl, 2);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    EXPECT_EQ(quil_test::CountLogLines(kResetsLine2), 1u);

    Access::ResetSnapshotState(*m_impl);
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 0u);
    EXPECT_FALSE(Access::TcpInitFinished(*m_impl));
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    // Still the line of the first round: the second completed with a reset count of 0 and so added
    // none.
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 1u);

    // The next round with resets of its own reports its own number.
    Access::ResetSnapshotState(*m_impl);
    Access::SetSessionResetCount(*m_impl, 5);
    Access::SetLastFlag(*m_impl, 3);
    Access::Completion(*m_impl);
    EXPECT_EQ(quil_test::CountLogLines("snapshot completed after 5 session resets, contracts of the lost stretches "
                                       "may be missing; check the contract index file"),
              1u);
}

}  // namespace
