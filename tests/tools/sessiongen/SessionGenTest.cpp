// The session generator: cuts cover the stream, impairments do what their
// knobs say and nothing else, frames carry the right sequence numbers, and a
// seed always names the same session.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/sessiongen/SessionGen.h"

namespace {

using namespace sessiongen;

// Bytes of [0, len) covered by the segments.
std::vector<bool> Covered(const std::vector<WireSegment>& wire, size_t len) {
    // Overlaps and repeats mark a byte again without effect, and bytes past len are ignored, so
    // only gaps show up as false.
    std::vector<bool> covered(len, false);
    for (const WireSegment& s : wire) {
        for (uint32_t i = 0; i < s.length && s.offset + i < len; ++i) covered[s.offset + i] = true;
    }
    return covered;
}

// An empty stream counts as covered, since all_of is true for an empty range.
bool CoversAll(const std::vector<WireSegment>& wire, size_t len) {
    const auto c = Covered(wire, len);
    return std::all_of(c.begin(), c.end(), [](bool b) { return b; });
}

struct ParsedSegment {
    uint16_t dstPort;
    uint32_t seq;
    uint8_t flags;
    Bytes payload;
};

bool ParseServerSegment(const Bytes& msg, ParsedSegment& out) {
    // The minimum is the 4-byte message head plus 14 + 20 + 20 bytes of headers. On false, out is
    // left untouched, so level-2 records, events and foreign traffic can simply be skipped by the
    // caller.
    if (msg.size() < 4 + 54 || GetLe16(msg.data()) != kDmaRaw0) return false;
    const uint8_t* f = msg.data() + 4;
    if (GetBe16(f + 12) != kEtherTypeIpv4 || f[23] != kIpProtoTcp || GetBe16(f + 34) != kServerPort) return false;
    const size_t ihl = static_cast<size_t>(f[14] & 0x0F) * 4;
    const size_t total = GetBe16(f + 16);
    const uint8_t* tcp = f + 14 + ihl;
    const size_t doff = static_cast<size_t>(tcp[12] >> 4) * 4;
    out.dstPort = GetBe16(tcp + 2);
    out.seq = GetBe32(tcp + 4);
    out.flags = tcp[13];
    // Ends at the IP total length, so a padded bare ACK gives an empty payload rather than a few
    // zero bytes.
    out.payload.assign(tcp + doff, f + 14 + total);
    return true;
}

TEST(SessionGenStream, ContractPacketsThenQuotesWithFinalFlags) {
    const SnapshotStream s = BuildSnapshotStream(MakeSnapshotSpec(20));
    // PacketStarts finds the packets again from the bytes alone; its result must agree with the
    // positions the builder noted.
    ASSERT_EQ(PacketStarts(s.bytes), s.packetStarts);
    // 20 contracts at 8 a packet, 20 quotes at 16 a packet.
    ASSERT_EQ(s.packetStarts.size(), 3u + 2u);
    std::vector<std::pair<uint16_t, uint8_t>> typeAndFlag;
    // The type sits at byte 2 of a packet and the flag at byte 5.
    for (size_t at : s.packetStarts) typeAndFlag.emplace_back(GetLe16(&s.bytes[at + 2]), s.bytes[at + 5]);
    // Only the last packet of each kind carries flag 3: the third contract packet, with the
    // remaining 4 of 20 contracts, and the second quote packet, with the remaining 4 quotes.
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {{266, 0}, {266, 0}, {266, 3}, {276, 0}, {276, 3}};
    EXPECT_EQ(typeAndFlag, expected);
}

TEST(SessionGenCut, ExplicitAndRandomCutsCoverTheStreamInOrder) {
    // The cuts 1, 50 and 99 count. The second 1 repeats, 20 goes back, 100 is the end of the
    // stream and 150 lies beyond it. This leaves the segments 0-1, 1-50, 50-99 and 99-100.
    const std::vector<WireSegment> w = CutAt(100, {1, 1, 50, 20, 99, 100, 150});
    // Non-increasing and out-of-range cuts are passed over.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].offset, 0u);
    EXPECT_EQ(w[0].length, 1u);
    EXPECT_EQ(w[1].length, 49u);
    EXPECT_EQ(w[2].offset, 50u);
    EXPECT_EQ(w[3].offset, 99u);
    EXPECT_EQ(w[3].length, 1u);

    Rng rng(7);
    // Segments of 3 to 40 bytes, but a first one of at least 64.
    const std::vector<WireSegment> r = CutRandom(10000, rng, 3, 40, 64);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].length, 64u);  // firstMin wins over maxLen
    uint32_t at = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].offset, at);
        if (i > 0) {
            EXPECT_LE(r[i].length, 40u);
        }
        // The last segment takes whatever is left and may fall below the minimum.
        if (i + 1 < r.size()) {
            EXPECT_GE(r[i].length, 3u);
        }
        at += r[i].length;
    }
    // Each segment began where the one before ended, so this total proves that there is neither a
    // gap nor an overlap.
    EXPECT_EQ(at, 10000u);
}

TEST(SessionGenImpair, ReorderStaysWithinBlocksAndKeepsTheFirstSegment) {
    Rng rng(11);
    std::vector<WireSegment> w = CutRandom(20000, rng, 50, 200);
    const std::vector<WireSegment> original = w;
    Impairments imp;
    imp.reorderWindow = 6;
    Impair(w, 20000, imp, rng);
    ASSERT_EQ(w.size(), original.size());
    EXPECT_EQ(w[0].offset, 0u);
    bool moved = false;
    // Segment 0 stays in front, so the blocks of 6 begin at index 1: 1 to 6, 7 to 12 and so on,
    // the last one possibly shorter.
    for (size_t start = 1; start < w.size(); start += 6) {
        std::multiset<uint32_t> a, b;
        for (size_t i = start; i < std::min(w.size(), start + 6); ++i) {
            a.insert(w[i].offset);
            b.insert(original[i].offset);
            moved = moved || w[i].offset != original[i].offset;
        }
        // Equal multisets mean that the block holds the same segments in some order, so none has
        // crossed into another block.
        EXPECT_EQ(a, b) << "block at " << start;
    }
    // Without this check an Impair that did nothing would pass as well.
    EXPECT_TRUE(moved);
}

TEST(SessionGenImpair, RetransmissionsOverlapSentBytesAndLoseNothing) {
    Rng rng(5);
    const size_t len = 30000;
    std::vector<WireSegment> w = CutRandom(len, rng, 100, 1000);
    Impairments imp;
    // Rates are in thousandths: 400 is two segments in five.
    imp.retransmitPerMille = 400;
    imp.maxOverlap = 80;
    imp.maxSegment = 1000;
    Impair(w, len, imp, rng);
    EXPECT_TRUE(CoversAll(w, len));
    size_t overlapping = 0;
    uint32_t reached = 0;
    for (const WireSegment& s : w) {
        EXPECT_LE(s.length, 1000u);
        EXPECT_LE(s.offset + s.length, len);
        // Counts segments that repeat old bytes and also bring new ones. With 500 bytes reached,
        // 450 to 600 counts, while an exact repeat of 300 to 500 does not. The test must come
        // before reached is updated.
        if (s.offset < reached && s.offset + s.length > reached) ++overlapping;
        reached = std::max(reached, s.offset + s.length);
    }
    EXPECT_GT(overlapping, 3u);
}

TEST(SessionGenImpair, DuplicatesRepeatAndLossLeavesGaps) {
    Rng rng(9);
    const size_t len = 20000;
    std::vector<WireSegment> w = CutRandom(len, rng, 100, 300);
    const size_t before = w.size();
    Impairments dup;
    dup.duplicatePerMille = 500;
    Impair(w, len, dup, rng);
    EXPECT_GT(w.size(), before);
    // Copies may add segments but must not push out any original.
    EXPECT_TRUE(CoversAll(w, len));

    std::vector<WireSegment> l = CutRandom(len, rng, 100, 300);
    Impairments loss;
    loss.lossPerMille = 300;
    Impair(l, len, loss, rng);
    // The count before belongs to the other random cut, not to this one, hence the margin of 50.
    // The gaps are proven by the coverage check below.
    EXPECT_LT(l.size(), before + 50);
    // The first segment must survive the loss, so a stream still begins at its first byte.
    EXPECT_EQ(l[0].offset, 0u);
    EXPECT_FALSE(CoversAll(l, len));
}

TEST(SessionGenFrames, SequenceNumbersWrapPastTwoToThe32nd) {
    Connection c;
    c.isn = 0xFFFFFF00u;
    c.stream = Bytes(1000, 0x5A);
    // Cuts 1000 bytes into segments at offsets 0, 200 and 400.
    c.wire = CutAt(c.stream.size(), {200, 400});
    const std::vector<Bytes> msgs = EmitConnection(c);
    ASSERT_EQ(msgs.size(), 3u);
    std::vector<uint32_t> seqs;
    for (const Bytes& m : msgs) {
        ParsedSegment p;
        ASSERT_TRUE(ParseServerSegment(m, p));
        seqs.push_back(p.seq);
        EXPECT_EQ(p.dstPort, c.clientPort);
    }
    // The initial number is 256 below the wrap. Offset 200 stays under it, while offset 400 passes
    // it and gives 400 - 256 = 144.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0xFFFFFF00u, 0xFFFFFF00u + 200u, 144u}));
}

TEST(SessionGenAssemble, ConnectionsKeepTheirOrderAndNoiseIsCounted) {
    const SnapshotStream s = BuildSnapshotStream(MakeSnapshotSpec(30));
    SessionKnobs knobs;
    knobs.seed = 3;
    knobs.segMin = 20;
    knobs.segMax = 300;
    knobs.noise.perMille = 300;
    // The same stream goes over two connections, told apart by client ports 40000 and 40001; the
    // maps below keep their progress separately.
    const Session session = GenerateSession({s.bytes, s.bytes}, knobs);

    std::map<uint16_t, Bytes> streams;
    std::map<uint16_t, uint32_t> lastSeq;
    uint32_t level2 = 0;
    uint32_t events = 0;
    uint32_t emptyOnSession = 0;
    for (const Bytes& m : session.messages) {
        const uint16_t type = GetLe16(m.data());
        if (Level2RecordSize(type) != 0) ++level2;
        if (type == kDmaEvent) ++events;
        ParsedSegment p;
        // Level-2 records and events have been counted above; noise on other ports is passed over
        // here, so it cannot disturb the rebuilt streams.
        if (!ParseServerSegment(m, p) || (p.dstPort != 40000 && p.dstPort != 40001)) continue;
        if (p.payload.empty()) {
            ++emptyOnSession;
            // A bare ACK or RST sits at the position reached so far.
            EXPECT_EQ(p.seq, lastSeq[p.dstPort]);
            continue;
        }
        const uint32_t isn = p.dstPort == 40000 ? knobs.isn : knobs.isn + knobs.isnStep;
        // No impairments are set, so each payload must begin exactly where the bytes collected so
        // far end. The check has to come before the insert. Unsigned subtraction keeps the
        // distance right across a wrap.
        EXPECT_EQ(p.seq - isn, streams[p.dstPort].size());
        Bytes& st = streams[p.dstPort];
        st.insert(st.end(), p.payload.begin(), p.payload.end());
        lastSeq[p.dstPort] = p.seq + static_cast<uint32_t>(p.payload.size());
    }
    // Only complete and unmixed payloads give back the input for both ports.
    EXPECT_EQ(streams[40000], s.bytes);
    EXPECT_EQ(streams[40001], s.bytes);
    EXPECT_EQ(level2, session.stats.level2Total);
    EXPECT_EQ(events, session.stats.events);
    EXPECT_GT(session.stats.noiseMessages, 10u);
    EXPECT_GT(emptyOnSession, 0u);
}

TEST(SessionGenAssemble, ForeignRstNoiseDiffersFromTheConnectionOnlyInOneAddress) {
    const SnapshotStream s = BuildSnapshotStream(MakeSnapshotSpec(10));
    SessionKnobs knobs;
    knobs.seed = 9;
    knobs.segMin = 50;
    knobs.segMax = 200;
    knobs.noise.perMille = 1000;
    // Restricts the noise to one kind, so every noise message must be an RST and the two counts at
    // the end can be compared.
    knobs.noise.kinds = kNoiseRstForeign;
    const Session session = GenerateSession({s.bytes}, knobs);
    // A new Rng with the same seed is meant to yield the connection used in the session, whose
    // addresses serve as the reference.
    Rng rng(knobs.seed);
    const Connection conn = MakeConnections({s.bytes}, knobs, rng).at(0);
    uint32_t otherServer = 0;
    uint32_t otherClient = 0;
    uint32_t rsts = 0;
    for (const Bytes& m : session.messages) {
        ParsedSegment p;
        ASSERT_TRUE(ParseServerSegment(m, p));
        // Skips the connection's own data segments, which do not carry this pair of flags.
        if (p.flags != (kTcpRst | kTcpAck)) continue;
        ++rsts;
        EXPECT_TRUE(p.payload.empty());
        EXPECT_EQ(p.dstPort, conn.clientPort);
        const uint8_t* ip = m.data() + 4 + 14;
        const uint32_t src = GetBe32(ip + 12);
        const uint32_t dst = GetBe32(ip + 16);
        // Unequal truth values mean that exactly one address matches. An RST with both addresses
        // right would belong to the connection, and one with both wrong would differ in more than
        // one place.
        EXPECT_TRUE((src == conn.serverIp) != (dst == conn.clientIp)) << std::hex << src << " " << dst;
        otherServer += src != conn.serverIp ? 1 : 0;
        otherClient += dst != conn.clientIp ? 1 : 0;
    }
    EXPECT_EQ(rsts, session.stats.noiseMessages);
    // Both variants must occur, a foreign server and a foreign client; otherwise the check above
    // would cover only one.
    EXPECT_GT(otherServer, 0u);
    EXPECT_GT(otherClient, 0u);
}

TEST(SessionGenAssemble, SameSeedSameSessionOtherSeedAnother) {
    const SnapshotStream s = BuildSnapshotStream(MakeSnapshotSpec(10));
    SessionKnobs knobs;
    knobs.seed = 42;
    // Reordering, copies, retransmissions and noise are all switched on, so that each of these
    // random steps comes under the comparison.
    knobs.impairments.reorderWindow = 5;
    knobs.impairments.duplicatePerMille = 100;
    knobs.impairments.retransmitPerMille = 100;
    knobs.noise.perMille = 100;
    const Session a = GenerateSession({s.bytes}, knobs);
    const Session b = GenerateSession({s.bytes}, knobs);
    EXPECT_EQ(a.messages, b.messages);
    knobs.seed = 43;
    EXPECT_NE(GenerateSession({s.bytes}, knobs).messages, a.messages);
}

TEST(SessionGenSerialize, RoundTripAndTruncatedTail) {
    // Includes an empty message, which must keep its place, and one of 300 bytes, whose length
    // does not fit in a single byte.
    const std::vector<Bytes> msgs = {{1, 2, 3}, {}, Bytes(300, 7)};
    Bytes blob = SerializeMessages(msgs);
    EXPECT_EQ(ParseMessages(blob.data(), blob.size()), msgs);
    // Cuts only into the last message. The parser keeps what is left of it, 300 - 10 = 290 bytes,
    // instead of dropping it.
    blob.resize(blob.size() - 10);
    const std::vector<Bytes> cut = ParseMessages(blob.data(), blob.size());
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[2].size(), 290u);
}

}  // namespace
