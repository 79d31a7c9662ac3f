// Lifecycle of the interface object: start-up, the receive loop and the
// static-information query.

#include <sched.h>

#include <cstring>
#include <exception>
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

// The text of the exception being handled, cut to its capacity, control
// bytes shown as '?' so that the log line stays one line. Allocates nothing,
// so it serves after a std::bad_alloc too. Only inside a catch block.
CKelCharArray<256> CurrentExceptionText() noexcept {
    const char* lpWhat = "an exception that is no std::exception";
    try {
        throw;
    } catch (const std::exception& refError) {
        lpWhat = refError.what();
    } catch (...) {
    }
    // Still alive: the caller's catch block holds the exception.
    char szText[256];
    size_t i = 0;
    for (; lpWhat != nullptr && lpWhat[i] != '\0' && i + 1 < sizeof(szText); ++i) {
        const unsigned char c = static_cast<unsigned char>(lpWhat[i]);
        szText[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    szText[i] = '\0';
    CKelCharArray<256> text;
    text.UnSafeCopyFrom(szText);
    return text;
}

}  // namespace

// The interface is a boundary no exception crosses. The library's own
// allocations (the configuration, the static information, the
// subscriptions) may throw, and so may the callbacks that the start and the
// set-up call (timeout events, the level-2 records of the snapshot wait).
// Each operation catches everything, names itself and the exception in one
// line, and returns its failure code; what it held (the start lock) is
// released on the way. The receive loop's dispatcher does not catch (see
// _MdHandler): the callbacks it calls must not throw.
int32_t CQuilDceMdApiImpl::QuilRecvStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) {
    try {
        if (QuilStart(refQuilDceMdSpi, lpConfig) != 0) {
            return -1;
        }
        while (QuilRecv() != -1) {
        }
        return 0;
    } catch (...) {
        QUIL_LOG(m_logServer, LOG_ERROR, "QuilRecvStart failed, exception: %s", CurrentExceptionText().data());
        _RestoreLogLevel();
        return -1;
    }
}

int32_t CQuilDceMdApiImpl::QuilStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) {
    if (lpConfig == nullptr) {
        QUIL_LOG(m_logServer, LOG_ERROR, "lpConfig is nullptr");
        return -1;
    }
    try {
        return _Start(refQuilDceMdSpi, lpConfig);
    } catch (...) {
        QUIL_LOG(m_logServer, LOG_ERROR, "QuilStart failed, exception: %s", CurrentExceptionText().data());
        _RestoreLogLevel();
        return -2;
    }
}

void CQuilDceMdApiImpl::_RestoreLogLevel() {
    if (m_isConfigLoaded) {
        m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    }
}

int32_t CQuilDceMdApiImpl::_Start(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) {
    CStartGuard startGuard;
    if (!startGuard.IsOwner()) {
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilStart",
                    "QuilStart called from a callback of a running start, refused");
        return -2;
    }
    // A start that waited for another one may find the process stopping:
    // the card is left alone (no core reset, no stream).
    if (m_isExit.load()) {
        CSignalProcess::ReportPendingSignals();
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilStart", "exit flag is set, QuilStart refused");
        return -2;
    }
    // A started object keeps its streams, its callback object and (on the
    // manager channel) the card as its set-up left them.
    if (_IsStarted()) {
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilStart", "already started, QuilStart refused");
        return -2;
    }
    m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(refQuilDceMdSpi);
    // A longer path would be cut and another file opened.
    const size_t pathLength = strnlen(lpConfig, MAX_CONFIG_PATH_LENGTH + 1);
    if (pathLength > MAX_CONFIG_PATH_LENGTH) {
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilStart", "lpConfig is longer than the limit of %zu characters",
                    MAX_CONFIG_PATH_LENGTH);
        return -2;
    }
    m_configFileName.UnSafeCopyFrom(lpConfig);
    if (Init() != 0) {
        QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilStart", "_Init error");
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
    m_isConfigLoaded = true;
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
    try {
        return _Recv();
    } catch (...) {
        QUIL_LOG(m_logServer, LOG_ERROR, "QuilRecv failed, exception: %s", CurrentExceptionText().data());
        _RestoreLogLevel();
        return 0;
    }
}

int32_t CQuilDceMdApiImpl::_Recv() {
    if (m_isExit.load(std::memory_order_relaxed)) {
        CSignalProcess::ReportPendingSignals();
        return -1;
    }
    // Without a successful start there is no stream to poll, no context for
    // the dispatcher and no configuration for a set-up.
    if (!_IsStarted()) {
        if (!m_isRecvRefusedReported) {
            m_isRecvRefusedReported = true;
            QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilRecv", "QuilStart has not succeeded, QuilRecv refused");
        }
        return -1;
    }
    if (m_u50ConfigInfo.channel_id == MANAGER_CHANNEL && !m_isAllInitFinished) {
        try {
            CStartGuard startGuard;
            // Nested inside a running start (a callback's QuilRecv): the
            // set-up is left to a later call. A stop that came while this
            // waited for another start leaves the card alone.
            if (startGuard.IsOwner() && !m_isExit.load()) {
                (void)_QuilSubDmaUp(15);
            }
        } catch (...) {
            // A failed run like any other: the flag stays clear, so the next
            // call runs the set-up again.
            m_isAllInitFinished = false;
            QUIL_LOG_AS(m_logServer, LOG_ERROR, "QuilRecv",
                        "QuilRecv's FPGA set-up failed, exception: %s; the next QuilRecv runs it again",
                        CurrentExceptionText().data());
            _RestoreLogLevel();
            return 0;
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
    try {
        const std::string contractName(lpContractName);
        {
            // The manager's snapshot phase may be replacing the map on another thread.
            std::shared_lock<std::shared_mutex> mapGuard(g_ContractnameToContractStaticInfoMapLock);
            const auto found = g_ContractnameToContractStaticInfoMap.find(contractName);
            if (found != g_ContractnameToContractStaticInfoMap.end()) {
                refInstStaticInfo = found->second;
                return 0;
            }
        }
    } catch (...) {
        QUIL_LOG(m_logServer, LOG_ERROR, "GetInstStaticInfo failed, exception: %s", CurrentExceptionText().data());
        return -2;
    }
    QUIL_LOG(m_logServer, LOG_WARNING,
             "Please complete the initialization of the Level1 before querying the static information of the "
             "contract %s.",
             lpContractName);
    return -2;
}

