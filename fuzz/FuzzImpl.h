#pragma once

// The interface object the fuzz targets drive: one per process, on
// the simulated card with its register core open, with the logger silenced so
// that a long run spends its time in the parsers.

#include <exception>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "include/DateType.h"
#include "sim/SimCard.h"

struct FuzzImplTag {};

template <>
struct Quil_U50::TestAccess<FuzzImplTag> {
    // lpSpi: the callback object, or null for none.
    static CQuilDceMdApiImpl& Impl(CQuilDceMdSpi* lpSpi = nullptr) {
        static CQuilDceMdApiImpl* s_lpImpl = Make(lpSpi);
        return *s_lpImpl;
    }

    // The decoder's per-snapshot state back to its start, so that a
    // completion scans only what the input delivered. The simulated card logs
    // every write, and the round's static information and the process's map
    // only grow between card initialisations: all are emptied too, so that
    // memory stays flat over a long run. An exception that the snapshot
    // handler kept from the card library's poll is the input's fault: thrown
    // here, so that the fuzzer reports it.
    static void ResetDecoder(CQuilDceMdApiImpl& refImpl) {
        if (refImpl.m_snapException) {
            std::exception_ptr lpException = refImpl.m_snapException;
            refImpl.m_snapException = nullptr;
            std::rethrow_exception(lpException);
        }
        refImpl.m_lastFlag = 0;
        refImpl.m_maxContractNo = 0;
        refImpl.m_isTcpInitFinished = false;
        refImpl.m_snapSessionResetCount = 0;
        refImpl.m_snapStaticInfo.clear();
        refImpl.m_isSnapStaticInfoPending = true;
        enyx_sim::ClearRegisterLog();
        g_ContractnameToContractStaticInfoMap.clear();
    }

    // Every session released (fragment buffers, cached frames) as well.
    static void ResetSnapshot(CQuilDceMdApiImpl& refImpl) {
        refImpl._ReleaseSessions();
        ResetDecoder(refImpl);
    }

    static void ParseDmqp(CQuilDceMdApiImpl& refImpl, uint8_t* lpPkg) {
        (void)CQuilDceMdApiImpl::_ParseDmqp(reinterpret_cast<dce_dmqp_t*>(lpPkg), 7350, refImpl);
    }

    static void TcpHandler(CQuilDceMdApiImpl& refImpl, const uint8_t* lpMsg, size_t nLen) {
        CQuilDceMdApiImpl::_TcpHandler(lpMsg, static_cast<unsigned int>(nLen), &refImpl);
    }

    // The receive loop's state before a poll: the context names the object,
    // the set-up has finished and isQuote is clear, as QuilRecv leaves them.
    static void PrepareRecv(CQuilDceMdApiImpl& refImpl, int32_t channel, bool isLevel1) {
        refImpl.m_u50ConfigInfo.channel_id = channel;
        refImpl.m_u50ConfigInfo.enabled_mask.dcelevel1 = isLevel1 ? 1 : 0;
        refImpl.m_u50UserData.lpMdApi = &refImpl;
        refImpl.m_u50UserData.isQuote = false;
        refImpl.m_isAllInitFinished = true;
    }

    // One message as the poll of the receive loop hands it over.
    static void MdHandler(CQuilDceMdApiImpl& refImpl, const uint8_t* lpMsg, size_t nLen) {
        CQuilDceMdApiImpl::_MdHandler(lpMsg, static_cast<unsigned int>(nLen), &refImpl.m_u50UserData);
    }

    static bool IsQuote(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_u50UserData.isQuote; }
    static bool IsAllInitFinished(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_isAllInitFinished; }

private:
    static CQuilDceMdApiImpl* Make(CQuilDceMdSpi* lpSpi) {
        enyx_sim::Reset();
        CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID));
        CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(0));
        auto* lpImpl = new CQuilDceMdApiImpl();
        lpImpl->m_u50ConfigInfo.log_level = static_cast<ELOGLEVEL>(0);
        if (lpSpi != nullptr) lpImpl->m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(*lpSpi);
        return lpImpl;
    }
};
