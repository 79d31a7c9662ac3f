#pragma once

#include <cstdint>

// Word indexes of the decoding core's 32-bit registers (the core with hardware
// id CORE_ID). The register driver turns index N into byte offset 4 * N, so
// consecutive indexes are consecutive words. Shared by the card's builds.
namespace Quil_U50 {

// ---- level-1 core
constexpr uint32_t START_ENABLE_L1 = 0x384;         // 3 starts the level-1 core
constexpr uint32_t LOST_DETECT_L1 = 0x385;          // level-1 loss detection
constexpr uint32_t RAW_UP_ENABLE_L1 = 0x386;        // raw-frame upload for the snapshot phase
constexpr uint32_t START_DECODE_ENABLE_L1 = 0x388;  // level-1 decoding

// ---- level-1 core addressing (NET MAC layout, IPv4 words, ports)
constexpr uint32_t L1_NET_DST_MAC_LOW = 0x398;
constexpr uint32_t L1_NET_DST_MAC_HIGH = 0x399;
constexpr uint32_t L1_NET_DST_IP_LOW = 0x39A;
constexpr uint32_t L1_NET_DST_IP_HIGH = 0x39B;
constexpr uint32_t L1_NET_DST_PORT_LOW = 0x39C;
constexpr uint32_t L1_NET_DST_PORT_HIGH = 0x39D;
constexpr uint32_t L1_NET_SRC_MAC_LOW = 0x39E;
constexpr uint32_t L1_NET_SRC_MAC_HIGH = 0x39F;
constexpr uint32_t L1_NET_SRC_IP_LOW = 0x3A0;
constexpr uint32_t L1_NET_SRC_IP_HIGH = 0x3A1;
constexpr uint32_t L1_NET_SRC_PORT_LOW = 0x3A2;
constexpr uint32_t L1_NET_SRC_PORT_HIGH = 0x3A3;

// ---- card build identification (read only)
constexpr uint32_t COMPILE_VER = 0x110001;
constexpr uint32_t COMPILE_DATE = 0x110002;

// ---- reset pulses (1, then 0)
constexpr uint32_t GLOBAL_RESET_L2 = 0x110005;
constexpr uint32_t GLOBAL_RESET_L1 = 0x110006;

// ---- level-2 core
constexpr uint32_t START_DECODE_ENABLE_L2 = 0x110384;
constexpr uint32_t LEVEL2_NETPORT = 0x110387;  // one two-bit field per input port
constexpr uint32_t NEXT_SEQ_NO = 0x11038E;

// ---- level-2 core addressing
constexpr uint32_t L2_NET_DST_MAC_LOW = 0x110398;
constexpr uint32_t L2_NET_DST_MAC_HIGH = 0x110399;
constexpr uint32_t L2_NET_DST_IP_LOW = 0x11039A;
constexpr uint32_t L2_NET_DST_IP_HIGH = 0x11039B;
constexpr uint32_t L2_NET_DST_PORT_LOW = 0x11039C;
constexpr uint32_t L2_NET_DST_PORT_HIGH = 0x11039D;
constexpr uint32_t L2_NET_SRC_MAC_LOW = 0x11039E;
constexpr uint32_t L2_NET_SRC_MAC_HIGH = 0x11039F;
constexpr uint32_t L2_NET_SRC_IP_LOW = 0x1103A0;
constexpr uint32_t L2_NET_SRC_IP_HIGH = 0x1103A1;
constexpr uint32_t L2_NET_SRC_PORT_LOW = 0x1103A2;
constexpr uint32_t L2_NET_SRC_PORT_HIGH = 0x1103A3;

// ---- level-2 multicast groups
constexpr uint32_t LEVEL2_MULTI_IP_A = 0x1103AC;
constexpr uint32_t LEVEL2_MULTI_IP_B = 0x1103AD;
constexpr uint32_t LEVEL2_MULTI_PORT_A = 0x1103AE;
constexpr uint32_t LEVEL2_MULTI_PORT_B = 0x1103AF;

}  // namespace Quil_U50
