#pragma once

#include <cstdint>

#include "include/DateType.h"
#include "public/log/CommonLog.h"
#include "public/reg/DriveRegEnyx.h"

struct enyx_hw_accelerator;
struct enyx_hw_a2c_stream;
struct enyx_hw_c2a_stream;

namespace Quil_U50 {

// DMA stream pair of one output channel: the receive (card to host) and the
// send (host to card) stream that carry the channel's name. The accelerator
// belongs to the register driver.
class CDrvDMAEnyx {
public:
    CDrvDMAEnyx();
    // Destroys the receive stream, then the send stream, when they exist.
    virtual ~CDrvDMAEnyx();

    CDrvDMAEnyx(const CDrvDMAEnyx&) = delete;
    CDrvDMAEnyx& operator=(const CDrvDMAEnyx&) = delete;

    virtual int32_t Init(uint16_t nBusId, const CFPGADMANameType& refDMAName);
    virtual int32_t Send(const void* data, uint32_t nSize);
    // func is an enyx_hw_a2c_stream_handler; it runs inside this call, once per
    // message, with param unchanged.
    // A failing poll is logged at the first failure of a streak and once more
    // when a poll works again; the result is the card library's either way.
    virtual int32_t RecvOnce(void* func, void* param);

private:
    int32_t _InitDma(const CFPGADMANameType& refDMAName);
    void _DestroyStreams();
    // Off the per-record path: a failed poll, or the first poll after a streak.
    void _OnPollTrouble(int32_t result, int err);

    enyx_hw_accelerator* m_lpAcc;
    enyx_hw_a2c_stream* m_lpA2c;
    enyx_hw_c2a_stream* m_lpC2a;
    uint32_t m_nA2cMtu;
    uint32_t m_nC2aMtu;
    CCommonLog& m_logServer;
    CDrvRegEnyx& m_drvRegEnyx;
    // A poll or send without its stream is a caller's bug; say so once.
    bool m_isRecvMisuseReported;
    bool m_isSendMisuseReported;
    // The streams' name, for the poll's lines.
    CFPGADMANameType m_dmaName;
    // Failed polls of the current streak; 0 while polls work.
    uint64_t m_nPollFailures;
};

}  // namespace Quil_U50
