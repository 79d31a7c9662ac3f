#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/dce/local_multi/include/DmqpDefine.h"

// Encoder of DMQP packets for tests, fuzz seeds and the demo feed. It writes
// the exchange's own encoding: every field_size counts the field header and
// its content, integers are little-endian, quote values are vints.
//
//   auto pkt = sessiongen::DmqpPacketBuilder(Quil_U50::DMQP_PKG_CONTRACT_INFO, true)
//                  .Response(0)
//                  .Contract(info)
//                  .Build();
//
// Malformed packets are built with the overrides: SetLastFieldSize, SetPkgSize
// and Raw.
namespace sessiongen {

// Value that encodes as the vint null marker (FE FF FF FF FF FF FF FF FF 01,
// which also is the encoding of INT64_MAX); decodes to PRICE_INVALID.
constexpr int64_t kVintNull = INT64_MAX;

// ZigZag + LEB128 of `value`, appended to `out`; 1 to 10 bytes.
void AppendVint(std::vector<uint8_t>& out, int64_t value);
// The encoding of `value` alone.
std::vector<uint8_t> EncodeVint(int64_t value);
// Unsigned LEB128 of an already ZigZagged value (for boundary tests).
std::vector<uint8_t> EncodeLeb128(uint64_t zigzagged);
uint64_t ZigZag(int64_t value);

void AppendLe16(std::vector<uint8_t>& out, uint16_t value);
void AppendLe32(std::vector<uint8_t>& out, uint32_t value);
void AppendLe64(std::vector<uint8_t>& out, uint64_t value);

// One contract-information record (DMQP_FIELD_CONTRACT_INFO).
struct ContractInfo {
    uint32_t contract_no = 0;
    std::string contract_id;  // cut at 128 characters, NUL-padded to 129 bytes
    uint32_t trade_date = 0;
    uint8_t contract_type = 0;
    uint32_t init_open_interst = 0;
    int64_t limit_up_px = 0;
    int64_t limit_down_px = 0;
    int64_t last_settlement_price = 0;
    int64_t last_closing_price = 0;
    int64_t codec_price = 0;
    int64_t tick = 0;
    std::string contract_name;  // cut at 60 characters
};

// One contract's snapshot quote, written as fields 20, 2, 5 and 6.
struct Quote {
    int64_t contract_no = 0;
    int64_t contract_seq_no = 0;
    uint64_t send_time = 0;
    int64_t last_px = 0;
    int64_t last_qty = 0;
    int64_t total_qty = 0;
    uint64_t turnover = 0;
    int64_t open_interest = 0;
    uint64_t avg_px = 0;
    int64_t bid_px = 0;
    int64_t bid_qty = 0;
    int64_t bid_imply_qty = 0;
    int64_t ask_px = 0;
    int64_t ask_qty = 0;
    int64_t ask_imply_qty = 0;
};

class DmqpPacketBuilder {
public:
    // `final` sets the header flag to DMQP_FLAG_SNAP_END, else it is 0.
    explicit DmqpPacketBuilder(uint16_t pkgType, bool final = false, uint32_t requestNo = 0);

    // Header flag byte as given (for flags other than 0 and 3).
    DmqpPacketBuilder& Flag(uint8_t flag);

    // Response field: 21 bytes, err_code, a 13-byte timestamp of zeros.
    DmqpPacketBuilder& Response(int32_t errCode);
    // Contract-information field: 255 bytes.
    DmqpPacketBuilder& Contract(const ContractInfo& info);

    // Quote fields, each V value a vint and each R8 an 8-byte little-endian value.
    DmqpPacketBuilder& QuoteHead(int64_t contractNo, int64_t contractSeqNo, uint64_t sendTime);
    DmqpPacketBuilder& LastMatch(int64_t lastPx, int64_t lastQty, int64_t totalQty, uint64_t turnover,
                                 int64_t openInterest, uint64_t avgPx);
    // The exchange sends four vints here: daily high, daily low and two more.
    DmqpPacketBuilder& HighLow(int64_t dailyHigh, int64_t dailyLow, int64_t third = 0, int64_t fourth = 0);
    DmqpPacketBuilder& SettleOpenClose(int64_t settlementPx, int64_t openingPx, int64_t closingPx);
    DmqpPacketBuilder& BestBid(int64_t px, int64_t qty, int64_t implyQty);
    DmqpPacketBuilder& BestAsk(int64_t px, int64_t qty, int64_t implyQty);
    DmqpPacketBuilder& LastPxAskQty(int64_t lastPx, int64_t askQty);
    DmqpPacketBuilder& BidPxQty(int64_t px, int64_t qty);
    DmqpPacketBuilder& AskPxQty(int64_t px, int64_t qty);
    // Fields 20, 2, 5 and 6 of one quote.
    DmqpPacketBuilder& AddQuote(const Quote& quote);

    // A field of any id with the given content; field_size = 4 + content size.
    DmqpPacketBuilder& Field(uint16_t fieldId, const std::vector<uint8_t>& content);
    // Bytes appended as they are (no field header).
    DmqpPacketBuilder& Raw(const std::vector<uint8_t>& bytes);

    // Overrides the field_size of the field added last.
    DmqpPacketBuilder& SetLastFieldSize(uint16_t fieldSize);
    // Overrides pkg_size (else it is the packet's real length).
    DmqpPacketBuilder& SetPkgSize(uint16_t pkgSize);

    // Offset of the field added last, from the start of the packet.
    size_t LastFieldOffset() const { return m_lastFieldOffset; }
    size_t Size() const { return m_bytes.size(); }

    // The packet, pkg_size filled in.
    std::vector<uint8_t> Build() const;

private:
    size_t _BeginField(uint16_t fieldId);
    void _EndField(size_t start);

    std::vector<uint8_t> m_bytes;
    size_t m_lastFieldOffset = 0;
    bool m_hasPkgSize = false;
    uint16_t m_pkgSize = 0;
};

// A contract-information packet: a successful response, then one field per
// contract.
std::vector<uint8_t> BuildContractInfoPacket(const std::vector<ContractInfo>& contracts, bool final);
// A snapshot-quote packet: a successful response, then fields 20, 2, 5, 6
// per quote.
std::vector<uint8_t> BuildSnapQuotePacket(const std::vector<Quote>& quotes, bool final);

// A contract with valid price base and tick, id and numbers derived from `no`.
ContractInfo MakeContract(uint32_t no, const std::string& id);
// A quote for contract `no` with distinct values derived from `no`.
Quote MakeQuote(int64_t no);

}  // namespace sessiongen
