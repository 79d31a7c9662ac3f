// _ParseDmqp over one whole packet of arbitrary bytes. The input is copied to
// a buffer of exactly its size and pkg_size is cut to that size, as the
// reassembly guarantees that pkg_size bytes are in memory. The decoder's
// per-snapshot state is reset between inputs so that a completion scans only
// what the input itself delivered.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "exchange/dce/local_multi/include/DmqpDefine.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "include/DateType.h"
#include "sim/SimCard.h"

struct ParseFuzzTag {};

template <>
struct Quil_U50::TestAccess<ParseFuzzTag> {
    static CQuilDceMdApiImpl& Impl() {
        static CQuilDceMdApiImpl* lpImpl = Make();
        return *lpImpl;
    }
    static CQuilDceMdApiImpl* Make() {
        enyx_sim::Reset();
        CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID));
        CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(0));
        auto* lpImpl = new CQuilDceMdApiImpl();
        lpImpl->m_u50ConfigInfo.log_level = static_cast<ELOGLEVEL>(0);
        return lpImpl;
    }
    static void Parse(uint8_t* lpBuf) {
        CQuilDceMdApiImpl& refImpl = Impl();
        refImpl.m_lastFlag = 0;
        refImpl.m_maxContractNo = 0;
        CQuilDceMdApiImpl::_ParseDmqp(reinterpret_cast<dce_dmqp_t*>(lpBuf), 7350, refImpl);
        // The simulated card logs every write and the map is never cleared by
        // the decoder: keep both small over a long run.
        enyx_sim::ClearRegisterLog();
        if (g_ContractnameToContractStaticInfoMap.size() > 10000) g_ContractnameToContractStaticInfoMap.clear();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (size > 0xFFFF) size = 0xFFFF;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    std::memcpy(buf.get(), data, size);
    const size_t pkgSize = static_cast<size_t>(buf[0] | (buf[1] << 8));
    if (pkgSize > size) {
        buf[0] = static_cast<uint8_t>(size & 0xFF);
        buf[1] = static_cast<uint8_t>(size >> 8);
    }
    Quil_U50::TestAccess<ParseFuzzTag>::Parse(buf.get());
    return 0;
}
