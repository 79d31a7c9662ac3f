#pragma once

// The register accesses of the manager's FPGA set-up. Each goes to the shared
// register driver; each one that fails is counted here, per interface object
// (other objects of the process share the driver), and the first is kept
// with its register and the step it served, for the run's one failure line.

#include <cstddef>
#include <cstdint>

#include "public/reg/DriveRegEnyx.h"

namespace Quil_U50 {

// Steps of the set-up, in its order, as its failure line names them.
enum class ESetupStep : uint8_t {
    None,
    DecoderResets,
    Level2Input,
    NetAddressing,
    IgmpReset,
    IgmpAddresses,
    Level1Unsubscription,
    Level2Unsubscription,
    Level2Subscription,  // of one channel
    Level2DecodeStart,
    SnapshotCompletion,
    Level1Subscription,  // of one channel
    Level1DecodeStart,
};

class CSetupRegisters {
public:
    explicit CSetupRegisters(CDrvRegEnyx& refDriver) : m_drvRegEnyx(refDriver) {}

    CSetupRegisters(const CSetupRegisters&) = delete;
    CSetupRegisters& operator=(const CSetupRegisters&) = delete;

    // A new run: nothing has failed yet, no step is set.
    void BeginRun();
    // The step that the following accesses serve; nChannel only for the
    // subscriptions of one channel.
    void SetStep(ESetupStep step, int32_t nChannel = -1);

    // The driver's access and its result; a failure is counted. A failed
    // read leaves 0 in refValue.
    int32_t Write(uint32_t reg, uint32_t value);
    int32_t Read(uint32_t reg, uint32_t& refValue);

    // Failed accesses since BeginRun (the count stops at UINT32_MAX).
    uint32_t FailureCount() const { return m_nFailures; }
    // "a write of 0x0388 in level-1 decode start": the first failed access,
    // cut to nSize - 1 characters; empty while none failed.
    void DescribeFirstFailure(char* lpText, size_t nSize) const;

private:
    void _Count(uint32_t reg, bool isWrite);

    CDrvRegEnyx& m_drvRegEnyx;
    ESetupStep m_step = ESetupStep::None;
    int32_t m_nStepChannel = -1;
    uint32_t m_nFailures = 0;
    uint32_t m_firstReg = 0;
    bool m_isFirstWrite = false;
    ESetupStep m_firstStep = ESetupStep::None;
    int32_t m_nFirstChannel = -1;
};

}  // namespace Quil_U50
