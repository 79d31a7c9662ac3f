/*
 * Passes register writes and reads on to the card driver and remembers where the first failure of
 * a run happened. BeginRun clears that record, SetStep labels the accesses that follow, and
 * DescribeFirstFailure turns the record into text. The label stays in force until it is replaced,
 * so SetStep has to come before the accesses it describes.
 */
#include "exchange/dce/local_multi/include/SetupRegisters.h"

#include <cstdint>
#include <cstdio>

namespace Quil_U50 {

namespace {

const char* StepName(ESetupStep step) {
    switch (step) {
        case ESetupStep::None:
            break;
        case ESetupStep::DecoderResets:
            return "card initialisation (decoder resets)";
        case ESetupStep::Level2Input:
            return "card initialisation (level-2 input and multicast groups)";
        case ESetupStep::NetAddressing:
            return "card initialisation (network addressing)";
        case ESetupStep::IgmpReset:
            return "card initialisation (IGMP reset)";
        case ESetupStep::IgmpAddresses:
            return "card initialisation (IGMP addresses and join)";
        case ESetupStep::Level1Unsubscription:
            return "level-1 unsubscription";
        case ESetupStep::Level2Unsubscription:
            return "level-2 unsubscription";
        case ESetupStep::Level2Subscription:
            return "level-2 subscription";
        case ESetupStep::Level2DecodeStart:
            return "level-2 decode start";
        case ESetupStep::SnapshotCompletion:
            return "snapshot completion";
        case ESetupStep::Level1Subscription:
            return "level-1 subscription";
        case ESetupStep::Level1DecodeStart:
            return "level-1 decode start";
    }
    // Reached for None and for a value outside the enumeration, so the %s of the caller never gets
    // a null pointer.
    return "register access outside the set-up";
}

}  // namespace

void CSetupRegisters::BeginRun() {
    m_step = ESetupStep::None;
    // -1 stands for no channel; 0 counts as a real one.
    m_nStepChannel = -1;
    m_nFailures = 0;
    m_firstReg = 0;
    m_isFirstWrite = false;
    m_firstStep = ESetupStep::None;
    m_nFirstChannel = -1;
}

void CSetupRegisters::SetStep(ESetupStep step, int32_t nChannel) {
    m_step = step;
    m_nStepChannel = nChannel;
}

int32_t CSetupRegisters::Write(uint32_t reg, uint32_t value) {
    const int32_t result = m_drvRegEnyx.WriteRegister(reg, value);
    if (result != 0) _Count(reg, true);
    return result;
}

int32_t CSetupRegisters::Read(uint32_t reg, uint32_t& refValue) {
    const int32_t result = m_drvRegEnyx.ReadRegister(reg, refValue);
    if (result != 0) _Count(reg, false);
    return result;
}

void CSetupRegisters::_Count(uint32_t reg, bool isWrite) {
    // Tested before the count goes up: failures at 0x10 and then 0x20 leave a count of 2 and 0x10
    // recorded.
    if (m_nFailures == 0) {
        m_firstReg = reg;
        m_isFirstWrite = isWrite;
        m_firstStep = m_step;
        m_nFirstChannel = m_nStepChannel;
    }
    // Stops at the maximum, since a wrap to 0 would read as no failure and let a later one replace
    // the first.
    if (m_nFailures != UINT32_MAX) ++m_nFailures;
}

void CSetupRegisters::DescribeFirstFailure(char* lpText, size_t nSize) const {
    // Without room for even the terminator, lpText is not touched.
    if (nSize == 0) return;
    if (m_nFailures == 0) {
        lpText[0] = '\0';
        return;
    }
    const char* lpKind = m_isFirstWrite ? "write" : "read";
    if (m_nFirstChannel >= 0) {
        // A longer text is cut to nSize - 1 characters and still terminated.
        std::snprintf(lpText, nSize, "a %s of 0x%04x in %s of channel %d", lpKind, m_firstReg, StepName(m_firstStep),
                      m_nFirstChannel);
    } else {
        std::snprintf(lpText, nSize, "a %s of 0x%04x in %s", lpKind, m_firstReg, StepName(m_firstStep));
    }
}

}  // namespace Quil_U50
