// The snapshot-phase handler: dispatch of DMA messages, the frame checks, the
// session start, the reset on RST and the address check.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/exchange/dce/local_multi/src/snapshot/SnapshotFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace snaptest;
using namespace sessiongen;
using Quil_U50::tcp_session_t;

// The contract name stays the same for every number, so packets with different numbers share one
// map key, and tests tell them apart by MaxContractNo.
Bytes OnePacket(uint32_t no = 1) { return BuildContractInfoPacket({MakeContract(no, "c0001")}, false); }

// Builds the frame and wraps it as a raw-frame DMA message. Despite the name it also serves for
// control frames with an empty payload and for frames that must not start anything.
Bytes StartMessage(const TcpFrameSpec& spec, const Bytes& payload) { return WrapRawFrame(BuildTcpFrame(spec, payload)); }

class TcpHandler : public SnapshotTest {};

// ---- dispatch

TEST_F(TcpHandler, Level2RecordsGoToTheirSlotsOtherTypesAreIgnored) {
    // The order has to match the slots of RecordingSpi, since the loop uses the array index as the
    // expected slot.
    const uint16_t types[6] = {kDmaL2ContractBestPrice, kDmaL2ArbBestPrice,    kDmaL2SeqQuota,
                               kDmaL2OrderStatistics,   kDmaL2DeepOrderVolume, kDmaL2DeepQuote};
    for (int slot = 0; slot < 6; ++slot) {
        // Each record carries its own number, 100 to 105, so a record left over from the previous
        // turn cannot pass for the current one.
        Feed(BuildLevel2Message(types[slot], 100u + static_cast<uint32_t>(slot)));
        EXPECT_EQ(m_spi.level2[slot], 1u) << "slot " << slot;
        EXPECT_EQ(m_spi.lastTag, 100u + static_cast<uint32_t>(slot));
    }
    // These four types must reach no callback, even though a callback object is set; the totals
    // below stay at the six records from the loop. The 2 added to the record size is the type
    // field in front of it.
    Feed(BuildTypedMessage(kDmaLevel1Quote, 2 + kLevel1RecordSize));
    Feed(BuildTypedMessage(kDmaL2Unassigned, 200));
    Feed(BuildTypedMessage(kDmaRaw1, 200));
    Feed(BuildTypedMessage(0x1234, 200));
    EXPECT_EQ(m_spi.level2Total, 6u);
    EXPECT_EQ(m_spi.level1, 0u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("refMdSpi is nullptr"), 0u);
}

TEST_F(TcpHandler, EventOnlyLogsItsWarning) {
    // Two bytes are the type alone, so an event needs no body to be recognised.
    Feed(BuildTypedMessage(kDmaEvent, 2));
    EXPECT_TRUE(quil_test::HasLogLine("Repeat lost event DMA Data Type[256]"));
    EXPECT_EQ(m_spi.level2Total, 0u);
    // The card's event message is not passed on to OnEvent.
    EXPECT_TRUE(m_spi.events.empty());
    EXPECT_FALSE(Access::TcpInitFinished(*m_impl));
}

// Counts one error per level-1 or level-2 message. The raw frame at the end shows that frames are
// handled without getting as far as the callback check.
TEST_F(TcpHandler, WithoutCallbackObjectEveryOtherTypeIsReported) {
    std::unique_ptr<CQuilDceMdApiImpl> bare = Access::Make();
    Access::Handle(*bare, BuildLevel2Message(kDmaL2DeepQuote, 1));
    Access::Handle(*bare, BuildTypedMessage(kDmaLevel1Quote, 2 + kLevel1RecordSize));
    EXPECT_EQ(quil_test::CountLogLines("refMdSpi is nullptr"), 2u);
    // Raw frames need no callback object.
    Access::Handle(*bare, StartMessage(TcpFrameSpec{}, OnePacket()));
    EXPECT_EQ(Access::Session(*bare, 40000).init, 1);
}

// Two different limits are tested: one byte is too short to hold the two-byte type, and a record
// with its last byte removed has 146 of the 147 bytes its type needs.
TEST_F(TcpHandler, ShortMessagesAreDroppedWithTheRateLimitedWarning) {
    Feed(Bytes{0x00});
    Bytes shortRecord = BuildLevel2Message(kDmaL2ContractBestPrice, 5);
    shortRecord.pop_back();
    Feed(shortRecord);
    EXPECT_EQ(m_spi.level2Total, 0u);
    EXPECT_TRUE(quil_test::HasLogLineContaining("dropped DMA message without type len[1]"));
    EXPECT_TRUE(quil_test::HasLogLineContaining("MsgType[0700] len[146] need[147]"));
}

TEST_F(TcpHandler, NullMessageOrContextDoesNothing) {
    const Bytes msg = StartMessage(TcpFrameSpec{}, OnePacket());
    // The length of 100 goes with a null pointer, so the handler has to test the pointer and not
    // rely on the length.
    Access::HandleRaw(nullptr, 100, m_impl.get());
    Access::HandleRaw(msg.data(), static_cast<unsigned int>(msg.size()), nullptr);
    EXPECT_EQ(Access::Session(*m_impl, 40000).init, 0);
    // Both calls are dropped silently, without a warning.
    EXPECT_TRUE(quil_test::ReadLogLines().empty());
}

// ---- frame checks: every variant of a frame that would start a session

struct FrameCase {
    const char* name;
    // A case changes either the frame description or the finished bytes. Byte patches have to test
    // for an empty message, because each patch is also called once before the message exists.
    void (*patch)(TcpFrameSpec& spec, Bytes& msg);  // msg empty: change the spec only
};

TEST_F(TcpHandler, FramesThatAreNotWholeServerSegmentsAreDropped) {
    const FrameCase cases[] = {
        {"message shorter than its header", [](TcpFrameSpec&, Bytes& m) { if (!m.empty()) m.resize(3); }},
        {"frame shorter than IPv4", [](TcpFrameSpec&, Bytes& m) { if (!m.empty()) m.resize(4 + 14 + 10); }},
        {"frame cut inside TCP", [](TcpFrameSpec&, Bytes& m) { if (!m.empty()) m.resize(4 + 14 + 20 + 10); }},
        {"frame cut inside payload", [](TcpFrameSpec&, Bytes& m) { if (!m.empty()) m.pop_back(); }},
        {"frame longer than the work buffer", [](TcpFrameSpec&, Bytes& m) { if (!m.empty()) m.resize(4 + 2049, 0); }},
        {"IHL 4", [](TcpFrameSpec& s, Bytes&) { s.ihlWords = 4; }},
        {"IHL 0", [](TcpFrameSpec& s, Bytes&) { s.ihlWords = 0; }},
        {"data offset 4", [](TcpFrameSpec& s, Bytes&) { s.dataOffsetWords = 4; }},
        {"data offset 0", [](TcpFrameSpec& s, Bytes&) { s.dataOffsetWords = 0; }},
        {"total length beyond the frame",
         [](TcpFrameSpec& s, Bytes&) {
             s.overrideTotalLength = true;
             s.totalLength = 2000;
         }},
        {"total length below both headers",
         [](TcpFrameSpec& s, Bytes&) {
             s.overrideTotalLength = true;
             s.totalLength = 39;
         }},
        {"IPv4 header beyond total length",
         [](TcpFrameSpec& s, Bytes&) {
             s.ihlWords = 15;
             s.overrideTotalLength = true;
             s.totalLength = 70;
         }},
        {"TCP header beyond total length",
         [](TcpFrameSpec& s, Bytes&) {
             s.dataOffsetWords = 15;
             s.overrideTotalLength = true;
             s.totalLength = 60;
         }},
        {"IPv6 EtherType", [](TcpFrameSpec& s, Bytes&) { s.etherType = 0x86DD; }},
        {"VLAN tag", [](TcpFrameSpec& s, Bytes&) { s.etherType = kEtherTypeVlan; }},
        {"first fragment", [](TcpFrameSpec& s, Bytes&) { s.fragmentWord = 0x2000; }},
        {"later fragment", [](TcpFrameSpec& s, Bytes&) { s.fragmentWord = 0x0010; }},
        {"UDP", [](TcpFrameSpec& s, Bytes&) { s.protocol = kIpProtoUdp; }},
        {"server port 7351", [](TcpFrameSpec& s, Bytes&) { s.srcPort = 7351; }},
        {"towards the server", [](TcpFrameSpec& s, Bytes&) {
             s.srcPort = 40000;
             s.dstPort = 7350;
         }},
    };
    const Bytes payload = OnePacket();
    for (const FrameCase& c : cases) {
        std::unique_ptr<CQuilDceMdApiImpl> impl = Access::Make();
        TcpFrameSpec spec;
        Bytes none;
        c.patch(spec, none);
        Bytes msg = StartMessage(spec, payload);
        TcpFrameSpec unused;
        c.patch(unused, msg);
        Access::Handle(*impl, msg);
        for (uint16_t port : {uint16_t{40000}, uint16_t{7350}}) {
            EXPECT_EQ(Access::Session(*impl, port).init, 0) << c.name;
            EXPECT_EQ(Access::FragBuf(*impl, port), nullptr) << c.name;
        }
        EXPECT_TRUE(Access::Staged(*impl).empty()) << c.name;
    }
    EXPECT_TRUE(g_ContractnameToContractStaticInfoMap.empty());
}

TEST_F(TcpHandler, PayloadLengthComesFromTotalLengthNotPadding) {
    // Options on both headers, and a padded short frame with garbage padding.
    TcpFrameSpec spec;
    spec.ihlWords = 6;
    spec.dataOffsetWords = 8;
    const Bytes payload = OnePacket();
    Feed(StartMessage(spec, payload));
    const tcp_session_t& s = Access::Session(*m_impl, 40000);
    ASSERT_EQ(s.init, 1);
    EXPECT_EQ(s.next_expt_seq, spec.seq + payload.size());
    EXPECT_EQ(s.frag_flag, 0);
    EXPECT_EQ(Access::Staged(*m_impl).count("c0001"), 1u);

    // A bare ACK in a 60-byte frame whose padding is not zero.
    spec.seq = s.next_expt_seq;
    spec.ihlWords = 5;
    spec.dataOffsetWords = 5;
    Bytes ack = BuildTcpFrame(spec, nullptr, 0);
    for (size_t i = 54; i < ack.size(); ++i) ack[i] = 0x11;
    Feed(WrapRawFrame(ack));
    EXPECT_EQ(s.next_expt_seq, spec.seq);
    EXPECT_EQ(s.frag_flag, 0);
    EXPECT_EQ(s.frag_buf_offset, 0u);
}

// ---- session start

struct StartCase {
    const char* name;
    Bytes payload;
    bool starts;
};

TEST_F(TcpHandler, StartTestOnTheFirstPacket) {
    const ContractInfo c = MakeContract(1, "c0001");
    // Kept separately so that the last case can cut the same packet after 33 bytes.
    const Bytes full = DmqpPacketBuilder(266).Response(0).Contract(c).Build();
    // The table pins the rule. Only packet types 266 and 276 can start a session; after a
    // successful response the next field must be contract info, while a failed response does not
    // prevent the start. A payload too short to decide does not start one.
    const std::vector<StartCase> cases = {
        {"contract info after a successful response", DmqpPacketBuilder(266).Response(0).Contract(c).Build(), true},
        {"contract info without response", DmqpPacketBuilder(266).Contract(c).Build(), true},
        {"successful response then another field", DmqpPacketBuilder(266).Response(0).QuoteHead(1, 1, 1).Build(),
         false},
        {"failed response", DmqpPacketBuilder(266).Response(5).Contract(c).Build(), true},
        {"quote packet without response", DmqpPacketBuilder(276).QuoteHead(1, 2, 3).Build(), true},
        {"quote packet after a successful response", DmqpPacketBuilder(276).Response(0).QuoteHead(1, 2, 3).Build(),
         false},
        {"other packet type", DmqpPacketBuilder(300).Contract(c).Build(), false},
        {"empty payload", Bytes{}, false},
        {"three bytes", Bytes{0x20, 0x00, 0x0A}, false},
        {"successful response cut before the next field", Bytes(full.begin(), full.begin() + 33), false},
    };
    for (const StartCase& sc : cases) {
        // Each row needs a port without a session, and all rows use port 40000, hence a new object
        // each time.
        std::unique_ptr<CQuilDceMdApiImpl> impl = Access::Make();
        TcpFrameSpec spec;
        Access::Handle(*impl, StartMessage(spec, sc.payload));
        const tcp_session_t& s = Access::Session(*impl, 40000);
        EXPECT_EQ(s.init, sc.starts ? 1 : 0) << sc.name;
        // The fragment buffer is taken only by a session that starts.
        EXPECT_EQ(Access::FragBuf(*impl, 40000) != nullptr, sc.starts) << sc.name;
        if (sc.starts) {
            EXPECT_EQ(s.current_seq, spec.seq) << sc.name;
            // The first segment is consumed on the spot, so the session expects the byte right
            // after its payload.
            EXPECT_EQ(s.next_expt_seq, spec.seq + sc.payload.size()) << sc.name;
            EXPECT_EQ(s.src_host, 0x0100000Au) << sc.name;  // 10.0.0.1 in frame byte order
            EXPECT_EQ(s.dst_host, 0x0200000Au) << sc.name;
            EXPECT_EQ(s.dst_port, 40000) << sc.name;
            EXPECT_EQ(s.src_port, 7350) << sc.name;
        }
    }
    // One line for each of the four rows marked true; the rows that are refused log nothing of the
    // kind.
    EXPECT_EQ(quil_test::CountLogLines("dmqp packet. TCP dst port: 40000."), 4u);
}

TEST_F(TcpHandler, AnyDestinationPortHasItsOwnEntry) {
    // Covers both ends of the range that is used, and 7350, where the client's port equals the
    // server's own.
    for (uint16_t port : {uint16_t{1}, uint16_t{7350}, uint16_t{65535}}) {
        TcpFrameSpec spec;
        spec.dstPort = port;
        Feed(StartMessage(spec, OnePacket()));
        EXPECT_EQ(Access::Session(*m_impl, port).init, 1) << port;
    }
}

// ---- reset on RST

TEST_F(TcpHandler, RstAckResetsKeepsTheFragmentBufferAndRestartsLater) {
    const SnapshotStream snap = MakeStream(10);
    Connection c = Conn(snap.bytes);
    // A pending fragment and two cached frames.
    c.wire = CutAt(snap.bytes.size(), {300, 500, 700, 900});
    Feed(SegmentMessage(c, c.wire[0]));
    Feed(SegmentMessage(c, c.wire[2]));
    Feed(SegmentMessage(c, c.wire[3]));
    const tcp_session_t& s = Access::Session(*m_impl, 40000);
    ASSERT_EQ(s.frag_flag, 1);
    ASSERT_EQ(Access::CachedFrames(*m_impl, 40000), 2u);
    // The address is kept to show that the reset reuses the buffer and does not release and
    // allocate it again.
    const uint8_t* const lpFragBuf = Access::FragBuf(*m_impl, 40000);

    // The sequence offset is far from the expected 300: within the session's own address pair, the
    // reset does not depend on it.
    Feed(ControlMessage(c, 12345, kTcpRst | kTcpAck));
    EXPECT_EQ(s.init, 0);
    EXPECT_EQ(s.lost_flag, 0);
    EXPECT_EQ(s.lost_buf_size, 0u);
    EXPECT_EQ(s.frag_flag, 0);
    EXPECT_EQ(s.frag_buf_offset, 0u);
    // The cached frames have to go with the session; left in the list, they could be joined to a
    // later connection on the same port.
    EXPECT_EQ(Access::LostHead(*m_impl, 40000), nullptr);
    EXPECT_EQ(Access::FragBuf(*m_impl, 40000), lpFragBuf);
    EXPECT_TRUE(quil_test::HasLogLine("srcport:7350--dstport:40000  recv rst flag."));

    // The next packet start restarts with the same buffer.
    Feed(SegmentMessage(c, WireSegment{static_cast<uint32_t>(snap.packetStarts[1]),
                                          static_cast<uint32_t>(snap.packetStarts[2] - snap.packetStarts[1])}));
    // The restart happens at the second packet of the stream, so a session may begin in mid-stream
    // as long as its first payload passes the start test.
    EXPECT_EQ(s.init, 1);
    EXPECT_EQ(Access::FragBuf(*m_impl, 40000), lpFragBuf);
}

// Covers both halves of the condition: RST with ACK on an unused port is logged but takes no
// buffer, and RST without ACK leaves a running session as it is.
TEST_F(TcpHandler, RstAckOnAPortNeverStartedAndRstAloneIsNoReset) {
    TcpFrameSpec spec;
    spec.dstPort = 555;
    spec.flags = kTcpRst | kTcpAck;
    Feed(StartMessage(spec, {}));
    EXPECT_TRUE(quil_test::HasLogLine("srcport:7350--dstport:555  recv rst flag."));
    EXPECT_EQ(Access::FragBuf(*m_impl, 555), nullptr);

    TcpFrameSpec start;
    Feed(StartMessage(start, OnePacket()));
    const uint32_t expected = Access::Session(*m_impl, 40000).next_expt_seq;
    // Sent at exactly the expected sequence, so the missing ACK flag is the only thing that sets
    // it apart from a real reset.
    start.seq = expected;
    start.flags = kTcpRst;
    Feed(StartMessage(start, {}));
    EXPECT_EQ(Access::Session(*m_impl, 40000).init, 1);
    EXPECT_EQ(quil_test::CountLogLinesContaining("recv rst flag"), 1u);
    // RST alone with data is an ordinary segment.
    Feed(StartMessage(start, OnePacket(2)));
    // The flag is still plain RST; the payload is accepted and moves the expected sequence on by
    // its full length.
    EXPECT_EQ(Access::Session(*m_impl, 40000).next_expt_seq, expected + OnePacket(2).size());
}

// One client port can be seen with different address pairs. A reset from a foreign pair must leave
// the fragment, the cached frame and the expected sequence of the running session untouched.
TEST_F(TcpHandler, RstAckOfAnotherConnectionLeavesAStartedSessionAlone) {
    const SnapshotStream snap = MakeStream(10);
    Connection c = Conn(snap.bytes);
    c.wire = CutAt(snap.bytes.size(), {300, 500, 700, 900});
    Feed(SegmentMessage(c, c.wire[0]));
    // Segment 1 is left out, so this one lies behind a gap and is cached.
    Feed(SegmentMessage(c, c.wire[2]));
    const tcp_session_t& s = Access::Session(*m_impl, 40000);
    ASSERT_EQ(s.init, 1);
    ASSERT_EQ(s.frag_flag, 1);
    ASSERT_EQ(Access::CachedFrames(*m_impl, 40000), 1u);
    const uint32_t expected = s.next_expt_seq;
    const uint32_t held = s.frag_buf_offset;

    struct Case {
        const char* name;
        uint32_t srcIp;
        uint32_t dstIp;
    };
    // Each address is changed alone, then both together. The swapped pair would pass a check that
    // only asks whether both addresses are known, without regard to direction.
    const Case cases[] = {
        {"another server", Ipv4(10, 0, 0, 9), c.clientIp},
        {"another client", c.serverIp, Ipv4(10, 0, 0, 9)},
        {"both other", Ipv4(10, 0, 0, 8), Ipv4(10, 0, 0, 9)},
        {"addresses swapped", c.clientIp, c.serverIp},
    };
    for (const Case& k : cases) {
        // Offset 300 is what the session expects next, so nothing but the addresses can be the
        // reason for ignoring the frame.
        TcpFrameSpec spec = FrameSpecOf(c, 300, kTcpRst | kTcpAck);
        spec.srcIp = k.srcIp;
        spec.dstIp = k.dstIp;
        Feed(StartMessage(spec, {}));
        EXPECT_EQ(s.init, 1) << k.name;
        EXPECT_EQ(s.next_expt_seq, expected) << k.name;
        EXPECT_EQ(s.frag_flag, 1) << k.name;
        EXPECT_EQ(s.frag_buf_offset, held) << k.name;
        EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 1u) << k.name;
    }
    EXPECT_EQ(quil_test::CountLogLinesContaining("recv rst flag"), 0u);
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 0u);

    // The session's own server still ends it.
    Feed(ControlMessage(c, 300, kTcpRst | kTcpAck));
    EXPECT_EQ(s.init, 0);
    EXPECT_EQ(Access::CachedFrames(*m_impl, 40000), 0u);
    EXPECT_EQ(quil_test::CountLogLines("srcport:7350--dstport:40000  recv rst flag."), 1u);
    // Counted once, since it ended a session that had started.
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 1u);

    // Not started any more: any RST+ACK to the port is today's reset again,
    // and is not counted.
    TcpFrameSpec other = FrameSpecOf(c, 300, kTcpRst | kTcpAck);
    // After the reset there is no running session whose addresses could be compared, so the
    // foreign server's frame is taken and logged, making two lines while the count stays at 1.
    other.srcIp = Ipv4(10, 0, 0, 9);
    Feed(StartMessage(other, {}));
    EXPECT_EQ(quil_test::CountLogLines("srcport:7350--dstport:40000  recv rst flag."), 2u);
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 1u);
}

TEST_F(TcpHandler, RstResetsOfStartedSessionsAreCountedForTheCompletion) {
    // Never started: warned about as ever, not counted.
    TcpFrameSpec quiet;
    quiet.dstPort = 555;
    quiet.flags = kTcpRst | kTcpAck;
    Feed(StartMessage(quiet, {}));
    // The count is meant to tell how often snapshot data may have been lost, and a port without a
    // session had none to lose.
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 0u);

    const SnapshotStream snap = MakeStream(10);
    const std::vector<size_t>& p = snap.packetStarts;
    Connection c = Conn(snap.bytes);
    // Started twice and reset twice by the server, then the whole stream.
    for (int round = 0; round < 2; ++round) {
        // Sends just the first packet, p[0] to p[1], which starts the session. The reset that
        // follows is placed at the byte expected next.
        Feed(SegmentMessage(c, WireSegment{static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[1] - p[0])}));
        ASSERT_EQ(Access::Session(*m_impl, 40000).init, 1);
        Feed(ControlMessage(c, static_cast<uint32_t>(p[1]), kTcpRst | kTcpAck));
    }
    EXPECT_EQ(Access::SessionResetCount(*m_impl), 2u);
    // The summary belongs to completion, so two resets alone must not produce it.
    EXPECT_EQ(quil_test::CountLogLinesContaining("snapshot completed after"), 0u);
    // The third start is on the same port with the whole stream, so completion is reached with the
    // count still at 2.
    FeedFrom(c, 0);
    ASSERT_TRUE(Access::TcpInitFinished(*m_impl));
    EXPECT_EQ(quil_test::CountLogLines("snapshot completed after 2 session resets, contracts of the lost stretches "
                                       "may be missing; check the contract index file"),
              1u);
}

// ---- address check

TEST_F(TcpHandler, AStartedSessionTakesOnlyItsOwnAddresses) {
    // Later frames are all sent at the same expected sequence. If a foreign one were accepted, the
    // session would move on and the last frame would no longer fit.
    TcpFrameSpec spec;
    Feed(StartMessage(spec, OnePacket(1)));
    const tcp_session_t& s = Access::Session(*m_impl, 40000);
    const uint32_t expected = s.next_expt_seq;

    // Only the client address differs here. The next variant is copied from it, gets the right
    // client address back and changes the server instead, so each address is tested by itself.
    TcpFrameSpec otherClient = spec;
    otherClient.seq = expected;
    otherClient.dstIp = Ipv4(10, 0, 0, 99);
    Feed(StartMessage(otherClient, OnePacket(2)));
    TcpFrameSpec otherServer = otherClient;
    otherServer.dstIp = spec.dstIp;
    otherServer.srcIp = Ipv4(10, 0, 0, 98);
    Feed(StartMessage(otherServer, OnePacket(3)));
    EXPECT_EQ(s.next_expt_seq, expected);
    // Packets 2 and 3 would have raised the maximum, so 1 shows that neither was decoded.
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 1u);

    TcpFrameSpec same = otherClient;
    same.dstIp = spec.dstIp;
    Feed(StartMessage(same, OnePacket(4)));
    // The maximum goes from 1 to 4 because the position in the stream was still open for the
    // session's own frame.
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 4u);
}

// ---- noise

TEST_F(TcpHandler, NoiseOfEveryKindChangesNothingButTheCallbacks) {
    const SnapshotStream snap = MakeStream(40);
    // Taken before the loop because Reference clears the global map. The limit of 41 includes one
    // entry beyond the 40 contracts.
    const Decoded reference = Reference(snap.bytes, 41);
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        // The map outlives the object of the previous seed, and its contracts would hide ones this
        // delivery failed to decode.
        g_ContractnameToContractStaticInfoMap.clear();
        std::unique_ptr<CQuilDceMdApiImpl> impl = Access::Make();
        RecordingSpi spi;
        Access::SetSpi(*impl, spi);
        SessionKnobs knobs;
        knobs.seed = seed;
        knobs.segMin = 30;
        knobs.segMax = 700;
        // The kinds of noise are left at the generator's default; only the amount is set.
        knobs.noise.perMille = 500;
        const Session session = GenerateSession({snap.bytes}, knobs);
        Access::HandleAll(*impl, session.messages);
        EXPECT_TRUE(Capture(*impl, 41) == reference) << "seed " << seed;
        // This id belongs to the contracts inside noise frames; finding it in the map would mean
        // that such a frame was decoded as part of the snapshot.
        EXPECT_EQ(g_ContractnameToContractStaticInfoMap.count(kNoiseContractId), 0u) << "seed " << seed;
        // Noise may reach the callbacks, but in exactly the numbers the generator recorded, in
        // total and for each slot.
        EXPECT_EQ(spi.level2Total, session.stats.level2Total) << "seed " << seed;
        for (int k = 0; k < 6; ++k) EXPECT_EQ(spi.level2[k], session.stats.level2[k]) << "seed " << seed;
        EXPECT_EQ(spi.level1, 0u);
    }
}

}  // namespace
