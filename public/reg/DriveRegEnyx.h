#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "public/log/CommonLog.h"

// Opaque handles of the card vendor's library; only the driver's unit sees
// the vendor declarations.
struct enyx_hw_accelerator;
struct enyx_hw_mmio;
struct enyx_hw_core_tree;
struct enyx_hw_core;

namespace Quil_U50 {

// Process-wide access to the card's 32-bit registers: opens the accelerator
// (kept for the whole process), maps its register space, finds the core by
// hardware id, and reads/writes registers by word index under the core lock.
class CDrvRegEnyx {
public:
    static CDrvRegEnyx& GetInstance()
    {
        static CDrvRegEnyx single;
        return single;
    }

    // Releases nothing: the card stays open until the process ends.
    ~CDrvRegEnyx();

    int32_t Init(uint16_t nBusId, uint16_t nCoreId);
    // Whether a card is open: false after an Init that could not open the index.
    bool HasAccelerator();
    int32_t WriteRegister(uint32_t reg, uint32_t value);
    int32_t ReadRegister(uint32_t reg, uint64_t& val);
    int32_t ReadRegister(uint32_t reg, uint32_t& val);
    enyx_hw_accelerator* GetHwAccelerator(uint16_t nBusId);

private:
    CDrvRegEnyx();
    CDrvRegEnyx(const CDrvRegEnyx&);
    CDrvRegEnyx& operator=(const CDrvRegEnyx&);

    enyx_hw_accelerator* _DrvEnyxCoreGetAcc(uint16_t nBusId);
    enyx_hw_core* _GetCore(uint16_t nBusId, uint16_t nCoreId);
    bool _LockCore(const char* lpFunction);
    // What became of a lock left held by a failed unlock: none was left (any
    // more), this thread's was released, it is another thread's, or its
    // release failed (refErr then holds errno). Called without the handles
    // lock, which is never taken while a core lock is held.
    enum class ELeftLock { None, Released, OtherThread, Failed };
    ELeftLock _ReleaseLockLeftHeld(int& refErr);
    // Before an access: false when the lock left held stays, the access not made.
    bool _ClearLockLeftHeld(const char* lpFunction, uint32_t reg);
    // The core lock after the access; -1 when the unlock failed.
    int32_t _UnlockCore(const char* lpFunction, uint32_t reg);

    CCommonLog& m_logServer;
    enyx_hw_accelerator* m_lpHwAccelerator;
    enyx_hw_core* m_lpHwCore;
    enyx_hw_mmio* m_lpMmio;
    enyx_hw_core_tree* m_lpCoreTree;
    // Init replaces the handles exclusively; every access holds it shared, so
    // no access runs on a tree that Init is releasing. Taken before the core
    // lock, which is taken before the logger's mutex.
    std::shared_mutex m_handlesLock;
    // Card index of the kept accelerator: one process drives one card, so an
    // Init for another index is refused rather than served by this card.
    uint16_t m_nAcceleratorBusId = 0;
    // A failed enyx_hw_core_unlock leaves the core's lock with the thread that
    // took it (the card library made no change): that thread releases it
    // before its next access, and Init before it replaces the core. The
    // release comes before the handles lock, which is never taken while a
    // core lock is held. m_leftLockMutex guards the core and its thread, and
    // is taken after the handles lock and the core lock.
    std::mutex m_leftLockMutex;
    enyx_hw_core* m_lpLockLeftHeldCore = nullptr;
    std::thread::id m_lockLeftHeldBy;
    // Set with the two above: the one test of the healthy path.
    std::atomic<bool> m_isLockLeftHeld{false};
};

}  // namespace Quil_U50
