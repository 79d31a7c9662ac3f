/*
 * Turns snapshot contents into a list of DMA messages that imitates a disturbed capture of TCP
 * sessions. Contracts and quotes are packed into one byte stream, the stream is cut into segments
 * described only by offset and length, and those descriptions are then dropped, repeated, widened
 * or shuffled. Payload bytes are read from the stream when a segment becomes a frame, so the
 * earlier steps never touch data. Assemble merges the connections, tracks how far each has been
 * delivered and slips noise in at that position. In GenerateSession one Rng passes through
 * cutting, impairing and assembling in that order, so an extra draw in one step changes what the
 * later steps choose for the same seed.
 */
#include "tools/sessiongen/SessionGen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace sessiongen {

namespace {

// Smallest size PacketStarts accepts for a packet. As it is above zero, each accepted packet moves
// that walk forward.
constexpr size_t kDmqpHeader = 11;

// Splits items into runs of `per`, the last one possibly shorter: 50 items at 8 give six runs of 8
// and one of 2. An empty input gives no runs at all, which BuildSnapshotStream has to handle
// itself.
template <typename T>
std::vector<std::vector<T>> Chunks(const std::vector<T>& items, size_t per) {
    std::vector<std::vector<T>> out;
    // A step of 0 would keep the loop below at the same index forever.
    if (per == 0) per = 1;
    for (size_t i = 0; i < items.size(); i += per) {
        out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + per)));
    }
    return out;
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// ---- DMQP byte stream

SnapshotSpec MakeSnapshotSpec(size_t contractCount, uint32_t firstNo) {
    SnapshotSpec spec;
    for (size_t i = 0; i < contractCount; ++i) {
        const uint32_t no = firstNo + static_cast<uint32_t>(i);
        // Large enough for any 32-bit number: 'c', up to ten digits and the terminator take 12
        // bytes. The padding is a minimum, so 7 gives "c0007" and 12345 gives "c12345".
        char id[16];
        std::snprintf(id, sizeof(id), "c%04u", no);
        spec.contracts.push_back(MakeContract(no, id));
        spec.quotes.push_back(MakeQuote(static_cast<int64_t>(no)));
    }
    return spec;
}

SnapshotStream BuildSnapshotStream(const SnapshotSpec& spec) {
    SnapshotStream out;
    const auto contractPackets = Chunks(spec.contracts, spec.contractsPerPacket);
    for (size_t i = 0; i < contractPackets.size(); ++i) {
        // Taken before the append, while the current size is still the offset at which the new
        // packet will begin.
        out.packetStarts.push_back(out.bytes.size());
        Append(out.bytes, BuildContractInfoPacket(contractPackets[i], i + 1 == contractPackets.size()));
    }
    // Without contracts the loop above emits nothing, so one empty packet carries the final flag.
    // The quotes below get the same treatment, and an empty spec therefore still yields two
    // packets and two starts.
    if (contractPackets.empty()) {
        out.packetStarts.push_back(out.bytes.size());
        Append(out.bytes, BuildContractInfoPacket({}, true));
    }
    const auto quotePackets = Chunks(spec.quotes, spec.quotesPerPacket);
    for (size_t i = 0; i < quotePackets.size(); ++i) {
        out.packetStarts.push_back(out.bytes.size());
        Append(out.bytes, BuildSnapQuotePacket(quotePackets[i], i + 1 == quotePackets.size()));
    }
    if (quotePackets.empty()) {
        out.packetStarts.push_back(out.bytes.size());
        Append(out.bytes, BuildSnapQuotePacket({}, true));
    }
    return out;
}

std::vector<size_t> PacketStarts(const Bytes& stream) {
    std::vector<size_t> starts;
    size_t at = 0;
    // `at` never passes the end, because a size is added only after it was checked against the
    // bytes left; the unsigned subtraction therefore cannot wrap. Packets of 12 and 18 bytes give
    // starts 0 and 12, and a shorter tail is ignored.
    while (stream.size() - at >= kDmqpHeader) {
        const size_t size = GetLe16(stream.data() + at);
        if (size < kDmqpHeader || size > stream.size() - at) break;
        starts.push_back(at);
        at += size;
    }
    return starts;
}

// ---- segments

std::vector<WireSegment> CutAt(size_t streamLen, const std::vector<size_t>& cuts) {
    std::vector<WireSegment> wire;
    size_t from = 0;
    for (size_t cut : cuts) {
        // Skipping these cuts rules out empty segments. A length of 10 with cuts 3, 3, 7 and 12
        // gives the segments 0-3, 3-7 and 7-10; an empty stream gives none.
        if (cut <= from || cut >= streamLen) continue;
        wire.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(cut - from), kTcpAck | kTcpPsh});
        from = cut;
    }
    if (from < streamLen) {
        wire.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(streamLen - from), kTcpAck | kTcpPsh});
    }
    return wire;
}

std::vector<WireSegment> CutRandom(size_t streamLen, Rng& rng, size_t minLen, size_t maxLen, size_t firstMin) {
    // At least one byte per step, or the loop below might never reach the end of the stream.
    minLen = std::max<size_t>(minLen, 1);
    maxLen = std::max(maxLen, minLen);
    std::vector<size_t> cuts;
    size_t at = 0;
    bool first = true;
    while (at < streamLen) {
        // The first segment is never shorter than firstMin, even above maxLen.
        const size_t lo = first ? std::max(minLen, firstMin) : minLen;
        // The upper bound is raised along with the lower one to keep the range valid. With minLen
        // 10, maxLen 20 and firstMin 64 the first cut falls at exactly 64, and later steps are 10
        // to 20 bytes.
        at += rng.Between(lo, std::max(lo, maxLen));
        first = false;
        // A step that reaches or passes the end adds no cut; CutAt turns the remainder into the
        // last segment.
        if (at < streamLen) cuts.push_back(at);
    }
    return CutAt(streamLen, cuts);
}

namespace {

// The range [from, to) resent in pieces of at most maxSegment bytes.
void Resegment(std::vector<WireSegment>& out, uint32_t from, uint32_t to, uint32_t maxSegment, Rng& rng) {
    while (from < to) {
        const uint32_t left = to - from;
        // A remainder that fits goes out whole; otherwise the piece is between half and all of
        // maxSegment, for example 730 to 1460 bytes.
        uint32_t len = left <= maxSegment ? left : static_cast<uint32_t>(rng.Between(maxSegment / 2, maxSegment));
        // With maxSegment 1 the lower bound above is 0, and a piece of length 0 would not advance
        // `from`.
        len = std::max<uint32_t>(len, 1);
        out.push_back({from, len, kTcpAck | kTcpPsh});
        from += len;
    }
}

}  // namespace

void Impair(std::vector<WireSegment>& wire, size_t streamLen, const Impairments& imp, Rng& rng) {
    const uint32_t maxSegment = std::max<uint32_t>(imp.maxSegment, 1);
    std::vector<WireSegment> out;
    out.reserve(wire.size() * 2);
    for (size_t i = 0; i < wire.size(); ++i) {
        const WireSegment seg = wire[i];
        // The first segment starts the session; it is never lost.
        const bool first = (i == 0);
        // A lost segment skips the retransmission and duplicate steps too. A rate of 0 draws
        // nothing from rng, so switching an impairment on or off shifts the draws that follow.
        if (!first && imp.lossPerMille != 0 && rng.PerMille(imp.lossPerMille)) continue;
        // Limited by the offset so that the resent range cannot begin before the stream. If it is
        // 0, as with maxOverlap 0, the segment is not retransmitted.
        const uint64_t maxBack = std::min<uint64_t>(imp.maxOverlap, seg.offset);
        if (!first && seg.length != 0 && maxBack != 0 && imp.retransmitPerMille != 0 &&
            rng.PerMille(imp.retransmitPerMille)) {
            // The resent range replaces the segment, it is not added to it. For offset 100, length
            // 50, maxOverlap 64 and a stream of 180 bytes, `back` is 1 to 64 and `ahead` 0 to 30;
            // drawing 10 and 20 resends 90 to 170. The limit on `ahead` relies on the segment
            // ending inside the stream.
            const uint32_t back = static_cast<uint32_t>(rng.Between(1, maxBack));
            const uint64_t end = static_cast<uint64_t>(seg.offset) + seg.length;
            const uint32_t ahead = static_cast<uint32_t>(rng.Below(std::min<uint64_t>(imp.maxOverlap, streamLen - end) + 1));
            Resegment(out, seg.offset - back, static_cast<uint32_t>(end + ahead), maxSegment, rng);
        } else {
            out.push_back(seg);
        }
        // The branch above has just added at least one entry, so back() is valid. After a
        // retransmission only the last piece is doubled.
        if (imp.duplicatePerMille != 0 && rng.PerMille(imp.duplicatePerMille)) out.push_back(out.back());
    }
    const size_t window = std::max<uint32_t>(imp.reorderWindow, 1);
    // Blocks start at index 1, leaving index 0 alone: ten entries with a window of 4 are shuffled
    // within 1-4 and 5-8, and entry 9 stays. No entry leaves its block, so it moves at most window
    // - 1 places.
    if (window > 1) {
        // Fisher-Yates within each block; the session's first segment stays put.
        for (size_t start = 1; start < out.size(); start += window) {
            const size_t end = std::min(out.size(), start + window);
            for (size_t k = end - 1; k > start; --k) {
                const size_t j = start + rng.Below(k - start + 1);
                std::swap(out[k], out[j]);
            }
        }
    }
    wire.swap(out);
}

// ---- frames of one connection

TcpFrameSpec FrameSpecOf(const Connection& conn, uint32_t offset, uint8_t flags) {
    TcpFrameSpec spec;
    spec.srcIp = conn.serverIp;
    spec.dstIp = conn.clientIp;
    spec.srcPort = conn.serverPort;
    spec.dstPort = conn.clientPort;
    spec.seq = conn.isn + offset;  // wraps modulo 2^32 like TCP
    spec.ack = 1;
    spec.flags = flags;
    return spec;
}

// Both ends are clamped to the stream, so a segment placed by hand may reach past it. With 100
// bytes, offset 90 and length 20 carry 10 bytes; offset 120 carries none, yet its sequence number
// still uses 120.
Bytes SegmentMessage(const Connection& conn, const WireSegment& seg) {
    const size_t from = std::min<size_t>(seg.offset, conn.stream.size());
    const size_t len = std::min<size_t>(seg.length, conn.stream.size() - from);
    return WrapRawFrame(BuildTcpFrame(FrameSpecOf(conn, seg.offset, seg.flags), conn.stream.data() + from, len));
}

Bytes ControlMessage(const Connection& conn, uint32_t offset, uint8_t flags) {
    return WrapRawFrame(BuildTcpFrame(FrameSpecOf(conn, offset, flags), nullptr, 0));
}

std::vector<Bytes> EmitConnection(const Connection& conn) {
    std::vector<Bytes> out;
    out.reserve(conn.wire.size());
    for (const WireSegment& seg : conn.wire) out.push_back(SegmentMessage(conn, seg));
    return out;
}

// ---- noise and assembly

namespace {

// Contiguous prefix of a connection's stream that the segments delivered so
// far cover: the receiver's next expected offset.
class Coverage {
public:
    // Ranges may come in any order and overlap. After Add(10, 5) the prefix is still 0 and 10-15
    // waits; Add(0, 10) moves the prefix to 10, which takes in the waiting range and makes it 15.
    void Add(uint32_t from, uint32_t len) {
        const uint32_t to = from + len;
        if (from <= m_prefix) {
            m_prefix = std::max(m_prefix, to);
        } else {
            // A new key starts with end 0, so max stores the real end; for a repeated start the
            // longer range wins.
            uint32_t& end = m_ahead[from];
            end = std::max(end, to);
        }
        // The map is ordered by start, so once its first range lies beyond the prefix, no other
        // can touch it. Absorbing one range can bring the next within reach, hence the loop.
        while (!m_ahead.empty() && m_ahead.begin()->first <= m_prefix) {
            m_prefix = std::max(m_prefix, m_ahead.begin()->second);
            m_ahead.erase(m_ahead.begin());
        }
    }
    uint32_t Prefix() const { return m_prefix; }

private:
    uint32_t m_prefix = 0;
    // Start to exclusive end of ranges beyond a gap. Between calls to Add every key is greater
    // than m_prefix.
    std::map<uint32_t, uint32_t> m_ahead;
};

// Built on the first call and shared by later ones. The false marks it as not being the final
// contract packet.
const Bytes& NoisePacket() {
    static const Bytes packet = [] {
        ContractInfo c = MakeContract(kNoiseContractNo, kNoiseContractId);
        return BuildContractInfoPacket({c}, false);
    }();
    return packet;
}

// The order must match SessionStats::level2, since one drawn index selects both the type here and
// the counter there.
const uint16_t kLevel2Types[6] = {kDmaL2ContractBestPrice, kDmaL2ArbBestPrice,    kDmaL2SeqQuota,
                                  kDmaL2OrderStatistics,   kDmaL2DeepOrderVolume, kDmaL2DeepQuote};

// Picks and builds single noise messages. It keeps references only, so the spec, the generator and
// the stats must outlive it; drawing from the caller's generator means that noise also changes the
// caller's later choices.
class NoiseMaker {
public:
    NoiseMaker(const NoiseSpec& spec, Rng& rng, SessionStats& stats) : m_spec(spec), m_rng(rng), m_stats(stats) {}

    // One noise message; `conn` and `prefix` give a started connection to
    // disturb, or null before any.
    Bytes Make(const Connection* conn, uint32_t prefix) {
        // Usable kinds are gathered first and one is drawn from them with a single call, so
        // disabled kinds do not lower the noise rate. If none is usable the result is empty and
        // uncounted, and Assemble adds no message.
        std::vector<uint32_t> kinds;
        // Visits bits 0 to 11, as 1 << 12 exceeds kNoiseAll. A kind on a higher bit is not seen
        // until kNoiseAll grows with it.
        for (uint32_t bit = 0; (1u << bit) <= kNoiseAll; ++bit) {
            const uint32_t kind = 1u << bit;
            if ((m_spec.kinds & kind) == 0) continue;
            // These are the kinds for which MakeKind dereferences `conn`; another one that does so
            // must be listed here too.
            const bool needsConn = kind == kNoiseOtherServerPort || kind == kNoiseClientToServer ||
                                   kind == kNoiseEmptyAck || kind == kNoiseRstOnly || kind == kNoiseUdp ||
                                   kind == kNoiseRstForeign;
            if (needsConn && conn == nullptr) continue;
            kinds.push_back(kind);
        }
        if (kinds.empty()) return {};
        ++m_stats.noiseMessages;
        return MakeKind(kinds[m_rng.Below(kinds.size())], conn, prefix);
    }

private:
    // Base for frames that carry the noise contract packet to a port outside the sessions. The
    // callers then vary the DMA type, the EtherType or the fragment word.
    TcpFrameSpec Refused() const {
        TcpFrameSpec spec;
        spec.dstPort = static_cast<uint16_t>(m_spec.quietPort + 1);
        return spec;
    }

    Bytes MakeKind(uint32_t kind, const Connection* conn, uint32_t prefix) {
        const Bytes& pkt = NoisePacket();
        switch (kind) {
            case kNoiseOtherServerPort: {
                // Placed at the next expected offset, so the sequence number fits the session and
                // the source port set below is what differs.
                TcpFrameSpec spec = FrameSpecOf(*conn, prefix, kTcpAck | kTcpPsh);
                spec.srcPort = static_cast<uint16_t>(kServerPort + 1);
                return WrapRawFrame(BuildTcpFrame(spec, pkt));
            }
            case kNoiseClientToServer: {
                TcpFrameSpec spec;
                spec.srcIp = conn->clientIp;
                spec.dstIp = conn->serverIp;
                spec.srcPort = conn->clientPort;
                spec.dstPort = kServerPort;
                return WrapRawFrame(BuildTcpFrame(spec, pkt));
            }
            case kNoiseUdp: {
                TcpFrameSpec spec = FrameSpecOf(*conn, prefix, 0);
                return WrapRawFrame(BuildUdpFrame(spec, pkt.data(), pkt.size()));
            }
            case kNoiseRstOtherPort: {
                TcpFrameSpec spec;
                spec.dstPort = m_spec.quietPort;
                spec.flags = kTcpRst | kTcpAck;
                return WrapRawFrame(BuildTcpFrame(spec, nullptr, 0));
            }
            case kNoiseEmptyAck: return ControlMessage(*conn, prefix, kTcpAck);
            case kNoiseRstOnly: return ControlMessage(*conn, prefix, kTcpRst);
            case kNoiseRstForeign: {
                // At the session's position, so only the addresses tell it apart.
                TcpFrameSpec spec = FrameSpecOf(*conn, prefix, kTcpRst | kTcpAck);
                // Exactly one of the two addresses is changed, never both.
                if (m_rng.Below(2) == 0) {
                    spec.srcIp = conn->serverIp + 1;
                } else {
                    spec.dstIp = conn->clientIp + 1;
                }
                return WrapRawFrame(BuildTcpFrame(spec, nullptr, 0));
            }
            case kNoiseLevel2: {
                const size_t which = m_rng.Below(6);
                // The total is raised before it is passed on, so level-2 messages are built with
                // 1, 2, 3 and so on, whatever their type.
                ++m_stats.level2[which];
                ++m_stats.level2Total;
                return BuildLevel2Message(kLevel2Types[which], m_stats.level2Total);
            }
            case kNoiseEvent: ++m_stats.events; return BuildTypedMessage(kDmaEvent, 2);
            case kNoiseOtherTypes: {
                switch (m_rng.Below(3)) {
                    case 0: return BuildTypedMessage(kDmaLevel1Quote, 2 + kLevel1RecordSize);
                    case 1: return BuildTypedMessage(kDmaL2Unassigned, 64);
                    default: return WrapRawFrame(BuildTcpFrame(Refused(), pkt), kDmaRaw1);
                }
            }
            case kNoiseNonIpv4: {
                TcpFrameSpec spec = Refused();
                spec.etherType = m_rng.Below(2) == 0 ? kEtherTypeArp : static_cast<uint16_t>(0x86DD);
                return WrapRawFrame(BuildTcpFrame(spec, pkt));
            }
            case kNoiseIpFragment:
            // Shares the fragment case so that every path returns a message.
            default: {
                TcpFrameSpec spec = Refused();
                spec.fragmentWord = 0x2000;  // more fragments follow
                return WrapRawFrame(BuildTcpFrame(spec, pkt));
            }
        }
    }

    const NoiseSpec& m_spec;
    Rng& m_rng;
    SessionStats& m_stats;
};

}  // namespace

Session Assemble(const std::vector<Connection>& conns, const NoiseSpec& noise, bool interleave, Rng& rng) {
    Session session;
    NoiseMaker maker(noise, rng, session.stats);
    std::vector<size_t> next(conns.size(), 0);
    std::vector<Coverage> cover(conns.size());
    // Segments not yet sent over all connections. It falls in step with the entries of `next`, and
    // both ways of picking below depend on that.
    size_t remaining = 0;
    for (const Connection& c : conns) remaining += c.wire.size();
    size_t current = 0;
    const Connection* lastConn = nullptr;
    uint32_t lastPrefix = 0;
    while (remaining > 0) {
        // Rolled before each segment, so at most one noise message precedes a segment and none
        // follows the last. Before the first segment lastConn is null, which leaves only the kinds
        // that need no connection.
        if (noise.perMille != 0 && rng.PerMille(noise.perMille)) {
            Bytes msg = maker.Make(lastConn, lastPrefix);
            if (!msg.empty()) session.messages.push_back(std::move(msg));
        }
        // Pick the connection of the next segment: weighted by what is left,
        // so the connections end at about the same time.
        size_t pick = current;
        if (interleave) {
            // With 3 and 1 segments left, r is 0 to 3: 0, 1 and 2 choose the first connection, 3
            // becomes 0 after the subtraction and chooses the second. As r is below the sum of
            // what is left, the loop always stops at a valid connection.
            uint64_t r = rng.Below(remaining);
            for (pick = 0; pick < conns.size(); ++pick) {
                const size_t left = conns[pick].wire.size() - next[pick];
                if (r < left) break;
                r -= left;
            }
        } else {
            while (next[pick] >= conns[pick].wire.size()) ++pick;
            // Finished connections are not scanned again. Since `remaining` is above zero, some
            // connection still has segments and the scan above stops in range.
            current = pick;
        }
        const Connection& conn = conns[pick];
        const WireSegment& seg = conn.wire[next[pick]++];
        --remaining;
        session.messages.push_back(SegmentMessage(conn, seg));
        ++session.stats.segmentMessages;
        cover[pick].Add(seg.offset, seg.length);
        lastConn = &conn;
        // The position noise will use is the end of the gapless part, not of the newest segment:
        // after 0-100 and then 200-300 it is still 100.
        lastPrefix = cover[pick].Prefix();
    }
    return session;
}

std::vector<Connection> MakeConnections(const std::vector<Bytes>& streams, const SessionKnobs& knobs, Rng& rng) {
    std::vector<Connection> conns;
    for (size_t i = 0; i < streams.size(); ++i) {
        Connection c;
        c.clientIp = Ipv4(10, 0, 1, static_cast<uint32_t>(2 + i));
        c.clientPort = static_cast<uint16_t>(knobs.basePort + i);
        // With the default step the fifth connection is back at the first one's number, because 4
        // * 0x40000000 wraps to 0; the address and port still differ.
        c.isn = knobs.isn + static_cast<uint32_t>(i) * knobs.isnStep;
        c.stream = streams[i];
        // Explicit cuts draw nothing from rng. Each connection is cut and impaired before the next
        // begins, so appending a stream leaves the segments of the earlier connections unchanged.
        c.wire = knobs.cuts.empty() ? CutRandom(c.stream.size(), rng, knobs.segMin, knobs.segMax, knobs.firstMin)
                                    : CutAt(c.stream.size(), knobs.cuts);
        Impair(c.wire, c.stream.size(), knobs.impairments, rng);
        conns.push_back(std::move(c));
    }
    return conns;
}

// The generator is created here from the seed, so equal streams and knobs give an equal session.
Session GenerateSession(const std::vector<Bytes>& streams, const SessionKnobs& knobs) {
    Rng rng(knobs.seed);
    const std::vector<Connection> conns = MakeConnections(streams, knobs, rng);
    return Assemble(conns, knobs.noise, knobs.interleave, rng);
}

// ---- serialised message list

Bytes SerializeMessages(const std::vector<Bytes>& messages) {
    Bytes out;
    for (const Bytes& m : messages) {
        // The length field has 16 bits, so a longer message is cut to 65535 bytes to keep the
        // field and the data in agreement. A length of 300 is written as 2C 01.
        const size_t len = std::min<size_t>(m.size(), 0xFFFF);
        out.push_back(static_cast<uint8_t>(len & 0xFFu));
        out.push_back(static_cast<uint8_t>(len >> 8));
        out.insert(out.end(), m.begin(), m.begin() + static_cast<std::ptrdiff_t>(len));
    }
    return out;
}

// Accepts any bytes, and reverses SerializeMessages for messages of up to 65535 bytes. A length of
// 0 gives an empty message, and a single byte left at the end is ignored.
std::vector<Bytes> ParseMessages(const uint8_t* data, size_t size) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (size - at >= 2) {
        const size_t len = GetLe16(data + at);
        at += 2;
        // A length that runs past the end takes what is there: 05 00 AA BB gives one message, AA
        // BB. This also keeps `at` within `size`, so the subtraction in the loop condition cannot
        // wrap.
        const size_t take = std::min(len, size - at);
        out.emplace_back(data + at, data + at + take);
        at += take;
    }
    return out;
}

}  // namespace sessiongen
