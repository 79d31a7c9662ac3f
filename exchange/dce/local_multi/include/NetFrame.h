#pragma once

// Header layouts of the raw frames that the card copies to the host during the
// snapshot phase: Ethernet II, IPv4 and TCP. Header fields are in network
// byte order. Frames sit at any alignment inside a DMA message, so fields are
// read through memcpy at the offsets below, never through a cast pointer.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quil_U50 {

#pragma pack(push, 1)

struct eth_header_t {
    uint8_t dst_mac[6];
    uint8_t src_mac[6];
    uint16_t ether_type;
};

struct ipv4_header_t {
    uint8_t version_ihl;  // version in the high 4 bits, header length in 32-bit words in the low 4
    uint8_t tos;
    uint16_t total_length;  // header and payload, not the Ethernet padding
    uint16_t id;
    uint16_t flags_fragment;  // bit 13 more fragments, low 13 bits fragment offset
    uint8_t ttl;
    uint8_t protocol;
    uint16_t checksum;
    uint32_t src_addr;
    uint32_t dst_addr;
};

struct tcp_header_t {
    uint16_t src_port;
    uint16_t dst_port;
    uint32_t seq;
    uint32_t ack;
    uint8_t data_offset;  // header length in 32-bit words in the high 4 bits
    uint8_t flags;
    uint16_t window;
    uint16_t checksum;
    uint16_t urgent;
};

#pragma pack(pop)

constexpr size_t ETH_HEADER_LEN = sizeof(eth_header_t);
constexpr size_t IPV4_MIN_HEADER_LEN = sizeof(ipv4_header_t);
constexpr size_t TCP_MIN_HEADER_LEN = sizeof(tcp_header_t);
constexpr uint32_t IPV4_MIN_IHL = 5;
constexpr uint32_t TCP_MIN_DATA_OFFSET = 5;

constexpr size_t ETH_OFF_ETHER_TYPE = offsetof(eth_header_t, ether_type);
constexpr size_t IPV4_OFF_VERSION_IHL = offsetof(ipv4_header_t, version_ihl);
constexpr size_t IPV4_OFF_TOTAL_LENGTH = offsetof(ipv4_header_t, total_length);
constexpr size_t IPV4_OFF_FLAGS_FRAGMENT = offsetof(ipv4_header_t, flags_fragment);
constexpr size_t IPV4_OFF_PROTOCOL = offsetof(ipv4_header_t, protocol);
constexpr size_t IPV4_OFF_SRC_ADDR = offsetof(ipv4_header_t, src_addr);
constexpr size_t IPV4_OFF_DST_ADDR = offsetof(ipv4_header_t, dst_addr);
constexpr size_t TCP_OFF_SRC_PORT = offsetof(tcp_header_t, src_port);
constexpr size_t TCP_OFF_DST_PORT = offsetof(tcp_header_t, dst_port);
constexpr size_t TCP_OFF_SEQ = offsetof(tcp_header_t, seq);
constexpr size_t TCP_OFF_DATA_OFFSET = offsetof(tcp_header_t, data_offset);
constexpr size_t TCP_OFF_FLAGS = offsetof(tcp_header_t, flags);

constexpr uint16_t ETHER_TYPE_IPV4 = 0x0800;
constexpr uint8_t IP_PROTOCOL_TCP = 6;
// A fragment has "more fragments" set or a non-zero offset; either way its
// bytes after the IPv4 header are not a whole TCP segment.
constexpr uint16_t IPV4_MORE_FRAGMENTS = 0x2000;
constexpr uint16_t IPV4_FRAGMENT_OFFSET_MASK = 0x1FFF;
constexpr uint8_t TCP_FLAG_RST = 0x04;
constexpr uint8_t TCP_FLAG_ACK = 0x10;

// A raw-frame DMA message holds the frame from byte 4 on.
constexpr size_t DMA_RAW_FRAME_OFFSET = 4;
// Work buffer of one frame; longer frames are refused.
constexpr size_t RAW_FRAME_BUF_SIZE = 2048;
// Largest payload of a frame that fits the work buffer.
constexpr size_t RAW_FRAME_MAX_PAYLOAD = RAW_FRAME_BUF_SIZE - ETH_HEADER_LEN - IPV4_MIN_HEADER_LEN - TCP_MIN_HEADER_LEN;

inline uint16_t LoadBe16(const uint8_t* lpAt) {
    uint8_t bytes[2];
    std::memcpy(bytes, lpAt, sizeof(bytes));
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline uint32_t LoadBe32(const uint8_t* lpAt) {
    uint8_t bytes[4];
    std::memcpy(bytes, lpAt, sizeof(bytes));
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// In the frame's byte order (addresses are compared, never computed with).
inline uint32_t LoadRaw32(const uint8_t* lpAt) {
    uint32_t value = 0;
    std::memcpy(&value, lpAt, sizeof(value));
    return value;
}

}  // namespace Quil_U50
