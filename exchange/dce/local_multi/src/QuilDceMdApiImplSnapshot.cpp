// Snapshot capture: the exchange's TCP snapshot session taken from the raw
// frames the card copies to the host, reassembled per connection into whole
// DMQP packets for the decoder; the snapshot wait and the contract index file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "exchange/dce/local_multi/include/DmqpDefine.h"
#include "exchange/dce/local_multi/include/NetFrame.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"

using namespace Quil_U50;

struct CQuilDceMdApiImpl::STcpSegment {
    uint8_t* lpFrame = nullptr;
    uint32_t nFrameLen = 0;
    uint8_t* lpPayload = nullptr;
    uint32_t nPayloadLen = 0;
    uint32_t srcHost = 0;  // frame byte order
    uint32_t dstHost = 0;  // frame byte order
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    uint32_t seq = 0;
    uint8_t flags = 0;
};

namespace {

// Sequence numbers compare modulo 2^32: negative when a lies before b.
inline int32_t SeqDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Byte i of a payload of n bytes; 0 past its end, so that a short first
// segment is judged on its own bytes only.
inline uint8_t PayloadByte(const uint8_t* lpPayload, uint32_t n, uint32_t i) { return i < n ? lpPayload[i] : 0; }

inline uint16_t PayloadLe16(const uint8_t* lpPayload, uint32_t n, uint32_t i) {
    return static_cast<uint16_t>(PayloadByte(lpPayload, n, i) | PayloadByte(lpPayload, n, i + 1) << 8);
}

inline uint32_t PayloadLe32(const uint8_t* lpPayload, uint32_t n, uint32_t i) {
    return static_cast<uint32_t>(PayloadLe16(lpPayload, n, i)) |
           static_cast<uint32_t>(PayloadLe16(lpPayload, n, i + 2)) << 16;
}

constexpr uint32_t kDmqpHeaderSize = static_cast<uint32_t>(DMQP_HEADER_SIZE);
// The start test's offsets in the first packet: its first field, the
// response's error code, and the field after a 21-byte response.
constexpr uint32_t kStartFirstFieldId = kDmqpHeaderSize + DMQP_OFF_FIELD_ID;
constexpr uint32_t kStartRspErrCode = kDmqpHeaderSize + DMQP_OFF_RSP_ERR_CODE;
constexpr uint32_t kStartSecondFieldId = kDmqpHeaderSize + DMQP_RSP_SIZE + DMQP_OFF_FIELD_ID;

// The index file is first written under a name of its own in the same folder.
int OpenExclusiveTemp(const char* lpFinalName, char* lpTempName, size_t nSize) {
    static uint32_t s_counter = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(lpTempName, nSize, "%s.%d.%u.%llx", lpFinalName, static_cast<int>(getpid()), ++s_counter,
                      static_cast<unsigned long long>(tick));
        // O_EXCL never follows a link planted under the name; mode 0666 gets
        // the umask applied like any plain create.
        const int fd = open(lpTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// false, with errno of the failing write, when a row could not be written.
bool WriteInstStaticInfoRows(FILE* lpFile) {
    bool isOk = std::fputs("contract_no,contract_name,trade_date,contract_type,init_open_interst,limit_up_px,"
                           "limit_down_px,last_settlement_price,last_closing_price,codec_price,tick\n",
                           lpFile) >= 0;
    std::shared_lock<std::shared_mutex> lock(g_ContractnameToContractStaticInfoMapLock);
    for (const auto& entry : g_ContractnameToContractStaticInfoMap) {
        if (!isOk) break;
        const QuilDceInstStaticInfo& info = entry.second;
        const int nameLen = static_cast<int>(strnlen(info.contract_name, sizeof(info.contract_name)));
        const uint32_t contractNo = info.contract_no;
        const uint32_t tradeDate = info.trade_date;
        const unsigned int contractType = info.contract_type;
        const uint32_t openInterest = info.init_open_interst;
        const int64_t limitUp = info.limit_up_px;
        const int64_t limitDown = info.limit_down_px;
        const int64_t settlement = info.last_settlement_price;
        const int64_t closing = info.last_closing_price;
        const int64_t codec = info.codec_price;
        const int64_t tick = info.tick;
        isOk = std::fprintf(lpFile,
                            "%u,%.*s,%u,%u,%u,%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
                            "\n",
                            contractNo, nameLen, info.contract_name, tradeDate, contractType, openInterest, limitUp,
                            limitDown, settlement, closing, codec, tick) >= 0;
    }
    return isOk;
}

}  // namespace

// ---- receive handler of the snapshot phase

void CQuilDceMdApiImpl::_TcpHandler(const unsigned char* lpPacket, unsigned int length, void* user_data) {
    if (user_data == nullptr || lpPacket == nullptr) {
        return;
    }
    // The snapshot wait polls with the object itself as user data, not with
    // &m_u50UserData as the receive loop does.
    CQuilDceMdApiImpl& refMdApi = *static_cast<CQuilDceMdApiImpl*>(user_data);
    // This run has failed: the rest of the poll is not looked at.
    if (refMdApi.m_snapException) {
        return;
    }
    // No exception may unwind through the card library's poll: the wait
    // rethrows it once the poll has returned.
    try {
        refMdApi._OnSnapMessage(lpPacket, length);
    } catch (...) {
        refMdApi.m_snapException = std::current_exception();
    }
}

void CQuilDceMdApiImpl::_OnSnapMessage(const unsigned char* lpPacket, unsigned int length) {
    uint32_t msgType = 0;
    if (!_ReadMsgType("_TcpHandler", lpPacket, length, msgType)) {
        return;
    }
    if (msgType == DMA_EVENT) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_TcpHandler", "Repeat lost event DMA Data Type[%u]", msgType);
        return;
    }
    if (msgType == DMA_RAW0_DATA) {
        // A frame longer than the work buffer cannot be a frame of the session.
        if (length < DMA_RAW_FRAME_OFFSET || length - DMA_RAW_FRAME_OFFSET > RAW_FRAME_BUF_SIZE) {
            return;
        }
        const uint32_t nFrameLen = static_cast<uint32_t>(length - DMA_RAW_FRAME_OFFSET);
        // The frame is worked on in a copy: the decoder reads packets in
        // place and the card reuses its message memory after the poll.
        uint8_t packetBuf[RAW_FRAME_BUF_SIZE];
        std::memcpy(packetBuf, lpPacket + DMA_RAW_FRAME_OFFSET, nFrameLen);
        _OnRawFrame(packetBuf, nFrameLen);
        return;
    }
    bool hasSpi = false;
    CQuilDceMdSpi* lpMdSpi = m_quilDceMdSpiOptional.GetData(hasSpi);
    if (!hasSpi) {
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "_TcpHandler", "refMdSpi is nullptr");
        return;
    }
    // Level-2 records go to the callbacks already; every other type is
    // ignored without a line.
    (void)_DispatchLevel2("_TcpHandler", *lpMdSpi, msgType, lpPacket, length, nullptr);
}

bool CQuilDceMdApiImpl::_ParseTcpFrame(uint8_t* lpFrame, uint32_t nFrameLen, STcpSegment& refSeg) {
    if (nFrameLen < ETH_HEADER_LEN + IPV4_MIN_HEADER_LEN) {
        return false;
    }
    // Only untagged IPv4: anything else would put other bytes where the
    // IPv4 and TCP fields are read.
    if (LoadBe16(lpFrame + ETH_OFF_ETHER_TYPE) != ETHER_TYPE_IPV4) {
        return false;
    }
    uint8_t* lpIp = lpFrame + ETH_HEADER_LEN;
    const uint32_t nIpAvail = nFrameLen - static_cast<uint32_t>(ETH_HEADER_LEN);
    const uint32_t nIpHeader = (lpIp[IPV4_OFF_VERSION_IHL] & 0x0Fu) * 4u;
    if (nIpHeader < IPV4_MIN_IHL * 4u || lpIp[IPV4_OFF_PROTOCOL] != IP_PROTOCOL_TCP) {
        return false;
    }
    // A fragment does not hold a whole segment; none is reassembled here.
    const uint16_t fragment = LoadBe16(lpIp + IPV4_OFF_FLAGS_FRAGMENT);
    if ((fragment & (IPV4_MORE_FRAGMENTS | IPV4_FRAGMENT_OFFSET_MASK)) != 0) {
        return false;
    }
    // The payload length comes from the IPv4 total length (the frame may be
    // padded); it has to fit the captured frame and hold both headers.
    const uint32_t nTotal = LoadBe16(lpIp + IPV4_OFF_TOTAL_LENGTH);
    if (nTotal > nIpAvail || nTotal < nIpHeader + TCP_MIN_HEADER_LEN) {
        return false;
    }
    uint8_t* lpTcp = lpIp + nIpHeader;
    const uint16_t srcPort = LoadBe16(lpTcp + TCP_OFF_SRC_PORT);
    if (srcPort != static_cast<uint16_t>(MD_PORT)) {
        return false;
    }
    const uint32_t nTcpHeader = (lpTcp[TCP_OFF_DATA_OFFSET] >> 4) * 4u;
    if (nTcpHeader < TCP_MIN_DATA_OFFSET * 4u || nIpHeader + nTcpHeader > nTotal) {
        return false;
    }
    refSeg.lpFrame = lpFrame;
    refSeg.nFrameLen = nFrameLen;
    refSeg.lpPayload = lpTcp + nTcpHeader;
    refSeg.nPayloadLen = nTotal - nIpHeader - nTcpHeader;
    refSeg.srcHost = LoadRaw32(lpIp + IPV4_OFF_SRC_ADDR);
    refSeg.dstHost = LoadRaw32(lpIp + IPV4_OFF_DST_ADDR);
    refSeg.srcPort = srcPort;
    refSeg.dstPort = LoadBe16(lpTcp + TCP_OFF_DST_PORT);
    refSeg.seq = LoadBe32(lpTcp + TCP_OFF_SEQ);
    refSeg.flags = lpTcp[TCP_OFF_FLAGS];
    return true;
}

void CQuilDceMdApiImpl::_OnRawFrame(uint8_t* lpFrame, uint32_t nFrameLen) {
    STcpSegment seg;
    if (!_ParseTcpFrame(lpFrame, nFrameLen, seg)) {
        return;
    }
    tcp_session_t& refSession = m_sessions[seg.dstPort];
    // Another connection on the same local port is not this session's.
    const bool isOtherConnection = seg.dstHost != refSession.dst_host || seg.srcHost != refSession.src_host;
    if ((seg.flags & (TCP_FLAG_RST | TCP_FLAG_ACK)) == (TCP_FLAG_RST | TCP_FLAG_ACK)) {
        if (refSession.init != 0) {
            // Only the session's own server ends it: an RST of another
            // connection on the port would throw the snapshot's stream away.
            if (isOtherConnection) {
                return;
            }
            _CountSessionReset();
        }
        _OnTcpRst(refSession, seg.dstPort);
        return;
    }
    if (refSession.init == 0) {
        _StartTcpSession(refSession, seg);
        return;
    }
    if (isOtherConnection) {
        return;
    }
    _OnSessionSegment(refSession, seg);
}

void CQuilDceMdApiImpl::_OnTcpRst(tcp_session_t& refSession, uint16_t dstport) {
    // The fragment buffer is kept for the next start.
    _ReleaseLostBuf(refSession);
    refSession.init = 0;
    refSession.frag_flag = 0;
    refSession.frag_buf_offset = 0;
    CCommonLog::GetInstance().WriteLog(LOG_WARNING, "srcport:%u--dstport:%u  recv rst flag.",
                                       static_cast<unsigned int>(MD_PORT), static_cast<unsigned int>(dstport));
}

bool CQuilDceMdApiImpl::_IsSnapStartPayload(const uint8_t* lpPayload, uint32_t nLen) {
    if (nLen == 0) {
        return false;
    }
    const uint16_t pkgType = PayloadLe16(lpPayload, nLen, static_cast<uint32_t>(DMQP_OFF_PKG_TYPE));
    if (pkgType != DMQP_PKG_SNAP_QUOTE && pkgType != DMQP_PKG_CONTRACT_INFO) {
        return false;
    }
    // A successful response has to be followed by contract information; a
    // failed one, or a first field of another kind, starts the session.
    if (PayloadLe16(lpPayload, nLen, kStartFirstFieldId) == DMQP_FIELD_RSP &&
        PayloadLe32(lpPayload, nLen, kStartRspErrCode) == 0) {
        return PayloadLe16(lpPayload, nLen, kStartSecondFieldId) == DMQP_FIELD_CONTRACT_INFO;
    }
    return true;
}

int32_t CQuilDceMdApiImpl::_InitTcpSession(tcp_session_t& refSession) {
    if (refSession.frag_buf == nullptr) {
        uint8_t* lpFragBuf = new (std::nothrow) uint8_t[TCP_FRAG_BUF_SIZE];
        if (lpFragBuf == nullptr) {
            CCommonLog::GetInstance().WriteLog(LOG_ERROR, "failed to allocate memcory for fragment memory.");
            return -1;
        }
        refSession.frag_buf = lpFragBuf;
    }
    refSession.lost_buf_size = 0;
    refSession.frag_buf_offset = 0;
    return 0;
}

void CQuilDceMdApiImpl::_StartTcpSession(tcp_session_t& refSession, const STcpSegment& refSeg) {
    // Tested before the fragment buffer is allocated: most ports that see a
    // frame never carry the snapshot.
    if (!_IsSnapStartPayload(refSeg.lpPayload, refSeg.nPayloadLen)) {
        return;
    }
    // Without a fragment buffer the segment is lost like one the card never
    // delivered: the completion is told that contracts may be missing.
    if (_InitTcpSession(refSession) != 0) {
        _CountSessionReset();
        return;
    }
    refSession.src_host = refSeg.srcHost;
    refSession.dst_host = refSeg.dstHost;
    refSession.dst_port = refSeg.dstPort;
    refSession.src_port = refSeg.srcPort;
    refSession.current_seq = refSeg.seq;
    refSession.next_expt_seq = refSeg.seq + refSeg.nPayloadLen;
    m_logServer.WriteLog(LOG_DEBUG, "dmqp packet. TCP dst port: %d.", static_cast<int>(refSeg.dstPort));
    refSession.init = 1;
    (void)_FeedSegment(refSession, refSeg.lpPayload, refSeg.nPayloadLen, refSeg.seq, refSeg.dstPort);
}

// ---- reassembly

void CQuilDceMdApiImpl::_OnSessionSegment(tcp_session_t& refSession, const STcpSegment& refSeg) {
    const uint32_t nExpected = refSession.next_expt_seq;
    const int32_t diff = SeqDiff(refSeg.seq, nExpected);
    if (diff > 0) {
        _CacheSegment(refSession, refSeg);
        return;
    }
    // A segment that begins before the expected byte is a repeat; when the
    // sender re-cut its retransmission it may still bring new bytes at the end.
    const uint32_t nSkip = nExpected - refSeg.seq;
    if (diff < 0 && nSkip >= refSeg.nPayloadLen) {
        return;
    }
    _FeedInOrder(refSession, refSeg.lpPayload + nSkip, refSeg.nPayloadLen - nSkip, refSeg.seq, refSeg.dstPort);
}

void CQuilDceMdApiImpl::_FeedInOrder(tcp_session_t& refSession, uint8_t* lpPayload, uint32_t nLen, uint32_t nSeq,
                                     uint16_t dstport) {
    refSession.next_expt_seq += nLen;
    // The drain runs however the feed ended, unless it reset the session.
    if (_FeedSegment(refSession, lpPayload, nLen, nSeq, dstport) && refSession.lost_flag != 0) {
        _DrainLostBuf(refSession, dstport);
    }
}

bool CQuilDceMdApiImpl::_FeedSegment(tcp_session_t& refSession, uint8_t* lpPayload, uint32_t nLen, uint32_t nSeq,
                                     uint16_t dstport) {
    if (nLen == 0) {
        return true;
    }
    uint8_t* lpFragBuf = refSession.frag_buf;
    if (refSession.frag_flag == 0) {
        return _WalkPackets(refSession, lpPayload, nLen, nSeq, dstport);
    }
    // Cannot overflow while frames fit the work buffer (less than one packet
    // pending plus one payload); checked so that no stream can make it so.
    const uint32_t nHeld = refSession.frag_buf_offset;
    if (lpFragBuf == nullptr || nLen > TCP_FRAG_BUF_SIZE - nHeld) {
        _ResetTcpSession(refSession, nSeq);
        return false;
    }
    std::memcpy(lpFragBuf + nHeld, lpPayload, nLen);
    refSession.frag_buf_offset = nHeld + nLen;
    return _WalkPackets(refSession, lpFragBuf, refSession.frag_buf_offset, nSeq, dstport);
}

bool CQuilDceMdApiImpl::_WalkPackets(tcp_session_t& refSession, uint8_t* lpRange, uint32_t nLen, uint32_t nSeq,
                                     uint16_t dstport) {
    uint32_t nProcessed = 0;
    for (;;) {
        const uint32_t nLeft = nLen - nProcessed;
        if (nLeft == 0) {
            refSession.frag_flag = 0;
            refSession.frag_buf_offset = 0;
            return true;
        }
        uint8_t* lpPkg = lpRange + nProcessed;
        // A tail shorter than a packet header keeps its length unread until
        // the next bytes arrive.
        const uint32_t nPkgSize = nLeft < kDmqpHeaderSize ? 0 : LoadLe16(lpPkg + DMQP_OFF_PKG_SIZE);
        if (nLeft >= kDmqpHeaderSize && nPkgSize < kDmqpHeaderSize) {
            // No packet is shorter than its header: the stream is corrupt and
            // could not advance.
            _ResetTcpSession(refSession, nSeq);
            return false;
        }
        if (nLeft < kDmqpHeaderSize || nLeft < nPkgSize) {
            uint8_t* lpFragBuf = refSession.frag_buf;
            if (lpFragBuf == nullptr) {
                _ResetTcpSession(refSession, nSeq);
                return false;
            }
            if (lpPkg != lpFragBuf) {
                std::memmove(lpFragBuf, lpPkg, nLeft);
            }
            refSession.frag_flag = 1;
            refSession.frag_buf_offset = nLeft;
            return true;
        }
        (void)_ParseDmqp(reinterpret_cast<dce_dmqp_t*>(lpPkg), dstport, *this);
        nProcessed += nPkgSize;
    }
}

uint32_t CQuilDceMdApiImpl::_LostBufSeq(const tcp_lost_buf_t& refNode) {
    // Cached frames passed the frame checks, so their headers lie inside buf.
    const uint32_t nIpHeader = (refNode.buf[ETH_HEADER_LEN + IPV4_OFF_VERSION_IHL] & 0x0Fu) * 4u;
    return LoadBe32(refNode.buf + ETH_HEADER_LEN + nIpHeader + TCP_OFF_SEQ);
}

void CQuilDceMdApiImpl::_KeepLongerCopy(tcp_lost_buf_t& refNode, const STcpSegment& refSeg) {
    // A sender that re-cuts its retransmission may resend from the same byte
    // with more data: the longer copy takes the node, so that no byte is lost.
    STcpSegment cached;
    if (refSeg.nFrameLen > TCP_LOST_BUF_FRAME_SIZE || !_ParseTcpFrame(refNode.buf, refNode.len, cached) ||
        refSeg.nPayloadLen <= cached.nPayloadLen) {
        return;
    }
    std::memcpy(refNode.buf, refSeg.lpFrame, refSeg.nFrameLen);
    refNode.len = refSeg.nFrameLen;
}

void CQuilDceMdApiImpl::_CacheSegment(tcp_session_t& refSession, const STcpSegment& refSeg) {
    if (refSession.lost_flag != 0 && refSession.lost_buf_size >= static_cast<uint32_t>(MAX_LOST_BUF_SIZE)) {
        _ResetTcpSession(refSession, refSeg.seq);
        return;
    }
    // Find the place first (after every node that lies before S): a frame
    // already cached under this sequence number is not stored again and does
    // not count.
    tcp_lost_buf_t* lpBefore = nullptr;
    tcp_lost_buf_t* lpAfter = refSession.lost_flag != 0 ? refSession.lost_buf_head : nullptr;
    while (lpAfter != nullptr) {
        const int32_t diff = SeqDiff(_LostBufSeq(*lpAfter), refSeg.seq);
        if (diff == 0) {
            _KeepLongerCopy(*lpAfter, refSeg);
            return;
        }
        if (diff > 0) {
            break;
        }
        lpBefore = lpAfter;
        lpAfter = lpAfter->next;
    }
    tcp_lost_buf_t* lpNode = nullptr;
    if (refSeg.nFrameLen > TCP_LOST_BUF_FRAME_SIZE) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_TcpHandler",
                    "out-of-order frame of %u bytes does not fit the cache, dropped, dstport:%u", refSeg.nFrameLen,
                    static_cast<unsigned int>(refSeg.dstPort));
    } else {
        lpNode = new (std::nothrow) tcp_lost_buf_t;
        if (lpNode == nullptr) {
            QUIL_LOG_AS(m_logServer, LOG_ERROR, "_TcpHandler",
                        "failed to allocate memory for out-of-order frame, dstport:%u",
                        static_cast<unsigned int>(refSeg.dstPort));
        }
    }
    if (lpNode == nullptr) {
        // Lost like a frame the card never delivered; it counts towards the
        // limit while a gap is open, so that the session still gives up.
        if (refSession.lost_flag != 0) {
            refSession.lost_buf_size += 1;
        }
        return;
    }
    std::memcpy(lpNode->buf, refSeg.lpFrame, refSeg.nFrameLen);
    lpNode->len = refSeg.nFrameLen;
    lpNode->before = lpBefore;
    lpNode->next = lpAfter;
    if (lpAfter != nullptr) {
        lpAfter->before = lpNode;
    }
    if (lpBefore != nullptr) {
        lpBefore->next = lpNode;
    } else {
        refSession.lost_buf_head = lpNode;
    }
    refSession.lost_flag = 1;
    refSession.lost_buf_size += 1;
}

void CQuilDceMdApiImpl::_DrainLostBuf(tcp_session_t& refSession, uint16_t dstport) {
    tcp_lost_buf_t* lpNode = nullptr;
    while ((lpNode = refSession.lost_buf_head) != nullptr) {
        STcpSegment seg;
        const bool isFrame = _ParseTcpFrame(lpNode->buf, lpNode->len, seg);
        const uint32_t nExpected = refSession.next_expt_seq;
        if (isFrame && SeqDiff(seg.seq, nExpected) > 0) {
            // A new gap: the rest waits.
            lpNode->before = nullptr;
            return;
        }
        // Taken off the list before it is fed: a reset while feeding releases
        // only the nodes still listed.
        tcp_lost_buf_t* lpNext = lpNode->next;
        refSession.lost_buf_head = lpNext;
        if (lpNext != nullptr) {
            lpNext->before = nullptr;
        }
        bool isAlive = true;
        const uint32_t nSkip = nExpected - seg.seq;
        if (isFrame && nSkip < seg.nPayloadLen) {
            const uint32_t nNew = seg.nPayloadLen - nSkip;
            refSession.next_expt_seq = nExpected + nNew;
            isAlive = _FeedSegment(refSession, seg.lpPayload + nSkip, nNew, seg.seq, dstport);
        }
        delete lpNode;
        if (!isAlive) {
            return;
        }
    }
    refSession.lost_flag = 0;
    refSession.lost_buf_size = 0;
}

void CQuilDceMdApiImpl::_ResetTcpSession(tcp_session_t& refSession, uint32_t nSeq) {
    CCommonLog::GetInstance().WriteLog(LOG_WARNING,
                                       "break tcp seq detected. expt %u, get %u, we wait for the next tcp round.",
                                       refSession.next_expt_seq, nSeq);
    _ReleaseSession(refSession);
    refSession.init = 0;
    _CountSessionReset();
}

void CQuilDceMdApiImpl::_CountSessionReset() {
    // Saturates: a count that wrapped to 0 would hide the completion's error.
    if (m_snapSessionResetCount != UINT32_MAX) {
        ++m_snapSessionResetCount;
    }
}

// ---- snapshot wait

CQuilDceMdApiImpl::SnapClockFn& CQuilDceMdApiImpl::_SnapWaitClock() {
    static SnapClockFn s_clock = &CSnapClock::now;
    return s_clock;
}

int32_t CQuilDceMdApiImpl::_SnapWaitElapsed(const CSnapClock::time_point& refStart,
                                            const CSnapClock::time_point& refNow) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(refNow - refStart).count();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    return seconds > kMax ? kMax : static_cast<int32_t>(seconds);
}

int32_t CQuilDceMdApiImpl::_TcpSnapInit() {
    QUIL_LOG(m_logServer, LOG_INFO, "listening tcp basement data");
    const SnapClockFn lpNow = _SnapWaitClock();
    auto periodStart = lpNow();
    m_snapException = nullptr;
    while (!m_isExit.load() && !m_isTcpInitFinished) {
        const int32_t elapsed = _SnapWaitElapsed(periodStart, lpNow());
        if (elapsed > static_cast<int32_t>(m_u50ConfigInfo.wait_snap_timeout)) {
            QUIL_LOG(m_logServer, LOG_WARNING,
                     "listening tcp basement data timeout %d seconds, Please check whether the fiber optic wiring is "
                     "normal.",
                     elapsed);
            bool hasSpi = false;
            CQuilDceMdSpi* lpMdSpi = m_quilDceMdSpiOptional.GetData(hasSpi);
            if (!hasSpi) {
                QUIL_LOG(m_logServer, LOG_ERROR, "refMdSpi is nullptr");
                return -1;
            }
            const QuilEventType event = LEVEL1_TCP_TIME_OUT;
            lpMdSpi->OnEvent(&event);
            // Time spent in the callback does not count towards the next period.
            periodStart = lpNow();
        }
        (void)m_drvDMAEnyx.RecvOnce(reinterpret_cast<void*>(&CQuilDceMdApiImpl::_TcpHandler), this);
        if (m_snapException) {
            std::exception_ptr lpException = m_snapException;
            m_snapException = nullptr;
            std::rethrow_exception(lpException);
        }
    }
    if (m_isExit.load()) {
        CSignalProcess::ReportPendingSignals();
        return -1;
    }
    // No frame of this round is decoded any more: the published copy is all
    // that is needed.
    m_snapStaticInfo.clear();
    (void)_InstStaticInfoWriteFile();
    QUIL_LOG(m_logServer, LOG_INFO, "tcp init finished, start listening udp data");
    return 0;
}

// ---- contract index file

const char*& CQuilDceMdApiImpl::_InstStaticInfoFolder() {
    static const char* s_lpFolder = "/tmp";
    return s_lpFolder;
}

void CQuilDceMdApiImpl::_InstStaticInfoFileName(const struct tm& refLocal, char* lpName, size_t nSize) {
    // The half-day switches at 17:00, after the day session.
    std::snprintf(lpName, nSize, "%s/.dce_%04d%02d%02d%s", _InstStaticInfoFolder(), refLocal.tm_year + 1900,
                  refLocal.tm_mon + 1, refLocal.tm_mday, refLocal.tm_hour > 16 ? "_pm" : "_am");
}

int32_t CQuilDceMdApiImpl::_InstStaticInfoWriteFile() {
    const time_t now = std::time(nullptr);
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    localtime_r(&now, &local);
    char fileName[512];
    _InstStaticInfoFileName(local, fileName, sizeof(fileName));
    if (m_maxContractNo == 0) {
        QUIL_LOG(m_logServer, LOG_WARNING, "maxContractNo is %u, not write contract index file %s", m_maxContractNo,
                 fileName);
        return -1;
    }
    // Written aside and renamed over the name: /tmp is open to everyone, so a
    // link planted under the name is replaced, never followed, and a reader
    // sees the old file or the whole new one.
    // Each failure line ends with the reason, errno as the failing call left it.
    char tempName[600];
    const int fd = OpenExclusiveTemp(fileName, tempName, sizeof(tempName));
    if (fd < 0) {
        const int err = errno;
        QUIL_LOG(m_logServer, LOG_WARNING, "open contract index file failed %s err:%s", fileName, strerror(err));
        return -1;
    }
    FILE* lpFile = fdopen(fd, "w");
    if (lpFile == nullptr) {
        const int err = errno;
        close(fd);
        unlink(tempName);
        QUIL_LOG(m_logServer, LOG_WARNING, "open contract index file failed %s err:%s", fileName, strerror(err));
        return -1;
    }
    // The first failing step's errno: later ones would only repeat it or
    // hide it (fclose after a failed write may well succeed).
    int err = 0;
    errno = 0;
    bool isOk = WriteInstStaticInfoRows(lpFile);
    if (!isOk) err = errno;
    if (std::fflush(lpFile) != 0 && isOk) {
        isOk = false;
        err = errno;
    }
    if (std::ferror(lpFile) != 0 && isOk) {
        isOk = false;
        err = EIO;
    }
    if (std::fclose(lpFile) != 0 && isOk) {
        isOk = false;
        err = errno;
    }
    if (!isOk) {
        unlink(tempName);
        QUIL_LOG(m_logServer, LOG_WARNING, "write contract index file failed %s err:%s", fileName,
                 strerror(err != 0 ? err : EIO));
        return -1;
    }
    if (std::rename(tempName, fileName) != 0) {
        // In a sticky /tmp another user's file under the name cannot be
        // replaced (EPERM): the old file stays.
        err = errno;
        unlink(tempName);
        QUIL_LOG(m_logServer, LOG_WARNING, "write contract index file failed %s err:%s, it cannot be replaced",
                 fileName, strerror(err));
        return -1;
    }
    return 0;
}
