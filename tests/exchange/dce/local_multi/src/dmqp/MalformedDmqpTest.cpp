// Packets that break the layout in every way the decoder must survive: each
// is parsed from a buffer of exactly pkg_size bytes, so under the sanitizer
// build any read beyond the packet fails the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "tests/exchange/dce/local_multi/src/dmqp/DmqpTestAccess.h"
#include "tools/sessiongen/DmqpBuilder.h"

namespace {

using namespace Quil_U50;
using sessiongen::DmqpPacketBuilder;
using Bytes = std::vector<uint8_t>;

// The decoder's records of the round (the completion publishes them).
bool MapHas(CQuilDceMdApiImpl& refImpl, const std::string& key) { return Access::Staged(refImpl).count(key) == 1; }

Bytes Header(uint16_t pkgSize, uint16_t type, uint8_t flag) {
    Bytes b;
    sessiongen::AppendLe16(b, pkgSize);
    sessiongen::AppendLe16(b, type);
    b.push_back(1);
    b.push_back(flag);
    b.insert(b.end(), 5, uint8_t{0});
    return b;
}

TEST(MalformedDmqp, PacketShorterThanHeaderIsNotDecoded) {
    for (uint16_t size : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{10}}) {
        auto impl = Access::Make();
        Access::SetLastFlag(*impl, 3);
        Bytes b = Header(size, DMQP_PKG_SNAP_QUOTE, DMQP_FLAG_SNAP_END);
        b.resize(size < 2 ? 2 : size);
        Access::Parse(*impl, b);
        EXPECT_FALSE(Access::TcpInitFinished(*impl)) << size;  // no completion either
        EXPECT_EQ(Access::LastFlag(*impl), 3) << size;
    }
}

TEST(MalformedDmqp, HeaderOnlyPacketStillSetsBitsAndCompletes) {
    auto impl = Access::Make();
    Access::SetConfiguredLogLevel(*impl, 15);
    Access::SetLastFlag(*impl, 1);
    Access::Parse(*impl, Header(11, DMQP_PKG_SNAP_QUOTE, DMQP_FLAG_SNAP_END));
    EXPECT_EQ(Access::LastFlag(*impl), 3);
    EXPECT_TRUE(Access::TcpInitFinished(*impl));
}

// Contract-information packets cut or broken after one good contract: the
// good one is stored, nothing after the fault is read.
TEST(MalformedDmqp, ContractInfoWalkEndsAtTheFault) {
    struct Case {
        const char* name;
        Bytes tail;
    };
    const Case cases[] = {
        {"field header cut", {0x20}},
        {"field header cut at 3", {0x20, 0x00, 0x07}},
        {"field_size 0", {0x00, 0x00, 0x07, 0x01}},
        {"field_size 3", {0x03, 0x00, 0x07, 0x01, 0x00}},
        {"field_size 0, unknown id", {0x00, 0x00, 0x55, 0x00, 0x00, 0x00}},
        {"response cut", {0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"contract info cut", Bytes{0xFF, 0x00, 0x07, 0x01, 0x09, 0x00, 0x00, 0x00, 'x', 'y'}},
        {"field_size past the end", {0xFF, 0xFF, 0x63, 0x00}},
    };
    for (const Case& c : cases) {
        auto impl = Access::Make();
        DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
        b.Contract(sessiongen::MakeContract(1, "good")).Raw(c.tail);
        Access::Parse(*impl, b.Build());
        EXPECT_TRUE(MapHas(*impl, "good")) << c.name;
        EXPECT_EQ(Access::Staged(*impl).size(), 1u) << c.name;
        EXPECT_EQ(Access::MaxContractNo(*impl), 1u) << c.name;
    }
}

TEST(MalformedDmqp, ContractInfoLongerThanItsFieldSizeIsReadWithinThePacket) {
    // field_size 4 on a full 255-byte record: the record is in the packet, so
    // it is stored, and the walk goes on 4 bytes later inside the record.
    auto impl = Access::Make();
    DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
    b.Contract(sessiongen::MakeContract(2, "short")).SetLastFieldSize(4);
    Access::Parse(*impl, b.Build());
    EXPECT_TRUE(MapHas(*impl, "short"));
}

// Quote packets broken after a good head and bid: those are stored, the
// fields after the fault are not.
TEST(MalformedDmqp, QuoteWalkEndsAtTheFault) {
    struct Case {
        const char* name;
        Bytes fault;
    };
    Bytes elevenContinuations{0x10, 0x00, 0x06, 0x00};
    elevenContinuations.insert(elevenContinuations.end(), 12, 0x80);
    Bytes vintCutByField{0x06, 0x00, 0x06, 0x00, 0x80, 0x80};  // runs into the next field
    Bytes nullCutByField{0x0D, 0x00, 0x06, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"field_size 0", {0x00, 0x00, 0x06, 0x00}},
        {"field_size 2", {0x02, 0x00, 0x06, 0x00}},
        {"vint of more than 10 bytes", elevenContinuations},
        {"vint cut by its field", vintCutByField},
        {"null marker without its tenth byte", nullCutByField},
    };
    for (const Case& c : cases) {
        auto impl = Access::Make();
        DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
        b.QuoteHead(3, 1, 0).BestBid(30, 3, 0).Raw(c.fault).QuoteHead(3, 2, 0).BestAsk(40, 4, 0);
        Access::Parse(*impl, b.Build());
        const DceInstrumentType& e = Access::Entry(*impl, 3);
        EXPECT_EQ(e.bid_px[0], 30u) << c.name;
        EXPECT_EQ(e.contract_seq, 1u) << c.name;
        EXPECT_EQ(e.ask_px[0], PRICE_INVALID) << c.name;
        EXPECT_EQ(Access::Entry(*impl, 0).ask_px[0], PRICE_INVALID) << c.name;
    }
}

TEST(MalformedDmqp, QuoteFieldCutByPacketEndKeepsWhatIsInside) {
    auto impl = Access::Make();
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.QuoteHead(4, 1, 0).BestBid(30, 3, 7);
    Bytes pkt = b.Build();
    pkt.pop_back();  // the imply quantity's byte
    pkt[0] = static_cast<uint8_t>(pkt.size());
    Access::Parse(*impl, pkt);
    EXPECT_EQ(Access::Entry(*impl, 4).bid_qty[0], 3u);
    EXPECT_EQ(Access::Entry(*impl, 4).bid_imply_qty[0], 0u);
}

TEST(MalformedDmqp, HeadWithoutContractNumberSkipsItsFields) {
    auto impl = Access::Make();
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.Field(DMQP_FIELD_QUOTE_HEAD, {}).BestBid(5, 5, 5);
    Access::Parse(*impl, b.Build());
    EXPECT_EQ(Access::Entry(*impl, 0).bid_px[0], PRICE_INVALID);
}

// What any packet, however malformed, may change: entries and map records
// of contract numbers that the packet itself carries, and nothing else.
class PacketEffects {
public:
    explicit PacketEffects(const CQuilDceMdApiImpl& refImpl)
        : m_object(reinterpret_cast<const uint8_t*>(&refImpl)),
          m_table(Access::TableBytes(refImpl)),
          m_tableBaseline(m_table, m_table + Access::TableSize()),
          m_before(m_object, m_table),
          m_after(m_table + Access::TableSize(), m_object + sizeof(CQuilDceMdApiImpl)) {}

    // Checks what the packet left behind, then puts table, map and decoder
    // state back to the baseline for the next packet.
    void Check(CQuilDceMdApiImpl& refImpl, const Bytes& pkt, const std::string& name) {
        const Candidates c = CandidatesOf(pkt);

        // The final bits of one packet alone never make a completion.
        const int32_t lastFlag = Access::LastFlag(refImpl);
        EXPECT_TRUE(lastFlag >= 0 && lastFlag <= 2) << name << " lastFlag " << lastFlag;
        EXPECT_FALSE(Access::TcpInitFinished(refImpl)) << name;
        EXPECT_LE(Access::MaxContractNo(refImpl), c.largestContractInfoNo) << name;

        constexpr size_t kEntry = sizeof(DceInstrumentType);
        uint8_t* lpTable = const_cast<uint8_t*>(m_table);
        if (std::memcmp(lpTable, m_tableBaseline.data(), m_tableBaseline.size()) != 0) {
            for (uint32_t n = 0; n < CONTRACT_NO_MAX_LEVEL1; ++n) {
                if (std::memcmp(lpTable + n * kEntry, m_tableBaseline.data() + n * kEntry, kEntry) == 0) continue;
                EXPECT_TRUE(c.numbers.count(n) == 1) << name << " changed entry " << n;
                std::memcpy(lpTable + n * kEntry, m_tableBaseline.data() + n * kEntry, kEntry);
            }
        }

        for (const auto& kv : Access::Staged(refImpl)) {
            const QuilDceInstStaticInfo& info = kv.second;
            const std::string recordName(info.contract_name, strnlen(info.contract_name, sizeof(info.contract_name)));
            EXPECT_LE(kv.first.size(), 19u) << name;
            EXPECT_EQ(kv.first, recordName) << name;
            EXPECT_EQ(info.contract_name[19], '\0') << name;
            const uint32_t no = info.contract_no;
            EXPECT_TRUE(c.contractInfoNumbers.count(no) == 1) << name << " map record of contract " << no;
            for (char ch : kv.first) {
                const auto b = static_cast<uint8_t>(ch);
                EXPECT_TRUE(b >= 0x20 && b != 0x7F && b != ',') << name << " id byte " << int(b);
            }
        }
        // An empty map is all bytes as constructed: the check of the
        // object's bytes below covers it too.
        Access::Staged(refImpl).clear();

        Access::SetLastFlag(refImpl, 0);
        Access::SetMaxContractNo(refImpl, 0);
        Access::SetTcpInitFinished(refImpl, false);
        // Everything of the object outside the table, the decoder's own state
        // put back, is as it was: no write landed beside the table.
        const uint8_t* lpTableEnd = m_table + Access::TableSize();
        EXPECT_TRUE(std::memcmp(m_object, m_before.data(), m_before.size()) == 0) << name << " before the table";
        EXPECT_TRUE(std::memcmp(lpTableEnd, m_after.data(), m_after.size()) == 0) << name << " after the table";
    }

private:
    struct Candidates {
        // Numbers a contract-information field could carry (a 32-bit value at
        // any offset), and those plus any quote head's (a vint at any offset)
        // and entry 0 (quote fields before the first head).
        std::set<uint32_t> contractInfoNumbers;
        std::set<uint32_t> numbers{0};
        uint32_t largestContractInfoNo = 0;
    };

    // A vint read on its own terms, independent of the decoder's reader.
    static bool VintAt(const Bytes& pkt, size_t at, int64_t& refValue) {
        uint64_t n = 0;
        for (size_t i = 0; i < 10 && at + i < pkt.size(); ++i) {
            n |= static_cast<uint64_t>(pkt[at + i] & 0x7F) << (7 * i);
            if ((pkt[at + i] & 0x80) == 0) {
                refValue = static_cast<int64_t>((n >> 1) ^ (0 - (n & 1)));
                return true;
            }
        }
        return false;
    }

    static Candidates CandidatesOf(const Bytes& pkt) {
        Candidates c;
        for (size_t at = 0; at + 4 <= pkt.size(); ++at) {
            const uint32_t v = static_cast<uint32_t>(pkt[at]) | static_cast<uint32_t>(pkt[at + 1]) << 8 |
                               static_cast<uint32_t>(pkt[at + 2]) << 16 | static_cast<uint32_t>(pkt[at + 3]) << 24;
            if (v < CONTRACT_NO_MAX_LEVEL1) {
                c.contractInfoNumbers.insert(v);
                c.numbers.insert(v);
                c.largestContractInfoNo = std::max(c.largestContractInfoNo, v);
            }
        }
        for (size_t at = 0; at < pkt.size(); ++at) {
            int64_t v = 0;
            if (VintAt(pkt, at, v) && v >= 0 && v < static_cast<int64_t>(CONTRACT_NO_MAX_LEVEL1)) {
                c.numbers.insert(static_cast<uint32_t>(v));
            }
        }
        return c;
    }

    const uint8_t* m_object;
    const uint8_t* m_table;
    const Bytes m_tableBaseline;
    const Bytes m_before;
    const Bytes m_after;
};

// Every cut and many random byte changes of a valid session: nothing may
// read outside the packet, loop, or change more than the packet names.
TEST(MalformedDmqp, CutsAndMutationsOfValidPackets) {
    auto impl = Access::Make();
    Access::SetConfiguredLogLevel(*impl, 0);
    g_ContractnameToContractStaticInfoMap.clear();
    std::vector<Bytes> seeds = {
        sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "m1"), sessiongen::MakeContract(2, "m2")}, true),
        sessiongen::BuildSnapQuotePacket({sessiongen::MakeQuote(1), sessiongen::MakeQuote(2)}, true),
    };
    DmqpPacketBuilder mixed(DMQP_PKG_SNAP_QUOTE);
    mixed.QuoteHead(1, 1, 1).HighLow(1, 2, 3, 4).SettleOpenClose(1, 2, 3).LastPxAskQty(1, 2).BidPxQty(3, 4).AskPxQty(5, 6);
    seeds.push_back(mixed.Build());
    PacketEffects effects(*impl);

    for (size_t s = 0; s < seeds.size(); ++s) {
        const Bytes& seed = seeds[s];
        for (size_t cut = 2; cut <= seed.size(); ++cut) {
            Bytes pkt(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut));
            pkt[0] = static_cast<uint8_t>(cut & 0xFF);
            pkt[1] = static_cast<uint8_t>(cut >> 8);
            Access::Parse(*impl, pkt);
            effects.Check(*impl, pkt, "seed " + std::to_string(s) + " cut " + std::to_string(cut));
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes pkt = seeds[static_cast<size_t>(round) % seeds.size()];
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < changes; ++i) {
            const size_t at = 2 + rng() % (pkt.size() - 2);  // pkg_size stays true
            pkt[at] = static_cast<uint8_t>(rng());
        }
        Access::Parse(*impl, pkt);
        effects.Check(*impl, pkt, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
