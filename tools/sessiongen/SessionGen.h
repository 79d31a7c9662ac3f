#pragma once

// Synthetic snapshot sessions as the card delivers them during the snapshot
// phase: DMQP packets (contract information, then quotes, final flags) cut
// into TCP segments at any byte, carried in Ethernet/IPv4/TCP frames from the
// server port 7350, wrapped in raw-frame DMA messages, and disturbed the way a
// capture is: reordering, duplicates, loss, overlapping retransmissions,
// noise and several connections. Every random choice comes from one seed.
//
// Typical use:
//   sessiongen::SnapshotStream snap = sessiongen::BuildSnapshotStream(sessiongen::MakeSnapshotSpec(50));
//   sessiongen::SessionKnobs knobs;        // seed, cut sizes, impairments, noise
//   knobs.impairments.reorderWindow = 8;
//   sessiongen::Session s = sessiongen::GenerateSession({snap.bytes}, knobs);
//   for (const auto& msg : s.messages) handler(msg.data(), msg.size(), ctx);
//
// The steps are public too (cut, impair, emit, assemble), so a test can place
// every segment by hand.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/sessiongen/DmqpBuilder.h"
#include "tools/sessiongen/NetBuilder.h"
#include "tools/sessiongen/Rng.h"

namespace sessiongen {

// ---- DMQP byte stream of one snapshot

struct SnapshotSpec {
    std::vector<ContractInfo> contracts;
    std::vector<Quote> quotes;
    size_t contractsPerPacket = 8;
    size_t quotesPerPacket = 16;
};

struct SnapshotStream {
    Bytes bytes;
    std::vector<size_t> packetStarts;  // offset of every packet in `bytes`
};

// Contracts 1..n (ids "c0001"...) with valid price base and tick, and one
// quote for each.
SnapshotSpec MakeSnapshotSpec(size_t contractCount, uint32_t firstNo = 1);

// Contract-information packets (the last one final), then snapshot-quote
// packets (the last one final); every packet begins with a successful
// response.
SnapshotStream BuildSnapshotStream(const SnapshotSpec& spec);

// Packet boundaries found by walking pkg_size; stops at a size below 11 or a
// packet that runs past the end.
std::vector<size_t> PacketStarts(const Bytes& stream);

// ---- TCP segments of one connection

// A segment by its place in the connection's stream: `offset` is relative to
// the initial sequence number (offset 0 has sequence number isn).
struct WireSegment {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t flags = kTcpAck | kTcpPsh;
};

// Segments ending at each cut point (strictly increasing offsets inside the
// stream; others are ignored) and at the stream's end.
std::vector<WireSegment> CutAt(size_t streamLen, const std::vector<size_t>& cuts);

// Random cuts: every segment is minLen..maxLen bytes (the last may be
// shorter), the first at least firstMin (even above maxLen) so that it holds
// the part of the first packet that decides the session start.
std::vector<WireSegment> CutRandom(size_t streamLen, Rng& rng, size_t minLen, size_t maxLen, size_t firstMin = 64);

struct Impairments {
    // Consecutive frames are shuffled in blocks of this many (1: in order).
    // The first segment stays first, since it starts the session.
    uint32_t reorderWindow = 1;
    // A segment is sent twice, the copy right after it.
    uint32_t duplicatePerMille = 0;
    // A segment is lost and resent re-segmented: the resent range begins up to
    // maxOverlap bytes earlier and may reach up to maxOverlap bytes further,
    // cut into pieces of at most maxSegment bytes.
    uint32_t retransmitPerMille = 0;
    uint32_t maxOverlap = 64;
    uint32_t maxSegment = 1460;
    // A segment is lost for good.
    uint32_t lossPerMille = 0;
};

// Applies retransmissions, duplicates, loss and then the block shuffle.
void Impair(std::vector<WireSegment>& wire, size_t streamLen, const Impairments& imp, Rng& rng);

// ---- frames of one connection

struct Connection {
    uint32_t serverIp = Ipv4(10, 0, 0, 1);
    uint32_t clientIp = Ipv4(10, 0, 0, 2);
    uint16_t serverPort = kServerPort;
    uint16_t clientPort = 40000;
    uint32_t isn = 1000;
    Bytes stream;
    std::vector<WireSegment> wire;  // in the order the card delivers them
};

// The frame header fields of a server segment of the connection.
TcpFrameSpec FrameSpecOf(const Connection& conn, uint32_t offset, uint8_t flags);

// Raw-frame DMA message of one segment (its payload from the stream).
Bytes SegmentMessage(const Connection& conn, const WireSegment& seg);

// Raw-frame DMA message without payload at stream offset `offset`.
Bytes ControlMessage(const Connection& conn, uint32_t offset, uint8_t flags);

// The connection's segments as DMA messages, in wire order.
std::vector<Bytes> EmitConnection(const Connection& conn);

// ---- noise and assembly

enum NoiseKind : uint32_t {
    kNoiseOtherServerPort = 1u << 0,  // TCP from port 7351 to a session port
    kNoiseClientToServer = 1u << 1,   // the client's own segments (to port 7350)
    kNoiseUdp = 1u << 2,              // UDP from port 7350
    kNoiseRstOtherPort = 1u << 3,     // RST+ACK from 7350 to a port no session uses
    kNoiseEmptyAck = 1u << 4,         // bare ACK on a session, at its current position
    kNoiseRstOnly = 1u << 5,          // RST without ACK on a session (not a reset)
    kNoiseLevel2 = 1u << 6,           // level-2 records of the six types
    kNoiseEvent = 1u << 7,            // DMA_EVENT
    kNoiseOtherTypes = 1u << 8,       // level-1 quote, 0x0702, RAW1
    kNoiseNonIpv4 = 1u << 9,          // frames of other EtherTypes
    kNoiseIpFragment = 1u << 10,      // IPv4 fragments
    kNoiseRstForeign = 1u << 11,      // RST+ACK on a session's port from another server or to another client
    kNoiseAll = (1u << 12) - 1,
};

struct NoiseSpec {
    uint32_t perMille = 0;  // chance of a noise message before each session message
    uint32_t kinds = kNoiseAll;
    // Ports no session may use: RST+ACK noise goes to quietPort, frames that
    // must be refused to quietPort + 1.
    uint16_t quietPort = 39990;
};

// The contract that noise frames carry in a packet that would start a session:
// a handler that wrongly accepts such a frame shows it in its table and map.
constexpr uint32_t kNoiseContractNo = 9999;
constexpr const char* kNoiseContractId = "NOISE";

struct SessionStats {
    uint32_t level2[6] = {0, 0, 0, 0, 0, 0};  // by type 0x0700, 0x0701, 0x0703 ... 0x0706
    uint32_t level2Total = 0;
    uint32_t events = 0;
    uint32_t noiseMessages = 0;
    uint32_t segmentMessages = 0;
};

struct Session {
    std::vector<Bytes> messages;
    SessionStats stats;
};

// Merges the connections' messages (randomly interleaved, each connection in
// its own order, or one connection after the other) and adds noise.
Session Assemble(const std::vector<Connection>& conns, const NoiseSpec& noise, bool interleave, Rng& rng);

// ---- all in one

struct SessionKnobs {
    uint64_t seed = 1;
    size_t segMin = 1;
    size_t segMax = 1460;
    size_t firstMin = 64;
    // Explicit cut points for every connection instead of random cuts.
    std::vector<size_t> cuts;
    Impairments impairments;
    NoiseSpec noise;
    bool interleave = true;
    // Connection i: client port basePort + i, client address 10.0.1.(2 + i),
    // initial sequence number isn + i * isnStep (wrapping in 32 bits).
    uint32_t isn = 1000;
    uint32_t isnStep = 0x40000000u;
    uint16_t basePort = 40000;
};

// One connection per stream.
std::vector<Connection> MakeConnections(const std::vector<Bytes>& streams, const SessionKnobs& knobs, Rng& rng);
Session GenerateSession(const std::vector<Bytes>& streams, const SessionKnobs& knobs);

// ---- message list as one byte string (fuzz corpus): per message a 16-bit
// little-endian length and its bytes.
Bytes SerializeMessages(const std::vector<Bytes>& messages);
std::vector<Bytes> ParseMessages(const uint8_t* data, size_t size);

}  // namespace sessiongen
