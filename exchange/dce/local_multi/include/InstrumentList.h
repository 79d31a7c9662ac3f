#pragma once

// What both subscriptions need of a channel's instrument list and of the
// instrument table: the list's used entries, how an entry is shown in the
// log, and which table entries are contracts at all.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/common/FpgaStructCommon.h"
#include "exchange/dce/local_multi/include/FpgaStruct.h"
#include "include/DateType.h"
#include "public/config/IniReader.h"

namespace Quil_U50 {

// One instrument-list entry as the subscriptions split it.
using CListEntryType = CKelCharArray<32>;

// The instrument id is at most 19 characters inside its 20 bytes.
inline size_t InstIdLength(const char (&instId)[20]) { return strnlen(instId, sizeof(instId)); }

inline std::string_view InstIdView(const DceInstrumentType& refInst) {
    return std::string_view(refInst.inst_id, InstIdLength(refInst.inst_id));
}

inline bool IsValidContract(const DceInstrumentType& refInst) {
    return refInst.codec_px != PRICE_INVALID && refInst.price_tick != PRICE_INVALID;
}

// Entry n (1 and above) holds a contract of the snapshot: contract
// information for n came since the last reset. Only contract information
// writes contract_no, and only into entry contract_no, while the reset leaves
// 0 there; quotes never touch it. Entry 0 cannot tell, and no scan reads it.
// An entry without it is an empty slot, a number no contract of the snapshot
// has, and is passed over without a line.
inline bool HasContractInfo(const DceInstrumentType& refInst, uint32_t n) { return n != 0 && refInst.contract_no == n; }

inline bool IsChannelInRange(int32_t channelID) { return channelID >= 0 && channelID < U50ChannelInfo::CHANNEL_SIZE; }

// A list entry as the log shows it: entries are configuration bytes.
inline std::string EscapedEntry(const CListEntryType& refEntry) {
    return CIniReader::Escape(std::string(refEntry.data(), refEntry.Length()));
}

// Entries of one instrument list used by a subscription; later ones are ignored.
constexpr size_t MAX_LIST_ENTRIES = 256;

// refIgnored: how many entries after the first MAX_LIST_ENTRIES were dropped.
inline std::vector<CListEntryType> UsedListEntries(const U50ChannelInfo& refChannel, size_t& refIgnored) {
    std::vector<CListEntryType> instVec;
    refChannel.insts.SplitByChar(instVec, ',');
    refIgnored = 0;
    if (instVec.size() > MAX_LIST_ENTRIES) {
        refIgnored = instVec.size() - MAX_LIST_ENTRIES;
        instVec.resize(MAX_LIST_ENTRIES);
    }
    return instVec;
}

}  // namespace Quil_U50
