/*
 * Assembles network frames and DMA messages in byte vectors. For TCP and UDP, PutIpv4 runs first:
 * it sizes the frame for the layer-4 part too, writes the Ethernet and IPv4 headers and returns
 * where layer 4 begins; the caller then writes its header and payload there and pads last.
 * WrapRawFrame puts such a frame behind a DMA type. Network headers are big-endian, whereas DMA
 * types and the level-2 tag are little-endian, so the two families of Put functions must not be
 * swapped.
 */
#include "tools/sessiongen/NetBuilder.h"

#include <algorithm>
#include <cstring>

namespace sessiongen {

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFFu);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFFu);
}

void PutBe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint16_t GetBe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t GetBe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

namespace {

void PutEthernet(Bytes& frame, uint16_t etherType) {
    static const uint8_t kDstMac[6] = {0x00, 0x0A, 0x35, 0x00, 0x00, 0x02};
    static const uint8_t kSrcMac[6] = {0x00, 0x0A, 0x35, 0x00, 0x00, 0x01};
    std::memcpy(frame.data(), kDstMac, 6);
    std::memcpy(frame.data() + 6, kSrcMac, 6);
    PutBe16(frame.data() + 12, etherType);
}

// One's-complement sum of 16-bit words, for which the checksum field must still be zero. Carries
// are folded in a loop because one fold can carry again: 0x2FFFE becomes 0x10000, then 1, and the
// result is 0xFFFE.
uint16_t Ipv4Checksum(const uint8_t* header, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += GetBe16(header + i);
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFFu);
}

// Ethernet and IPv4 header for `l4Len` bytes of layer 4; returns the offset
// of the layer-4 header.
size_t PutIpv4(Bytes& frame, const TcpFrameSpec& spec, uint8_t protocol, size_t l4Len) {
    const size_t ihlLen = static_cast<size_t>(spec.ihlWords) * 4;
    // The space written is never below 20 bytes, even when the header is to claim less: ihlWords =
    // 3 puts 3 in the IHL field but still lays out a full header. With 6, four option bytes
    // follow.
    const size_t ipHeaderLen = std::max(ihlLen, kIpv4MinHeaderLen);
    // Zeroes the whole frame, so bytes not written below are 0, including the checksum field that
    // Ipv4Checksum reads.
    frame.assign(kEthHeaderLen + ipHeaderLen + l4Len, 0);
    PutEthernet(frame, spec.etherType);
    uint8_t* ip = frame.data() + kEthHeaderLen;
    ip[0] = static_cast<uint8_t>((spec.ipVersion & 0x0Fu) << 4 | (spec.ihlWords & 0x0Fu));
    const size_t trueTotal = ipHeaderLen + l4Len;
    // The true length leaves out the Ethernet header and any padding, which lets a reader cut the
    // padding off. A TCP payload of 5 bytes gives 45 here; the frame is 59 bytes and is padded to
    // 60.
    PutBe16(ip + 2, spec.overrideTotalLength ? spec.totalLength : static_cast<uint16_t>(trueTotal));
    PutBe16(ip + 4, 0x1234);
    PutBe16(ip + 6, spec.fragmentWord);
    ip[8] = 64;
    ip[9] = protocol;
    PutBe32(ip + 12, spec.srcIp);
    PutBe32(ip + 16, spec.dstIp);
    // Options (when IHL > 5): NOPs.
    for (size_t i = kIpv4MinHeaderLen; i < ipHeaderLen; ++i) ip[i] = 0x01;
    // Comes last because it covers the options and any overridden values, so a deliberately wrong
    // length still has a matching checksum.
    PutBe16(ip + 10, Ipv4Checksum(ip, ipHeaderLen));
    return kEthHeaderLen + ipHeaderLen;
}

void PadFrame(Bytes& frame, bool pad) {
    if (pad && frame.size() < kEthMinFrameLen) frame.resize(kEthMinFrameLen, 0);
}

}  // namespace

Bytes BuildTcpFrame(const TcpFrameSpec& spec, const uint8_t* payload, size_t payloadLen) {
    const size_t doLen = static_cast<size_t>(spec.dataOffsetWords) * 4;
    // As with the IP header, a small data offset alters only the field, not the 20 bytes laid out.
    const size_t tcpHeaderLen = std::max(doLen, kTcpMinHeaderLen);
    Bytes frame;
    const size_t tcpAt = PutIpv4(frame, spec, spec.protocol, tcpHeaderLen + payloadLen);
    uint8_t* tcp = frame.data() + tcpAt;
    PutBe16(tcp + 0, spec.srcPort);
    PutBe16(tcp + 2, spec.dstPort);
    PutBe32(tcp + 4, spec.seq);
    PutBe32(tcp + 8, spec.ack);
    // The length sits in the upper four bits: 5 words give 0x50.
    tcp[12] = static_cast<uint8_t>((spec.dataOffsetWords & 0x0Fu) << 4);
    tcp[13] = spec.flags;
    PutBe16(tcp + 14, 0xFFFF);
    for (size_t i = kTcpMinHeaderLen; i < tcpHeaderLen; ++i) tcp[i] = 0x01;
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (payloadLen > 0) std::memcpy(tcp + tcpHeaderLen, payload, payloadLen);
    PadFrame(frame, spec.padToMinimum);
    return frame;
}

Bytes BuildUdpFrame(const TcpFrameSpec& spec, const uint8_t* payload, size_t payloadLen) {
    Bytes frame;
    // The protocol is fixed to UDP whatever spec.protocol says; the spec's other IPv4 settings
    // still apply. The UDP checksum stays 0, which over IPv4 means that none was computed.
    const size_t udpAt = PutIpv4(frame, spec, kIpProtoUdp, kUdpHeaderLen + payloadLen);
    uint8_t* udp = frame.data() + udpAt;
    PutBe16(udp + 0, spec.srcPort);
    PutBe16(udp + 2, spec.dstPort);
    PutBe16(udp + 4, static_cast<uint16_t>(kUdpHeaderLen + payloadLen));
    if (payloadLen > 0) std::memcpy(udp + kUdpHeaderLen, payload, payloadLen);
    PadFrame(frame, spec.padToMinimum);
    return frame;
}

Bytes BuildNonIpFrame(uint16_t etherType) {
    Bytes frame(kEthMinFrameLen, 0);
    PutEthernet(frame, etherType);
    // An ARP request body; bytes 23 (protocol slot of IPv4) and 34-35 (TCP
    // source port slot) are chosen to look like TCP from the server port, so
    // only the EtherType tells this frame apart.
    frame[kEthHeaderLen + 9] = kIpProtoTcp;
    // Version 4 with a header of 5 words, so a reader that skipped the EtherType check would look
    // for ports at 14 + 20 = 34.
    frame[kEthHeaderLen] = 0x45;
    PutBe16(frame.data() + kEthHeaderLen + 20, kServerPort);
    return frame;
}

// Bytes 2 and 3 stay zero, and an empty frame gives a message of just these 4 bytes.
Bytes WrapRawFrame(const Bytes& frame, uint16_t type) {
    Bytes msg(kRawFrameOffset + frame.size(), 0);
    PutLe16(msg.data(), type);
    if (!frame.empty()) std::memcpy(msg.data() + kRawFrameOffset, frame.data(), frame.size());
    return msg;
}

size_t Level2RecordSize(uint16_t type) {
    switch (type) {
        case kDmaL2ContractBestPrice: return 145;
        case kDmaL2ArbBestPrice: return 93;
        case kDmaL2SeqQuota: return 161;
        case kDmaL2OrderStatistics: return 65;
        case kDmaL2DeepOrderVolume: return 137;
        case kDmaL2DeepQuote: return 201;
        default: return 0;
    }
}

Bytes BuildLevel2Message(uint16_t type, uint32_t tag) {
    const size_t recordSize = Level2RecordSize(type);
    Bytes msg(kLevel2RecordOffset + recordSize, 0);
    PutLe16(msg.data(), type);
    // Consecutive tags start 31 apart: tag 2 begins 62, 63 and tag 3 begins 93, 94. Tags that
    // differ by 256 repeat the pattern, but the full tag written at record offset 20 still
    // separates them. An unknown type has no record, so only the type is left.
    for (size_t i = 0; i < recordSize; ++i) {
        msg[kLevel2RecordOffset + i] = static_cast<uint8_t>((tag * 31u + i) & 0xFFu);
    }
    // contract_no of the common head carries the tag.
    if (recordSize >= 24) PutLe32(msg.data() + kLevel2RecordOffset + 20, tag);
    return msg;
}

Bytes BuildTypedMessage(uint16_t type, size_t bodyLen) {
    Bytes msg(2 + bodyLen, 0);
    PutLe16(msg.data(), type);
    return msg;
}

}  // namespace sessiongen
