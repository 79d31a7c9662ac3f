// _TcpHandler over a stream of DMA messages: the input is a list of messages,
// each a 16-bit little-endian length and its bytes (the session generator's
// serialised form, which the seeds come from). Every message is copied to a
// buffer of exactly its size. Between inputs the sessions are released and the
// snapshot state is reset, so every input starts from a fresh table of
// sessions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "include/DateType.h"
#include "sim/SimCard.h"
#include "tools/sessiongen/SessionGen.h"

namespace {

// Takes every callback, so that the level-2 path runs too.
class FuzzSpi : public CQuilDceMdSpi {};

}  // namespace

struct TcpHandlerFuzzTag {};

template <>
struct Quil_U50::TestAccess<TcpHandlerFuzzTag> {
    static CQuilDceMdApiImpl& Impl() {
        static CQuilDceMdApiImpl* lpImpl = Make();
        return *lpImpl;
    }
    static CQuilDceMdApiImpl* Make() {
        enyx_sim::Reset();
        CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID));
        CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(0));
        static FuzzSpi s_spi;
        auto* lpImpl = new CQuilDceMdApiImpl();
        lpImpl->m_u50ConfigInfo.log_level = static_cast<ELOGLEVEL>(0);
        lpImpl->m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(s_spi);
        return lpImpl;
    }
    static void Run(const std::vector<std::vector<uint8_t>>& msgs) {
        CQuilDceMdApiImpl& refImpl = Impl();
        for (const std::vector<uint8_t>& msg : msgs) {
            std::unique_ptr<uint8_t[]> copy(new uint8_t[msg.empty() ? 1 : msg.size()]);
            if (!msg.empty()) std::memcpy(copy.get(), msg.data(), msg.size());
            CQuilDceMdApiImpl::_TcpHandler(copy.get(), static_cast<unsigned int>(msg.size()), &refImpl);
        }
        refImpl._ReleaseSessions();
        refImpl.m_lastFlag = 0;
        refImpl.m_maxContractNo = 0;
        refImpl.m_isTcpInitFinished = false;
        enyx_sim::ClearRegisterLog();
        g_ContractnameToContractStaticInfoMap.clear();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quil_U50::TestAccess<TcpHandlerFuzzTag>::Run(sessiongen::ParseMessages(data, size));
    return 0;
}
