#include "public/dma/DriveDMAEnyx.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "public/vendor/enyx_hw.h"

namespace Quil_U50 {

CDrvDMAEnyx::CDrvDMAEnyx()
    : m_lpAcc(nullptr),
      m_lpA2c(nullptr),
      m_lpC2a(nullptr),
      m_nA2cMtu(0),
      m_nC2aMtu(0),
      m_logServer(CCommonLog::GetInstance()),
      m_drvRegEnyx(CDrvRegEnyx::GetInstance()),
      m_isRecvMisuseReported(false),
      m_isSendMisuseReported(false),
      m_nPollFailures(0) {}

CDrvDMAEnyx::~CDrvDMAEnyx()
{
    _DestroyStreams();
}

void CDrvDMAEnyx::_DestroyStreams()
{
    if (m_lpA2c != nullptr) {
        enyx_hw_a2c_stream_destroy(m_lpA2c);
        m_lpA2c = nullptr;
    }
    if (m_lpC2a != nullptr) {
        enyx_hw_c2a_stream_destroy(m_lpC2a);
        m_lpC2a = nullptr;
    }
    m_nA2cMtu = 0;
    m_nC2aMtu = 0;
    m_nPollFailures = 0;
}

int32_t CDrvDMAEnyx::Init(uint16_t nBusId, const CFPGADMANameType& refDMAName)
{
    // A second open must not leak the pair it holds (and the card lets one
    // owner open a stream at a time).
    _DestroyStreams();
    m_dmaName.UnSafeCopyFrom(refDMAName.data());

    m_lpAcc = m_drvRegEnyx.GetHwAccelerator(nBusId);
    if (m_lpAcc == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "GetHwAccelerator failed!");
        return -1;
    }
    if (_InitDma(refDMAName) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Init DMA failed!");
        return -1;
    }
    QUIL_FN_LOG_TO(m_logServer, LOG_INFO, "Init DMA success! DMAName:%s", refDMAName.data());
    return 0;
}

int32_t CDrvDMAEnyx::_InitDma(const CFPGADMANameType& refDMAName)
{
    enyx_hw_filter* dma_filter = nullptr;
    enyx_hw_a2c_stream_descriptor* a2c_descs[1] = {nullptr};
    enyx_hw_c2a_stream_descriptor* c2a_descs[1] = {nullptr};
    // An array is held from its enumeration until its release.
    bool isA2cDescsHeld = false;
    bool isC2aDescsHeld = false;
    // Captures by reference, so it releases what is held at the moment of the call. When the c2a
    // stream cannot be created, for example, both flags are already false and only the filter is
    // destroyed. Streams already stored in members stay there until _DestroyStreams runs.
    auto failureExit = [&]() -> int32_t {
        if (dma_filter != nullptr) {
            enyx_hw_filter_destroy(dma_filter);
        }
        if (isC2aDescsHeld && c2a_descs[0] != nullptr) {
            enyx_hw_free_c2a_stream_descriptors(c2a_descs, 1);
        }
        if (isA2cDescsHeld && a2c_descs[0] != nullptr) {
            enyx_hw_free_a2c_stream_descriptors(a2c_descs, 1);
        }
        return -1;
    };

    dma_filter = enyx_hw_filter_create();
    if (dma_filter == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not create dma filter. err:%s", strerror(errno));
        return failureExit();
    }
    if (enyx_hw_filter_set_name(dma_filter, refDMAName.data()) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not set dma filter name: %s. err:%s", refDMAName.data(),
                       strerror(errno));
        return failureExit();
    }

    // Set before the call, because a slot may be filled even when the test below fails, and it
    // must then be released.
    isA2cDescsHeld = true;
    if (enyx_hw_accelerator_enumerate_a2c_streams(m_lpAcc, dma_filter, a2c_descs, 1) != 1 ||
        a2c_descs[0] == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not find a2c stream. err:%s", strerror(errno));
        return failureExit();
    }
    m_lpA2c = enyx_hw_a2c_stream_create(a2c_descs[0], nullptr);
    int err = errno;  // the creation's, not the release's
    enyx_hw_free_a2c_stream_descriptors(a2c_descs, 1);
    // Without this, a later failureExit could free the same array a second time.
    isA2cDescsHeld = false;
    if (m_lpA2c == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not create a2c stream. err:%s", strerror(err));
        return failureExit();
    }

    isC2aDescsHeld = true;
    if (enyx_hw_accelerator_enumerate_c2a_streams(m_lpAcc, dma_filter, c2a_descs, 1) != 1 ||
        c2a_descs[0] == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not find c2a stream. err:%s", strerror(errno));
        return failureExit();
    }
    m_lpC2a = enyx_hw_c2a_stream_create(c2a_descs[0], nullptr);
    err = errno;
    enyx_hw_free_c2a_stream_descriptors(c2a_descs, 1);
    isC2aDescsHeld = false;
    if (m_lpC2a == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not create c2a stream. err:%s", strerror(err));
        return failureExit();
    }

    enyx_hw_filter_destroy(dma_filter);
    // The MTU reads below can still fail, and failureExit must not destroy the filter again.
    dma_filter = nullptr;

    if (enyx_hw_a2c_stream_get_mtu(m_lpA2c, &m_nA2cMtu) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not get a2c mtu. err:%s", strerror(errno));
        return failureExit();
    }
    if (enyx_hw_c2a_stream_get_mtu(m_lpC2a, &m_nC2aMtu) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not get c2a mtu. err:%s", strerror(errno));
        return failureExit();
    }
    return 0;
}

int32_t CDrvDMAEnyx::Send(const void* data, uint32_t nSize)
{
    // The limit itself is allowed: with an MTU of 4096, 4096 bytes pass and 4097 are refused,
    // since messages are not split here.
    if (nSize > m_nC2aMtu) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "send error, exceed c2amtu, sendsize:%u, mtu:%u", nSize, m_nC2aMtu);
        return -1;
    }
    if (m_lpC2a == nullptr) {
        if (!m_isSendMisuseReported) {
            m_isSendMisuseReported = true;
            QUIL_FN_LOG_TO(m_logServer, LOG_ERROR,
                           "c2a stream is nullptr, please check if the CDrvDMAEnyx has been initialized");
        }
        return -1;
    }
    if (enyx_hw_c2a_stream_send(m_lpC2a, data, nSize) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "send error, enyx_hw_c2a_stream_send failed, sendsize:%u, mtu:%u",
                       nSize, m_nC2aMtu);
        return -1;
    }
    return 0;
}

int32_t CDrvDMAEnyx::RecvOnce(void* func, void* param)
{
    if (__builtin_expect(m_lpA2c == nullptr, 0)) {
        // Polling after a failed open: refuse quietly after the first report,
        // since the callers poll in tight loops.
        if (!m_isRecvMisuseReported) {
            m_isRecvMisuseReported = true;
            QUIL_FN_LOG_TO(m_logServer, LOG_ERROR,
                           "a2c stream is nullptr, please check if the CDrvDMAEnyx has been initialized");
        }
        return -1;
    }
    const int32_t result =
        enyx_hw_a2c_stream_poll_once(m_lpA2c, reinterpret_cast<enyx_hw_a2c_stream_handler>(func), param);
    // One test on the per-record path: a failure (the sign bit), or the end
    // of a streak.
    const uint64_t isFailed = static_cast<uint32_t>(result) >> 31;
    if (__builtin_expect((m_nPollFailures | isFailed) != 0, 0)) {
        _OnPollTrouble(result, errno);
    }
    return result;
}

// The callers poll in tight loops: a streak of failures is one line, and its
// end another. Both at LOG_ERROR, so that a log that shows the failure also
// shows its end. The lines name RecvOnce, the operation that failed.
void CDrvDMAEnyx::_OnPollTrouble(int32_t result, int err)
{
    if (result < 0) {
        if (m_nPollFailures == 0) {
            m_logServer.WriteLog(LOG_ERROR,
                                 "[%s] [%d] enyx_hw_a2c_stream_poll_once failed on %s, no further failure is logged "
                                 "until a poll works. err:%s",
                                 "RecvOnce", __LINE__, m_dmaName.data(), strerror(err));
        }
        if (m_nPollFailures != UINT64_MAX) {
            ++m_nPollFailures;
        }
        return;
    }
    m_logServer.WriteLog(LOG_ERROR, "[%s] [%d] enyx_hw_a2c_stream_poll_once works again on %s after %llu failed polls",
                         "RecvOnce", __LINE__, m_dmaName.data(), static_cast<unsigned long long>(m_nPollFailures));
    m_nPollFailures = 0;
}

}  // namespace Quil_U50
