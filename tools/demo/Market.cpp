/*
 * Builds a small set of contracts, lets their prices wander trade by trade, and turns the
 * resulting state into a snapshot or into packed binary messages. The constructor draws an opening
 * state for each listing and ends it with one trade, which fills the book. From then on Trade
 * changes an instrument, while Snapshot, Level1Message and Level2Message read it. The builders
 * fill a record from the instrument, convert level-2 prices through Yuan and hand it to Wrap,
 * which puts the type in front. Nothing here locks, so the caller must keep Trade and the readers
 * from overlapping.
 */
#include "tools/demo/Market.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "exchange/dce/interface/QuilDceMdStruct.h"

namespace demo {

// SimulatedExchange::Trade steps through this array modulo 6, so a further type needs a change
// there as well as a case in Level2Message.
const uint16_t kLevel2Types[6] = {sessiongen::kDmaL2ContractBestPrice, sessiongen::kDmaL2ArbBestPrice,
                                  sessiongen::kDmaL2SeqQuota,          sessiongen::kDmaL2OrderStatistics,
                                  sessiongen::kDmaL2DeepOrderVolume,   sessiongen::kDmaL2DeepQuote};

namespace {

// The trading day the snapshot describes: the contracts below were listed then.
constexpr uint32_t kTradeDate = 20240726;
// Contract types of this feed.
constexpr uint8_t kFuture = 0;
constexpr uint8_t kOption = 1;
// A level-1 message: the type, two unused bytes, then the record.
constexpr size_t kLevel1RecordOffset = 4;

// A listed contract. Prices in hundredths of a yuan. The daily limit is a
// percentage of the underlying future's settlement price (for a future, its
// own), so an option's limit range is its future's.
struct Listing {
    // For a future, lowercase product letters followed by the delivery digits: PackProductMonth
    // takes the id apart in that form to match level-2 subscriptions.
    const char* id;
    const char* name;
    int64_t settlement;
    // Each settlement below is a multiple of its tick. Together with a limit range rounded to
    // ticks, this keeps the traded prices on the tick grid.
    int64_t tick;
    // Base of the limit range. The options on m2409 carry 342000 here, the settlement of the
    // future, and not their own premium.
    int64_t underlyingSettlement;
    int64_t limitPercent;
    int64_t multiplier;
    uint32_t openInterest;
    bool isOption;
};

// Position matters: the constructor numbers the contracts from 1 in this order and keeps them in
// the same order, so m2409 is contract 1 at index 0. Inserting a row renumbers those after it and
// shifts the random draws they get.
const Listing kListings[] = {
    {"m2409", "soybean meal 2409", 342000, 100, 342000, 7, 10, 1532000, false},
    {"m2501", "soybean meal 2501", 331500, 100, 331500, 7, 10, 986000, false},
    {"y2409", "soybean oil 2409", 778000, 200, 778000, 7, 10, 512000, false},
    {"y2501", "soybean oil 2501", 785400, 200, 785400, 7, 10, 438000, false},
    {"i2409", "iron ore 2409", 82350, 50, 82350, 11, 100, 734000, false},
    {"i2501", "iron ore 2501", 79000, 50, 79000, 11, 100, 512000, false},
    {"p2409", "palm oil 2409", 798000, 200, 798000, 8, 10, 420000, false},
    {"c2409", "corn 2409", 241000, 100, 241000, 5, 10, 890000, false},
    {"jm2409", "coking coal 2409", 164000, 50, 164000, 11, 60, 120000, false},
    {"m2409-C-3000", "soybean meal 2409 call 3000", 42500, 50, 342000, 7, 10, 21400, true},
    {"m2409-P-3000", "soybean meal 2409 put 3000", 750, 50, 342000, 7, 10, 35800, true},
    {"m2409-C-3500", "soybean meal 2409 call 3500", 6800, 50, 342000, 7, 10, 64200, true},
    {"i2409-C-800", "iron ore 2409 call 800", 4200, 10, 82350, 11, 100, 18800, true},
};

// #pragma pack keeps these as the records' repeated groups: a price and its
// quantities, back to back.
#pragma pack(push, 1)
struct SegLevel {
    double price;
    uint32_t buyOrderQty;
    uint32_t buyExecQty;
    uint32_t sellOrderQty;
    uint32_t sellExecQty;
};
struct BookLevel {
    double price;
    uint32_t qty;
    uint32_t implyQty;
};
#pragma pack(pop)
// SegQuota and DeepQuote step through a record by these sizes, so padding in either struct would
// put every level after the first in the wrong place.
static_assert(sizeof(SegLevel) == 24, "segment quota level");
static_assert(sizeof(BookLevel) == 16, "deep quote level");

// The upper bound is applied last, so it wins should low ever exceed high.
int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

// 342050 becomes 3420.5. Used for level-2 records; the snapshot and level 1 keep the integers.
double Yuan(int64_t hundredths) { return static_cast<double>(hundredths) / 100.0; }

// A spread of plausible quantities for the book levels: derived from the
// contract's sequence so that the records change from quote to quote.
uint32_t BookQty(uint32_t seq, uint32_t level) { return 1u + (seq * 2654435761u + level * 40503u) % 300u; }

// Wall-clock time since the Unix epoch, so it can step backwards when the system clock is set. The
// seconds are widened before the multiplication, which needs 64 bits.
uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Local time as level-2 records carry it: "HH:MM:SS.mmm" and a NUL, 13 bytes.
void GenTime(unsigned char* lpOut, size_t size) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    // Clearing first and copying at most size - 1 characters leaves a terminating NUL whatever the
    // field's length. The size must be at least 1, as size - 1 is unsigned.
    std::memset(lpOut, 0, size);
    std::memcpy(lpOut, text, std::min(std::strlen(text), size - 1));
}

// An instrument id into a record's 20-byte name: at most 19 characters, the
// rest zero.
void PutName(unsigned char* lpOut, size_t size, const std::string& id) {
    // The fill removes the need to write a terminator: a five-character id such as "m2409" in a
    // 20-byte field is followed by 15 zeros.
    std::memset(lpOut, 0, size);
    std::memcpy(lpOut, id.data(), std::min(id.size(), size - 1));
}

// Bytes of a value into a packed record at a byte offset.
template <typename TRecord, typename TValue>
void PutAt(TRecord& refRecord, size_t offset, const TValue& value) {
    // Checks the value's size alone. The caller must also keep offset + sizeof(value) within the
    // record.
    static_assert(sizeof(TValue) <= sizeof(TRecord), "value fits the record");
    // A byte copy works at any alignment, whereas writing through a cast pointer into a packed
    // record could be a misaligned access.
    std::memcpy(reinterpret_cast<unsigned char*>(&refRecord) + offset, &value, sizeof(value));
}

// Common start of the level-2 records. It works for any record type with these four fields, and
// the value-initialised record leaves zero in whatever a builder does not set. The name field
// receives the contract's id, not its descriptive name.
template <typename TRecord>
TRecord Level2Head(const Instrument& refInst) {
    TRecord record{};
    PutName(record.contract_name, sizeof(record.contract_name), refInst.info.contract_id);
    record.contract_no = refInst.info.contract_no;
    record.trade_date = refInst.info.trade_date;
    GenTime(record.gen_time, sizeof(record.gen_time));
    return record;
}

// Lays out a message as type, zero bytes up to the offset, then the record's raw bytes. The offset
// must be at least 2 or the record would overwrite the type, and the record must be trivially
// copyable for the memcpy to be valid.
template <typename TRecord>
Bytes Wrap(uint16_t type, size_t offset, const TRecord& refRecord) {
    Bytes message(offset + sizeof(TRecord), 0);
    sessiongen::PutLe16(message.data(), type);
    std::memcpy(message.data() + offset, &refRecord, sizeof(TRecord));
    return message;
}

// Turnover divided by quantity times multiplier, rounded down to a hundredth of a yuan. With
// multiplier 10, three lots at 342000 and one at 342100 make a turnover of 13681000, and 13681000
// / 40 gives 342025. Before any volume the last price stands in, which avoids a division by zero.
int64_t AveragePx(const Instrument& refInst) {
    const int64_t lots = static_cast<int64_t>(refInst.totalQty) * refInst.multiplier;
    return lots == 0 ? refInst.lastPx : refInst.turnover / lots;
}

// Quantities are copied as they are; prices, limits and turnover go from hundredths to yuan. The
// limits come from the static information, the rest from the state the last Trade left.
Bytes ContractBestPrice(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2ContractBestPriceMdType>(refInst);
    record.last_price = Yuan(refInst.lastPx);
    record.high_price = Yuan(refInst.highPx);
    record.low_price = Yuan(refInst.lowPx);
    record.last_match_qty = refInst.lastQty;
    record.match_tot_qty = refInst.totalQty;
    record.turnover = Yuan(refInst.turnover);
    record.open_interest = refInst.openInterest;
    record.interest_chg = refInst.openInterestChange;
    record.rise_limit = Yuan(refInst.info.limit_up_px);
    record.fall_limit = Yuan(refInst.info.limit_down_px);
    record.bid_price = Yuan(refInst.bidPx);
    record.bid_qty = refInst.bidQty;
    record.ask_price = Yuan(refInst.askPx);
    record.ask_qty = refInst.askQty;
    record.avg_price = Yuan(AveragePx(refInst));
    return Wrap(sessiongen::kDmaL2ContractBestPrice, sessiongen::kLevel2RecordOffset, record);
}

// The exchange sends this for arbitrage (spread) contracts; this market lists
// none, so each contract's own book stands in.
Bytes ArbBestPrice(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2ArbBestPriceMdType>(refInst);
    record.last_price = Yuan(refInst.lastPx);
    record.last_match_qty = refInst.lastQty;
    record.rise_limit = Yuan(refInst.info.limit_up_px);
    record.fall_limit = Yuan(refInst.info.limit_down_px);
    record.bid_price = Yuan(refInst.bidPx);
    record.bid_qty = refInst.bidQty;
    record.ask_price = Yuan(refInst.askPx);
    record.ask_qty = refInst.askQty;
    return Wrap(sessiongen::kDmaL2ArbBestPrice, sessiongen::kLevel2RecordOffset, record);
}

// Five price levels around the last price, two below it to two above.
Bytes SegQuota(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2SegQuotaMdType>(refInst);
    for (uint32_t k = 0; k < 5; ++k) {
        // The cast to signed must come before the subtraction, or k - 2 would wrap for the first
        // two levels. With a last price of 342000 and a tick of 100 the levels run from 341800 to
        // 342200.
        const int64_t px = refInst.lastPx + (static_cast<int64_t>(k) - 2) * refInst.info.tick;
        // The offsets 0, 5, 10 and 15 give each of the 20 quantities its own level number, so the
        // four columns do not repeat one another.
        const SegLevel level{Yuan(px), BookQty(refInst.seq, k), BookQty(refInst.seq, k + 5),
                             BookQty(refInst.seq, k + 10), BookQty(refInst.seq, k + 15)};
        // Assumes the five groups follow one another without gaps from price_1: level 3 starts 72
        // bytes after it.
        PutAt(record, offsetof(QuilDceL2SegQuotaMdType, price_1) + k * sizeof(SegLevel), level);
    }
    return Wrap(sessiongen::kDmaL2SeqQuota, sessiongen::kLevel2RecordOffset, record);
}

// The averages are not computed from orders but set two ticks outside the best prices. With a bid
// of 341900 and an ask of 342100 at tick 100 they come out as 3417 and 3423 yuan.
Bytes OrderStatistics(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2OrderStatisticsMdType>(refInst);
    record.total_buy_qty = refInst.totalQty / 2 + BookQty(refInst.seq, 1);
    record.total_sell_qty = refInst.totalQty / 2 + BookQty(refInst.seq, 2);
    record.weighted_avg_buy_px = Yuan(refInst.bidPx - 2 * refInst.info.tick);
    record.weighted_avg_sell_px = Yuan(refInst.askPx + 2 * refInst.info.tick);
    return Wrap(sessiongen::kDmaL2OrderStatistics, sessiongen::kLevel2RecordOffset, record);
}

// Order volume at the best bid and ask, in ten size bands each.
Bytes DeepOrderVolume(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2DeepOrderVolumeMdType>(refInst);
    record.bid = Yuan(refInst.bidPx);
    record.ask = Yuan(refInst.askPx);
    for (uint32_t k = 0; k < 10; ++k) {
        // BookQty returns 1 to 300, so the conversion to signed cannot overflow. Level numbers
        // 20-29 serve the bid and 30-39 the ask, which keeps the two sides different.
        const int32_t bidQty = static_cast<int32_t>(BookQty(refInst.seq, 20 + k));
        const int32_t askQty = static_cast<int32_t>(BookQty(refInst.seq, 30 + k));
        PutAt(record, offsetof(QuilDceL2DeepOrderVolumeMdType, bid_qty_1) + k * sizeof(int32_t), bidQty);
        PutAt(record, offsetof(QuilDceL2DeepOrderVolumeMdType, ask_qty_1) + k * sizeof(int32_t), askQty);
    }
    return Wrap(sessiongen::kDmaL2DeepOrderVolume, sessiongen::kLevel2RecordOffset, record);
}

// Five bid levels down from the best bid, five ask levels up from the best ask.
Bytes DeepQuote(const Instrument& refInst) {
    auto record = Level2Head<QuilDceL2DeepQuoteMdType>(refInst);
    for (uint32_t k = 0; k < 5; ++k) {
        // Level 0 has offset 0 and so repeats the best price; each further level lies one tick
        // deeper, down for bids and up for asks.
        const int64_t offset = static_cast<int64_t>(k) * refInst.info.tick;
        // The final 0 is the implied quantity: the whole level is shown as ordinary orders.
        const BookLevel bid{Yuan(refInst.bidPx - offset), BookQty(refInst.seq, 40 + k), 0};
        const BookLevel ask{Yuan(refInst.askPx + offset), BookQty(refInst.seq, 50 + k), 0};
        PutAt(record, offsetof(QuilDceL2DeepQuoteMdType, bid_1) + k * sizeof(BookLevel), bid);
        PutAt(record, offsetof(QuilDceL2DeepQuoteMdType, ask_1) + k * sizeof(BookLevel), ask);
    }
    return Wrap(sessiongen::kDmaL2DeepQuote, sessiongen::kLevel2RecordOffset, record);
}

}  // namespace

// The draws for each listing come from one generator in a fixed order, so adding, removing or
// moving a draw changes the values that follow for the same seed.
Market::Market(uint64_t seed) : m_rng(seed) {
    uint32_t contractNo = 0;
    for (const Listing& listing : kListings) {
        Instrument inst;
        sessiongen::ContractInfo& info = inst.info;
        info.contract_no = ++contractNo;
        info.contract_id = listing.id;
        info.contract_name = listing.name;
        info.trade_date = kTradeDate;
        info.contract_type = listing.isOption ? kOption : kFuture;
        info.init_open_interst = listing.openInterest;
        // Multiplies before dividing to keep precision, then rounds down to whole ticks. For
        // m2409: 342000 * 7 / 100 = 23940, which becomes 23900, so the limits are 365900 and
        // 318100.
        const int64_t range = listing.underlyingSettlement * listing.limitPercent / 100 / listing.tick * listing.tick;
        info.limit_up_px = listing.settlement + range;
        // An option's range can exceed its own price. For m2409-P-3000, 750 - 23900 is negative,
        // so the lower limit becomes one tick, 50.
        info.limit_down_px = std::max(listing.tick, listing.settlement - range);
        info.last_settlement_price = listing.settlement;
        // A previous close within three ticks of the settlement on either side.
        info.last_closing_price = listing.settlement + (static_cast<int64_t>(m_rng.Below(7)) - 3) * listing.tick;
        info.codec_price = listing.settlement;
        info.tick = listing.tick;

        inst.multiplier = listing.multiplier;
        inst.isOption = listing.isOption;
        inst.openInterest = listing.openInterest;
        inst.totalQty = static_cast<uint32_t>(listing.isOption ? 50 + m_rng.Below(2000) : 1000 + m_rng.Below(20000));
        inst.seq = static_cast<uint32_t>(1 + m_rng.Below(1000));
        // Opens within five ticks of the settlement. The clamp matters for cheap contracts, whose
        // lower limit may be close.
        inst.lastPx = Clamp(listing.settlement + (static_cast<int64_t>(m_rng.Below(11)) - 5) * listing.tick,
                            info.limit_down_px, info.limit_up_px);
        // Values the whole opening volume at the opening price, so the average price starts out
        // equal to the last price.
        inst.turnover = inst.lastPx * static_cast<int64_t>(inst.totalQty) * inst.multiplier;
        inst.highPx = inst.lastPx;
        inst.lowPx = inst.lastPx;
        m_instruments.push_back(inst);
        // Must follow push_back, because Trade looks the instrument up by index. It sets the last
        // quantity and both sides of the book, which are still zero at this point.
        Trade(m_instruments.size() - 1);
    }
}

sessiongen::SnapshotSpec Market::Snapshot() const {
    sessiongen::SnapshotSpec spec;
    // Taken once, so all quotes of a snapshot carry the same send time.
    const uint64_t sendTime = NowNanoseconds();
    for (const Instrument& inst : m_instruments) {
        // Contracts and quotes are appended in step, and contract_no ties a quote to its contract.
        spec.contracts.push_back(inst.info);
        sessiongen::Quote quote;
        quote.contract_no = inst.info.contract_no;
        quote.contract_seq_no = inst.seq;
        quote.send_time = sendTime;
        quote.last_px = inst.lastPx;
        quote.last_qty = inst.lastQty;
        quote.total_qty = inst.totalQty;
        quote.turnover = static_cast<uint64_t>(inst.turnover);
        quote.open_interest = inst.openInterest;
        quote.avg_px = static_cast<uint64_t>(AveragePx(inst));
        quote.bid_px = inst.bidPx;
        quote.bid_qty = inst.bidQty;
        quote.ask_px = inst.askPx;
        quote.ask_qty = inst.askQty;
        spec.quotes.push_back(quote);
    }
    return spec;
}

void Market::Trade(size_t index) {
    Instrument& inst = m_instruments[index];
    const sessiongen::ContractInfo& info = inst.info;
    // A draw of 0, 1 or 2 becomes a step of -1, 0 or 1 tick.
    const int64_t step = static_cast<int64_t>(m_rng.Below(3)) - 1;
    // A step beyond a limit leaves the price where it is: m2409 at 365900 stays there on an upward
    // draw. The high, low, turnover and book below all depend on this new price, so it has to be
    // set first.
    inst.lastPx = Clamp(inst.lastPx + step * info.tick, info.limit_down_px, info.limit_up_px);
    inst.highPx = std::max(inst.highPx, inst.lastPx);
    inst.lowPx = std::min(inst.lowPx, inst.lastPx);
    inst.lastQty = static_cast<uint32_t>(1 + m_rng.Below(inst.isOption ? 5 : 30));
    inst.totalQty += inst.lastQty;
    // Five lots of m2409 at 342100 add 342100 * 5 * 10 = 17105000. Quantity and turnover must grow
    // together, since AveragePx divides one by the other.
    inst.turnover += inst.lastPx * static_cast<int64_t>(inst.lastQty) * inst.multiplier;
    // Each trade opens or closes a lot now and then.
    const int32_t interestStep = static_cast<int32_t>(m_rng.Below(3)) - 1;
    // Skips a closing step at zero, which would wrap the unsigned count. Both fields move
    // together, so openInterestChange stays the difference from the listing's initial open
    // interest.
    if (interestStep > 0 || inst.openInterest > 0) {
        inst.openInterest = static_cast<uint32_t>(static_cast<int64_t>(inst.openInterest) + interestStep);
        inst.openInterestChange += interestStep;
    }
    // The book sits one tick either side of the last price. At a limit that side is cut back to
    // the last price itself, so the spread narrows from two ticks to one.
    inst.bidPx = std::max(info.limit_down_px, inst.lastPx - info.tick);
    inst.askPx = std::min(info.limit_up_px, inst.lastPx + info.tick);
    inst.bidQty = static_cast<uint32_t>(1 + m_rng.Below(200));
    inst.askQty = static_cast<uint32_t>(1 + m_rng.Below(200));
    // One step per trade, so a reader can tell a new quote from an old one. BookQty also uses it
    // to vary the depth quantities.
    ++inst.seq;
}

// Reads the current state without changing it, so two calls without a trade between them differ
// only in send time. Prices and turnover stay integers here, unlike in the level-2 records.
Bytes Market::Level1Message(size_t index) const {
    const Instrument& inst = m_instruments[index];
    QuilDceL1MdType record{};
    record.send_time = NowNanoseconds();
    record.contract_no = inst.info.contract_no;
    record.contract_seq = inst.seq;
    PutName(record.contract_name, sizeof(record.contract_name), inst.info.contract_id);
    record.last_price = inst.lastPx;
    record.last_qty = inst.lastQty;
    record.total_qty = inst.totalQty;
    record.turn_over = inst.turnover;
    record.open_interest = inst.openInterest;
    record.open_interest_change = inst.openInterestChange;
    record.avg_price = AveragePx(inst);
    record.bid_price = inst.bidPx;
    record.bid_qty = static_cast<int32_t>(inst.bidQty);
    record.ask_price = inst.askPx;
    record.ask_qty = static_cast<int32_t>(inst.askQty);
    return Wrap(sessiongen::kDmaLevel1Quote, kLevel1RecordOffset, record);
}

// Dispatches on the type to the matching builder. An unknown type gives an empty message, without
// even the type bytes, so callers should pass an entry of kLevel2Types.
Bytes Market::Level2Message(size_t index, uint16_t type) const {
    const Instrument& inst = m_instruments[index];
    switch (type) {
        case sessiongen::kDmaL2ContractBestPrice: return ContractBestPrice(inst);
        case sessiongen::kDmaL2ArbBestPrice: return ArbBestPrice(inst);
        case sessiongen::kDmaL2SeqQuota: return SegQuota(inst);
        case sessiongen::kDmaL2OrderStatistics: return OrderStatistics(inst);
        case sessiongen::kDmaL2DeepOrderVolume: return DeepOrderVolume(inst);
        case sessiongen::kDmaL2DeepQuote: return DeepQuote(inst);
        default: return {};
    }
}

}  // namespace demo
