#pragma once

#include <cstdint>
#include <shared_mutex>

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
};

}  // namespace Quil_U50
