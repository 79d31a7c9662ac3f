#pragma once

// Records handed to the trading program. The seven market-data records are
// written by the card's firmware into the DMA messages and reach the callbacks
// in place, so every layout below is a hardware format fixed to the byte:
// packed, host byte order, no padding anywhere.

#include <cstdint>

#pragma pack(push, 1)

// Level-1 quote of one contract (DMA message type 0x0200, record at byte 4).
struct QuilDceL1MdType {
    uint64_t send_time;
    uint32_t contract_no;
    uint32_t contract_seq;
    unsigned char contract_name[20];
    int64_t last_price;
    uint32_t last_qty;
    uint32_t total_qty;
    int64_t turn_over;
    uint32_t open_interest;
    int32_t open_interest_change;
    int64_t avg_price;
    int64_t bid_price;
    int32_t bid_qty;
    uint32_t bid_imply_qty;
    int64_t ask_price;
    int32_t ask_qty;
    uint32_t ask_imply_qty;
};

// The six level-2 records (record at byte 2 of their DMA message) all begin
// with the same 41-byte head: contract_name[20], contract_no, trade_date,
// gen_time[13].

// Contract best price (0x0700).
struct QuilDceL2ContractBestPriceMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    double last_price;
    double high_price;
    double low_price;
    uint32_t last_match_qty;
    uint32_t match_tot_qty;
    double turnover;
    uint32_t open_interest;
    int32_t interest_chg;
    double rise_limit;
    double fall_limit;
    double bid_price;
    uint32_t bid_qty;
    uint32_t bid_imply_qty;
    double ask_price;
    uint32_t ask_qty;
    uint32_t ask_imply_qty;
    double avg_price;
};

// Arbitrage best price (0x0701).
struct QuilDceL2ArbBestPriceMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    double last_price;
    uint32_t last_match_qty;
    double rise_limit;
    double fall_limit;
    double bid_price;
    uint32_t bid_qty;
    double ask_price;
    uint32_t ask_qty;
};

// Segment quota (0x0703): five price levels, each a price and the quantities
// bo, be, so and se.
struct QuilDceL2SegQuotaMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    double price_1;
    uint32_t price_1bo_qty;
    uint32_t price_1be_qty;
    uint32_t price_1so_qty;
    uint32_t price_1se_qty;
    double price_2;
    uint32_t price_2bo_qty;
    uint32_t price_2be_qty;
    uint32_t price_2so_qty;
    uint32_t price_2se_qty;
    double price_3;
    uint32_t price_3bo_qty;
    uint32_t price_3be_qty;
    uint32_t price_3so_qty;
    uint32_t price_3se_qty;
    double price_4;
    uint32_t price_4bo_qty;
    uint32_t price_4be_qty;
    uint32_t price_4so_qty;
    uint32_t price_4se_qty;
    double price_5;
    uint32_t price_5bo_qty;
    uint32_t price_5be_qty;
    uint32_t price_5so_qty;
    uint32_t price_5se_qty;
};

// Order statistics (0x0704).
struct QuilDceL2OrderStatisticsMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    uint32_t total_buy_qty;
    uint32_t total_sell_qty;
    double weighted_avg_buy_px;
    double weighted_avg_sell_px;
};

// Deep order volume (0x0705); the twenty quantities are signed.
struct QuilDceL2DeepOrderVolumeMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    double bid;
    double ask;
    int32_t bid_qty_1;
    int32_t bid_qty_2;
    int32_t bid_qty_3;
    int32_t bid_qty_4;
    int32_t bid_qty_5;
    int32_t bid_qty_6;
    int32_t bid_qty_7;
    int32_t bid_qty_8;
    int32_t bid_qty_9;
    int32_t bid_qty_10;
    int32_t ask_qty_1;
    int32_t ask_qty_2;
    int32_t ask_qty_3;
    int32_t ask_qty_4;
    int32_t ask_qty_5;
    int32_t ask_qty_6;
    int32_t ask_qty_7;
    int32_t ask_qty_8;
    int32_t ask_qty_9;
    int32_t ask_qty_10;
};

// Five-level deep quote (0x0706): five bid levels, then five ask levels, each
// a price, a quantity and an implied quantity.
struct QuilDceL2DeepQuoteMdType {
    unsigned char contract_name[20];
    uint32_t contract_no;
    uint32_t trade_date;
    unsigned char gen_time[13];
    double bid_1;
    uint32_t bid_1_qty;
    uint32_t bid_1_imp_qty;
    double bid_2;
    uint32_t bid_2_qty;
    uint32_t bid_2_imp_qty;
    double bid_3;
    uint32_t bid_3_qty;
    uint32_t bid_3_imp_qty;
    double bid_4;
    uint32_t bid_4_qty;
    uint32_t bid_4_imp_qty;
    double bid_5;
    uint32_t bid_5_qty;
    uint32_t bid_5_imp_qty;
    double ask_1;
    uint32_t ask_1_qty;
    uint32_t ask_1_imp_qty;
    double ask_2;
    uint32_t ask_2_qty;
    uint32_t ask_2_imp_qty;
    double ask_3;
    uint32_t ask_3_qty;
    uint32_t ask_3_imp_qty;
    double ask_4;
    uint32_t ask_4_qty;
    uint32_t ask_4_imp_qty;
    double ask_5;
    uint32_t ask_5_qty;
    uint32_t ask_5_imp_qty;
};

// Static information of one contract, built by the library from the exchange's
// snapshot and handed out by copy (GetInstStaticInfo). contract_name is
// NUL-terminated text of at most 19 characters.
struct QuilDceInstStaticInfo {
    uint32_t contract_no;
    char contract_name[20];
    uint32_t trade_date;
    uint8_t contract_type;
    uint32_t init_open_interst;
    int64_t limit_up_px;
    int64_t limit_down_px;
    int64_t last_settlement_price;
    int64_t last_closing_price;
    int64_t codec_price;
    int64_t tick;
};

#pragma pack(pop)

// Events passed to CQuilDceMdSpi::OnEvent by address.
enum QuilEventType : int32_t {
    LEVEL1_TCP_TIME_OUT = 1,  // the snapshot wait exceeded wait_snap_timeout seconds (sent again each period)
    NONE_QUOTE_DATA = 2,      // declared; never sent
};

static_assert(sizeof(QuilDceL1MdType) == 108 && alignof(QuilDceL1MdType) == 1, "level-1 record layout");
static_assert(sizeof(QuilDceL2ContractBestPriceMdType) == 145 && alignof(QuilDceL2ContractBestPriceMdType) == 1,
              "level-2 contract best price layout");
static_assert(sizeof(QuilDceL2ArbBestPriceMdType) == 93 && alignof(QuilDceL2ArbBestPriceMdType) == 1,
              "level-2 arbitrage best price layout");
static_assert(sizeof(QuilDceL2SegQuotaMdType) == 161 && alignof(QuilDceL2SegQuotaMdType) == 1,
              "level-2 segment quota layout");
static_assert(sizeof(QuilDceL2OrderStatisticsMdType) == 65 && alignof(QuilDceL2OrderStatisticsMdType) == 1,
              "level-2 order statistics layout");
static_assert(sizeof(QuilDceL2DeepOrderVolumeMdType) == 137 && alignof(QuilDceL2DeepOrderVolumeMdType) == 1,
              "level-2 deep order volume layout");
static_assert(sizeof(QuilDceL2DeepQuoteMdType) == 201 && alignof(QuilDceL2DeepQuoteMdType) == 1,
              "level-2 deep quote layout");
static_assert(sizeof(QuilDceInstStaticInfo) == 81 && alignof(QuilDceInstStaticInfo) == 1,
              "static information layout");
static_assert(sizeof(QuilEventType) == 4, "event value is 4 bytes");
