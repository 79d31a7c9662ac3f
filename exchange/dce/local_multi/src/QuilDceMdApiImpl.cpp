#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"

#include <cstring>
#include <new>

using namespace Quil_U50;

ContractnameToContractStaticInfoMapType g_ContractnameToContractStaticInfoMap;
std::shared_mutex g_ContractnameToContractStaticInfoMapLock;

namespace {

// The factory's result is a reference whose address may be null. Compilers
// assume references are never null and drop such tests; an empty asm that
// "may change" the pointer hides its origin, so the test stays.
template <typename T>
inline T* OpaqueAddress(T* lpAddress) {
    __asm__ volatile("" : "+r"(lpAddress));
    return lpAddress;
}

}  // namespace

CQuilDceMdApiImpl::CQuilDceMdApiImpl()
    : CQuilDceMdApi(),
      CSignalProcess(),
      m_quilDceMdSpiOptional(),
      m_configFileName(),
      m_drvDMAEnyx(),
      m_drvRegEnyx(CDrvRegEnyx::GetInstance()),
      m_logServer(CCommonLog::GetInstance()),
      m_dceInsTable(),
      m_sessions(),
      m_u50ConfigInfo(),
      m_currLevel2ContractSubCount(0),
      m_lastFlag(0),
      m_maxContractNo(0),
      m_isTcpInitFinished(false),
      m_isAllInitFinished(false),
      m_u50UserData() {}

// A signal's line must not wait for a log line that may never come.
CQuilDceMdApiImpl::~CQuilDceMdApiImpl() {
    CSignalProcess::ReportPendingSignals();
    _ReleaseSessions();
}

// Packed record: pointer fields are copied out and stored back by value.
void CQuilDceMdApiImpl::_ReleaseLostBuf(tcp_session_t& refSession) {
    tcp_lost_buf_t* lpNode = refSession.lost_buf_head;
    while (lpNode != nullptr) {
        tcp_lost_buf_t* lpNext = lpNode->next;
        delete lpNode;
        lpNode = lpNext;
    }
    refSession.lost_buf_head = nullptr;
    refSession.lost_flag = 0;
    refSession.lost_buf_size = 0;
}

void CQuilDceMdApiImpl::_ReleaseSession(tcp_session_t& refSession) {
    _ReleaseLostBuf(refSession);
    uint8_t* lpFragBuf = refSession.frag_buf;
    delete[] lpFragBuf;
    refSession.frag_buf = nullptr;
    refSession.frag_flag = 0;
    refSession.frag_buf_offset = 0;
}

void CQuilDceMdApiImpl::_ReleaseSessions() {
    for (tcp_session_t& refSession : m_sessions) {
        if (refSession.frag_buf != nullptr || refSession.lost_buf_head != nullptr) _ReleaseSession(refSession);
    }
    std::memset(static_cast<void*>(m_sessions), 0, sizeof(m_sessions));
}

// Not sanitised for null: a null reference is this signature's way of telling
// an allocation failure, and the caller tests its address.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
__attribute__((no_sanitize("null")))
#endif
CQuilDceMdApi&
CQuilDceMdApi::CreateQuilDceMdApi() {
    CQuilDceMdApi* lpApi = OpaqueAddress<CQuilDceMdApi>(new (std::nothrow) CQuilDceMdApiImpl());
    return *lpApi;
}

void CQuilDceMdApi::DestroyQuilDceMdApi(CQuilDceMdApi& refQuilDceMdApi) {
    CQuilDceMdApi* lpApi = OpaqueAddress(&refQuilDceMdApi);
    if (lpApi == nullptr) return;
    // Only the implementation type has a (virtual) destructor.
    delete static_cast<CQuilDceMdApiImpl*>(lpApi);
}
