// Level-2 subscription of the manager channel: the three subtype masks and
// the 256 shared slots cleared, then each channel's list entries packed into
// product letters and delivery digits and given a slot; after the snapshot,
// the entries are held against the exchange's contracts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/InstrumentList.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"

using namespace Quil_U50;

namespace {

bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// A level-2 slot holds at most two product letters (16 bits of the name word)
// and at most four delivery digits (the date word); anything else would need
// shifts past 32 bits or spill letters into the slot's channel mask.
bool IsLevel2Packable(const CListEntryType& refEntry) {
    const char* lpText = refEntry.data();
    const size_t len = refEntry.Length();
    if (len == 0) return false;
    size_t pos = 0;
    while (pos < len && pos < 2 && IsLowerAscii(lpText[pos])) ++pos;
    const size_t letters = pos;
    while (pos < len && pos - letters < 4 && IsDigitAscii(lpText[pos])) ++pos;
    return pos == len;
}

// An entry that the level-2 subscription packs into a slot; the others get
// the invalid-entry line.
bool IsLevel2Usable(const CListEntryType& refEntry) {
    return refEntry.Length() <= static_cast<size_t>(MAX_CONTRACT_LENGTH) && IsLevel2Packable(refEntry);
}

// Letters from bit 0 of the name, digits from bit 0 of the date, one byte
// each; only called for packable entries.
void PackLevel2Entry(const CListEntryType& refEntry, uint32_t& refName, uint32_t& refDate) {
    const char* lpText = refEntry.data();
    const size_t len = refEntry.Length();
    uint32_t count = 0;
    refName = 0;
    refDate = 0;
    for (uint32_t pos = 0; pos < len; ++pos) {
        const char c = lpText[pos];
        const uint32_t code = static_cast<unsigned char>(c);
        if (IsLowerAscii(c)) {
            refName |= code << (8 * pos);
            ++count;
        } else if (IsDigitAscii(c)) {
            refDate |= code << (8 * (pos - count));
        }
    }
}

// One contract of the level-2 slots: name word above, date word below.
uint64_t Level2Key(const CListEntryType& refEntry) {
    uint32_t contractName = 0;
    uint32_t contractDate = 0;
    PackLevel2Entry(refEntry, contractName, contractDate);
    return static_cast<uint64_t>(contractName) << 32 | contractDate;
}

}  // namespace

int32_t CQuilDceMdApiImpl::_ContractUnsubscribeLevel2(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level2 unsubscribe start...", channelID);
    m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 0);
    m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, 0);
    m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBTYPE_SP, 0);
    for (uint32_t slot = 0; slot < CONTRACT_NO_MAX_LEVEL2; ++slot) {
        m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBNAME + 2 * slot, 0);
        m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBDATE + 2 * slot, 0);
    }
    m_currLevel2ContractSubCount = 0;
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level2 unsubscribe end", channelID);
    return 0;
}

CQuilDceMdApiImpl::ELevel2Entry CQuilDceMdApiImpl::_Level2SubscribeEntry(const CKelCharArray<32>& refEntry,
                                                                         int32_t instIndex, int32_t channelID) {
    uint32_t contractName = 0;
    uint32_t contractDate = 0;
    PackLevel2Entry(refEntry, contractName, contractDate);
    const uint32_t channelMaskBit = 1U << (16U + static_cast<uint32_t>(channelID));

    for (uint32_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
        const int32_t instLevel2Index = static_cast<int32_t>(k);
        uint32_t contractNameReg = 0;
        uint32_t contractDateReg = 0;
        const int32_t nameRead = m_setupRegisters.Read(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, contractNameReg);
        const int32_t dateRead = m_setupRegisters.Read(SUBSCRIBE_LEVEL2_SUBDATE + 2 * k, contractDateReg);
        // An unreadable slot may well hold another contract: never take it for empty.
        if (nameRead != 0 || dateRead != 0) {
            QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ContractSubscribeLevel2",
                        "level2 subscribe index[%d] = inst_id[%s]: slot[%d] unreadable, entry not subscribed "
                        "(channel%d)",
                        instIndex, refEntry.data(), instLevel2Index, channelID);
            return ELevel2Entry::Unreadable;
        }
        if ((contractNameReg & 0xFFFFU) == contractName && contractDateReg == contractDate) {
            const uint32_t value = contractNameReg | channelMaskBit;
            m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, value);
            m_logServer.WriteLog(LOG_DEBUG, "level2 1 subscribe instLevel2Index[%d] = [%s][%x][%x][%x]",
                                 instLevel2Index, refEntry.data(), contractName, contractDate, value);
            return ELevel2Entry::Subscribed;
        }
        if (contractNameReg == 0 && contractDateReg == 0) {
            ++m_currLevel2ContractSubCount;
            const uint32_t value = contractName | channelMaskBit;
            m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, value);
            m_setupRegisters.Write(SUBSCRIBE_LEVEL2_SUBDATE + 2 * k, contractDate);
            m_logServer.WriteLog(LOG_DEBUG, "level2 2 subscribe instLevel2Index[%d] = [%s][%x][%x][%x]",
                                 instLevel2Index, refEntry.data(), contractName, contractDate, value);
            return ELevel2Entry::Subscribed;
        }
    }
    // Every slot is taken by another contract.
    m_logServer.WriteLog(LOG_WARNING,
                         "Level2 Subscription has reached the limit [%u], Exceeding part is invalid (channel%d)",
                         CONTRACT_NO_MAX_LEVEL2, channelID);
    return ELevel2Entry::NoSlot;
}

// The slots are shared by all channels: a long list before this one can
// leave it without data, which the limit line does not say. Counted are the
// contracts of the missed entries that no other entry of the list served.
void CQuilDceMdApiImpl::_WarnLevel2Shortfall(int32_t channelID, const std::vector<CKelCharArray<32>>& refEntries,
                                             std::vector<uint64_t>& refServed, const std::vector<size_t>& refMissed) {
    std::sort(refServed.begin(), refServed.end());
    std::vector<uint64_t> unserved;
    size_t first = 0;
    for (const size_t j : refMissed) {
        const uint64_t key = Level2Key(refEntries[j]);
        if (std::binary_search(refServed.begin(), refServed.end(), key)) continue;
        if (unserved.empty()) first = j;
        unserved.push_back(key);
    }
    if (unserved.empty()) return;
    std::sort(unserved.begin(), unserved.end());
    unserved.erase(std::unique(unserved.begin(), unserved.end()), unserved.end());
    QUIL_LOG_AS(m_logServer, LOG_WARNING, "_ContractSubscribeLevel2",
                "channel%d level2 list gets no level-2 data for %zu of its contracts, the first index[%zu] = "
                "inst_id[%s] (all channels share %u slots, and a list is used up to its %zuth entry)",
                channelID, unserved.size(), first, EscapedEntry(refEntries[first]).c_str(), CONTRACT_NO_MAX_LEVEL2,
                MAX_LIST_ENTRIES);
}

int32_t CQuilDceMdApiImpl::_ContractSubscribeLevel2(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_DEBUG, "level2 subscribe start......");
    if (!IsChannelInRange(channelID)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "channel%d is no output channel", channelID);
        return 0;
    }
    const U50ChannelInfo& channel = m_u50ConfigInfo.channelInfo[channelID];

    if (channel.options) {
        _AppendRegChannelValue(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, channelID);
        m_logServer.WriteLog(LOG_INFO, "SUBSCRIBE_LEVEL2_SUBTYPE_OPTION channel%d", channelID);
    }
    if (channel.recvsp) {
        _AppendRegChannelValue(SUBSCRIBE_LEVEL2_SUBTYPE_SP, channelID);
        m_logServer.WriteLog(LOG_INFO, "SUBSCRIBE_LEVEL2_SUBTYPE_SP channel%d", channelID);
    }
    if (channel.recvall) {
        _AppendRegChannelValue(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, channelID);
        m_logServer.WriteLog(LOG_INFO, "SUBSCRIBE_LEVEL2_SUBTYPE_ALL channel%d", channelID);
    } else {
        std::vector<CListEntryType> instVec;
        channel.insts.SplitByChar(instVec, ',');
        const size_t used = instVec.size() < MAX_LIST_ENTRIES ? instVec.size() : MAX_LIST_ENTRIES;
        // A contract listed in the tail gets no data unless an earlier entry
        // of the list subscribed it: worth saying so either way.
        if (instVec.size() > used) {
            QUIL_LOG(m_logServer, LOG_WARNING, "channel%d level2 list: %zu entries after the first %zu are ignored",
                     channelID, instVec.size() - used, MAX_LIST_ENTRIES);
        }
        // Contracts whose slot carries this channel's bit, and the entries
        // that found no slot for theirs.
        std::vector<uint64_t> served;
        std::vector<size_t> missed;
        for (size_t j = 0; j < used; ++j) {
            const CListEntryType& entry = instVec[j];
            const int32_t instIndex = static_cast<int32_t>(j);
            if (!IsLevel2Usable(entry)) {
                m_logServer.WriteLog(LOG_WARNING, "level2 subscribe index[%d] = inst_id[%s] is invalid. (channel%d)",
                                     instIndex, EscapedEntry(entry).c_str(), channelID);
                continue;
            }
            m_logServer.WriteLog(LOG_INFO, "listen_insts[%d] = [%s]", instIndex, entry.data());
            // An unreadable slot is told by its own line and the set-up's
            // failure line; the shortfall line is about slots all taken.
            switch (_Level2SubscribeEntry(entry, instIndex, channelID)) {
                case ELevel2Entry::Subscribed:
                    served.push_back(Level2Key(entry));
                    break;
                case ELevel2Entry::NoSlot:
                    missed.push_back(j);
                    break;
                case ELevel2Entry::Unreadable:
                    break;
            }
        }
        for (size_t j = used; j < instVec.size(); ++j) {
            if (IsLevel2Usable(instVec[j])) missed.push_back(j);
        }
        _WarnLevel2Shortfall(channelID, instVec, served, missed);
    }
    QUIL_LOG(m_logServer, LOG_DEBUG, "level2 subscribe end......");
    return 0;
}

// The level-2 subscriptions run before the snapshot; only now can an entry
// be held against the exchange's contracts. An entry that begins no
// instrument's id names a contract that no level-2 record carries.
void CQuilDceMdApiImpl::_CheckLevel2ListEntries() {
    const uint32_t rangeEnd = _Level1ContractRangeEnd();
    std::vector<uint16_t> byId;
    byId.reserve(rangeEnd);
    for (uint32_t n = 1; n <= rangeEnd; ++n) {
        if (IsValidContract(m_dceInsTable[n])) byId.push_back(static_cast<uint16_t>(n));
    }
    const auto idLess = [this](uint16_t a, uint16_t b) {
        return InstIdView(m_dceInsTable[a]) < InstIdView(m_dceInsTable[b]);
    };
    std::sort(byId.begin(), byId.end(), idLess);
    // Ids that begin with the entry sort right at or after it.
    const auto isPrefixOfSomeId = [this, &byId](const CListEntryType& refEntry) {
        const std::string_view entry(refEntry.data(), refEntry.Length());
        const auto found = std::lower_bound(byId.begin(), byId.end(), entry, [this](uint16_t n, std::string_view text) {
            return InstIdView(m_dceInsTable[n]) < text;
        });
        return found != byId.end() && InstIdView(m_dceInsTable[*found]).substr(0, entry.size()) == entry;
    };
    for (int32_t channelID = 0; channelID < U50ChannelInfo::CHANNEL_SIZE; ++channelID) {
        const U50ChannelInfo& channel = m_u50ConfigInfo.channelInfo[channelID];
        if (channel.recvall) continue;
        size_t ignored = 0;
        const std::vector<CListEntryType> instVec = UsedListEntries(channel, ignored);
        for (size_t j = 0; j < instVec.size(); ++j) {
            const CListEntryType& entry = instVec[j];
            // Invalid entries were told about when they were refused.
            if (!IsLevel2Usable(entry) || isPrefixOfSomeId(entry)) continue;
            // Part of the set-up, which runs it once the snapshot is in.
            QUIL_LOG_AS(m_logServer, LOG_WARNING, "_QuilSubDmaUp",
                        "channel%d level2 list entry index[%zu] = inst_id[%s] matches no instrument of the snapshot",
                        channelID, j, EscapedEntry(entry).c_str());
        }
    }
}
