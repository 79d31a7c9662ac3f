// Packets that break the layout in every way the decoder must survive: each
// is parsed from a buffer of exactly pkg_size bytes, so under the sanitizer
// build any read beyond the packet fails the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "tests/exchange/dce/local_multi/src/dmqp/DmqpTestAccess.h"
#include "tools/sessiongen/DmqpBuilder.h"

namespace {

using namespace Quil_U50;
using sessiongen::DmqpPacketBuilder;
using Bytes = std::vector<uint8_t>;

bool MapHas(const std::string& key) { return g_ContractnameToContractStaticInfoMap.count(key) == 1; }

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
        EXPECT_TRUE(MapHas("good")) << c.name;
        EXPECT_EQ(g_ContractnameToContractStaticInfoMap.size(), 1u) << c.name;
        EXPECT_EQ(Access::MaxContractNo(*impl), 1u) << c.name;
        g_ContractnameToContractStaticInfoMap.clear();
    }
}

TEST(MalformedDmqp, ContractInfoLongerThanItsFieldSizeIsReadWithinThePacket) {
    // field_size 4 on a full 255-byte record: the record is in the packet, so
    // it is stored, and the walk goes on 4 bytes later inside the record.
    auto impl = Access::Make();
    DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
    b.Contract(sessiongen::MakeContract(2, "short")).SetLastFieldSize(4);
    Access::Parse(*impl, b.Build());
    EXPECT_TRUE(MapHas("short"));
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

// Every cut and many random byte changes of a valid session: nothing may
// read outside the packet, loop or write outside the table.
TEST(MalformedDmqp, CutsAndMutationsOfValidPackets) {
    auto impl = Access::Make();
    Access::SetConfiguredLogLevel(*impl, 0);
    std::vector<Bytes> seeds = {
        sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "m1"), sessiongen::MakeContract(2, "m2")}, true),
        sessiongen::BuildSnapQuotePacket({sessiongen::MakeQuote(1), sessiongen::MakeQuote(2)}, true),
    };
    DmqpPacketBuilder mixed(DMQP_PKG_SNAP_QUOTE);
    mixed.QuoteHead(1, 1, 1).HighLow(1, 2, 3, 4).SettleOpenClose(1, 2, 3).LastPxAskQty(1, 2).BidPxQty(3, 4).AskPxQty(5, 6);
    seeds.push_back(mixed.Build());

    for (const Bytes& seed : seeds) {
        for (size_t cut = 2; cut <= seed.size(); ++cut) {
            Bytes pkt(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut));
            pkt[0] = static_cast<uint8_t>(cut & 0xFF);
            pkt[1] = static_cast<uint8_t>(cut >> 8);
            Access::Parse(*impl, pkt);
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
        Access::SetLastFlag(*impl, 0);
        Access::SetMaxContractNo(*impl, 0);
    }
    SUCCEED();
}

}  // namespace
