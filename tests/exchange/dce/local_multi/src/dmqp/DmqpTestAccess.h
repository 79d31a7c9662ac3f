#pragma once

// Private access for the snapshot-decoding tests: builds the object, feeds it
// packets in buffers of exactly the packet's size (so the sanitizers see any
// read past it) and exposes the decoder's state.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exchange/dce/local_multi/include/DmqpDefine.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"

struct DmqpTag {};

template <>
struct Quil_U50::TestAccess<DmqpTag> {
    static std::unique_ptr<CQuilDceMdApiImpl> Make() { return std::unique_ptr<CQuilDceMdApiImpl>(new CQuilDceMdApiImpl()); }

    // The reassembly hands over pkg_size bytes; the copy holds exactly those
    // (at least the two bytes of pkg_size itself).
    static void Parse(CQuilDceMdApiImpl& refImpl, const std::vector<uint8_t>& bytes) {
        size_t pkgSize = bytes.size();
        if (bytes.size() >= 2) {
            pkgSize = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
        }
        const size_t size = std::max<size_t>(pkgSize, 2);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
        std::memset(buf.get(), 0, size);
        std::memcpy(buf.get(), bytes.data(), std::min(size, bytes.size()));
        CQuilDceMdApiImpl::_ParseDmqp(reinterpret_cast<dce_dmqp_t*>(buf.get()), 7350, refImpl);
    }

    static const DceInstrumentType& Entry(const CQuilDceMdApiImpl& refImpl, uint32_t n) { return refImpl.m_dceInsTable[n]; }
    static DceInstrumentType& MutableEntry(CQuilDceMdApiImpl& refImpl, uint32_t n) { return refImpl.m_dceInsTable[n]; }
    static uint32_t MaxContractNo(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_maxContractNo; }
    static void SetMaxContractNo(CQuilDceMdApiImpl& refImpl, uint32_t n) { refImpl.m_maxContractNo = n; }
    static int32_t LastFlag(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_lastFlag; }
    static void SetLastFlag(CQuilDceMdApiImpl& refImpl, int32_t flag) { refImpl.m_lastFlag = flag; }
    static bool TcpInitFinished(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_isTcpInitFinished; }
    static void SetTcpInitFinished(CQuilDceMdApiImpl& refImpl, bool done) { refImpl.m_isTcpInitFinished = done; }
    static void SetConfiguredLogLevel(CQuilDceMdApiImpl& refImpl, int32_t level) {
        refImpl.m_u50ConfigInfo.log_level = static_cast<ELOGLEVEL>(level);
    }
    static void Completion(CQuilDceMdApiImpl& refImpl) { refImpl._SnapshotCompletion(); }
    // The static information of this round's contracts, which the completion
    // publishes into g_ContractnameToContractStaticInfoMap.
    static ContractnameToContractStaticInfoMapType& Staged(CQuilDceMdApiImpl& refImpl) {
        return refImpl.m_snapStaticInfo;
    }
    static uint32_t SessionResetCount(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_snapSessionResetCount; }
    static void SetSessionResetCount(CQuilDceMdApiImpl& refImpl, uint32_t n) { refImpl.m_snapSessionResetCount = n; }
    static void ResetSnapshotState(CQuilDceMdApiImpl& refImpl) { refImpl._ResetSnapshotState(); }

    // The bytes of the instrument table inside the object.
    static const uint8_t* TableBytes(const CQuilDceMdApiImpl& refImpl) {
        return reinterpret_cast<const uint8_t*>(refImpl.m_dceInsTable);
    }
    static constexpr size_t TableSize() { return sizeof(CQuilDceMdApiImpl::m_dceInsTable); }

    // Decoder over [p, p + size): length 0 when malformed.
    static int32_t VintBounded(const uint8_t* lpBuf, size_t size, int64_t& refValue) {
        return CQuilDceMdApiImpl::_VintDecodeBounded(lpBuf, lpBuf + size, refValue);
    }
    static int64_t VintThin(CQuilDceMdApiImpl& refImpl, int8_t* lpBuf, int64_t* lpValue) {
        return refImpl._VintDecode(lpBuf, lpValue);
    }
    static int32_t IsValid(CQuilDceMdApiImpl& refImpl, int8_t* lpBuf) { return refImpl._IsVintValiData(lpBuf); }
};

using Access = Quil_U50::TestAccess<DmqpTag>;
