/*
 * Encodes DMQP packets into one growing byte vector. The DmqpPacketBuilder constructor lays down
 * the packet header, then each field method appends a field with a zero size, writes its content
 * and patches the size once the length is known. Fields therefore appear in the packet in the
 * order of the calls, and SetLastFieldSize has to follow the field it is meant for. Build fills
 * pkg_size in a copy, so the builder itself keeps its placeholder. The free functions at the end
 * drive the same builder to make whole packets and sample data.
 */
#include "tools/sessiongen/DmqpBuilder.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>

namespace sessiongen {

using namespace Quil_U50;

// Maps signed values to unsigned ones so that small magnitudes of either sign stay small: 3
// becomes 6, while -3 shifts to ...FA and is inverted to 5. Without this step a negative value
// would take all ten bytes in LEB128.
uint64_t ZigZag(int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    // Arithmetic shift spread done on unsigned bits: all ones when negative.
    const uint64_t sign = (value < 0) ? ~uint64_t{0} : uint64_t{0};
    return (bits << 1) ^ sign;
}

// Emits seven bits per byte, lowest group first. The loop runs once before its test, so 0 still
// yields one byte. For 300 the first group is 0x2C with 2 left over, which gives AC 02.
std::vector<uint8_t> EncodeLeb128(uint64_t zigzagged) {
    std::vector<uint8_t> out;
    do {
        uint8_t byte = static_cast<uint8_t>(zigzagged & DMQP_VINT_PAYLOAD);
        zigzagged >>= 7;
        // The test comes after the shift, so it sees only what remains; the last byte is the one
        // without the continuation bit, and that is how a reader finds the end.
        if (zigzagged != 0) {
            byte = static_cast<uint8_t>(byte | DMQP_VINT_CONTINUE);
        }
        out.push_back(byte);
    } while (zigzagged != 0);
    return out;
}

std::vector<uint8_t> EncodeVint(int64_t value) { return EncodeLeb128(ZigZag(value)); }

void AppendVint(std::vector<uint8_t>& out, int64_t value) {
    const std::vector<uint8_t> enc = EncodeVint(value);
    out.insert(out.end(), enc.begin(), enc.end());
}

void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFFu));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFFu));
    }
}

void AppendLe64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFFu));
    }
}

namespace {

// Overwrites two bytes that must already exist; the vector is not grown here.
void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFFu);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void AppendVints(std::vector<uint8_t>& out, std::initializer_list<int64_t> values) {
    for (int64_t v : values) {
        AppendVint(out, v);
    }
}

// Writes exactly `width` bytes, so what follows keeps its offset, with at least one NUL at the
// end. With a width of 129, a text of 200 characters gives 128 characters and one zero, and a text
// of 5 gives 124 zeros. `width` must be at least 1, as the subtraction is unsigned.
void AppendText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, uint8_t{0});
}

}  // namespace

// Writes 2 + 2 + 1 + 1 + 4 + 1 = 11 header bytes. m_lastFieldOffset stays 0 until a field is
// begun, which SetLastFieldSize relies on.
DmqpPacketBuilder::DmqpPacketBuilder(uint16_t pkgType, bool final, uint32_t requestNo) {
    AppendLe16(m_bytes, 0);  // pkg_size, filled by Build
    AppendLe16(m_bytes, pkgType);
    m_bytes.push_back(1);  // version
    m_bytes.push_back(final ? DMQP_FLAG_SNAP_END : uint8_t{0});
    AppendLe32(m_bytes, requestNo);
    m_bytes.push_back(0);  // reserved
}

// Patches the header in place, so it can be called at any point before Build and replaces the
// value chosen by `final`.
DmqpPacketBuilder& DmqpPacketBuilder::Flag(uint8_t flag) {
    m_bytes[DMQP_OFF_FLAG] = flag;
    return *this;
}

// Reserves the size with a zero and returns the field's offset, which the caller must hand to
// _EndField after the content is written.
size_t DmqpPacketBuilder::_BeginField(uint16_t fieldId) {
    const size_t start = m_bytes.size();
    AppendLe16(m_bytes, 0);
    AppendLe16(m_bytes, fieldId);
    m_lastFieldOffset = start;
    return start;
}

// The size is measured rather than computed up front, because vints vary in length. BestBid(3, 1,
// 0) encodes as the bytes 06 02 00, so its size is 4 + 3 = 7. Only the low 16 bits of a longer
// length would be kept.
void DmqpPacketBuilder::_EndField(size_t start) {
    PutLe16(m_bytes, start + DMQP_OFF_FIELD_SIZE, static_cast<uint16_t>(m_bytes.size() - start));
}

DmqpPacketBuilder& DmqpPacketBuilder::Response(int32_t errCode) {
    const size_t start = _BeginField(DMQP_FIELD_RSP);
    AppendLe32(m_bytes, static_cast<uint32_t>(errCode));
    // Fills the rest of the 21-byte field: 4 bytes of field header and 4 of err_code leave 13
    // zeros.
    m_bytes.insert(m_bytes.end(), DMQP_RSP_SIZE - DMQP_OFF_RSP_ERR_CODE - 4, uint8_t{0});
    _EndField(start);
    return *this;
}

// All values have a fixed width here, unlike in the quote fields. The sum is 4 for the field
// header, 4 + 129 + 4 + 1 + 4 for the members up to the open interest, 48 for the six prices and
// 61 for the name: 255 bytes. Signed prices are cast to unsigned, which keeps their
// two's-complement bits.
DmqpPacketBuilder& DmqpPacketBuilder::Contract(const ContractInfo& info) {
    const size_t start = _BeginField(DMQP_FIELD_CONTRACT_INFO);
    AppendLe32(m_bytes, info.contract_no);
    AppendText(m_bytes, info.contract_id, DMQP_CONTRACT_ID_SIZE);
    AppendLe32(m_bytes, info.trade_date);
    m_bytes.push_back(info.contract_type);
    AppendLe32(m_bytes, info.init_open_interst);
    AppendLe64(m_bytes, static_cast<uint64_t>(info.limit_up_px));
    AppendLe64(m_bytes, static_cast<uint64_t>(info.limit_down_px));
    AppendLe64(m_bytes, static_cast<uint64_t>(info.last_settlement_price));
    AppendLe64(m_bytes, static_cast<uint64_t>(info.last_closing_price));
    AppendLe64(m_bytes, static_cast<uint64_t>(info.codec_price));
    AppendLe64(m_bytes, static_cast<uint64_t>(info.tick));
    AppendText(m_bytes, info.contract_name, DMQP_CONTRACT_NAME_SIZE);
    _EndField(start);
    return *this;
}

// send_time has no fixed offset, since the two vints before it vary: contract 63 zigzags to 126
// and takes one byte, contract 64 to 128 and takes two.
DmqpPacketBuilder& DmqpPacketBuilder::QuoteHead(int64_t contractNo, int64_t contractSeqNo, uint64_t sendTime) {
    const size_t start = _BeginField(DMQP_FIELD_QUOTE_HEAD);
    AppendVint(m_bytes, contractNo);
    AppendVint(m_bytes, contractSeqNo);
    m_bytes.insert(m_bytes.end(), DMQP_QUOTE_HEAD_SKIP1 + DMQP_QUOTE_HEAD_SKIP8, uint8_t{0});
    AppendLe64(m_bytes, sendTime);
    _EndField(start);
    return *this;
}

// Two encodings are mixed: turnover and avgPx are plain 8-byte values between and after the vints.
// A reader finds each value only by decoding those before it, so the order is part of the format.
DmqpPacketBuilder& DmqpPacketBuilder::LastMatch(int64_t lastPx, int64_t lastQty, int64_t totalQty,
                                                uint64_t turnover, int64_t openInterest, uint64_t avgPx) {
    const size_t start = _BeginField(DMQP_FIELD_LAST_MATCH);
    AppendVint(m_bytes, lastPx);
    AppendVint(m_bytes, lastQty);
    AppendVint(m_bytes, totalQty);
    AppendLe64(m_bytes, turnover);
    AppendVint(m_bytes, openInterest);
    AppendLe64(m_bytes, avgPx);
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::HighLow(int64_t dailyHigh, int64_t dailyLow, int64_t third, int64_t fourth) {
    const size_t start = _BeginField(DMQP_FIELD_HIGH_LOW);
    AppendVints(m_bytes, {dailyHigh, dailyLow, third, fourth});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::SettleOpenClose(int64_t settlementPx, int64_t openingPx, int64_t closingPx) {
    const size_t start = _BeginField(DMQP_FIELD_SETTLE_OPEN_CLOSE);
    AppendVints(m_bytes, {settlementPx, openingPx, closingPx});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::BestBid(int64_t px, int64_t qty, int64_t implyQty) {
    const size_t start = _BeginField(DMQP_FIELD_BEST_BID);
    AppendVints(m_bytes, {px, qty, implyQty});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::BestAsk(int64_t px, int64_t qty, int64_t implyQty) {
    const size_t start = _BeginField(DMQP_FIELD_BEST_ASK);
    AppendVints(m_bytes, {px, qty, implyQty});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::LastPxAskQty(int64_t lastPx, int64_t askQty) {
    const size_t start = _BeginField(DMQP_FIELD_LAST_PX_ASK_QTY);
    AppendVints(m_bytes, {lastPx, askQty});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::BidPxQty(int64_t px, int64_t qty) {
    const size_t start = _BeginField(DMQP_FIELD_BID_PX_QTY);
    AppendVints(m_bytes, {px, qty});
    _EndField(start);
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::AskPxQty(int64_t px, int64_t qty) {
    const size_t start = _BeginField(DMQP_FIELD_ASK_PX_QTY);
    AppendVints(m_bytes, {px, qty});
    _EndField(start);
    return *this;
}

// The head goes first because it alone carries the contract number; the three fields after it can
// be tied to a contract only by their position. A following SetLastFieldSize changes the best-ask
// field.
DmqpPacketBuilder& DmqpPacketBuilder::AddQuote(const Quote& q) {
    QuoteHead(q.contract_no, q.contract_seq_no, q.send_time);
    LastMatch(q.last_px, q.last_qty, q.total_qty, q.turnover, q.open_interest, q.avg_px);
    BestBid(q.bid_px, q.bid_qty, q.bid_imply_qty);
    BestAsk(q.ask_px, q.ask_qty, q.ask_imply_qty);
    return *this;
}

// Empty content is allowed and leaves a field of only its 4-byte header.
DmqpPacketBuilder& DmqpPacketBuilder::Field(uint16_t fieldId, const std::vector<uint8_t>& content) {
    const size_t start = _BeginField(fieldId);
    m_bytes.insert(m_bytes.end(), content.begin(), content.end());
    _EndField(start);
    return *this;
}

// Changes neither the last field's size nor its remembered offset, so the bytes lie beyond that
// field as its size describes it. Build still counts them in pkg_size.
DmqpPacketBuilder& DmqpPacketBuilder::Raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

DmqpPacketBuilder& DmqpPacketBuilder::SetLastFieldSize(uint16_t fieldSize) {
    // Before the first field the offset is 0, inside the packet header; the call then does nothing
    // instead of patching header bytes.
    if (m_lastFieldOffset >= DMQP_HEADER_SIZE) {
        PutLe16(m_bytes, m_lastFieldOffset + DMQP_OFF_FIELD_SIZE, fieldSize);
    }
    return *this;
}

// The override has its own flag, so 0 can also be forced as a size. It is applied in Build and
// holds however many fields are added later.
DmqpPacketBuilder& DmqpPacketBuilder::SetPkgSize(uint16_t pkgSize) {
    m_hasPkgSize = true;
    m_pkgSize = pkgSize;
    return *this;
}

// Works on a copy, so more fields can be added afterwards and Build called again with a fresh
// length.
std::vector<uint8_t> DmqpPacketBuilder::Build() const {
    std::vector<uint8_t> out = m_bytes;
    PutLe16(out, DMQP_OFF_PKG_SIZE, m_hasPkgSize ? m_pkgSize : static_cast<uint16_t>(out.size()));
    return out;
}

// An empty list still gives a valid packet with just the header and the response.
std::vector<uint8_t> BuildContractInfoPacket(const std::vector<ContractInfo>& contracts, bool final) {
    DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO, final);
    b.Response(0);
    for (const ContractInfo& c : contracts) {
        b.Contract(c);
    }
    return b.Build();
}

std::vector<uint8_t> BuildSnapQuotePacket(const std::vector<Quote>& quotes, bool final) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE, final);
    b.Response(0);
    for (const Quote& q : quotes) {
        b.AddQuote(q);
    }
    return b.Build();
}

// For `no` = 7 the limits are 110007 and 90007, the codec price is 95007 and the tick is 1 + 7 % 5
// = 3. The tick runs from 1 to 5 and so is never zero.
ContractInfo MakeContract(uint32_t no, const std::string& id) {
    ContractInfo c;
    const int64_t n = static_cast<int64_t>(no);
    c.contract_no = no;
    c.contract_id = id;
    c.trade_date = 20240102;
    c.contract_type = 1;
    c.init_open_interst = 1000 + no;
    c.limit_up_px = 110000 + n;
    c.limit_down_px = 90000 + n;
    c.last_settlement_price = 100000 + n;
    c.last_closing_price = 100100 + n;
    c.codec_price = 95000 + n;
    c.tick = 1 + n % 5;
    c.contract_name = id + " name";
    return c;
}

// Each price is shifted by the same `no`, so the bid stays 10 below the last price and the ask 10
// above it: contract 7 gets 99997, 100007 and 100017.
Quote MakeQuote(int64_t no) {
    Quote q;
    q.contract_no = no;
    q.contract_seq_no = 500 + no;
    q.send_time = 1700000000000ULL + static_cast<uint64_t>(no);
    q.last_px = 100000 + no;
    q.last_qty = 10 + no;
    q.total_qty = 2000 + no;
    q.turnover = 123456789ULL + static_cast<uint64_t>(no);
    q.open_interest = 3000 + no;
    q.avg_px = 99999ULL + static_cast<uint64_t>(no);
    q.bid_px = 99990 + no;
    q.bid_qty = 5 + no;
    q.bid_imply_qty = 1 + no;
    q.ask_px = 100010 + no;
    q.ask_qty = 6 + no;
    q.ask_imply_qty = 2 + no;
    return q;
}

}  // namespace sessiongen
