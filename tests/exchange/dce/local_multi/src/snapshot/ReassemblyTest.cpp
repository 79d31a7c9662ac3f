// TCP stream reassembly: every whole packet reaches the decoder once and in
// stream order, whatever the cuts, the order of arrival, the repeats and the
// re-cut retransmissions; the cache limit, the session reset and the bounds of
// corrupt streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/exchange/dce/local_multi/src/snapshot/SnapshotFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace snaptest;
using namespace sessiongen;
using Quil_U50::tcp_session_t;

class Reassembly : public SnapshotTest {
protected:
    void SetUp() override {
        SnapshotTest::SetUp();
        m_snap = MakeStream(30);
        m_upTo = 31;
        m_reference = Reference(m_snap.bytes, m_upTo);
    }

    bool MatchesReference() const { return Capture(*m_impl, m_upTo) == m_reference; }
    const tcp_session_t& S(uint16_t port = 40000) const { return Access::Session(*m_impl, port); }

    // Segment k of a connection cut at the given points.
    Bytes Seg(const Connection& c, size_t k) const { return SegmentMessage(c, c.wire.at(k)); }

    SnapshotStream m_snap;
    uint32_t m_upTo = 0;
    Decoded m_reference;
};

// ---- cuts, in order

TEST_F(Reassembly, OnePacketPerSegmentBuffersNothing) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), m_snap.packetStarts);
    for (size_t k = 0; k < c.wire.size(); ++k) {
        Feed(Seg(c, k));
        EXPECT_EQ(S().frag_flag, 0) << k;
        EXPECT_EQ(S().frag_buf_offset, 0u) << k;
    }
    EXPECT_TRUE(MatchesReference());
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
}

TEST_F(Reassembly, SeveralPacketsAndATailKeepTheTailUnread) {
    const SnapshotStream small = MakeStream(30, 3, 2);
    const Decoded reference = Reference(small.bytes, m_upTo);
    const std::vector<size_t>& p = small.packetStarts;
    Connection c = Conn(small.bytes);
    c.wire = CutAt(small.bytes.size(), {p[3] + 5});
    Feed(Seg(c, 0));
    EXPECT_EQ(S().frag_flag, 1);
    EXPECT_EQ(S().frag_buf_offset, 5u);
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 6u);  // three packets of two contracts
    FeedFrom(c, p[3] + 5);
    EXPECT_EQ(S().frag_flag, 0);
    EXPECT_TRUE(Capture(*m_impl, m_upTo) == reference);
}

TEST_F(Reassembly, OnePacketOverThreeSegmentsIsDecodedOnceComplete) {
    g_ContractnameToContractStaticInfoMap.clear();
    std::vector<ContractInfo> contracts;
    for (uint32_t i = 1; i <= 12; ++i) contracts.push_back(MakeContract(i, "k" + std::to_string(i)));
    const Bytes pkt = BuildContractInfoPacket(contracts, false);
    ASSERT_GT(pkt.size(), 3000u);
    Connection c = Conn(pkt);
    c.wire = CutAt(pkt.size(), {1400, 2800});
    Feed(Seg(c, 0));
    EXPECT_EQ(S().frag_buf_offset, 1400u);
    Feed(Seg(c, 1));
    EXPECT_EQ(S().frag_buf_offset, 2800u);
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 0u);
    EXPECT_TRUE(Access::Staged(*m_impl).empty());
    Feed(Seg(c, 2));
    EXPECT_EQ(S().frag_flag, 0);
    EXPECT_EQ(S().frag_buf_offset, 0u);
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 12u);
    EXPECT_EQ(Access::Staged(*m_impl).size(), 12u);
}

TEST_F(Reassembly, CutsInsideHeadersAndFields) {
    // After the first byte of every header, inside the length, the type and
    // the fields, and one byte at a time through a whole packet.
    std::vector<std::vector<size_t>> plans;
    std::vector<size_t> afterFirstByte, insideType, insideField;
    for (size_t i = 1; i < m_snap.packetStarts.size(); ++i) {
        afterFirstByte.push_back(m_snap.packetStarts[i] + 1);
        insideType.push_back(m_snap.packetStarts[i] + 3);
        insideField.push_back(m_snap.packetStarts[i] + 11 + 2);
        insideField.push_back(m_snap.packetStarts[i] + 40);
    }
    plans.push_back(afterFirstByte);
    plans.push_back(insideType);
    plans.push_back(insideField);
    std::vector<size_t> bytewise(m_snap.packetStarts.begin(), m_snap.packetStarts.end());
    for (size_t at = m_snap.packetStarts[2] - 20; at < m_snap.packetStarts[3] + 20; ++at) bytewise.push_back(at);
    std::sort(bytewise.begin(), bytewise.end());
    plans.push_back(bytewise);
    for (size_t k = 0; k < plans.size(); ++k) {
        g_ContractnameToContractStaticInfoMap.clear();
        m_impl = Access::Make();
        Connection c = Conn(m_snap.bytes);
        c.wire = CutAt(m_snap.bytes.size(), plans[k]);
        Feed(EmitConnection(c));
        EXPECT_TRUE(MatchesReference()) << "plan " << k;
    }
}

TEST_F(Reassembly, ShortSegmentWithoutPendingFragmentIsKeptAsTail) {
    const size_t p1 = m_snap.packetStarts[1];
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {p1, p1 + 5, p1 + 7});
    Feed(Seg(c, 0));
    ASSERT_EQ(S().frag_flag, 0);
    Feed(Seg(c, 1));
    EXPECT_EQ(S().frag_flag, 1);
    EXPECT_EQ(S().frag_buf_offset, 5u);
    Feed(Seg(c, 2));
    EXPECT_EQ(S().frag_buf_offset, 7u);
    FeedFrom(c, p1 + 7);
    EXPECT_TRUE(MatchesReference());
}

// ---- out of order, repeats

TEST_F(Reassembly, SegmentsAheadOfAGapAreCachedInSequenceOrder) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {500, 900, 1300, 1700});
    Feed(Seg(c, 0));
    Feed(Seg(c, 3));
    Feed(Seg(c, 2));
    bool linksOk = false;
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000, &linksOk), 2u);
    EXPECT_TRUE(linksOk);
    EXPECT_EQ(Access::CachedSeqs(*m_impl, 40000), (std::vector<uint32_t>{c.isn + 900, c.isn + 1300}));
    EXPECT_EQ(S().lost_buf_size, 2u);
    Feed(Seg(c, 1));
    EXPECT_EQ(S().lost_flag, 0);
    EXPECT_EQ(S().lost_buf_size, 0u);
    EXPECT_EQ(Access::LostHead(*m_impl, 40000), nullptr);
    EXPECT_EQ(S().next_expt_seq, c.isn + 1700);
    FeedFrom(c, 1700);
    EXPECT_TRUE(MatchesReference());
}

TEST_F(Reassembly, RepeatsInAndOutOfTheCacheAreDecodedOnce) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {400, 800, 1200, 1600, 2000});
    // 0 1 1 3 3 2 2 4 0 5 3: repeats before, in and after the cache.
    for (size_t k : {0, 1, 1, 3, 3}) Feed(Seg(c, k));
    // A repeat of a cached frame is not stored again and does not count.
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 1u);
    EXPECT_EQ(S().lost_buf_size, 1u);
    for (size_t k : {2, 2, 4, 0}) Feed(Seg(c, k));
    FeedFrom(c, 2000);
    Feed(Seg(c, 3));
    EXPECT_TRUE(MatchesReference());
}

TEST_F(Reassembly, LongerRepeatOfACachedFrameTakesItsPlace) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {500, 900, 1300});
    Feed(Seg(c, 0));
    Feed(Seg(c, 2));                                  // 900..1300 cached
    Feed(SegmentMessage(c, WireSegment{900, 600}));   // resent from 900 with more bytes
    Feed(SegmentMessage(c, WireSegment{900, 100}));   // a shorter repeat changes nothing
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 1u);
    EXPECT_EQ(S().lost_buf_size, 1u);
    Feed(Seg(c, 1));
    EXPECT_EQ(S().next_expt_seq, c.isn + 1500);
    FeedFrom(c, 1500);
    EXPECT_TRUE(MatchesReference());
}

TEST_F(Reassembly, InOrderEmptySegmentRunsTheDrain) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {500, 900, 1300});
    Feed(Seg(c, 0));
    Feed(Seg(c, 2));
    Feed(ControlMessage(c, 500, kTcpAck));
    EXPECT_EQ(S().next_expt_seq, c.isn + 500);
    EXPECT_EQ(S().lost_flag, 1);
    // The fragment stays incomplete after segment 1; the drain still runs.
    Feed(Seg(c, 1));
    EXPECT_EQ(S().lost_flag, 0);
    FeedFrom(c, 1300);
    EXPECT_TRUE(MatchesReference());
}

TEST_F(Reassembly, CachedFrameStartingAFragmentContinuesIt) {
    const size_t p2 = m_snap.packetStarts[2];
    Connection c = Conn(m_snap.bytes);
    // Segment 2 begins with packet 2 and ends inside it.
    c.wire = CutAt(m_snap.bytes.size(), {m_snap.packetStarts[1], p2 - 100, p2, p2 + 50, p2 + 120});
    Feed(Seg(c, 0));
    Feed(Seg(c, 1));
    Feed(Seg(c, 3));
    Feed(Seg(c, 4));
    Feed(Seg(c, 2));
    EXPECT_EQ(S().lost_flag, 0);
    EXPECT_EQ(S().frag_flag, 1);
    EXPECT_EQ(S().frag_buf_offset, 120u);
    FeedFrom(c, p2 + 120);
    EXPECT_TRUE(MatchesReference());
}

// ---- re-cut retransmissions (trimmed instead of dropped)

TEST_F(Reassembly, RetransmissionReachingPastTheExpectedByteIsTrimmed) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {600, 1000, 1400});
    Feed(Seg(c, 0));
    // Segment 1 lost; the sender resends 550..1100 in one segment.
    Feed(SegmentMessage(c, WireSegment{550, 550}));
    EXPECT_EQ(S().next_expt_seq, c.isn + 1100);
    // Segment 2 overlaps what came; its new bytes are taken.
    Feed(Seg(c, 2));
    EXPECT_EQ(S().next_expt_seq, c.isn + 1400);
    // A repeat that adds nothing is dropped.
    Feed(SegmentMessage(c, WireSegment{700, 700}));
    EXPECT_EQ(S().next_expt_seq, c.isn + 1400);
    FeedFrom(c, 1400);
    EXPECT_TRUE(MatchesReference());
}

TEST_F(Reassembly, OverlappingCachedFramesAreTrimmedByTheDrain) {
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {600, 1000, 1400, 1800});
    Feed(Seg(c, 0));
    Feed(SegmentMessage(c, WireSegment{900, 700}));  // 900..1600, ahead of the gap
    Feed(Seg(c, 3));                                  // 1400..1800, overlaps the one before
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 2u);
    Feed(Seg(c, 1));  // 600..1000
    EXPECT_EQ(S().lost_flag, 0);
    EXPECT_EQ(S().next_expt_seq, c.isn + 1800);
    FeedFrom(c, 1800);
    EXPECT_TRUE(MatchesReference());
}

// ---- sequence numbers modulo 2^32

TEST_F(Reassembly, StreamAcrossTheWrapOfSequenceNumbers) {
    for (uint32_t isn : {0xFFFFFF00u, 0xFFFFFFFFu, 0x7FFFFF00u}) {
        g_ContractnameToContractStaticInfoMap.clear();
        m_impl = Access::Make();
        SessionKnobs knobs;
        knobs.seed = isn;
        knobs.isn = isn;
        knobs.segMin = 50;
        knobs.segMax = 400;
        knobs.impairments.reorderWindow = 6;
        knobs.impairments.duplicatePerMille = 100;
        Feed(GenerateSession({m_snap.bytes}, knobs).messages);
        EXPECT_TRUE(MatchesReference()) << isn;
    }
}

TEST_F(Reassembly, AfterAndBeforeAreDecidedModulo2To32) {
    const size_t p1 = m_snap.packetStarts[1];
    Connection c = Conn(m_snap.bytes, static_cast<uint32_t>(4294967280u - p1));
    c.wire = CutAt(m_snap.bytes.size(), {p1});
    Feed(Seg(c, 0));
    ASSERT_EQ(S().next_expt_seq, 4294967280u);
    TcpFrameSpec spec = FrameSpecOf(c, 0, kTcpAck);
    const Bytes payload(100, 0x33);
    spec.seq = 16;
    Feed(WrapRawFrame(BuildTcpFrame(spec, payload)));
    EXPECT_EQ(Access::CachedSeqs(*m_impl, 40000), (std::vector<uint32_t>{16u}));
    spec.seq = 4294967040u;
    Feed(WrapRawFrame(BuildTcpFrame(spec, payload)));
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 1u);
    EXPECT_EQ(S().next_expt_seq, 4294967280u);
}

// ---- the cache limit

TEST_F(Reassembly, TwentyFirstStoredFrameResetsTheSession) {
    Connection c = Conn(m_snap.bytes);
    std::vector<size_t> cuts;
    for (size_t at = 200; at < 200 * 30; at += 200) cuts.push_back(at);
    c.wire = CutAt(m_snap.bytes.size(), cuts);
    Feed(Seg(c, 0));
    Feed(Seg(c, 1));  // a fragment pending
    for (size_t k = 3; k < 23; ++k) Feed(Seg(c, k));
    EXPECT_EQ(S().lost_buf_size, 20u);
    EXPECT_EQ(S().init, 1);
    Feed(Seg(c, 23));
    EXPECT_TRUE(quil_test::HasLogLine("break tcp seq detected. expt " + std::to_string(c.isn + 400) + ", get " +
                                      std::to_string(c.isn + 23 * 200) + ", we wait for the next tcp round."));
    EXPECT_EQ(S().init, 0);
    EXPECT_EQ(Access::FragBuf(*m_impl, 40000), nullptr);
    EXPECT_EQ(Access::LostHead(*m_impl, 40000), nullptr);
    EXPECT_EQ(S().lost_flag, 0);
    EXPECT_EQ(S().lost_buf_size, 0u);
    EXPECT_EQ(S().frag_flag, 0);
    EXPECT_EQ(S().frag_buf_offset, 0u);
}

TEST_F(Reassembly, LimitCountsFramesStoredSinceTheCacheWasLastEmpty) {
    Connection c = Conn(m_snap.bytes);
    std::vector<size_t> cuts;
    for (size_t at = 100; at < 100 * 40; at += 100) cuts.push_back(at);
    c.wire = CutAt(m_snap.bytes.size(), cuts);
    Feed(Seg(c, 0));
    // Gap at 1; 2..11 and 13..17 stored: 15 frames, a second gap at 12.
    for (size_t k = 2; k <= 11; ++k) Feed(Seg(c, k));
    for (size_t k = 13; k <= 17; ++k) Feed(Seg(c, k));
    EXPECT_EQ(S().lost_buf_size, 15u);
    Feed(Seg(c, 1));  // drains 2..11 and stops at 13
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 5u);
    EXPECT_EQ(S().lost_buf_size, 15u);
    for (size_t k = 18; k <= 22; ++k) Feed(Seg(c, k));
    EXPECT_EQ(S().init, 1);
    Feed(Seg(c, 23));
    EXPECT_EQ(S().init, 0);
}

TEST_F(Reassembly, SessionRestartsAtALaterPacketAfterAReset) {
    // README: a restart after a reset can complete the snapshot without the
    // contracts of the lost stretch.
    Connection c = Conn(m_snap.bytes);
    std::vector<size_t> cuts(m_snap.packetStarts.begin() + 1, m_snap.packetStarts.end());
    for (size_t at = 40; at < m_snap.packetStarts[1]; at += 10) cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    c.wire = CutAt(m_snap.bytes.size(), cuts);
    Feed(Seg(c, 0));
    // Segment 1 lost, 21 frames out of order: the session is given up.
    for (size_t k = 2; k < 24; ++k) Feed(Seg(c, k));
    ASSERT_EQ(S().init, 0);
    // Everything from the third packet on, one packet a segment.
    size_t k = 0;
    while (c.wire[k].offset != m_snap.packetStarts[2]) ++k;
    for (; k < c.wire.size(); ++k) Feed(Seg(c, k));
    EXPECT_EQ(S().init, 1);
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_EQ(g_ContractnameToContractStaticInfoMap.count("c0001"), 0u);
    EXPECT_EQ(g_ContractnameToContractStaticInfoMap.count("c0015"), 1u);
    // The completion says that it may lack contracts.
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 1u);
    EXPECT_EQ(quil_test::CountLogLines("snapshot completed after 1 session resets, contracts of the lost stretches "
                                       "may be missing; check the contract index file"),
              1u);
}

TEST_F(Reassembly, EveryKindOfSessionResetCountsTowardsTheCompletionLine) {
    // A corrupt packet length, then a cache overflow, then an RST from the
    // server: three resets, one line at the completion that follows.
    const std::vector<size_t>& p = m_snap.packetStarts;
    Bytes stream = m_snap.bytes;
    Connection bad = Conn(stream);
    bad.stream[p[1]] = 0;
    bad.stream[p[1] + 1] = 0;
    bad.wire = CutAt(stream.size(), {p[1] + 20});
    Feed(Seg(bad, 0));
    ASSERT_EQ(S().init, 0);
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 1u);

    Connection c = Conn(stream);
    std::vector<size_t> cuts;
    for (size_t at = 100; at < 100 * 30; at += 100) cuts.push_back(at);
    c.wire = CutAt(stream.size(), cuts);
    Feed(Seg(c, 0));
    for (size_t k = 2; k <= 22; ++k) Feed(Seg(c, k));
    ASSERT_EQ(S().init, 0);
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 2u);

    Feed(Seg(c, 0));
    ASSERT_EQ(S().init, 1);
    Feed(ControlMessage(c, 100, kTcpRst | kTcpAck));
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 3u);

    FeedFrom(c, 0);
    ASSERT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 1u);
    EXPECT_EQ(quil_test::CountLogLines("snapshot completed after 3 session resets, contracts of the lost stretches "
                                       "may be missing; check the contract index file"),
              1u);
    // A packet decoded after the completion repeats it, not the line.
    Connection more = Conn(BuildContractInfoPacket({MakeContract(1, "c0001")}, false), 5000, 40001);
    more.wire = CutAt(more.stream.size(), {});
    const size_t writeOuts = quil_test::CountLogLinesContaining("Now is write to fpga result");
    Feed(Seg(more, 0));
    EXPECT_EQ(quil_test::CountLogLinesContaining("Now is write to fpga result"), writeOuts + 1);
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 1u);
}

// ---- the work buffer's size

TEST_F(Reassembly, FrameOfExactlyTheWorkBufferSizeIsTaken) {
    // 2048 bytes of frame: 54 of headers and 1994 of payload, as the first
    // segment and as a later one in order.
    constexpr uint32_t kPayload = 2048 - 14 - 20 - 20;
    ASSERT_GT(m_snap.bytes.size(), 3u * kPayload);
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {kPayload, 2 * kPayload});
    const Bytes first = Seg(c, 0);
    ASSERT_EQ(first.size(), 4u + 2048u);
    Feed(first);
    ASSERT_EQ(S().init, 1);
    EXPECT_EQ(S().next_expt_seq, c.isn + kPayload);
    const Bytes second = Seg(c, 1);
    ASSERT_EQ(second.size(), 4u + 2048u);
    Feed(second);
    EXPECT_EQ(S().next_expt_seq, c.isn + 2 * kPayload);
    FeedFrom(c, 2 * kPayload);
    EXPECT_TRUE(MatchesReference());

    // One byte more is refused (the card's frame does not fit the buffer).
    g_ContractnameToContractStaticInfoMap.clear();
    m_impl = Access::Make();
    Bytes tooLong = first;
    tooLong.push_back(0);
    Feed(tooLong);
    EXPECT_EQ(S().init, 0);
}

// ---- what the cache cannot hold

TEST_F(Reassembly, FrameTooLongForACacheNodeIsLostAndCounted) {
    g_ContractnameToContractStaticInfoMap.clear();
    Connection c = Conn(m_snap.bytes);
    c.wire = CutAt(m_snap.bytes.size(), {300, 600, 2500, 3000});
    Feed(Seg(c, 0));
    Feed(Seg(c, 2));  // a frame of 1900 bytes of payload, ahead of the gap
    EXPECT_EQ(S().lost_flag, 0);
    EXPECT_EQ(S().lost_buf_size, 0u);
    EXPECT_TRUE(quil_test::HasLogLineContaining("does not fit the cache, dropped"));
    Feed(Seg(c, 3));
    Feed(Seg(c, 2));  // counted while a gap is open
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 1u);
    EXPECT_EQ(S().lost_buf_size, 2u);
    // In order, the long frame is taken as usual.
    Feed(Seg(c, 1));
    Feed(Seg(c, 2));
    EXPECT_EQ(S().lost_flag, 0);
    FeedFrom(c, 3000);
    EXPECT_TRUE(MatchesReference());
}

// ---- corrupt streams

TEST_F(Reassembly, PacketLengthBelowHeaderResetsTheSession) {
    const size_t p1 = m_snap.packetStarts[1];
    const size_t p2 = m_snap.packetStarts[2];
    for (uint16_t badSize : {uint16_t{0}, uint16_t{1}, uint16_t{10}}) {
        // Once in place, once inside the fragment buffer.
        for (size_t cut : {p2, p2 - 30}) {
            m_impl = Access::Make();
            Bytes stream = m_snap.bytes;
            PutLe16(&stream[p2], badSize);
            Connection c = Conn(stream);
            c.wire = CutAt(stream.size(), {p1, cut, p2 + 200});
            for (size_t k = 0; k < 3; ++k) Feed(Seg(c, k));
            EXPECT_EQ(Access::Session(*m_impl, 40000).init, 0) << badSize << " " << cut;
            EXPECT_EQ(Access::FragBuf(*m_impl, 40000), nullptr) << badSize << " " << cut;
        }
    }
    EXPECT_EQ(quil_test::CountLogLinesContaining("break tcp seq detected. expt"), 6u);
}

// ---- several connections

TEST_F(Reassembly, TwoConnectionsOnTwoPortsFeedOneDecoder) {
    // Contracts 1-15 on one connection, 16-30 and all quotes on the other.
    SnapshotSpec a = MakeSnapshotSpec(15);
    a.quotes.clear();
    SnapshotSpec b = MakeSnapshotSpec(15, 16);
    b.quotes.clear();
    for (uint32_t i = 1; i <= 30; ++i) b.quotes.push_back(MakeQuote(i));
    Bytes first = BuildSnapshotStream(a).bytes;
    // Only one final contract packet: drop the first stream's quote packet.
    first.resize(PacketStarts(first).back());
    const Bytes second = BuildSnapshotStream(b).bytes;
    // The first stream's last contract packet must not be final.
    for (size_t at : PacketStarts(first)) first[at + 5] = 0;

    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    const Decoded reference = Reference(joined, 31);

    SessionKnobs knobs;
    knobs.seed = 77;
    knobs.segMin = 40;
    knobs.segMax = 500;
    knobs.impairments.reorderWindow = 4;
    // The first stream ends before the second's final packets.
    knobs.interleave = false;
    Feed(GenerateSession({first, second}, knobs).messages);
    EXPECT_EQ(S(40000).init, 1);
    EXPECT_EQ(S(40001).init, 1);
    EXPECT_TRUE(Capture(*m_impl, 31) == reference);
}

// ---- property: any cut, reordering within the cache, repeats and re-cut
// retransmissions decode to what in-order delivery decodes

TEST_F(Reassembly, ManyGeneratedSessionsDecodeLikeInOrderDelivery) {
    const SnapshotStream streams[2] = {MakeStream(25, 3, 5), MakeStream(40, 2, 9)};
    const Decoded references[2] = {Reference(streams[0].bytes, 41), Reference(streams[1].bytes, 41)};
    Rng pick(2024);
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        const size_t which = seed % 2;
        SessionKnobs knobs;
        knobs.seed = seed;
        knobs.segMin = 1 + pick.Below(60);
        knobs.segMax = knobs.segMin + pick.Below(1400);
        knobs.isn = static_cast<uint32_t>(pick.Next());
        knobs.impairments.reorderWindow = static_cast<uint32_t>(1 + pick.Below(19));
        knobs.impairments.duplicatePerMille = static_cast<uint32_t>(pick.Below(200));
        knobs.impairments.retransmitPerMille = static_cast<uint32_t>(pick.Below(200));
        knobs.impairments.maxOverlap = static_cast<uint32_t>(1 + pick.Below(300));
        knobs.noise.perMille = static_cast<uint32_t>(pick.Below(100));
        const Session session = GenerateSession({streams[which].bytes}, knobs);

        g_ContractnameToContractStaticInfoMap.clear();
        std::unique_ptr<CQuilDceMdApiImpl> impl = Access::Make();
        RecordingSpi spi;
        Access::SetSpi(*impl, spi);
        Access::HandleAll(*impl, session.messages);
        const Decoded got = Capture(*impl, 41);
        ASSERT_TRUE(got == references[which])
            << Diff(got, references[which]) << " seed " << seed << " segMin " << knobs.segMin << " segMax " << knobs.segMax << " window "
            << knobs.impairments.reorderWindow;
        ASSERT_EQ(Access::Session(*impl, 40000).lost_flag, 0) << "seed " << seed;
        ASSERT_EQ(spi.level2Total, session.stats.level2Total) << "seed " << seed;
    }
    EXPECT_EQ(quil_test::CountLogLinesContaining("break tcp seq detected"), 0u);
}

// ---- ownership

TEST_F(Reassembly, ResetsAndDestructionReleaseEverything) {
    // Left with fragment buffers and cached frames on several ports; the
    // sanitizer build reports any leak or double release.
    for (uint16_t port = 40000; port < 40010; ++port) {
        Connection c = Conn(m_snap.bytes, 7, port);
        c.wire = CutAt(m_snap.bytes.size(), {300, 600, 900, 1200});
        Feed(Seg(c, 0));
        Feed(Seg(c, 2));
        Feed(Seg(c, 3));
        if (port % 2 == 0) Feed(ControlMessage(c, 0, kTcpRst | kTcpAck));
    }
    Access::ReleaseSessions(*m_impl);
    EXPECT_EQ(Access::FragBuf(*m_impl, 40000), nullptr);
    for (uint16_t port = 40000; port < 40003; ++port) {
        Connection c = Conn(m_snap.bytes, 7, port);
        c.wire = CutAt(m_snap.bytes.size(), {300, 600, 900});
        Feed(Seg(c, 0));
        Feed(Seg(c, 2));
    }
    m_impl.reset();
}

}  // namespace
