#pragma once

#include <cstddef>
#include <cstdint>

// DMQP, the exchange's snapshot protocol: little-endian integers, packed
// records. A packet is an 11-byte header followed by fields, each field
// starting with a 4-byte field header. The structs document the layouts; the
// decoder reads every multi-byte value with the loads at the end of this file,
// at the offsets below, since packets sit at any alignment inside the
// reassembly buffer.
namespace Quil_U50 {

// ---- packet types and header flag
constexpr uint16_t DMQP_PKG_CONTRACT_INFO = 266;  // 0x10A
constexpr uint16_t DMQP_PKG_SNAP_QUOTE = 276;     // 0x114
constexpr uint8_t DMQP_FLAG_SNAP_END = 3;         // last packet of its type in the snapshot

// ---- field ids
constexpr uint16_t DMQP_FIELD_RSP = 257;
constexpr uint16_t DMQP_FIELD_CONTRACT_INFO = 263;
constexpr uint16_t DMQP_FIELD_QUOTE_HEAD = 20;
constexpr uint16_t DMQP_FIELD_LAST_MATCH = 2;
constexpr uint16_t DMQP_FIELD_HIGH_LOW = 3;
constexpr uint16_t DMQP_FIELD_SETTLE_OPEN_CLOSE = 4;
constexpr uint16_t DMQP_FIELD_BEST_BID = 5;
constexpr uint16_t DMQP_FIELD_BEST_ASK = 6;
constexpr uint16_t DMQP_FIELD_LAST_PX_ASK_QTY = 7;
constexpr uint16_t DMQP_FIELD_BID_PX_QTY = 8;
constexpr uint16_t DMQP_FIELD_ASK_PX_QTY = 9;

#pragma pack(push, 1)

// Packet header.
struct dce_dmqp_t {
    uint16_t pkg_size;  // whole packet, header included
    uint16_t pkg_type;
    uint8_t version;
    uint8_t flag;
    uint32_t request_no;
    uint8_t reserved;
};

// Field header.
struct dce_dmqp_field_t {
    uint16_t field_size;  // whole field, this header included
    uint16_t field_id;
};

// Response field (DMQP_FIELD_RSP).
struct dce_dmqp_rsp_t {
    dce_dmqp_field_t field;
    int32_t err_code;  // 0 = success
    char timestamp[13];
};

// Contract-information field (DMQP_FIELD_CONTRACT_INFO).
struct dce_dmqp_contract_info_t {
    dce_dmqp_field_t field;
    uint32_t contract_no;
    char contract_id[129];
    uint32_t trade_date;
    uint8_t contract_type;
    uint32_t init_open_interst;
    int64_t limit_up_px;
    int64_t limit_down_px;
    int64_t last_settlement_price;
    int64_t last_closing_price;
    int64_t codec_price;
    int64_t tick;
    char contract_name[61];
};

#pragma pack(pop)

// ---- sizes and offsets (bytes from the start of the record)
constexpr size_t DMQP_HEADER_SIZE = sizeof(dce_dmqp_t);
constexpr size_t DMQP_FIELD_HEADER_SIZE = sizeof(dce_dmqp_field_t);
constexpr size_t DMQP_RSP_SIZE = sizeof(dce_dmqp_rsp_t);
constexpr size_t DMQP_CONTRACT_INFO_SIZE = sizeof(dce_dmqp_contract_info_t);

constexpr size_t DMQP_OFF_PKG_SIZE = offsetof(dce_dmqp_t, pkg_size);
constexpr size_t DMQP_OFF_PKG_TYPE = offsetof(dce_dmqp_t, pkg_type);
constexpr size_t DMQP_OFF_FLAG = offsetof(dce_dmqp_t, flag);

constexpr size_t DMQP_OFF_FIELD_SIZE = offsetof(dce_dmqp_field_t, field_size);
constexpr size_t DMQP_OFF_FIELD_ID = offsetof(dce_dmqp_field_t, field_id);

constexpr size_t DMQP_OFF_RSP_ERR_CODE = offsetof(dce_dmqp_rsp_t, err_code);

constexpr size_t DMQP_OFF_CI_CONTRACT_NO = offsetof(dce_dmqp_contract_info_t, contract_no);
constexpr size_t DMQP_OFF_CI_CONTRACT_ID = offsetof(dce_dmqp_contract_info_t, contract_id);
constexpr size_t DMQP_OFF_CI_TRADE_DATE = offsetof(dce_dmqp_contract_info_t, trade_date);
constexpr size_t DMQP_OFF_CI_CONTRACT_TYPE = offsetof(dce_dmqp_contract_info_t, contract_type);
constexpr size_t DMQP_OFF_CI_INIT_OPEN_INTERST = offsetof(dce_dmqp_contract_info_t, init_open_interst);
constexpr size_t DMQP_OFF_CI_LIMIT_UP_PX = offsetof(dce_dmqp_contract_info_t, limit_up_px);
constexpr size_t DMQP_OFF_CI_LIMIT_DOWN_PX = offsetof(dce_dmqp_contract_info_t, limit_down_px);
constexpr size_t DMQP_OFF_CI_LAST_SETTLEMENT_PRICE = offsetof(dce_dmqp_contract_info_t, last_settlement_price);
constexpr size_t DMQP_OFF_CI_LAST_CLOSING_PRICE = offsetof(dce_dmqp_contract_info_t, last_closing_price);
constexpr size_t DMQP_OFF_CI_CODEC_PRICE = offsetof(dce_dmqp_contract_info_t, codec_price);
constexpr size_t DMQP_OFF_CI_TICK = offsetof(dce_dmqp_contract_info_t, tick);
constexpr size_t DMQP_OFF_CI_CONTRACT_NAME = offsetof(dce_dmqp_contract_info_t, contract_name);
constexpr size_t DMQP_CONTRACT_ID_SIZE = sizeof(dce_dmqp_contract_info_t::contract_id);
constexpr size_t DMQP_CONTRACT_NAME_SIZE = sizeof(dce_dmqp_contract_info_t::contract_name);

static_assert(DMQP_HEADER_SIZE == 11, "DMQP packet header is 11 bytes");
static_assert(DMQP_FIELD_HEADER_SIZE == 4, "DMQP field header is 4 bytes");
static_assert(DMQP_RSP_SIZE == 21, "DMQP response field is 21 bytes");
static_assert(DMQP_CONTRACT_INFO_SIZE == 255, "DMQP contract information is 255 bytes");
static_assert(DMQP_OFF_CI_TRADE_DATE == 137 && DMQP_OFF_CI_LIMIT_UP_PX == 146 && DMQP_OFF_CI_TICK == 186 &&
                  DMQP_OFF_CI_CONTRACT_NAME == 194,
              "DMQP contract information layout");

// ---- variable-length integers: ZigZag, then unsigned LEB128 (7 bits a byte,
// least significant group first, bit 7 set on every byte but the last).
constexpr size_t DMQP_VINT_MAX_SIZE = 10;  // 64 bits in 7-bit groups
// Null marker: FE then eight FF; the vint then occupies 10 bytes.
constexpr size_t DMQP_VINT_NULL_PREFIX_SIZE = 9;
constexpr uint8_t DMQP_VINT_NULL_FIRST = 0xFE;
constexpr uint8_t DMQP_VINT_NULL_REST = 0xFF;
constexpr uint8_t DMQP_VINT_CONTINUE = 0x80;
constexpr uint8_t DMQP_VINT_PAYLOAD = 0x7F;

// Bytes passed over inside a quote head: S1 after the sequence number, S8
// before the send time.
constexpr size_t DMQP_QUOTE_HEAD_SKIP1 = 1;
constexpr size_t DMQP_QUOTE_HEAD_SKIP8 = 8;
constexpr size_t DMQP_R8_SIZE = 8;

// ---- little-endian loads, byte by byte: packets sit at any alignment and
// the caller has checked that the bytes are there.
inline uint16_t LoadLe16(const uint8_t* lpAt) { return static_cast<uint16_t>(lpAt[0] | lpAt[1] << 8); }

inline uint32_t LoadLe32(const uint8_t* lpAt) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(lpAt[i]) << (8 * i);
    }
    return value;
}

inline uint64_t LoadLe64(const uint8_t* lpAt) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        value |= static_cast<uint64_t>(lpAt[i]) << (8 * i);
    }
    return value;
}

}  // namespace Quil_U50
