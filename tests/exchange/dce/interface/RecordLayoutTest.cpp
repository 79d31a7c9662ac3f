/*
 * Checks the byte layout of the records in QuilDceMdStruct.h against literal offsets, widths and
 * sizes. The layout tests build lists of FieldLayout entries with macros, which put what the
 * compiler reports beside the expected numbers, and pass them to ExpectLayout, which also requires
 * that the fields touch one another and fill the record. The remaining tests cover what widths
 * cannot show: field types, event numbers and reads at unaligned addresses. No state is shared, so
 * the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "exchange/dce/interface/QuilDceMdStruct.h"

namespace {

// One field of a public record: where it lies and how wide it is.
struct FieldLayout {
    // Holds the record and field as spelled in the macro call, so with the alias R a failure shows
    // "R.last_price"; the test's name tells which record it was.
    std::string name;
    size_t offset;
    size_t width;
    size_t expectedOffset;
    size_t expectedWidth;
};

// The literals are put in parentheses because callers pass sums such as (base) + 8.
#define QUIL_FIELD(record, field, off, width) \
    FieldLayout { #record "." #field, offsetof(record, field), sizeof(record::field), (off), (width) }

// The fields must be listed in memory order and without omission, because each one is compared
// with the end of the one before. For the level-1 record the running end goes 0, 8, 12, 16, 36 and
// so on up to 104 + 4 = 108.
void ExpectLayout(const std::vector<FieldLayout>& fields, size_t recordSize, size_t expectedSize) {
    EXPECT_EQ(recordSize, expectedSize);
    size_t next = 0;
    for (const FieldLayout& field : fields) {
        EXPECT_EQ(field.offset, field.expectedOffset) << field.name;
        EXPECT_EQ(field.width, field.expectedWidth) << field.name;
        // Packed: each field starts right after the previous one.
        EXPECT_EQ(field.offset, next) << field.name << " leaves a gap";
        // Advances from the real offset, not the expected one: an unexpected hole is then reported
        // as a gap once, while the later fields still fail on their expected offsets.
        next = field.offset + field.width;
    }
    // Catches a field missing from the end of the list, or padding after the last field, which the
    // loop alone would not notice.
    EXPECT_EQ(next, expectedSize) << "the fields do not fill the record";
}

// The four fields that open each level-2 record: 20 + 4 + 4 + 13 = 41 bytes, so a record's own
// fields start at 41. There is no trailing comma; the caller writes it.
#define QUIL_L2_HEAD(record)                        \
    QUIL_FIELD(record, contract_name, 0, 20),       \
        QUIL_FIELD(record, contract_no, 20, 4),     \
        QUIL_FIELD(record, trade_date, 24, 4),      \
        QUIL_FIELD(record, gen_time, 28, 13)

TEST(PublicRecordLayout, Level1Quote) {
    using R = QuilDceL1MdType;
    // This record does not use the level-2 head: send_time comes first and contract_name lies at
    // 16. last_price at 36 is no multiple of 8, so natural alignment would move it and the fields
    // after it.
    ExpectLayout({QUIL_FIELD(R, send_time, 0, 8), QUIL_FIELD(R, contract_no, 8, 4),
                  QUIL_FIELD(R, contract_seq, 12, 4), QUIL_FIELD(R, contract_name, 16, 20),
                  QUIL_FIELD(R, last_price, 36, 8), QUIL_FIELD(R, last_qty, 44, 4), QUIL_FIELD(R, total_qty, 48, 4),
                  QUIL_FIELD(R, turn_over, 52, 8), QUIL_FIELD(R, open_interest, 60, 4),
                  QUIL_FIELD(R, open_interest_change, 64, 4), QUIL_FIELD(R, avg_price, 68, 8),
                  QUIL_FIELD(R, bid_price, 76, 8), QUIL_FIELD(R, bid_qty, 84, 4), QUIL_FIELD(R, bid_imply_qty, 88, 4),
                  QUIL_FIELD(R, ask_price, 92, 8), QUIL_FIELD(R, ask_qty, 100, 4),
                  QUIL_FIELD(R, ask_imply_qty, 104, 4)},
                 sizeof(R), 108);
}

TEST(PublicRecordLayout, Level2ContractBestPrice) {
    using R = QuilDceL2ContractBestPriceMdType;
    ExpectLayout({QUIL_L2_HEAD(R), QUIL_FIELD(R, last_price, 41, 8), QUIL_FIELD(R, high_price, 49, 8),
                  QUIL_FIELD(R, low_price, 57, 8), QUIL_FIELD(R, last_match_qty, 65, 4),
                  QUIL_FIELD(R, match_tot_qty, 69, 4), QUIL_FIELD(R, turnover, 73, 8),
                  QUIL_FIELD(R, open_interest, 81, 4), QUIL_FIELD(R, interest_chg, 85, 4),
                  QUIL_FIELD(R, rise_limit, 89, 8), QUIL_FIELD(R, fall_limit, 97, 8), QUIL_FIELD(R, bid_price, 105, 8),
                  QUIL_FIELD(R, bid_qty, 113, 4), QUIL_FIELD(R, bid_imply_qty, 117, 4),
                  QUIL_FIELD(R, ask_price, 121, 8), QUIL_FIELD(R, ask_qty, 129, 4),
                  QUIL_FIELD(R, ask_imply_qty, 133, 4), QUIL_FIELD(R, avg_price, 137, 8)},
                 sizeof(R), 145);
}

TEST(PublicRecordLayout, Level2ArbBestPrice) {
    using R = QuilDceL2ArbBestPriceMdType;
    ExpectLayout({QUIL_L2_HEAD(R), QUIL_FIELD(R, last_price, 41, 8), QUIL_FIELD(R, last_match_qty, 49, 4),
                  QUIL_FIELD(R, rise_limit, 53, 8), QUIL_FIELD(R, fall_limit, 61, 8), QUIL_FIELD(R, bid_price, 69, 8),
                  QUIL_FIELD(R, bid_qty, 77, 4), QUIL_FIELD(R, ask_price, 81, 8), QUIL_FIELD(R, ask_qty, 89, 4)},
                 sizeof(R), 93);
}

TEST(PublicRecordLayout, Level2SegQuota) {
    using R = QuilDceL2SegQuotaMdType;
// One price level takes 8 + 4 * 4 = 24 bytes, which gives the bases 41, 65, 89, 113 and 137 and
// the end 137 + 24 = 161. With k = 1 the pasted names are price_1, price_1bo_qty and so on.
#define QUIL_SEG_LEVEL(k, base)                                                                               \
    QUIL_FIELD(R, price_##k, base, 8), QUIL_FIELD(R, price_##k##bo_qty, (base) + 8, 4),                       \
        QUIL_FIELD(R, price_##k##be_qty, (base) + 12, 4), QUIL_FIELD(R, price_##k##so_qty, (base) + 16, 4), \
        QUIL_FIELD(R, price_##k##se_qty, (base) + 20, 4)
    ExpectLayout({QUIL_L2_HEAD(R), QUIL_SEG_LEVEL(1, 41), QUIL_SEG_LEVEL(2, 65), QUIL_SEG_LEVEL(3, 89),
                  QUIL_SEG_LEVEL(4, 113), QUIL_SEG_LEVEL(5, 137)},
                 sizeof(R), 161);
#undef QUIL_SEG_LEVEL
}

TEST(PublicRecordLayout, Level2OrderStatistics) {
    using R = QuilDceL2OrderStatisticsMdType;
    ExpectLayout({QUIL_L2_HEAD(R), QUIL_FIELD(R, total_buy_qty, 41, 4), QUIL_FIELD(R, total_sell_qty, 45, 4),
                  QUIL_FIELD(R, weighted_avg_buy_px, 49, 8), QUIL_FIELD(R, weighted_avg_sell_px, 57, 8)},
                 sizeof(R), 65);
}

TEST(PublicRecordLayout, Level2DeepOrderVolume) {
    using R = QuilDceL2DeepOrderVolumeMdType;
    // The quantities run in steps of four bytes: bid_qty_n lies at 57 + 4 * (n - 1) and ask_qty_n
    // at 97 + 4 * (n - 1), so the last one ends at 133 + 4 = 137.
    ExpectLayout({QUIL_L2_HEAD(R),
                  QUIL_FIELD(R, bid, 41, 8),         QUIL_FIELD(R, ask, 49, 8),
                  QUIL_FIELD(R, bid_qty_1, 57, 4),   QUIL_FIELD(R, bid_qty_2, 61, 4),
                  QUIL_FIELD(R, bid_qty_3, 65, 4),   QUIL_FIELD(R, bid_qty_4, 69, 4),
                  QUIL_FIELD(R, bid_qty_5, 73, 4),   QUIL_FIELD(R, bid_qty_6, 77, 4),
                  QUIL_FIELD(R, bid_qty_7, 81, 4),   QUIL_FIELD(R, bid_qty_8, 85, 4),
                  QUIL_FIELD(R, bid_qty_9, 89, 4),   QUIL_FIELD(R, bid_qty_10, 93, 4),
                  QUIL_FIELD(R, ask_qty_1, 97, 4),   QUIL_FIELD(R, ask_qty_2, 101, 4),
                  QUIL_FIELD(R, ask_qty_3, 105, 4),  QUIL_FIELD(R, ask_qty_4, 109, 4),
                  QUIL_FIELD(R, ask_qty_5, 113, 4),  QUIL_FIELD(R, ask_qty_6, 117, 4),
                  QUIL_FIELD(R, ask_qty_7, 121, 4),  QUIL_FIELD(R, ask_qty_8, 125, 4),
                  QUIL_FIELD(R, ask_qty_9, 129, 4),  QUIL_FIELD(R, ask_qty_10, 133, 4)},
                 sizeof(R), 137);
    // The twenty quantities are signed.
    EXPECT_TRUE(std::is_signed<decltype(R::bid_qty_1)>::value);
    // A width of 4 fits int32_t and uint32_t alike, so the sign has to be asked of the type; the
    // first bid and the last ask are the samples.
    EXPECT_TRUE(std::is_signed<decltype(R::ask_qty_10)>::value);
}

TEST(PublicRecordLayout, Level2DeepQuote) {
    using R = QuilDceL2DeepQuoteMdType;
// A level takes 8 + 4 + 4 = 16 bytes. Five bid levels from 41 end at 121, where the ask levels
// begin, and those end at 201. For bid and 1 the names become bid_1, bid_1_qty and bid_1_imp_qty.
#define QUIL_QUOTE_LEVEL(side, k, base) \
    QUIL_FIELD(R, side##_##k, base, 8), QUIL_FIELD(R, side##_##k##_qty, (base) + 8, 4), \
        QUIL_FIELD(R, side##_##k##_imp_qty, (base) + 12, 4)
    ExpectLayout({QUIL_L2_HEAD(R), QUIL_QUOTE_LEVEL(bid, 1, 41), QUIL_QUOTE_LEVEL(bid, 2, 57),
                  QUIL_QUOTE_LEVEL(bid, 3, 73), QUIL_QUOTE_LEVEL(bid, 4, 89), QUIL_QUOTE_LEVEL(bid, 5, 105),
                  QUIL_QUOTE_LEVEL(ask, 1, 121), QUIL_QUOTE_LEVEL(ask, 2, 137), QUIL_QUOTE_LEVEL(ask, 3, 153),
                  QUIL_QUOTE_LEVEL(ask, 4, 169), QUIL_QUOTE_LEVEL(ask, 5, 185)},
                 sizeof(R), 201);
#undef QUIL_QUOTE_LEVEL
}

TEST(PublicRecordLayout, InstStaticInfo) {
    using R = QuilDceInstStaticInfo;
    // The single byte of contract_type at 28 puts each later field at an odd offset, from 29 up to
    // tick at 73, which ends the record at 81.
    ExpectLayout({QUIL_FIELD(R, contract_no, 0, 4), QUIL_FIELD(R, contract_name, 4, 20),
                  QUIL_FIELD(R, trade_date, 24, 4), QUIL_FIELD(R, contract_type, 28, 1),
                  QUIL_FIELD(R, init_open_interst, 29, 4), QUIL_FIELD(R, limit_up_px, 33, 8),
                  QUIL_FIELD(R, limit_down_px, 41, 8), QUIL_FIELD(R, last_settlement_price, 49, 8),
                  QUIL_FIELD(R, last_closing_price, 57, 8), QUIL_FIELD(R, codec_price, 65, 8),
                  QUIL_FIELD(R, tick, 73, 8)},
                 sizeof(R), 81);
}

// Swapping int64_t for double, or char for unsigned char, changes no offset and no width, so the
// layout tests would still pass; only the type comparison notices it.
TEST(PublicRecordLayout, FieldTypesAndSignedness) {
    // Level-1 prices are integers, level-2 prices doubles; the instrument id
    // is unsigned char in the card records and char in the static record.
    EXPECT_TRUE((std::is_same<decltype(QuilDceL1MdType::last_price), int64_t>::value));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_TRUE((std::is_same<decltype(QuilDceL1MdType::bid_qty), int32_t>::value));
    EXPECT_TRUE((std::is_same<decltype(QuilDceL1MdType::ask_qty), int32_t>::value));
    // The type of an array member includes its length, so this pins both the element type and the
    // 20.
    EXPECT_TRUE((std::is_same<decltype(QuilDceL1MdType::contract_name), unsigned char[20]>::value));
    EXPECT_TRUE((std::is_same<decltype(QuilDceL2ContractBestPriceMdType::last_price), double>::value));
    EXPECT_TRUE((std::is_same<decltype(QuilDceL2ContractBestPriceMdType::interest_chg), int32_t>::value));
    EXPECT_TRUE((std::is_same<decltype(QuilDceInstStaticInfo::contract_name), char[20]>::value));
    EXPECT_TRUE((std::is_same<decltype(QuilDceInstStaticInfo::tick), int64_t>::value));
}

TEST(PublicRecordLayout, EventValues) {
    // Programs compiled against the header carry these numbers and read the event through a
    // pointer, so both the values and the width of 4 must stay.
    EXPECT_EQ(static_cast<int>(LEVEL1_TCP_TIME_OUT), 1);
    EXPECT_EQ(static_cast<int>(NONE_QUOTE_DATA), 2);
    EXPECT_EQ(sizeof(QuilEventType), 4u);
}

// The card writes the records at any byte address inside its DMA messages.
TEST(PublicRecordLayout, RecordsReadInPlaceAtOddAddresses) {
    // With the buffer itself aligned to 8, shift is the record's exact misalignment. The larger
    // record needs 7 + 145 = 152 bytes at the last shift, and the buffer has 157.
    alignas(8) unsigned char message[4 + sizeof(QuilDceL2ContractBestPriceMdType) + 8] = {};
    // Negative and beyond 32 bits, so a truncated or unsigned read would not give it back.
    const int64_t l1LastPrice = -1234567890123LL;
    const double l2LastPrice = 4321.5;
    for (size_t shift = 1; shift < 8; ++shift) {
        std::memset(message, 0, sizeof(message));
        // 36 is the offset of last_price in the level-1 record, and 41 below is its offset in the
        // contract best price record; both must follow the layout tests above.
        std::memcpy(message + shift + 36, &l1LastPrice, sizeof(l1LastPrice));
        const auto* l1 = reinterpret_cast<const QuilDceL1MdType*>(message + shift);
        // Packed fields are read by value: a reference to one would be misaligned.
        const int64_t readL1 = l1->last_price;
        // The neighbour right after the written bytes must still read zero, which shows that the
        // value was taken from its own eight bytes.
        const uint32_t readQty = l1->last_qty;
        EXPECT_EQ(readL1, l1LastPrice) << "shift " << shift;
        EXPECT_EQ(readQty, 0u);

        std::memset(message, 0, sizeof(message));
        std::memcpy(message + shift + 41, &l2LastPrice, sizeof(l2LastPrice));
        const auto* l2 = reinterpret_cast<const QuilDceL2ContractBestPriceMdType*>(message + shift);
        const double readL2 = l2->last_price;
        const double readHigh = l2->high_price;
        // Exact comparison of doubles is fine here, since the same bits are copied in and read
        // back.
        EXPECT_EQ(readL2, l2LastPrice) << "shift " << shift;
        EXPECT_EQ(readHigh, 0.0);
    }
}

}  // namespace
