#pragma once

// Shared set-up of the snapshot-capture tests: a simulated card whose register
// core takes the completion's writes, a recording callback object, generated
// snapshot streams and the comparison of what two deliveries decoded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaStructCommon.h"
#include "exchange/dce/interface/QuilDceMdApi.h"
#include "public/log/CommonLog.h"
#include "sim/SimCard.h"
#include "tests/exchange/dce/local_multi/src/snapshot/SnapshotTestAccess.h"
#include "tools/sessiongen/SessionGen.h"

namespace snaptest {

using Bytes = std::vector<uint8_t>;

// Slots 0 to 5 follow the order of the six OnL2 methods below. Tests index level2 by the same
// order, so a change here has to be made in their type lists too.
class RecordingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType* /*lpMd*/) override { ++level1; }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* lpMd) override { Record(0, lpMd); }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* lpMd) override { Record(1, lpMd); }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* lpMd) override { Record(2, lpMd); }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* lpMd) override { Record(3, lpMd); }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* lpMd) override { Record(4, lpMd); }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* lpMd) override { Record(5, lpMd); }
    void OnEvent(const QuilEventType* lpEvent) override {
        // The event is stored before the hook runs, so a hook already finds it in events.
        events.push_back(*lpEvent);
        if (onEvent) onEvent();
    }

    // One body serves six record types because each is read the same way: four bytes at offset 20,
    // taken as the contract number. memcpy is used since the record may not be aligned for a
    // uint32_t. The hook runs last, so it sees the updated counts and tag.
    template <typename T>
    void Record(int slot, const T* lpMd) {
        ++level2[slot];
        ++level2Total;
        uint32_t no = 0;
        std::memcpy(&no, reinterpret_cast<const uint8_t*>(lpMd) + 20, sizeof(no));  // contract_no after the name
        lastTag = no;
        if (onLevel2) onLevel2();
    }

    uint32_t level1 = 0;
    uint32_t level2[6] = {0, 0, 0, 0, 0, 0};
    uint32_t level2Total = 0;
    // Contract number of the latest level-2 record, whichever slot it went to.
    uint32_t lastTag = 0;
    std::vector<QuilEventType> events;
    std::function<void()> onEvent;
    std::function<void()> onLevel2;
};

// What one delivery decoded: the table entries 0..n and the round's static
// information (what the completion publishes).
struct Decoded {
    std::vector<std::string> entries;
    // Contract name to the raw bytes of its info record; every byte takes part in the comparison,
    // not just chosen fields.
    std::map<std::string, std::string> map;
    uint32_t maxContractNo = 0;
    int32_t lastFlag = 0;
    bool finished = false;
};

// strnlen bounds the name by its array, as a name that fills inst_id has no terminator. Of the
// price levels only index 0 is included, so a difference in a deeper level would not show.
inline std::string DescribeEntry(const Quil_U50::DceInstrumentType& e) {
    std::ostringstream o;
    o << std::string(e.inst_id, strnlen(e.inst_id, sizeof(e.inst_id))) << '|' << e.contract_no << '|'
      << e.contract_seq << '|' << e.last_px << '|' << e.last_qty << '|' << e.total_qty << '|' << e.send_time << '|'
      << e.turnover << '|' << e.open_interest << '|' << e.avg_px << '|' << e.low_px << '|' << e.high_px << '|'
      << e.bid_px[0] << '|' << e.bid_qty[0] << '|' << e.bid_imply_qty[0] << '|' << e.ask_px[0] << '|'
      << e.ask_qty[0] << '|' << e.ask_imply_qty[0] << '|' << e.codec_px << '|' << e.price_tick;
    return o.str();
}

inline Decoded Capture(const CQuilDceMdApiImpl& refImpl, uint32_t upTo) {
    Decoded d;
    for (uint32_t i = 0; i <= upTo; ++i) d.entries.push_back(DescribeEntry(Access::Entry(refImpl, i)));
    for (const auto& kv : Access::Staged(refImpl)) {
        d.map[kv.first] = std::string(reinterpret_cast<const char*>(&kv.second), sizeof(kv.second));
    }
    d.maxContractNo = Access::MaxContractNo(refImpl);
    d.lastFlag = Access::LastFlag(refImpl);
    d.finished = Access::TcpInitFinished(refImpl);
    return d;
}

inline bool operator==(const Decoded& a, const Decoded& b) {
    return a.entries == b.entries && a.map == b.map && a.maxContractNo == b.maxContractNo &&
           a.lastFlag == b.lastFlag && a.finished == b.finished;
}

// The first difference, for failure messages.
inline std::string Diff(const Decoded& a, const Decoded& b) {
    std::ostringstream o;
    // Only the indexes both sides have are compared, so the two should be captured with the same
    // upTo.
    for (size_t i = 0; i < std::min(a.entries.size(), b.entries.size()); ++i) {
        if (a.entries[i] != b.entries[i]) {
            o << "entry " << i << ": " << a.entries[i] << " vs " << b.entries[i];
            return o.str();
        }
    }
    // Equal sizes in this text mean that the names or the record bytes differ.
    if (a.map != b.map) o << "map sizes " << a.map.size() << " vs " << b.map.size() << "; ";
    o << "max " << a.maxContractNo << "/" << b.maxContractNo << " last " << a.lastFlag << "/" << b.lastFlag
      << " finished " << a.finished << "/" << b.finished;
    return o.str();
}

// Contracts 1..n whose quotes come in several rounds with changing values, so
// that a packet decoded twice or out of order leaves other values behind.
inline sessiongen::SnapshotStream MakeStream(size_t contracts, int rounds = 3, size_t perPacket = 7) {
    sessiongen::SnapshotSpec spec = sessiongen::MakeSnapshotSpec(contracts);
    // Drops the quotes the default spec brings, leaving only the rounds built below.
    spec.quotes.clear();
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 1; i <= contracts; ++i) {
            sessiongen::Quote q = sessiongen::MakeQuote(static_cast<int64_t>(i));
            // With three rounds, r runs from 0 to 2, so the last quote of a contract has 2000 more
            // in last_px and 2 more in contract_seq_no and bid_qty than its first. A table holding
            // any smaller step took an older quote last.
            q.last_px += 1000 * r;
            q.contract_seq_no += r;
            q.bid_qty += r;
            spec.quotes.push_back(q);
        }
    }
    spec.contractsPerPacket = perPacket;
    spec.quotesPerPacket = perPacket;
    return sessiongen::BuildSnapshotStream(spec);
}

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator is reset before the register core is opened on it. A failing ASSERT ends
        // SetUp, and the test body is then not run.
        enyx_sim::Reset();
        ASSERT_EQ(Quil_U50::CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(Quil_U50::CORE_ID)), 0);
        Quil_U50::CCommonLog::GetInstance().SetLogLevel(
            static_cast<Quil_U50::ELOGLEVEL>(Quil_U50::LOG_ERROR | Quil_U50::LOG_WARNING | Quil_U50::LOG_DEBUG));
        // Contracts from an earlier test in the same process would otherwise still be in the map.
        g_ContractnameToContractStaticInfoMap.clear();
        m_impl = Access::Make();
        Access::SetSpi(*m_impl, m_spi);
    }

    void Feed(const std::vector<Bytes>& msgs) { Access::HandleAll(*m_impl, msgs); }
    void Feed(const Bytes& msg) { Access::Handle(*m_impl, msg); }
    // The connection's stream from `from` to its end, in order, in segments
    // that fit a frame.
    void FeedFrom(const sessiongen::Connection& c, size_t from) {
        // For a stream of 4500 bytes and from = 2300, this sends 1000, 1000 and 200 bytes. A start
        // at or past the end sends nothing.
        for (size_t at = from; at < c.stream.size(); at += 1000) {
            const size_t len = std::min<size_t>(1000, c.stream.size() - at);
            Feed(sessiongen::SegmentMessage(c, {static_cast<uint32_t>(at), static_cast<uint32_t>(len)}));
        }
    }

    // Every packet start, and more cuts inside packets too long for a frame.
    static std::vector<size_t> PacketCuts(const Bytes& stream, size_t maxSegment = 1400) {
        std::vector<size_t> cuts;
        std::vector<size_t> starts = sessiongen::PacketStarts(stream);
        // The stream's end serves as the closing bound of the last packet; it is not itself a cut,
        // because the loop below stops one short.
        starts.push_back(stream.size());
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            // Packets at 0 and 3000 in a stream of 3500 bytes give the cuts 0, 1400, 2800 and
            // 3000: the count starts again at each packet, so no segment spans two packets.
            for (size_t at = starts[i]; at < starts[i + 1]; at += maxSegment) cuts.push_back(at);
        }
        return cuts;
    }

    // The stream delivered in order, one packet a segment (long packets in
    // pieces), on a fresh object and a fresh map.
    static Decoded Reference(const Bytes& stream, uint32_t upTo) {
        // Empties the global map here and again after capturing, so call it before feeding the
        // object under test, or that object's contracts are lost from the map.
        g_ContractnameToContractStaticInfoMap.clear();
        std::unique_ptr<CQuilDceMdApiImpl> impl = Access::Make();
        sessiongen::Connection c;
        c.stream = stream;
        c.wire = sessiongen::CutAt(stream.size(), PacketCuts(stream));
        Access::HandleAll(*impl, sessiongen::EmitConnection(c));
        Decoded d = Capture(*impl, upTo);
        g_ContractnameToContractStaticInfoMap.clear();
        return d;
    }

    // The default port is the index under which the tests look up the session.
    static sessiongen::Connection Conn(const Bytes& stream, uint32_t isn = 1000, uint16_t port = 40000) {
        sessiongen::Connection c;
        c.stream = stream;
        c.isn = isn;
        c.clientPort = port;
        return c;
    }

    std::unique_ptr<CQuilDceMdApiImpl> m_impl;
    RecordingSpi m_spi;
};

}  // namespace snaptest
