// Level-1 subscription of the manager channel: the table of per-contract
// channel masks cleared for all channels, then each channel's contracts
// selected from the snapshot's instrument table by list entry, options and SP
// rules, one bit at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/InstrumentList.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"

using namespace Quil_U50;

namespace {

bool InstIdContains(const char (&instId)[20], const char* lpNeedle, size_t nNeedle) {
    const size_t len = InstIdLength(instId);
    for (size_t i = 0; i + nNeedle <= len; ++i) {
        if (std::memcmp(instId + i, lpNeedle, nNeedle) == 0) return true;
    }
    return false;
}

// "SPC" ids begin with "SP" too.
bool IsSpInstrument(const char (&instId)[20]) { return instId[0] == 'S' && instId[1] == 'P'; }

bool IsOption(const char (&instId)[20]) { return InstIdContains(instId, "-C-", 3) || InstIdContains(instId, "-P-", 3); }

bool IsPrefixOfInstId(const CListEntryType& refEntry, const char (&instId)[20]) {
    const size_t len = refEntry.Length();
    return len <= InstIdLength(instId) && std::memcmp(refEntry.data(), instId, len) == 0;
}

uint32_t ChannelBit(int32_t channelID) { return 1U << static_cast<uint32_t>(channelID); }

// What one level-1 list entry found in the instrument table. Instruments are
// the valid contracts: the others never reach the card.
struct Level1EntryOutcome {
    bool isChecked = false;     // the entry was used, not refused as invalid
    bool isMatched = false;     // an instrument's id begins with it
    bool isSelected = false;    // the channel takes one of those instruments
    bool hasSkippedSp = false;  // an SP option among those the option test left out
};

// Out of line: the scans test every contract of the range for every entry,
// and only this, the rare case, writes a line.
__attribute__((noinline, cold)) void WarnInvalidLevel1(CCommonLog& refLog, const DceInstrumentType& refInst,
                                                       int32_t logIndex) {
    refLog.WriteLog(LOG_WARNING,
                    "Invalid price_base or price_tick, level1 subscribe index[%d] = contract_no[%u] inst_id[%s]",
                    logIndex, refInst.contract_no, refInst.inst_id);
}

}  // namespace

int32_t CQuilDceMdApiImpl::_AppendRegChannelValue(uint32_t regAddr, int32_t channelID) {
    if (!IsChannelInRange(channelID)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "channel%d is no output channel, reg[0x%x] left alone", channelID, regAddr);
        return 0;
    }
    uint32_t regValue = 0;
    // A failed read delivers 0: writing the bit over it would wipe every
    // other channel's subscription in this register. The driver has logged it.
    if (m_setupRegisters.Read(regAddr, regValue) != 0) return 0;
    m_setupRegisters.Write(regAddr, regValue | ChannelBit(channelID));
    return 0;
}

int32_t CQuilDceMdApiImpl::_ContractUnsubscribeLevel1(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level1 unsubscribe start...", channelID);
    for (uint32_t contractNo = 0; contractNo < CONTRACT_NO_MAX_LEVEL1; ++contractNo) {
        m_setupRegisters.Write(SUBSCRIBE_LEVEL1_BASE + contractNo, 0);
    }
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level1 unsubscribe end", channelID);
    return 0;
}

uint32_t CQuilDceMdApiImpl::_Level1ContractRangeEnd() const {
    // Entry 0 never reaches the card; no scan goes past the table.
    return m_maxContractNo < CONTRACT_NO_MAX_LEVEL1 - 1 ? m_maxContractNo : CONTRACT_NO_MAX_LEVEL1 - 1;
}

bool CQuilDceMdApiImpl::_Level1CheckValid(uint32_t contractNo, int32_t logIndex) {
    const DceInstrumentType& inst = m_dceInsTable[contractNo];
    if (__builtin_expect(IsValidContract(inst), 1)) return true;
    // A number without a contract is no invalid contract: no line, or a
    // sparse snapshot would write one per empty slot, list entry and pass.
    if (HasContractInfo(inst, contractNo)) WarnInvalidLevel1(m_logServer, inst, logIndex);
    return false;
}

void CQuilDceMdApiImpl::_Level1Set(uint32_t contractNo, int32_t channelID, int32_t logIndex) {
    const DceInstrumentType& inst = m_dceInsTable[contractNo];
    _AppendRegChannelValue(SUBSCRIBE_LEVEL1_BASE + contractNo, channelID);
    m_logServer.WriteLog(LOG_DEBUG, "level1 subscribe index[%d] = contract_no[%u] inst_id[%s]", logIndex,
                         inst.contract_no, inst.inst_id);
}

int32_t CQuilDceMdApiImpl::_ContractSubscribeLevel1(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_DEBUG, "level1 subscribe start......");
    if (!IsChannelInRange(channelID)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "channel%d is no output channel", channelID);
        return 0;
    }
    const U50ChannelInfo& channel = m_u50ConfigInfo.channelInfo[channelID];
    const uint32_t rangeEnd = _Level1ContractRangeEnd();

    if (channel.recvall) {
        for (uint32_t n = 1; n <= rangeEnd; ++n) {
            const int32_t index = static_cast<int32_t>(n);
            if (!_Level1CheckValid(n, index)) continue;
            const DceInstrumentType& inst = m_dceInsTable[n];
            if (IsSpInstrument(inst.inst_id) && !channel.recvsp) continue;
            if (IsOption(inst.inst_id) && !channel.options) continue;
            _Level1Set(n, channelID, index);
        }
        QUIL_LOG(m_logServer, LOG_INFO, "level1 subscribe all");
    } else {
        size_t ignored = 0;
        const std::vector<CListEntryType> instVec = UsedListEntries(channel, ignored);
        // A contract listed in the tail gets no quotes: worth saying so.
        if (ignored != 0) {
            QUIL_LOG(m_logServer, LOG_WARNING, "channel%d level1 list: %zu entries after the first %zu are ignored",
                     channelID, ignored, MAX_LIST_ENTRIES);
        }
        // What each entry found, told once the SP pass has run: it may take
        // what an entry's option test left out.
        std::vector<Level1EntryOutcome> outcomes(instVec.size());
        for (size_t j = 0; j < instVec.size(); ++j) {
            const CListEntryType& entry = instVec[j];
            const int32_t instIndex = static_cast<int32_t>(j);
            // An empty entry is a prefix of every id: it would select the whole table.
            const size_t length = entry.Length();
            if (length == 0 || length > static_cast<size_t>(MAX_CONTRACT_LENGTH)) {
                m_logServer.WriteLog(LOG_WARNING, "level1 subscribe index[%d] = inst_id[%s] is invalid. (channel%d)",
                                     instIndex, EscapedEntry(entry).c_str(), channelID);
                continue;
            }
            if (std::memchr(entry.data(), ' ', length) != nullptr ||
                std::memchr(entry.data(), '\t', length) != nullptr) {
                QUIL_LOG(m_logServer, LOG_WARNING,
                         "level1 list entry [%s] holds a blank and is matched as written (channel%d)",
                         EscapedEntry(entry).c_str(), channelID);
            }
            m_logServer.WriteLog(LOG_INFO, "listen_insts[%d] = [%s]", instIndex, EscapedEntry(entry).c_str());
            Level1EntryOutcome& outcome = outcomes[j];
            outcome.isChecked = true;
            for (uint32_t n = 1; n <= rangeEnd; ++n) {
                if (!_Level1CheckValid(n, instIndex)) continue;
                const DceInstrumentType& inst = m_dceInsTable[n];
                if (!IsPrefixOfInstId(entry, inst.inst_id)) continue;
                outcome.isMatched = true;
                if (IsOption(inst.inst_id) && !channel.options) {
                    if (IsSpInstrument(inst.inst_id)) {
                        outcome.hasSkippedSp = true;
                        outcome.isSelected = outcome.isSelected || channel.recvsp;
                    }
                    continue;
                }
                outcome.isSelected = true;
                _Level1Set(n, channelID, instIndex);
            }
        }
        if (channel.recvsp) {
            for (uint32_t n = 1; n <= rangeEnd; ++n) {
                const int32_t index = static_cast<int32_t>(n);
                if (!_Level1CheckValid(n, index)) continue;
                if (IsSpInstrument(m_dceInsTable[n].inst_id)) _Level1Set(n, channelID, index);
            }
        }
        for (size_t j = 0; j < instVec.size(); ++j) {
            const Level1EntryOutcome& outcome = outcomes[j];
            if (!outcome.isChecked || outcome.isSelected) continue;
            const int32_t instIndex = static_cast<int32_t>(j);
            const std::string shown = EscapedEntry(instVec[j]);
            if (!outcome.isMatched) {
                QUIL_LOG(m_logServer, LOG_WARNING,
                         "channel%d level1 list entry index[%d] = inst_id[%s] matches no instrument of the snapshot",
                         channelID, instIndex, shown.c_str());
                continue;
            }
            // sp_spc alone would take an SP option through the SP pass.
            const char* lpKeys = outcome.hasSkippedSp ? "options and sp_spc are" : "options is";
            QUIL_LOG(m_logServer, LOG_WARNING,
                     "channel%d level1 list entry index[%d] = inst_id[%s] matches only options that this channel "
                     "does not take (%s not recv)",
                     channelID, instIndex, shown.c_str(), lpKeys);
        }
    }
    QUIL_LOG(m_logServer, LOG_DEBUG, "level1 subscribe end......");
    return 0;
}
