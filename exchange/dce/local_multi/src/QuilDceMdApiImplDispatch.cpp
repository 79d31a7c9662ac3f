// Market-data dispatch: every DMA message of a poll to its callback, in place.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"

using namespace Quil_U50;

namespace {

// Offsets of the record inside its DMA message: the level-1 record follows two
// unused bytes after the type, a level-2 record follows the type directly.
constexpr unsigned int kTypeSize = 2;
constexpr unsigned int kLevel1Offset = 4;
constexpr unsigned int kLevel2Offset = 2;

// Short messages seen by either receive handler since the process started.
std::atomic<uint64_t> g_shortMsgCount{0};
// The context of a poll without its object is reported once per process.
std::atomic<bool> g_isNullMdApiReported{false};

// Cold path of both handlers, kept out of line.
__attribute__((noinline, cold)) void WarnShortMsg(const char* lpHandler, uint32_t msgType, unsigned int len,
                                                  unsigned int nNeed) {
    // A broken stream delivers nothing but bad messages: log the 1st, 2nd, 4th,
    // 8th ... so that a flood costs a few lines, each with the running count.
    const uint64_t count = g_shortMsgCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if ((count & (count - 1)) != 0) {
        return;
    }
    CCommonLog& refLog = CCommonLog::GetInstance();
    if (len < kTypeSize) {
        QUIL_LOG_AS(refLog, LOG_WARNING, lpHandler, "dropped DMA message without type len[%u], %llu short messages so far",
                    len, static_cast<unsigned long long>(count));
    } else {
        QUIL_LOG_AS(refLog, LOG_WARNING, lpHandler,
                    "dropped short DMA message MsgType[%04x] len[%u] need[%u], %llu short messages so far", msgType,
                    len, nNeed, static_cast<unsigned long long>(count));
    }
}

}  // namespace

bool CQuilDceMdApiImpl::_ReadMsgType(const char* lpHandler, const unsigned char* msg, unsigned int len,
                                     uint32_t& refMsgType) {
    if (msg == nullptr || len < kTypeSize) {
        WarnShortMsg(lpHandler, 0, len, kTypeSize);
        return false;
    }
    uint16_t msgType = 0;
    std::memcpy(&msgType, msg, sizeof(msgType));
    refMsgType = msgType;
    return true;
}

namespace {

// One record to its slot: the length check, the flag, then the call with the
// record's address inside the message. Both handlers use it; inlined into
// _MdHandler's own switch the call is the last thing done, so it becomes the
// handler's tail call. false: shorter than the record, dropped after the
// warning.
template <typename TRecord, unsigned int TOffset, void (CQuilDceMdSpi::*TSlot)(const TRecord*)>
__attribute__((always_inline)) inline bool DeliverRecord(const char* lpHandler, CQuilDceMdSpi& refMdSpi,
                                                         uint32_t msgType, const unsigned char* msg,
                                                         unsigned int len, bool* lpIsQuote) {
    constexpr unsigned int nNeed = TOffset + static_cast<unsigned int>(sizeof(TRecord));
    if (__builtin_expect(len < nNeed, 0)) {
        WarnShortMsg(lpHandler, msgType, len, nNeed);
        return false;
    }
    if (lpIsQuote != nullptr) {
        *lpIsQuote = true;
    }
    (refMdSpi.*TSlot)(reinterpret_cast<const TRecord*>(msg + TOffset));
    return true;
}

template <typename TRecord, void (CQuilDceMdSpi::*TSlot)(const TRecord*)>
__attribute__((always_inline)) inline bool DeliverLevel2(const char* lpHandler, CQuilDceMdSpi& refMdSpi,
                                                         uint32_t msgType, const unsigned char* msg,
                                                         unsigned int len, bool* lpIsQuote) {
    return DeliverRecord<TRecord, kLevel2Offset, TSlot>(lpHandler, refMdSpi, msgType, msg, len, lpIsQuote);
}

// The six level-2 kinds, the one list both switches are built from: the DMA
// message type, the record that follows the type, the slot of CQuilDceMdSpi
// it goes to. Each use expands to plain case labels, so the compiler sees the
// same switch it would see written out, jump table and tail calls included.
#define QUIL_LEVEL2_KINDS(X)                                                                     \
    X(DMA_LEVEL2_CONTRACT_BEST_PRICE, QuilDceL2ContractBestPriceMdType, OnL2ContractBestPriceMd) \
    X(DMA_LEVEL2_ARB_BEST_PRICE, QuilDceL2ArbBestPriceMdType, OnL2ArbBestPriceMd)                \
    X(DMA_LEVEL2_SEQ_QUOTA, QuilDceL2SegQuotaMdType, OnL2SegQuotaMd)                             \
    X(DMA_LEVEL2_ORDER_STATISTICS, QuilDceL2OrderStatisticsMdType, OnL2OrderStatisticsMd)        \
    X(DMA_LEVEL2_DEEP_ORDER_VOLUME, QuilDceL2DeepOrderVolumeMdType, OnL2DeepOrderVolumeMd)       \
    X(DMA_LEVEL2_DEEP_QUOTE, QuilDceL2DeepQuoteMdType, OnL2DeepQuoteMd)

// Position of a type among the level-2 types 0x0700 to 0x0706; one unsigned
// test tells the range.
constexpr uint32_t Level2Index(uint32_t msgType) { return msgType - DMA_LEVEL2_CONTRACT_BEST_PRICE; }

// The dispatcher's lines name it, also from the helpers below.
#define QUIL_MD_LOG(logServer, level, fmt, ...) QUIL_LOG_AS(logServer, level, "_MdHandler", fmt, ##__VA_ARGS__)

// The dispatcher's failures, out of line and tail-called, so that its record
// path needs no stack frame of its own.
__attribute__((noinline, cold)) void ReportNoUserData() {
    QUIL_MD_LOG(CCommonLog::GetInstance(), LOG_ERROR, "user_data is nullptr");
}

__attribute__((noinline, cold)) void ReportNoMdApi() {
    // A poll before QuilStart succeeded: there is no object to hand to.
    if (!g_isNullMdApiReported.exchange(true, std::memory_order_relaxed)) {
        QUIL_MD_LOG(CCommonLog::GetInstance(), LOG_ERROR,
                    "lpMdApi is nullptr, DMA messages are dropped until QuilStart has succeeded");
    }
}

__attribute__((noinline, cold)) void ReportNoMdSpi(CCommonLog& refLog) {
    QUIL_MD_LOG(refLog, LOG_ERROR, "refMdSpi is nullptr");
}

__attribute__((noinline, cold)) void ReportUndefinedType(CCommonLog& refLog, int32_t channelId, uint32_t msgType,
                                                         unsigned int len) {
    QUIL_MD_LOG(refLog, LOG_DEBUG, "channel%d _MdHandler undefine MsgType[%04x] len[%u]", channelId, msgType, len);
}

}  // namespace

int32_t CQuilDceMdApiImpl::_DispatchLevel2(const char* lpHandler, CQuilDceMdSpi& refMdSpi, uint32_t msgType,
                                           const unsigned char* msg, unsigned int len, bool* lpIsQuote) {
    bool isDelivered = false;
    switch (msgType) {
#define QUIL_LEVEL2_CASE(dmaType, TRecord, slot)                                                             \
    case dmaType:                                                                                            \
        isDelivered =                                                                                        \
            DeliverLevel2<TRecord, &CQuilDceMdSpi::slot>(lpHandler, refMdSpi, msgType, msg, len, lpIsQuote); \
        break;
        QUIL_LEVEL2_KINDS(QUIL_LEVEL2_CASE)
#undef QUIL_LEVEL2_CASE
        default:
            return 0;
    }
    return isDelivered ? 1 : -1;
}

// Lost-packet event of the card. Its lines name the dispatcher, the operation
// the event arrives through.
void CQuilDceMdApiImpl::_OnDmaEvent() {
    if (m_u50ConfigInfo.channel_id != MANAGER_CHANNEL) {
        QUIL_MD_LOG(m_logServer, LOG_WARNING, "channel%d receive DMA_EVENT", m_u50ConfigInfo.channel_id);
        return;
    }
    const uint32_t event = DMA_EVENT;
    if (!m_u50ConfigInfo.enabled_mask.dcelevel1) {
        QUIL_MD_LOG(m_logServer, LOG_INFO, "dce_level1 is disabled, ignore lost pkt event, event=%u", event);
        return;
    }
    // The card lost level-1 packets: the next QuilRecv runs the whole set-up,
    // snapshot included, again.
    QUIL_MD_LOG(m_logServer, LOG_WARNING, "received lost pkt event, event=%u", event);
    m_isAllInitFinished = false;
}

void CQuilDceMdApiImpl::_MdHandler(const unsigned char* msg, unsigned int len, void* user_data) {
    if (__builtin_expect(user_data == nullptr, 0)) {
        return ReportNoUserData();
    }
    U50UserData& refUserData = *static_cast<U50UserData*>(user_data);
    if (__builtin_expect(refUserData.lpMdApi == nullptr, 0)) {
        return ReportNoMdApi();
    }
    CQuilDceMdApiImpl& refMdApi = *static_cast<CQuilDceMdApiImpl*>(refUserData.lpMdApi);
    bool hasSpi = false;
    CQuilDceMdSpi* lpMdSpi = refMdApi.m_quilDceMdSpiOptional.GetData(hasSpi);
    if (__builtin_expect(!hasSpi, 0)) {
        return ReportNoMdSpi(refMdApi.m_logServer);
    }
    uint32_t msgType = 0;
    if (__builtin_expect(!_ReadMsgType("_MdHandler", msg, len, msgType), 0)) {
        return;
    }
    // Every record kind ends in the call of its slot, made as the handler's
    // tail call: level 1 first, as the card sends most, then one range test
    // and one table jump for the six level-2 kinds. No try here: a handler
    // that catches needs a frame around the slot's call, which then is no
    // tail call, and that costs 0.7 to 1.3 ns a record (about half of the
    // dispatch, bench_dispatch). So the callbacks of the receive loop must
    // not throw; the snapshot phase's handler, off the record path, catches.
    CQuilDceMdSpi& refMdSpi = *lpMdSpi;
    bool* const lpIsQuote = &refUserData.isQuote;
    if (__builtin_expect(msgType == DMA_LEVEL1_QUOTE, 1)) {
        (void)DeliverRecord<QuilDceL1MdType, kLevel1Offset, &CQuilDceMdSpi::OnL1Md>("_MdHandler", refMdSpi, msgType,
                                                                                  msg, len, lpIsQuote);
        return;
    }
    const uint32_t level2Index = Level2Index(msgType);
    if (level2Index <= Level2Index(DMA_LEVEL2_DEEP_QUOTE)) {
        switch (level2Index) {
#define QUIL_LEVEL2_CASE(dmaType, TRecord, slot)                                                      \
    case Level2Index(dmaType):                                                                        \
        (void)DeliverLevel2<TRecord, &CQuilDceMdSpi::slot>("_MdHandler", refMdSpi, msgType, msg, len, \
                                                           lpIsQuote);                                \
        return;
            QUIL_LEVEL2_KINDS(QUIL_LEVEL2_CASE)
#undef QUIL_LEVEL2_CASE
            default:
                // 0x0702, the one value of the range without a record.
                break;
        }
    } else if (msgType == DMA_EVENT) {
        return refMdApi._OnDmaEvent();
    }
    // 0x0702, raw frames outside the snapshot phase, unknown values.
    return ReportUndefinedType(refMdApi.m_logServer, refMdApi.m_u50ConfigInfo.channel_id, msgType, len);
}
