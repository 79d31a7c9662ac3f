// Lifecycle of the interface object: start-up, the receive loop and the
// static-information query.

#include <sched.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "exchange/dce/common/FpgaRegisterCommon.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"
#include "public/config/IniReader.h"

using namespace Quil_U50;

// Build date, time and version of the library ("Jul 26 2024 17:56:40 V1.1.2.13"),
// fixed when this unit is compiled; __DATE__ pads the day with a blank.
static const CBufferType QUIL_U50_VERSION(__DATE__ " " __TIME__ " V1.1.2.13");

namespace {

// The configuration path is held in a 256-byte text: 255 characters at most.
constexpr size_t MAX_CONFIG_PATH_LENGTH = sizeof(CConfigFileNameType) - 1;

// Every start re-initialises the shared register driver (resetting the card's
// core tree) and the manager's set-up reprograms the whole card, so no two of
// them may run at once, whichever objects and threads they belong to. The
// set-up's snapshot wait calls the user's callbacks with the lock held; a
// callback that starts another object on the same thread is refused instead
// of deadlocking.
class CStartGuard {
public:
    CStartGuard() : m_isOwner(!t_isStarting) {
        if (m_isOwner) {
            StartLock().lock();
            t_isStarting = true;
        }
    }
    ~CStartGuard() {
        if (m_isOwner) {
            t_isStarting = false;
            StartLock().unlock();
        }
    }
    CStartGuard(const CStartGuard&) = delete;
    CStartGuard& operator=(const CStartGuard&) = delete;

    // False when this thread already runs a start or a set-up further up.
    bool IsOwner() const { return m_isOwner; }

private:
    static std::mutex& StartLock() {
        static std::mutex startLock;
        return startLock;
    }

    static thread_local bool t_isStarting;
    const bool m_isOwner;
};

thread_local bool CStartGuard::t_isStarting = false;

}  // namespace

int32_t CQuilDceMdApiImpl::QuilRecvStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) {
    if (QuilStart(refQuilDceMdSpi, lpConfig) != 0) {
        return -1;
    }
    while (QuilRecv() != -1) {
    }
    return 0;
}

int32_t CQuilDceMdApiImpl::QuilStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) {
    if (lpConfig == nullptr) {
        QUIL_LOG(m_logServer, LOG_ERROR, "lpConfig is nullptr");
        return -1;
    }
    CStartGuard startGuard;
    if (!startGuard.IsOwner()) {
        QUIL_LOG(m_logServer, LOG_ERROR, "QuilStart called from a callback of a running start, refused");
        return -2;
    }
    // A started object keeps its streams, its callback object and (on the
    // manager channel) the card as its set-up left them.
    if (_IsStarted()) {
        QUIL_LOG(m_logServer, LOG_ERROR, "already started, QuilStart refused");
        return -2;
    }
    m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(refQuilDceMdSpi);
    // A longer path would be cut and another file opened.
    const size_t pathLength = strnlen(lpConfig, MAX_CONFIG_PATH_LENGTH + 1);
    if (pathLength > MAX_CONFIG_PATH_LENGTH) {
        QUIL_LOG(m_logServer, LOG_ERROR, "lpConfig is longer than the limit of %zu characters",
                 MAX_CONFIG_PATH_LENGTH);
        return -2;
    }
    m_configFileName.UnSafeCopyFrom(lpConfig);
    if (Init() != 0) {
        QUIL_LOG(m_logServer, LOG_ERROR, "_Init error");
        return -2;
    }
    m_u50UserData.lpMdApi = this;
    m_u50UserData.userDataType = CALL_BACK;
    return 0;
}

bool CQuilDceMdApiImpl::_IsStarted() const { return m_u50UserData.lpMdApi != nullptr; }

int32_t CQuilDceMdApiImpl::Init() {
    QUIL_LOG(m_logServer, LOG_INFO, "QUIL_U50_VERSION[%s]", QUIL_U50_VERSION.data());
    (void)CSignalProcess::InitSignal();
    if (_ReadConfig() != 0) {
        QUIL_LOG(m_logServer, LOG_ERROR, "_ReadConfig failed");
        return -2;
    }
    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    (void)_BindCpu();

    const uint16_t busId = static_cast<uint16_t>(m_u50ConfigInfo.bus_id);
    if (m_drvRegEnyx.Init(busId, static_cast<uint16_t>(CORE_ID)) != 0) {
        QUIL_LOG(m_logServer, LOG_ERROR, "Reg Init failed");
        // The card library's lines name no key of the file.
        if (!m_drvRegEnyx.HasAccelerator()) {
            const std::string shownPath = CIniReader::Escape(m_configFileName.data());
            if (m_deviceText.Length() != 0) {
                QUIL_LOG(m_logServer, LOG_ERROR, "card index %u of device[%s] (%s line %zu) could not be opened",
                         static_cast<unsigned int>(busId), m_deviceText.data(), shownPath.c_str(), m_deviceLine);
            } else {
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "card index %u could not be opened: %s sets no device, xilinx0:0 is the default",
                         static_cast<unsigned int>(busId), shownPath.c_str());
            }
        }
        return -4;
    }
    QUIL_LOG(m_logServer, LOG_INFO, "Reg Init successful");

    CFPGADMANameType dmaName("CUSTOM_CHAN");
    dmaName.Append(m_u50ConfigInfo.channel_id).Append("_DATA");
    if (m_drvDMAEnyx.Init(busId, dmaName) != 0) {
        QUIL_LOG(m_logServer, LOG_ERROR, "DMA Init failed");
        return -3;
    }
    QUIL_LOG(m_logServer, LOG_INFO, "DMA[%s] Init successful", dmaName.data());

    m_logServer.SetLogLevel(static_cast<ELOGLEVEL>(31));
    uint32_t compileDate = 0;
    uint32_t compileVer = 0;
    // Only told: a card that cannot say its build still starts.
    if (m_drvRegEnyx.ReadRegister(COMPILE_DATE, compileDate) != 0) {
        QUIL_LOG(m_logServer, LOG_WARNING, "FPGA COMPILE_DATE (0x%x) could not be read, it shows as 00000000",
                 COMPILE_DATE);
    }
    if (m_drvRegEnyx.ReadRegister(COMPILE_VER, compileVer) != 0) {
        QUIL_LOG(m_logServer, LOG_WARNING, "FPGA COMPILE_VER (0x%x) could not be read, it shows as 00000000",
                 COMPILE_VER);
    }
    QUIL_LOG(m_logServer, LOG_INFO, "FPGA COMPILE_DATE[%08x] COMPILE_VER[%08x]", compileDate, compileVer);
    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);

    return _ChechAndQuilSubDmaUp();
}

int32_t CQuilDceMdApiImpl::_BindCpu() {
    const int32_t cpuCore = m_u50ConfigInfo.cpucore;
    if (cpuCore == -1) {
        QUIL_LOG(m_logServer, LOG_WARNING, "could not set CPU[%d] affinity", cpuCore);
        return -1;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // A negative value wraps to a huge index and, like 1024 and above, leaves
    // the set empty, which the kernel refuses.
    const size_t cpuIndex = static_cast<size_t>(cpuCore);
    if (cpuIndex < static_cast<size_t>(CPU_SETSIZE)) {
        CPU_SET(cpuIndex, &mask);
    }
    if (sched_setaffinity(0, sizeof(mask), &mask) == -1) {
        QUIL_LOG(m_logServer, LOG_WARNING, "set CPU[%d] affinity failed.", cpuCore);
        return -1;
    }
    QUIL_LOG(m_logServer, LOG_DEBUG, "set CPU[%d] affinity successful.", cpuCore);
    return 0;
}

int32_t CQuilDceMdApiImpl::_ChechAndQuilSubDmaUp() {
    const uint32_t configCrc = 0;
    return _QuilSubDmaUp(configCrc);
}

int32_t CQuilDceMdApiImpl::QuilRecv() {
    if (m_isExit.load(std::memory_order_relaxed)) {
        CSignalProcess::ReportPendingSignals();
        return -1;
    }
    // Without a successful start there is no stream to poll, no context for
    // the dispatcher and no configuration for a set-up.
    if (!_IsStarted()) {
        if (!m_isRecvRefusedReported) {
            m_isRecvRefusedReported = true;
            QUIL_LOG(m_logServer, LOG_ERROR, "QuilStart has not succeeded, QuilRecv refused");
        }
        return -1;
    }
    if (m_u50ConfigInfo.channel_id == MANAGER_CHANNEL && !m_isAllInitFinished) {
        CStartGuard startGuard;
        // Nested inside a running start (a callback's QuilRecv): the set-up
        // is left to a later call.
        if (startGuard.IsOwner()) {
            (void)_QuilSubDmaUp(15);
        }
    }
    m_u50UserData.isQuote = false;
    (void)m_drvDMAEnyx.RecvOnce(reinterpret_cast<void*>(&CQuilDceMdApiImpl::_MdHandler), &m_u50UserData);
    return m_u50UserData.isQuote ? 1 : 0;
}

int32_t CQuilDceMdApiImpl::GetInstStaticInfo(const char* lpContractName, QuilDceInstStaticInfo& refInstStaticInfo) {
    if (lpContractName == nullptr) {
        QUIL_LOG(m_logServer, LOG_WARNING, "lpContractName is nullptr");
        return -1;
    }
    const std::string contractName(lpContractName);
    {
        // The manager's snapshot phase may be writing the map on another thread.
        std::shared_lock<std::shared_mutex> mapGuard(g_ContractnameToContractStaticInfoMapLock);
        const auto found = g_ContractnameToContractStaticInfoMap.find(contractName);
        if (found != g_ContractnameToContractStaticInfoMap.end()) {
            refInstStaticInfo = found->second;
            return 0;
        }
    }
    QUIL_LOG(m_logServer, LOG_WARNING,
             "Please complete the initialization of the Level1 before querying the static information of the "
             "contract %s.",
             lpContractName);
    return -2;
}

