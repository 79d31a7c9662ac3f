#pragma once

#include <cstdint>

#include "exchange/dce/common/FpgaRegisterCommon.h"

// Word indexes of this build's registers: price safety option, level-1 result
// tables, subscription tables and IGMP. Every value is one 32-bit word.
namespace Quil_U50 {

constexpr uint32_t PRICE_LOW_HIGHT_SAFE_L1 = 0x38D;

// ---- level-1 result tables, indexed by contract number i (1 to 16383).
// Two-word tables hold a 64-bit value, low word at base + 2i, high word at
// base + 2i + 1; one-word tables hold their value at base + i. The instrument
// id takes four words at base + 4i + k and a fifth at RESULT_L1_INST_ID_TAIL + i,
// each word holding four id bytes little-endian (first byte in bits 0-7).
constexpr uint32_t RESULT_L1_LAST_PX_BASE = 0x10000;        // 2 words
constexpr uint32_t RESULT_L1_AVG_PX_BASE = 0x18000;         // 2 words
constexpr uint32_t RESULT_L1_LAST_QTY_BASE = 0x20000;       // 1 word
constexpr uint32_t RESULT_L1_TOTAL_QTY_BASE = 0x24000;      // 1 word
constexpr uint32_t RESULT_L1_TURNOVER_BASE = 0x30000;       // 2 words
constexpr uint32_t RESULT_L1_LOW_PX_BASE = 0x38000;         // 2 words, limit-down price
constexpr uint32_t RESULT_L1_OPEN_INTEREST_BASE = 0x40000;  // 1 word, low 32 bits
constexpr uint32_t RESULT_L1_CONTRACT_SEQ_BASE = 0x44000;   // 1 word
constexpr uint32_t RESULT_L1_BID_PX_BASE = 0x50000;         // 2 words
constexpr uint32_t RESULT_L1_HIGH_PX_BASE = 0x58000;        // 2 words, limit-up price
constexpr uint32_t RESULT_L1_BID_QTY_BASE = 0x60000;        // 1 word
constexpr uint32_t RESULT_L1_BID_IMPLY_QTY_BASE = 0x70000;  // 1 word
constexpr uint32_t RESULT_L1_ASK_PX_BASE = 0x80000;         // 2 words
constexpr uint32_t RESULT_L1_ASK_QTY_BASE = 0x90000;        // 1 word
constexpr uint32_t RESULT_L1_ASK_IMPLY_QTY_BASE = 0xA0000;  // 1 word
constexpr uint32_t RESULT_L1_INST_ID_BASE = 0xB0000;        // 4 words, id bytes 0-15
constexpr uint32_t RESULT_L1_CODEC_PX_BASE = 0xC0000;       // 2 words, price base
constexpr uint32_t RESULT_L1_PRICE_TICK_BASE = 0xD0000;     // 1 word, low 32 bits
constexpr uint32_t RESULT_L1_INST_ID_TAIL_BASE = 0xE0000;   // 1 word, id bytes 16-19

// ---- level-1 subscription table: SUBSCRIBE_LEVEL1_BASE + n holds the channel
// mask of contract number n (0 to 16383), bit c for output channel c.
constexpr uint32_t SUBSCRIBE_LEVEL1_BASE = 0xF0000;

// ---- level-2 subscription: three subtype channel masks and 256 slots of two
// words each; slot k's name word is SUBSCRIBE_LEVEL2_SUBNAME + 2k (packed
// letters in bits 15-0, channel mask in bits 31-16), its date word
// SUBSCRIBE_LEVEL2_SUBDATE + 2k.
constexpr uint32_t SUBSCRIBE_LEVEL2_SUBTYPE_ALL = 0x1107FD;
constexpr uint32_t SUBSCRIBE_LEVEL2_SUBTYPE_OPTION = 0x1107FE;
constexpr uint32_t SUBSCRIBE_LEVEL2_SUBTYPE_SP = 0x1107FF;
constexpr uint32_t SUBSCRIBE_LEVEL2_SUBNAME = 0x110800;
constexpr uint32_t SUBSCRIBE_LEVEL2_SUBDATE = 0x110801;

// ---- IGMP
constexpr uint32_t IGMP_RESET = 0x1103B5;
constexpr uint32_t IGMP_FORCE_JOIN = 0x1103B7;
constexpr uint32_t IGMP_LOCAL_MAC_LOW = 0x1103B9;
constexpr uint32_t IGMP_LOCAL_MAC_HIGH = 0x1103BA;
constexpr uint32_t IGMP_LOCAL_IP = 0x1103BB;
constexpr uint32_t IGMP_ROUTER_MAC_LOW = 0x1103BC;
constexpr uint32_t IGMP_ROUTER_MAC_HIGH = 0x1103BD;
constexpr uint32_t IGMP_ROUTER_IP = 0x1103BE;
constexpr uint32_t IGMP_MULT_GROUP_IP_A = 0x1103BF;
constexpr uint32_t IGMP_MULT_GROUP_IP_B = 0x1103C0;
constexpr uint32_t IGMP_MULT_SOURCE_IP_A = 0x1103C1;
constexpr uint32_t IGMP_MULT_SOURCE_IP_B = 0x1103C2;

}  // namespace Quil_U50
