// Snapshot decoding: DMQP packets of the exchange's snapshot session into the
// instrument table and the static-information map, and, once both final
// packets are in, the level-1 result tables of the card.
//
// Every byte here comes from the network. Each read is bounded by the packet's
// end (and a quote value by its field's end); a field_size that cannot
// advance the walk, a fixed layout that does not fit, or a malformed vint ends
// the packet. Multi-byte values are assembled byte by byte (little-endian):
// packets sit at any offset of the reassembly buffer.

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/common/FpgaStructCommon.h"
#include "exchange/dce/local_multi/include/DmqpDefine.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/InstrumentList.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"
#include "public/string/kel_string_base.h"

using namespace Quil_U50;

namespace {

// Final-packet bits of m_lastFlag.
constexpr int32_t LAST_FLAG_CONTRACT_INFO = 1;
constexpr int32_t LAST_FLAG_SNAP_QUOTE = 2;
constexpr int32_t LAST_FLAG_BOTH = LAST_FLAG_CONTRACT_INFO | LAST_FLAG_SNAP_QUOTE;

// Logger mask with every level, around the upload switch write.
constexpr ELOGLEVEL LOG_ALL_LEVELS = static_cast<ELOGLEVEL>(31);

size_t Remaining(const uint8_t* lpPos, const uint8_t* lpEnd) {
    return lpPos < lpEnd ? static_cast<size_t>(lpEnd - lpPos) : 0;
}

// 32-bit table fields take the low half of the decoded value (a null leaves
// 0xFFFFFFFF there).
uint32_t Low32(int64_t value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

// Reads the field header at lpPos; false when the packet ends before it or
// its field_size could not advance the walk.
bool ReadFieldHeader(const uint8_t* lpPos, const uint8_t* lpEnd, uint16_t& refSize, uint16_t& refId) {
    if (Remaining(lpPos, lpEnd) < DMQP_FIELD_HEADER_SIZE) return false;
    refSize = LoadLe16(lpPos + DMQP_OFF_FIELD_SIZE);
    refId = LoadLe16(lpPos + DMQP_OFF_FIELD_ID);
    return true;
}

// Bytes an instrument id may not hold: control bytes and DEL would split or
// garble the log lines that show the id, a comma would forge a column of the
// contract index file, whose rows are not quoted.
bool IsRefusedIdByte(uint8_t b) { return b < 0x20 || b == 0x7F || b == ','; }

bool HasRefusedIdByte(const char* lpId, size_t nLen) {
    for (size_t i = 0; i < nLen; ++i) {
        if (IsRefusedIdByte(static_cast<uint8_t>(lpId[i]))) return true;
    }
    return false;
}

// Every byte of the longest id as \xHH, and the NUL.
constexpr size_t ESCAPED_ID_SIZE = DMQP_CONTRACT_ID_SIZE * 4 + 1;

// The id for a log line: refused bytes, and the backslash itself so that the
// text stays unambiguous, written as \xHH.
void EscapeId(const char* lpId, size_t nLen, char (&szOut)[ESCAPED_ID_SIZE]) {
    static const char kHex[] = "0123456789abcdef";
    size_t at = 0;
    for (size_t i = 0; i < nLen && i < DMQP_CONTRACT_ID_SIZE; ++i) {
        const uint8_t b = static_cast<uint8_t>(lpId[i]);
        if (IsRefusedIdByte(b) || b == '\\') {
            szOut[at++] = '\\';
            szOut[at++] = 'x';
            szOut[at++] = kHex[b >> 4];
            szOut[at++] = kHex[b & 0x0F];
        } else {
            szOut[at++] = static_cast<char>(b);
        }
    }
    szOut[at] = '\0';
}

// Response field: 1 = success, 0 = failing (the packet ends, no completion),
// -1 = the packet ends before the 21 bytes.
int32_t ReadResponse(const uint8_t* lpPos, const uint8_t* lpEnd) {
    if (Remaining(lpPos, lpEnd) < DMQP_RSP_SIZE) return -1;
    const int32_t errCode = static_cast<int32_t>(LoadLe32(lpPos + DMQP_OFF_RSP_ERR_CODE));
    return errCode == 0 ? 1 : 0;
}

}  // namespace

// Reads the values of one quote field in order, each bounded by the field's
// end. Once a value does not fit, it and every later value of the field are
// not stored. A vint that starts but does not end inside the field (or within
// 10 bytes) is malformed and ends the whole packet.
class CQuilDceMdApiImpl::CDmqpValueReader {
public:
    CDmqpValueReader(const uint8_t* lpPos, const uint8_t* lpEnd) : m_lpPos(lpPos), m_lpEnd(lpEnd) {}

    bool ReadVint(int64_t& refValue) {
        if (!m_fits) return false;
        if (m_lpPos >= m_lpEnd) {
            m_fits = false;
            return false;
        }
        const int32_t len = _VintDecodeBounded(m_lpPos, m_lpEnd, refValue);
        if (len <= 0) {
            m_fits = false;
            m_malformed = true;
            return false;
        }
        m_lpPos += len;
        return true;
    }

    bool ReadR8(uint64_t& refValue) {
        if (!m_fits || Remaining(m_lpPos, m_lpEnd) < DMQP_R8_SIZE) {
            m_fits = false;
            return false;
        }
        refValue = LoadLe64(m_lpPos);
        m_lpPos += DMQP_R8_SIZE;
        return true;
    }

    bool Skip(size_t nBytes) {
        if (!m_fits || Remaining(m_lpPos, m_lpEnd) < nBytes) {
            m_fits = false;
            return false;
        }
        m_lpPos += nBytes;
        return true;
    }

    // The next value into a table field, when it fits: 64-bit fields keep
    // every bit, 32-bit fields the low half.
    bool StoreVint(uint64_t& refField) {
        int64_t value = 0;
        if (!ReadVint(value)) return false;
        refField = static_cast<uint64_t>(value);
        return true;
    }

    bool StoreVint(uint32_t& refField) {
        int64_t value = 0;
        if (!ReadVint(value)) return false;
        refField = Low32(value);
        return true;
    }

    bool Malformed() const { return m_malformed; }

private:
    const uint8_t* m_lpPos;
    const uint8_t* m_lpEnd;
    bool m_fits = true;
    bool m_malformed = false;
};

// ---- variable-length integers

int32_t CQuilDceMdApiImpl::_VintDecodeBounded(const uint8_t* lpBuf, const uint8_t* lpEnd, int64_t& refResult) {
    const size_t avail = Remaining(lpBuf, lpEnd);
    // The null marker counts only when its whole 10 bytes are there.
    if (avail >= DMQP_VINT_MAX_SIZE && _IsVintNullMarker(lpBuf)) {
        refResult = static_cast<int64_t>(PRICE_INVALID);
        return static_cast<int32_t>(DMQP_VINT_MAX_SIZE);
    }
    const size_t bound = avail < DMQP_VINT_MAX_SIZE ? avail : DMQP_VINT_MAX_SIZE;
    uint64_t n = 0;
    for (size_t i = 0; i < bound; ++i) {
        const uint8_t b = lpBuf[i];
        // i is at most 9, so the shift stays below 64.
        n |= static_cast<uint64_t>(b & DMQP_VINT_PAYLOAD) << (7 * i);
        if ((b & DMQP_VINT_CONTINUE) == 0) {
            refResult = static_cast<int64_t>((n >> 1) ^ (uint64_t{0} - (n & 1u)));
            return static_cast<int32_t>(i + 1);
        }
    }
    return 0;
}

bool CQuilDceMdApiImpl::_IsVintNullMarker(const uint8_t* lpBuf) {
    if (lpBuf[0] != DMQP_VINT_NULL_FIRST) return false;
    for (size_t i = 1; i < DMQP_VINT_NULL_PREFIX_SIZE; ++i) {
        if (lpBuf[i] != DMQP_VINT_NULL_REST) return false;
    }
    return true;
}

// Thin forms for callers that hold a whole vint (10 bytes) at buf.
int32_t CQuilDceMdApiImpl::_IsVintValiData(int8_t* buf) {
    return _IsVintNullMarker(reinterpret_cast<const uint8_t*>(buf)) ? 0 : 1;
}

int64_t CQuilDceMdApiImpl::_VintDecode(int8_t* buf, int64_t* result) {
    const uint8_t* lpBuf = reinterpret_cast<const uint8_t*>(buf);
    int64_t value = 0;
    const int32_t len = _VintDecodeBounded(lpBuf, lpBuf + DMQP_VINT_MAX_SIZE, value);
    if (len > 0) {
        *result = value;
    }
    return len;
}

// ---- packets

int32_t CQuilDceMdApiImpl::_ParseDmqp(dce_dmqp_t* dmqp, uint16_t dstport, CQuilDceMdApiImpl& refDceMdApiImpl) {
    (void)dstport;
    const uint8_t* lpPkg = reinterpret_cast<const uint8_t*>(dmqp);
    const uint16_t pkgSize = LoadLe16(lpPkg + DMQP_OFF_PKG_SIZE);
    // Without a whole header there is no type or flag to act on.
    if (pkgSize < DMQP_HEADER_SIZE) {
        return 0;
    }
    refDceMdApiImpl._DecodeDmqp(lpPkg, lpPkg + pkgSize);
    return 0;
}

void CQuilDceMdApiImpl::_DecodeDmqp(const uint8_t* lpPkg, const uint8_t* lpEnd) {
    const uint16_t pkgType = LoadLe16(lpPkg + DMQP_OFF_PKG_TYPE);
    const uint8_t flag = lpPkg[DMQP_OFF_FLAG];
    if (flag == DMQP_FLAG_SNAP_END) {
        if (pkgType == DMQP_PKG_CONTRACT_INFO) {
            // An assignment: a new final contract-information packet restarts
            // the wait for the final quote packet.
            m_lastFlag = LAST_FLAG_CONTRACT_INFO;
        } else if (pkgType == DMQP_PKG_SNAP_QUOTE) {
            m_lastFlag |= LAST_FLAG_SNAP_QUOTE;
        }
    }

    const uint8_t* lpFields = lpPkg + DMQP_HEADER_SIZE;
    bool completed = true;
    if (pkgType == DMQP_PKG_CONTRACT_INFO) {
        completed = _WalkContractInfo(lpFields, lpEnd);
    } else if (pkgType == DMQP_PKG_SNAP_QUOTE) {
        completed = _WalkSnapQuote(lpFields, lpEnd);
    } else {
        m_logServer.WriteLog(LOG_DEBUG, "unknown dmqp pkg_type %d", static_cast<int>(pkgType));
    }
    // A failing response ends the packet without the completion step.
    if (completed) {
        _SnapshotCompletion();
    }
}

bool CQuilDceMdApiImpl::_WalkContractInfo(const uint8_t* lpPos, const uint8_t* lpEnd) {
    while (lpPos < lpEnd) {
        uint16_t fieldSize = 0;
        uint16_t fieldId = 0;
        if (!ReadFieldHeader(lpPos, lpEnd, fieldSize, fieldId)) break;
        if (fieldId == DMQP_FIELD_RSP) {
            const int32_t rsp = ReadResponse(lpPos, lpEnd);
            if (rsp == 0) return false;
            if (rsp < 0) break;
            // The response advances by its own size here, whatever field_size says.
            lpPos += DMQP_RSP_SIZE;
            continue;
        }
        if (fieldSize < DMQP_FIELD_HEADER_SIZE) break;
        if (fieldId == DMQP_FIELD_CONTRACT_INFO) {
            if (Remaining(lpPos, lpEnd) < DMQP_CONTRACT_INFO_SIZE) break;
            _StoreContractInfo(lpPos);
        }
        if (Remaining(lpPos, lpEnd) <= fieldSize) break;
        lpPos += fieldSize;
    }
    return true;
}

void CQuilDceMdApiImpl::_StoreContractInfo(const uint8_t* lpField) {
    const uint32_t contractNo = LoadLe32(lpField + DMQP_OFF_CI_CONTRACT_NO);
    if (contractNo >= CONTRACT_NO_MAX_LEVEL1) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp", "contract info with contract_no=%u out of range, skipped",
                    contractNo);
        return;
    }

    // One byte more than the field, always NUL: the id ends within its 129
    // bytes even when the field holds no terminator.
    char contractId[DMQP_CONTRACT_ID_SIZE + 1];
    std::memcpy(contractId, lpField + DMQP_OFF_CI_CONTRACT_ID, DMQP_CONTRACT_ID_SIZE);
    contractId[DMQP_CONTRACT_ID_SIZE] = '\0';
    const size_t idLen = strnlen(contractId, DMQP_CONTRACT_ID_SIZE);
    if (HasRefusedIdByte(contractId, idLen)) {
        char escaped[ESCAPED_ID_SIZE];
        EscapeId(contractId, idLen, escaped);
        QUIL_LOG_AS(
            m_logServer, LOG_WARNING, "_ParseDmqp",
            "contract info with contract_no=%u skipped, its instrument id holds a control byte, DEL or comma: %s",
            contractNo, escaped);
        return;
    }

    DceInstrumentType& refEntry = m_dceInsTable[contractNo];
    // The id the number had so far; empty after the reset.
    char previousId[sizeof(refEntry.inst_id)];
    std::memcpy(previousId, refEntry.inst_id, sizeof(previousId));
    // All 20 id bytes go to the card: clear what an earlier, longer id left.
    std::memset(refEntry.inst_id, 0, sizeof(refEntry.inst_id));
    CKelCharArray<sizeof(refEntry.inst_id)>::BuffCast(refEntry.inst_id).CopyFrom(contractId);
    refEntry.codec_px = LoadLe64(lpField + DMQP_OFF_CI_CODEC_PRICE);
    refEntry.price_tick = LoadLe64(lpField + DMQP_OFF_CI_TICK);
    refEntry.contract_no = contractNo;
    refEntry.high_px = LoadLe64(lpField + DMQP_OFF_CI_LIMIT_UP_PX);
    refEntry.low_px = LoadLe64(lpField + DMQP_OFF_CI_LIMIT_DOWN_PX);

    QuilDceInstStaticInfo info;
    std::memset(&info, 0, sizeof(info));
    info.contract_no = contractNo;
    std::memcpy(info.contract_name, refEntry.inst_id, sizeof(info.contract_name));
    info.trade_date = LoadLe32(lpField + DMQP_OFF_CI_TRADE_DATE);
    info.contract_type = lpField[DMQP_OFF_CI_CONTRACT_TYPE];
    info.init_open_interst = LoadLe32(lpField + DMQP_OFF_CI_INIT_OPEN_INTERST);
    info.limit_up_px = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_LIMIT_UP_PX));
    info.limit_down_px = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_LIMIT_DOWN_PX));
    info.last_settlement_price = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_LAST_SETTLEMENT_PRICE));
    info.last_closing_price = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_LAST_CLOSING_PRICE));
    info.codec_price = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_CODEC_PRICE));
    info.tick = static_cast<int64_t>(LoadLe64(lpField + DMQP_OFF_CI_TICK));

    const size_t keyLen = strnlen(refEntry.inst_id, sizeof(refEntry.inst_id));
    const bool isCut = idLen > keyLen;
    std::string key(refEntry.inst_id, keyLen);
    bool replacesOther = false;
    uint32_t otherNo = 0;
    // The round's own records: the process's map changes only at the
    // completion, so that queries meanwhile find the last completed snapshot.
    // A number that comes again under another id keeps only the later one:
    // its record under the earlier id goes (the record holds only contracts
    // of this round, so one under that id with this number is its own).
    if (std::strncmp(previousId, key.c_str(), sizeof(previousId)) != 0) {
        const auto previous = m_snapStaticInfo.find(std::string(previousId, InstIdLength(previousId)));
        if (previous != m_snapStaticInfo.end() && previous->second.contract_no == contractNo) {
            m_snapStaticInfo.erase(previous);
        }
    }
    const auto found = m_snapStaticInfo.find(key);
    if (found == m_snapStaticInfo.end()) {
        m_snapStaticInfo.emplace(std::move(key), info);
    } else {
        otherNo = found->second.contract_no;
        // The other contract's entry still holds the id: it loses its record.
        replacesOther = otherNo != contractNo && otherNo < CONTRACT_NO_MAX_LEVEL1 &&
                        std::strncmp(m_dceInsTable[otherNo].inst_id, found->first.c_str(), sizeof(previousId)) == 0;
        found->second = info;
    }
    m_isSnapStaticInfoPending = true;

    // The map has one record per id: the later contract keeps it, and the
    // earlier one's queries answer with the later one's data. Which of the two
    // ids was cut to 19 characters does not matter.
    if (isCut && replacesOther) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp",
                    "contract info with contract_no=%u: instrument id %s longer than 19 characters, stored as %s, "
                    "which replaces the record of contract_no=%u",
                    contractNo, contractId, refEntry.inst_id, otherNo);
    } else if (isCut) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp",
                    "contract info with contract_no=%u: instrument id %s longer than 19 characters, stored as %s",
                    contractNo, contractId, refEntry.inst_id);
    } else if (replacesOther) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp",
                    "contract info with contract_no=%u: instrument id %s replaces the record of contract_no=%u",
                    contractNo, contractId, otherNo);
    }

    if (contractNo > m_maxContractNo) {
        m_maxContractNo = contractNo;
    }
}

bool CQuilDceMdApiImpl::_WalkSnapQuote(const uint8_t* lpPos, const uint8_t* lpEnd) {
    // The current contract restarts at entry 0 in every packet; fields after a
    // head with an unusable contract number are skipped up to the next head.
    uint32_t currContract = 0;
    bool skipQuotes = false;
    while (lpPos < lpEnd) {
        uint16_t fieldSize = 0;
        uint16_t fieldId = 0;
        if (!ReadFieldHeader(lpPos, lpEnd, fieldSize, fieldId)) break;
        if (fieldId == DMQP_FIELD_RSP) {
            const int32_t rsp = ReadResponse(lpPos, lpEnd);
            if (rsp == 0) return false;
            if (rsp < 0) break;
        }
        if (fieldSize < DMQP_FIELD_HEADER_SIZE) break;
        // field_size counts header and content; a field cut by the packet's
        // end keeps only the values that lie inside the packet.
        const uint8_t* lpFieldEnd = Remaining(lpPos, lpEnd) < fieldSize ? lpEnd : lpPos + fieldSize;
        CDmqpValueReader reader(lpPos + DMQP_FIELD_HEADER_SIZE, lpFieldEnd);
        if (fieldId == DMQP_FIELD_QUOTE_HEAD) {
            _DecodeQuoteHead(reader, currContract, skipQuotes);
        } else if (!skipQuotes) {
            _DecodeQuoteField(fieldId, reader, m_dceInsTable[currContract]);
        }
        if (reader.Malformed()) break;
        if (lpFieldEnd == lpEnd) break;
        lpPos = lpFieldEnd;
    }
    return true;
}

void CQuilDceMdApiImpl::_DecodeQuoteHead(CDmqpValueReader& refReader, uint32_t& refContract, bool& refSkip) {
    int64_t contractNo = 0;
    if (!refReader.ReadVint(contractNo)) {
        // No usable number: the quote fields that follow belong to no known
        // contract.
        refSkip = true;
        if (!refReader.Malformed()) {
            QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp",
                        "quote head without contract number, quote fields skipped");
        }
        return;
    }
    if (contractNo < 0 || contractNo >= static_cast<int64_t>(CONTRACT_NO_MAX_LEVEL1)) {
        refSkip = true;
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ParseDmqp",
                    "quote head with invalid contract_no=%lld, quote fields skipped",
                    static_cast<long long>(contractNo));
        return;
    }
    refSkip = false;
    refContract = static_cast<uint32_t>(contractNo);
    DceInstrumentType& refEntry = m_dceInsTable[refContract];
    (void)(refReader.StoreVint(refEntry.contract_seq) && refReader.Skip(DMQP_QUOTE_HEAD_SKIP1) &&
           refReader.Skip(DMQP_QUOTE_HEAD_SKIP8) && refReader.ReadR8(refEntry.send_time));
}

void CQuilDceMdApiImpl::_DecodeQuoteField(uint16_t fieldId, CDmqpValueReader& refReader, DceInstrumentType& refEntry) {
    // Values in the field's order; the first that does not fit ends the field.
    switch (fieldId) {
        case DMQP_FIELD_LAST_MATCH:
            (void)(refReader.StoreVint(refEntry.last_px) && refReader.StoreVint(refEntry.last_qty) &&
                   refReader.StoreVint(refEntry.total_qty) && refReader.ReadR8(refEntry.turnover) &&
                   refReader.StoreVint(refEntry.open_interest) && refReader.ReadR8(refEntry.avg_px));
            return;
        case DMQP_FIELD_BEST_BID:
            (void)(refReader.StoreVint(refEntry.bid_px[0]) && refReader.StoreVint(refEntry.bid_qty[0]) &&
                   refReader.StoreVint(refEntry.bid_imply_qty[0]));
            return;
        case DMQP_FIELD_BEST_ASK:
            (void)(refReader.StoreVint(refEntry.ask_px[0]) && refReader.StoreVint(refEntry.ask_qty[0]) &&
                   refReader.StoreVint(refEntry.ask_imply_qty[0]));
            return;
        case DMQP_FIELD_LAST_PX_ASK_QTY:
            // The second value is the ask quantity, not the last quantity.
            (void)(refReader.StoreVint(refEntry.last_px) && refReader.StoreVint(refEntry.ask_qty[0]));
            return;
        case DMQP_FIELD_BID_PX_QTY:
            (void)(refReader.StoreVint(refEntry.bid_px[0]) && refReader.StoreVint(refEntry.bid_qty[0]));
            return;
        case DMQP_FIELD_ASK_PX_QTY:
            (void)(refReader.StoreVint(refEntry.ask_px[0]) && refReader.StoreVint(refEntry.ask_qty[0]));
            return;
        default:
            // Fields 3 and 4 (day's range, settlement/open/close) have no place
            // in the table; other ids are unknown. Both are passed over whole.
            return;
    }
}

// ---- snapshot completion and level-1 result tables

// The completion is the decoder's closing step, not an operation of its own:
// its lines carry _ParseDmqp as their function.
#define QUIL_LOG_COMPLETION(level, fmt, ...) QUIL_LOG_AS(m_logServer, level, "_ParseDmqp", fmt, ##__VA_ARGS__)

// Both lines of the write-out give an entry's fields in the same order.
#define QUIL_LOG_ENTRY(level, fmt, e)                                                                                  \
    QUIL_LOG_COMPLETION(level, fmt, (e).contract_no, (e).inst_id, (e).contract_seq, (e).last_px, (e).last_qty,         \
                        (e).total_qty, (e).send_time, (e).change_no, (e).config, (e).turnover, (e).open_interest,      \
                        (e).avg_px, (e).low_px, (e).high_px, (e).bid_px[0], (e).bid_qty[0], (e).bid_imply_qty[0],      \
                        (e).ask_px[0], (e).ask_qty[0], (e).ask_imply_qty[0], (e).codec_px, (e).price_tick)

void CQuilDceMdApiImpl::_SnapshotCompletion() {
    if (m_lastFlag != LAST_FLAG_BOTH) {
        return;
    }
    // First, as it is the one step that allocates: should it fail, this
    // completion has touched neither the card nor the map.
    _PublishStaticInfo();
    // The upload switch write is always traced; the table writes follow the
    // configured mask.
    m_setupRegisters.SetStep(ESetupStep::SnapshotCompletion);
    m_logServer.SetLogLevel(LOG_ALL_LEVELS);
    m_setupRegisters.Write(RAW_UP_ENABLE_L1, 0);
    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);

    QUIL_LOG_COMPLETION(LOG_INFO, "Now is write to fpga result");

    // Entry 0 never reaches the card; the table ends at 16383 whatever the
    // snapshot's largest number was.
    for (uint32_t i = 1; i <= m_maxContractNo && i < CONTRACT_NO_MAX_LEVEL1; ++i) {
        const DceInstrumentType& refEntry = m_dceInsTable[i];
        if (!HasContractInfo(refEntry, i)) {
            continue;
        }
        if (!IsValidContract(refEntry)) {
            QUIL_LOG_ENTRY(LOG_WARNING,
                           "Invalid price_base or price_tick, contract_no=%u,contract_name=%s,contract_seq=%u,"
                           "last_px=%lu,last_qty=%u,total_qty=%u,send_time=%lu,change_no=%u,config=%u,turnover=%lu,"
                           "open_interest=%lu,avg_px=%lu,low_px=%lu,high_px=%lu,bid_px=%lu,bid_qty=%u,"
                           "bid_imply_qty=%u,ask_px=%lu,ask_qty=%u,ask_imply_qty=%u,codec_px=%lu,price_tick=%lu",
                           refEntry);
            continue;
        }
        QUIL_LOG_ENTRY(LOG_DEBUG,
                       "WriteTable contract_no=%u,contract_name=%s,contract_seq=%u,last_px=%lu,last_qty=%u,"
                       "total_qty=%u,send_time=%lu,change_no=%u,config=%u,turnover=%lu,open_interest=%lu,avg_px=%lu,"
                       "low_px=%lu,high_px=%lu,bid_px=%lu,bid_qty=%u,bid_imply_qty=%u,ask_px=%lu,ask_qty=%u,"
                       "ask_imply_qty=%u,codec_px=%lu,price_tick=%lu",
                       refEntry);
        _WriteResultTables(i, refEntry);
    }

    // Once per round: the completion repeats for later packets, this line
    // does not. Only the first completion of a round finds the flag clear;
    // the card initialisation clears it together with the count.
    if (!m_isTcpInitFinished && m_snapSessionResetCount != 0) {
        QUIL_LOG_COMPLETION(LOG_ERROR,
                            "snapshot completed after %u session resets, contracts of the lost stretches may be "
                            "missing; check the contract index file",
                            m_snapSessionResetCount);
    }
    m_isTcpInitFinished = true;
}

#undef QUIL_LOG_ENTRY
#undef QUIL_LOG_COMPLETION

void CQuilDceMdApiImpl::_PublishStaticInfo() {
    // The completion repeats for the later packets of the round; the map
    // changes again only when contract information came meanwhile.
    if (!m_isSnapStaticInfoPending) {
        return;
    }
    // Copied outside the lock; the swap under it cannot fail, and the
    // earlier snapshot's records, which the copy's holder takes, are freed
    // after it. The holder lives on the heap: a swap with a map on the stack
    // would leave, for a moment, nodes of the global map pointing into it.
    std::unique_ptr<ContractnameToContractStaticInfoMapType> lpPublished(
        new ContractnameToContractStaticInfoMapType(m_snapStaticInfo));
    {
        std::unique_lock<std::shared_mutex> lock(g_ContractnameToContractStaticInfoMapLock);
        g_ContractnameToContractStaticInfoMap.swap(*lpPublished);
    }
    m_isSnapStaticInfoPending = false;
}

void CQuilDceMdApiImpl::_WriteResult64(uint32_t base, uint32_t i, uint64_t value) {
    // A 64-bit value spans two words: low word at the even index.
    m_setupRegisters.Write(base + 2 * i, static_cast<uint32_t>(value & 0xFFFFFFFFu));
    m_setupRegisters.Write(base + 2 * i + 1, static_cast<uint32_t>(value >> 32));
}

void CQuilDceMdApiImpl::_WriteResultTables(uint32_t i, const DceInstrumentType& refEntry) {
    _WriteResult64(RESULT_L1_LAST_PX_BASE, i, refEntry.last_px);
    _WriteResult64(RESULT_L1_AVG_PX_BASE, i, refEntry.avg_px);
    m_setupRegisters.Write(RESULT_L1_LAST_QTY_BASE + i, refEntry.last_qty);
    m_setupRegisters.Write(RESULT_L1_TOTAL_QTY_BASE + i, refEntry.total_qty);
    _WriteResult64(RESULT_L1_TURNOVER_BASE, i, refEntry.turnover);
    _WriteResult64(RESULT_L1_LOW_PX_BASE, i, refEntry.low_px);
    _WriteResult64(RESULT_L1_HIGH_PX_BASE, i, refEntry.high_px);
    m_setupRegisters.Write(RESULT_L1_OPEN_INTEREST_BASE + i,
                           static_cast<uint32_t>(refEntry.open_interest & 0xFFFFFFFFu));
    m_setupRegisters.Write(RESULT_L1_CONTRACT_SEQ_BASE + i, refEntry.contract_seq);
    _WriteResult64(RESULT_L1_BID_PX_BASE, i, refEntry.bid_px[0]);
    m_setupRegisters.Write(RESULT_L1_BID_QTY_BASE + i, refEntry.bid_qty[0]);
    m_setupRegisters.Write(RESULT_L1_BID_IMPLY_QTY_BASE + i, refEntry.bid_imply_qty[0]);
    _WriteResult64(RESULT_L1_ASK_PX_BASE, i, refEntry.ask_px[0]);
    m_setupRegisters.Write(RESULT_L1_ASK_QTY_BASE + i, refEntry.ask_qty[0]);
    m_setupRegisters.Write(RESULT_L1_ASK_IMPLY_QTY_BASE + i, refEntry.ask_imply_qty[0]);
    // The id's 20 bytes: four words at 4i + k, the fifth in its own table;
    // each word holds its bytes little-endian, whatever the host's order.
    const uint8_t* lpId = reinterpret_cast<const uint8_t*>(refEntry.inst_id);
    for (uint32_t k = 0; k < 4; ++k) {
        m_setupRegisters.Write(RESULT_L1_INST_ID_BASE + 4 * i + k, LoadLe32(lpId + 4 * k));
    }
    m_setupRegisters.Write(RESULT_L1_INST_ID_TAIL_BASE + i, LoadLe32(lpId + 16));
    _WriteResult64(RESULT_L1_CODEC_PX_BASE, i, refEntry.codec_px);
    m_setupRegisters.Write(RESULT_L1_PRICE_TICK_BASE + i, static_cast<uint32_t>(refEntry.price_tick & 0xFFFFFFFFu));
}

