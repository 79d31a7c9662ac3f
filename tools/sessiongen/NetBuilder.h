#pragma once

// Encoders of what the card copies to the host during the snapshot phase:
// Ethernet/IPv4/TCP (and UDP) frames and the DMA messages that carry them,
// plus the level-2, event and other DMA messages that share the stream.
// Written byte by byte at fixed offsets, independently of the library's own
// frame layouts, so that a layout fault there is not mirrored here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sessiongen {

using Bytes = std::vector<uint8_t>;

// DMA message types (16 bits, little-endian, at the message's start).
constexpr uint16_t kDmaRaw0 = 0xF0FF;
constexpr uint16_t kDmaRaw1 = 0xF1FF;
constexpr uint16_t kDmaEvent = 0x0100;
constexpr uint16_t kDmaLevel1Quote = 0x0200;
constexpr uint16_t kDmaL2ContractBestPrice = 0x0700;
constexpr uint16_t kDmaL2ArbBestPrice = 0x0701;
constexpr uint16_t kDmaL2Unassigned = 0x0702;
constexpr uint16_t kDmaL2SeqQuota = 0x0703;
constexpr uint16_t kDmaL2OrderStatistics = 0x0704;
constexpr uint16_t kDmaL2DeepOrderVolume = 0x0705;
constexpr uint16_t kDmaL2DeepQuote = 0x0706;

// A raw-frame message: type, 2 unread bytes, then the frame.
constexpr size_t kRawFrameOffset = 4;
// A level-2 message: type, then the record.
constexpr size_t kLevel2RecordOffset = 2;
constexpr size_t kLevel1RecordSize = 108;

constexpr size_t kEthHeaderLen = 14;
constexpr size_t kIpv4MinHeaderLen = 20;
constexpr size_t kTcpMinHeaderLen = 20;
constexpr size_t kUdpHeaderLen = 8;
// The shortest Ethernet frame without its check sequence; shorter frames are
// padded with zeros, which are never payload.
constexpr size_t kEthMinFrameLen = 60;

constexpr uint16_t kServerPort = 7350;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint8_t kIpProtoTcp = 6;
constexpr uint8_t kIpProtoUdp = 17;

constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;

// Dotted quad in host order: Ipv4(10, 0, 0, 1) is 10.0.0.1.
constexpr uint32_t Ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a & 0xFFu) << 24 | (b & 0xFFu) << 16 | (c & 0xFFu) << 8 | (d & 0xFFu);
}

// Everything of one TCP frame that a test may want to vary. The defaults give
// a well-formed segment from the exchange's server port.
struct TcpFrameSpec {
    uint32_t srcIp = Ipv4(10, 0, 0, 1);
    uint32_t dstIp = Ipv4(10, 0, 0, 2);
    uint16_t srcPort = kServerPort;
    uint16_t dstPort = 40000;
    uint32_t seq = 0;
    uint32_t ack = 1;
    uint8_t flags = kTcpAck | kTcpPsh;
    // Header lengths in 32-bit words; options are filled with NOPs.
    uint8_t ihlWords = 5;
    uint8_t dataOffsetWords = 5;
    uint16_t etherType = kEtherTypeIpv4;
    uint8_t ipVersion = 4;
    uint8_t protocol = kIpProtoTcp;
    // Flags and fragment offset word of IPv4 (0x4000: don't fragment).
    uint16_t fragmentWord = 0x4000;
    // When set, written as the IPv4 total length instead of the true one.
    bool overrideTotalLength = false;
    uint16_t totalLength = 0;
    // Pad short frames to the Ethernet minimum as a NIC would.
    bool padToMinimum = true;
};

// Ethernet + IPv4 + TCP header + payload.
Bytes BuildTcpFrame(const TcpFrameSpec& spec, const uint8_t* payload, size_t payloadLen);
inline Bytes BuildTcpFrame(const TcpFrameSpec& spec, const Bytes& payload) {
    return BuildTcpFrame(spec, payload.data(), payload.size());
}

// Ethernet + IPv4 + UDP header + payload (ports from the spec; flags unused).
Bytes BuildUdpFrame(const TcpFrameSpec& spec, const uint8_t* payload, size_t payloadLen);

// A frame with another EtherType than IPv4 (ARP-sized).
Bytes BuildNonIpFrame(uint16_t etherType);

// The DMA message that carries one raw frame.
Bytes WrapRawFrame(const Bytes& frame, uint16_t type = kDmaRaw0);

// Size of the level-2 record of a level-2 message type; 0 for other types.
size_t Level2RecordSize(uint16_t type);

// A level-2 message: the type and a record of its full size, filled with a
// pattern derived from `tag` so that a test can tell records apart.
Bytes BuildLevel2Message(uint16_t type, uint32_t tag);

// A message of any type with `bodyLen` bytes after the 2-byte type.
Bytes BuildTypedMessage(uint16_t type, size_t bodyLen);

// Little-endian writes into a buffer (for tests that patch bytes).
void PutLe16(uint8_t* at, uint16_t value);
void PutLe32(uint8_t* at, uint32_t value);
void PutBe16(uint8_t* at, uint16_t value);
void PutBe32(uint8_t* at, uint32_t value);
uint16_t GetLe16(const uint8_t* at);
uint16_t GetBe16(const uint8_t* at);
uint32_t GetBe32(const uint8_t* at);

}  // namespace sessiongen
