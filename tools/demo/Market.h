#pragma once

// The demo's market: a few Dalian contracts (futures on soybean meal, soybean
// oil, iron ore, palm oil, corn and coking coal; options on soybean meal and
// iron ore) with their static information, prices that move by at most one
// tick a trade, and what the card makes of them: the exchange's snapshot and
// the card's DMA messages of level 1 and level 2.
//
// Prices are integers in hundredths of a yuan in the snapshot and in level-1
// records, and yuan in the doubles of level-2 records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sessiongen/SessionGen.h"

namespace demo {

using Bytes = std::vector<uint8_t>;

// One contract: what the snapshot says of it and how it has traded since.
struct Instrument {
    sessiongen::ContractInfo info;
    int64_t multiplier = 0;  // tonnes per lot
    bool isOption = false;
    int64_t lastPx = 0;
    int64_t highPx = 0;
    int64_t lowPx = 0;
    int64_t bidPx = 0;
    int64_t askPx = 0;
    uint32_t bidQty = 0;
    uint32_t askQty = 0;
    uint32_t lastQty = 0;
    uint32_t totalQty = 0;
    int64_t turnover = 0;  // hundredths of a yuan
    uint32_t openInterest = 0;
    int32_t openInterestChange = 0;
    uint32_t seq = 0;
};

class Market {
public:
    explicit Market(uint64_t seed);

    size_t Size() const { return m_instruments.size(); }
    const Instrument& At(size_t index) const { return m_instruments[index]; }

    // Contract information and the current quote of every contract.
    sessiongen::SnapshotSpec Snapshot() const;

    // One trade of the contract: price moves by at most one tick, inside the
    // day's limits, and the book follows it.
    void Trade(size_t index);

    // The card's level-1 message of the contract's latest quote: type, two
    // unused bytes, QuilDceL1MdType.
    Bytes Level1Message(size_t index) const;
    // The card's level-2 message of one of the six level-2 types: type, then
    // the record.
    Bytes Level2Message(size_t index, uint16_t type) const;

private:
    std::vector<Instrument> m_instruments;
    sessiongen::Rng m_rng;
};

// The six level-2 message types, in the order of the callbacks.
extern const uint16_t kLevel2Types[6];

}  // namespace demo
