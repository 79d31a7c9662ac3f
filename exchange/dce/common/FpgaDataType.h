#pragma once

#include <cstdint>

namespace Quil_U50 {

// Contract numbers 0..16383: host instrument table, level-1 subscription
// table and each level-1 result table of the card.
constexpr uint32_t CONTRACT_NO_MAX_LEVEL1 = 16384;
// Level-2 subscription slots of the card.
constexpr uint32_t CONTRACT_NO_MAX_LEVEL2 = 256;
// Longest accepted entry of a channel's instrument list, in characters.
constexpr int32_t MAX_CONTRACT_LENGTH = 6;
// A price or number without value: INT64_MAX, not the all-ones word.
constexpr uint64_t PRICE_INVALID = 0x7FFFFFFFFFFFFFFFULL;
// TCP port of the exchange's snapshot server.
constexpr int32_t MD_PORT = 7350;

}  // namespace Quil_U50
