#include "public/reg/DriveRegEnyx.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "public/vendor/enyx_hw.h"

namespace Quil_U50 {

namespace {

// Registers are 32-bit words named by word index; the card addresses bytes.
// The offset is computed in 64 bits so that no index wraps.
enyx_hw_register_description DescribeRegister(uint32_t reg)
{
    enyx_hw_register_description description{};
    // Word index 3 gives byte offset 12. Index 0x40000000 gives 0x100000000, which a 32-bit
    // product would wrap to 0, the first register.
    description.byte_offset = static_cast<uint64_t>(reg) * 4U;
    description.bit_offset = 0;
    description.bit_width = 32;
    return description;
}

}  // namespace

// Touches no hardware; the card is opened by the first Init or GetHwAccelerator. Until then the
// null accelerator handle marks the stored card index as meaningless.
CDrvRegEnyx::CDrvRegEnyx()
    : m_logServer(CCommonLog::GetInstance()),
      m_lpHwAccelerator(nullptr),
      m_lpHwCore(nullptr),
      m_lpMmio(nullptr),
      m_lpCoreTree(nullptr)
{
}

CDrvRegEnyx::~CDrvRegEnyx() = default;

int32_t CDrvRegEnyx::Init(uint16_t nBusId, uint16_t nCoreId)
{
    // This thread's lock left held goes before the handles lock is taken;
    // another thread's goes with the tree that the new one replaces.
    if (m_isLockLeftHeld.load(std::memory_order_acquire)) {
        int err = 0;
        const ELeftLock left = _ReleaseLockLeftHeld(err);
        if (left == ELeftLock::Failed) {
            QUIL_FN_LOG_TO(m_logServer, LOG_ERROR,
                           "enyx_hw_core_unlock of the lock left held failed, the core is not replaced. err:%s",
                           strerror(err));
            return -1;
        }
        if (left == ELeftLock::Released) {
            QUIL_FN_LOG_TO(m_logServer, LOG_WARNING, "core lock left held by a failed unlock is free again");
        }
    }
    std::unique_lock<std::shared_mutex> lock(m_handlesLock);
    // Serving another card's start-up from the kept card would reset this
    // card's cores and program it for a configuration meant for the other.
    if (m_lpHwAccelerator != nullptr && nBusId != m_nAcceleratorBusId) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "card %u requested, but card %u is the card this process drives",
                       static_cast<unsigned int>(nBusId), static_cast<unsigned int>(m_nAcceleratorBusId));
        return -1;
    }
    if (_GetCore(nBusId, nCoreId) == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "_GetCore is nullptr!");
        return -1;
    }
    return 0;
}

enyx_hw_accelerator* CDrvRegEnyx::GetHwAccelerator(uint16_t nBusId)
{
    // Exclusive although this looks like a getter: the first call may open the card and store its
    // handle.
    std::unique_lock<std::shared_mutex> lock(m_handlesLock);
    return _DrvEnyxCoreGetAcc(nBusId);
}

// The caller must hold m_handlesLock exclusively. It cannot be taken here, since a
// std::shared_mutex is not recursive and both callers already own it.
enyx_hw_accelerator* CDrvRegEnyx::_DrvEnyxCoreGetAcc(uint16_t nBusId)
{
    if (m_lpHwAccelerator != nullptr) {
        return m_lpHwAccelerator;
    }

    // Room for one descriptor is enough to detect duplicates, because the enumeration returns the
    // total number of matches: two matching cards give 2 with one descriptor stored, which still
    // has to be freed.
    enyx_hw_accelerator_descriptor* descs[1] = {nullptr};
    enyx_hw_filter* filter = nullptr;
    // Releases what is still held, each once.
    auto failureExit = [&]() -> enyx_hw_accelerator* {
        if (filter != nullptr) {
            enyx_hw_filter_destroy(filter);
        }
        if (descs[0] != nullptr) {
            enyx_hw_free_accelerator_descriptors(descs, 1);
        }
        return nullptr;
    };

    filter = enyx_hw_filter_create();
    if (filter == nullptr) {
        // Logged before failureExit, whose library calls could change errno.
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not create filter for DMA. err:%s", strerror(errno));
        return failureExit();
    }
    if (enyx_hw_filter_set_index(filter, nBusId) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not set filter id. err:%s", strerror(errno));
        return failureExit();
    }
    // No card and several cards are both refused: the index must name one card.
    if (enyx_hw_enumerate_accelerators(filter, descs, 1) != 1 || descs[0] == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not find accelerator. err:%s", strerror(errno));
        return failureExit();
    }
    enyx_hw_filter_destroy(filter);
    filter = nullptr;

    m_lpHwAccelerator = enyx_hw_accelerator_get(descs[0]);
    if (m_lpHwAccelerator == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Could not get accelerator. err:%s", strerror(errno));
        enyx_hw_free_accelerator_descriptors(descs, 1);
        return nullptr;
    }
    enyx_hw_free_accelerator_descriptors(descs, 1);
    // Recorded only once the card is open. After a failed attempt the handle is still null, so a
    // later call may try again, even with another index.
    m_nAcceleratorBusId = nBusId;
    return m_lpHwAccelerator;
}

bool CDrvRegEnyx::HasAccelerator()
{
    std::shared_lock<std::shared_mutex> lock(m_handlesLock);
    return m_lpHwAccelerator != nullptr;
}

enyx_hw_core* CDrvRegEnyx::_GetCore(uint16_t nBusId, uint16_t nCoreId)
{
    enyx_hw_accelerator* accelerator = _DrvEnyxCoreGetAcc(nBusId);
    if (accelerator == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "Get accelerator Failed");
        return nullptr;
    }

    enyx_hw_filter* filter = enyx_hw_filter_create();
    if (filter == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_filter_create failed. err:%s", strerror(errno));
        return nullptr;
    }
    if (enyx_hw_filter_set_index(filter, 0) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_filter_set_index failed. err:%s", strerror(errno));
        enyx_hw_filter_destroy(filter);
        return nullptr;
    }

    enyx_hw_mmio_descriptor* descs[1] = {nullptr};
    if (enyx_hw_accelerator_enumerate_mmios(accelerator, filter, descs, 1) != 1 || descs[0] == nullptr) {
        const int err = errno;
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_accelerator_enumerate_mmios failed. err:%s", strerror(err));
        enyx_hw_filter_destroy(filter);
        if (descs[0] != nullptr) {
            enyx_hw_free_mmio_descriptors(descs, 1);
        }
        return nullptr;
    }
    enyx_hw_filter_destroy(filter);

    enyx_hw_mmio* mmio = enyx_hw_mmio_create(descs[0]);
    if (mmio == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_mmio_create failed. err:%s", strerror(errno));
        enyx_hw_free_mmio_descriptors(descs, 1);
        return nullptr;
    }
    enyx_hw_free_mmio_descriptors(descs, 1);

    enyx_hw_core_tree* tree = enyx_hw_enumerate_cores(mmio);
    if (tree == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_enumerate_cores failed. err:%s", strerror(errno));
        enyx_hw_mmio_destroy(mmio);
        return nullptr;
    }
    // A tree's cores map the register space, so the tree goes first.
    auto releaseNew = [&]() {
        enyx_hw_destroy_tree(tree);
        enyx_hw_mmio_destroy(mmio);
    };

    enyx_hw_core* root = enyx_hw_core_tree_get_root(tree);
    if (root == nullptr) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_core_tree_get_root failed. err:%s", strerror(errno));
        releaseNew();
        return nullptr;
    }

    // The start goes on: what a failed reset leaves in the cores is the
    // firmware's, and the decoding core may still be found.
    if (enyx_hw_core_reset(root) != 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_core_reset failed. err:%s", strerror(errno));
    }

    enyx_hw_core* cores[1] = {nullptr};
    const ssize_t found = enyx_hw_core_enumerate(root, nCoreId, cores, 1);
    if (found < 0 || (found > 0 && cores[0] == nullptr)) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_core_enumerate failed. err:%s", strerror(errno));
        releaseNew();
        return nullptr;
    }
    if (found == 0) {
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "no core with hardware id %u on card %u",
                       static_cast<unsigned int>(nCoreId), static_cast<unsigned int>(nBusId));
        releaseNew();
        return nullptr;
    }

    // The caller holds the handles lock exclusively: no access uses the
    // replaced core while its tree and register space are released. Init has
    // released this thread's lock left held; another thread's goes with the
    // tree.
    {
        std::lock_guard<std::mutex> leftLock(m_leftLockMutex);
        m_lpLockLeftHeldCore = nullptr;
        m_lockLeftHeldBy = std::thread::id();
        m_isLockLeftHeld.store(false, std::memory_order_release);
    }
    if (m_lpCoreTree != nullptr) {
        enyx_hw_destroy_tree(m_lpCoreTree);
    }
    if (m_lpMmio != nullptr) {
        enyx_hw_mmio_destroy(m_lpMmio);
    }
    m_lpMmio = mmio;
    m_lpCoreTree = tree;
    m_lpHwCore = cores[0];
    return m_lpHwCore;
}

// Takes the core's lock for one access; the lines name the accessing
// operation. Without the lock the caller neither touches the register nor
// unlocks.
bool CDrvRegEnyx::_LockCore(const char* lpFunction)
{
    // Null until an Init has succeeded; opening the card through GetHwAccelerator does not set it.
    if (m_lpHwCore == nullptr) {
        m_logServer.WriteLog(LOG_ERROR,
                             "[%s] [%d] m_lpHwCore is nullptr, please check if the CDrvRegEnyx has been initialized",
                             lpFunction, __LINE__);
        return false;
    }
    if (enyx_hw_core_lock(m_lpHwCore) != 0) {
        m_logServer.WriteLog(LOG_ERROR, "[%s] [%d] enyx_hw_core_lock failed. err:%s", lpFunction, __LINE__,
                             strerror(errno));
        return false;
    }
    // From here the caller owns the core lock and must unlock it on every path, failures included.
    return true;
}

CDrvRegEnyx::ELeftLock CDrvRegEnyx::_ReleaseLockLeftHeld(int& refErr)
{
    std::lock_guard<std::mutex> leftLock(m_leftLockMutex);
    if (m_lpLockLeftHeldCore == nullptr) {
        return ELeftLock::None;  // Init has replaced that core meanwhile
    }
    if (m_lockLeftHeldBy != std::this_thread::get_id()) {
        return ELeftLock::OtherThread;
    }
    if (enyx_hw_core_unlock(m_lpLockLeftHeldCore) != 0) {
        refErr = errno;
        return ELeftLock::Failed;
    }
    m_lpLockLeftHeldCore = nullptr;
    m_lockLeftHeldBy = std::thread::id();
    m_isLockLeftHeld.store(false, std::memory_order_release);
    return ELeftLock::Released;
}

// Locking again over a lock this thread still holds would fail (or block) for
// good, so the lock a failed unlock left is released first. Another thread's
// access is refused rather than left waiting until that thread's next access.
bool CDrvRegEnyx::_ClearLockLeftHeld(const char* lpFunction, uint32_t reg)
{
    int err = 0;
    switch (_ReleaseLockLeftHeld(err)) {
        case ELeftLock::None:
            return true;
        case ELeftLock::Released:
            m_logServer.WriteLog(LOG_WARNING,
                                 "[%s] [%d] core lock left held by a failed unlock is free again before 0x%04x",
                                 lpFunction, __LINE__, reg);
            return true;
        case ELeftLock::OtherThread:
            m_logServer.WriteLog(LOG_ERROR,
                                 "[%s] [%d] core lock left held by another thread's failed unlock, 0x%04x not accessed",
                                 lpFunction, __LINE__, reg);
            return false;
        case ELeftLock::Failed:
            break;
    }
    m_logServer.WriteLog(LOG_ERROR,
                         "[%s] [%d] enyx_hw_core_unlock of the lock left held failed, 0x%04x not accessed. err:%s",
                         lpFunction, __LINE__, reg, strerror(err));
    return false;
}

int32_t CDrvRegEnyx::_UnlockCore(const char* lpFunction, uint32_t reg)
{
    if (__builtin_expect(enyx_hw_core_unlock(m_lpHwCore) == 0, 1)) {
        return 0;
    }
    const int err = errno;
    {
        std::lock_guard<std::mutex> leftLock(m_leftLockMutex);
        m_lpLockLeftHeldCore = m_lpHwCore;
        m_lockLeftHeldBy = std::this_thread::get_id();
        m_isLockLeftHeld.store(true, std::memory_order_release);
    }
    m_logServer.WriteLog(LOG_ERROR, "[%s] [%d] enyx_hw_core_unlock failed after 0x%04x err:%s", lpFunction, __LINE__,
                         reg, strerror(err));
    return -1;
}

int32_t CDrvRegEnyx::WriteRegister(uint32_t reg, uint32_t value)
{
    if (__builtin_expect(m_isLockLeftHeld.load(std::memory_order_acquire), 0) &&
        !_ClearLockLeftHeld(__FUNCTION__, reg)) {
        return -1;
    }
    std::shared_lock<std::shared_mutex> lock(m_handlesLock);
    if (!_LockCore(__FUNCTION__)) {
        return -1;
    }
    const enyx_hw_register_description description = DescribeRegister(reg);
    if (enyx_hw_write(m_lpHwCore, &description, value) != 0) {
        const int err = errno;
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_write failed 0x%04x err:%s", reg, strerror(err));
        (void)_UnlockCore(__FUNCTION__, reg);
        return -1;
    }
    // The value reached the card, but the core stays locked: no trace line.
    if (_UnlockCore(__FUNCTION__, reg) != 0) {
        return -1;
    }
    QUIL_FN_LOG_TO(m_logServer, LOG_DEBUG_EX, "0x%04x: wrote 0x%08x (%u)", reg, value, value);
    return 0;
}

int32_t CDrvRegEnyx::ReadRegister(uint32_t reg, uint64_t& val)
{
    if (__builtin_expect(m_isLockLeftHeld.load(std::memory_order_acquire), 0) &&
        !_ClearLockLeftHeld(__FUNCTION__, reg)) {
        return -1;
    }
    std::shared_lock<std::shared_mutex> lock(m_handlesLock);
    if (!_LockCore(__FUNCTION__)) {
        return -1;
    }
    const enyx_hw_register_description description = DescribeRegister(reg);
    if (enyx_hw_read(m_lpHwCore, &description, &val) != 0) {
        const int err = errno;
        QUIL_FN_LOG_TO(m_logServer, LOG_ERROR, "enyx_hw_read failed 0x%04x err:%s", reg, strerror(err));
        (void)_UnlockCore(__FUNCTION__, reg);
        return -1;
    }
    if (_UnlockCore(__FUNCTION__, reg) != 0) {
        return -1;
    }
    const auto low = static_cast<uint32_t>(val);
    QUIL_FN_LOG_TO(m_logServer, LOG_DEBUG_EX, "0x%04x: read 0x%08x (%u)", reg, low, low);
    return 0;
}

int32_t CDrvRegEnyx::ReadRegister(uint32_t reg, uint32_t& val)
{
    // The 64-bit type selects the other overload, which does the locking and the access; passing
    // val itself would call this method again.
    uint64_t word = 0;
    const int32_t result = ReadRegister(reg, word);
    // A failed read leaves 0: callers modify and write back what they read.
    val = result == 0 ? static_cast<uint32_t>(word) : 0U;
    // Callers must test this result, since 0 in val may also be the register's real content.
    return result;
}

}  // namespace Quil_U50
