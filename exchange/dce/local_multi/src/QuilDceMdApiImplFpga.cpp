// Card programming of the manager channel: card initialisation with the network
// addressing of both cores, the level-2 multicast groups and IGMP, and the
// level-1 and level-2 subscription tables of all output channels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"
#include "public/config/IniReader.h"

using namespace Quil_U50;

namespace {

// All five levels: the register driver's per-access trace lines get through.
constexpr ELOGLEVEL TRACE_ALL_LEVELS = static_cast<ELOGLEVEL>(31);

// One instrument-list entry as the subscriptions split it.
using CListEntryType = CKelCharArray<32>;

// Octets of a MAC text in the order of the text, each 0 to 255.
struct MacOctets {
    unsigned int o[6];
};

// The four parts of a dotted IPv4 text, each 0 to 255.
struct Ipv4Parts {
    unsigned int p[4];
};

bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigitAscii(char c) { return IsDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned int HexDigitValue(char c) {
    if (IsDigitAscii(c)) return static_cast<unsigned int>(c - '0');
    return static_cast<unsigned int>((c | 0x20) - 'a') + 10U;
}

// The blanks that scanf skips before a number.
bool IsScanBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Nothing but blanks from p to lpEnd.
bool IsBlankTail(const char* p, const char* lpEnd) {
    while (p != lpEnd && IsScanBlank(*p)) ++p;
    return p == lpEnd;
}

enum class PartScan { Number, None, Signed, TooLarge };

// One decimal number where scanf's %u would take one: blanks skipped, then
// digits. A sign before the digits or a value above nMax is refused (a card
// register has no room for either); any other character ends the scan. Digits
// past nMax are read without growing the value, so no length overflows.
PartScan ScanPart(const char*& refPos, const char* lpEnd, uint32_t nMax, uint32_t& refValue) {
    const char* p = refPos;
    while (p != lpEnd && IsScanBlank(*p)) ++p;
    if (p != lpEnd && (*p == '+' || *p == '-')) {
        return p + 1 != lpEnd && IsDigitAscii(p[1]) ? PartScan::Signed : PartScan::None;
    }
    if (p == lpEnd || !IsDigitAscii(*p)) return PartScan::None;
    uint32_t value = 0;
    for (; p != lpEnd && IsDigitAscii(*p); ++p) {
        if (value <= nMax) value = value * 10U + static_cast<uint32_t>(*p - '0');
    }
    if (value > nMax) return PartScan::TooLarge;
    refValue = value;
    refPos = p;
    return PartScan::Number;
}

enum class AddressScan { Whole, Partial, Refused };

constexpr uint32_t IPV4_PART_MAX = 255;
constexpr uint32_t PORT_MAX = 65535;
constexpr size_t IPV4_PARTS = 4;
constexpr size_t MAC_PARTS = 6;

// "a.b.c.d", or "a.b.c.d:port" when lpPort is given, scanned in the order of
// the text. Partial: the text ends, or stops at a part that is no number,
// before the last part; the parts that were reached replace the caller's, the
// others keep theirs. Refused (a part above 255, a port above 65535, a sign, a
// fifth part, text after the last part): every part and the port become 0,
// whatever the text reached before, and refReason says why. Blanks alone after
// the last part keep the partial rule: scanf stopped there as well.
AddressScan ScanAddress(const char* lpText, size_t nLength, Ipv4Parts& refIp, unsigned int* lpPort,
                        const char*& refReason) {
    const char* p = lpText;
    const char* const lpEnd = lpText + nLength;
    const size_t fields = lpPort != nullptr ? IPV4_PARTS + 1 : IPV4_PARTS;
    uint32_t values[IPV4_PARTS + 1] = {};
    size_t scanned = 0;
    const char* lpReason = nullptr;
    while (scanned < fields) {
        // A separator without its part is left where the text stops.
        const char* const lpSeparator = p;
        if (scanned > 0) {
            const char separator = scanned < IPV4_PARTS ? '.' : ':';
            if (p == lpEnd || *p != separator) break;
            ++p;
        }
        const bool isPort = scanned == IPV4_PARTS;
        const PartScan part = ScanPart(p, lpEnd, isPort ? PORT_MAX : IPV4_PART_MAX, values[scanned]);
        if (part == PartScan::None) {
            p = lpSeparator;
            break;
        }
        if (part != PartScan::Number) {
            lpReason = part == PartScan::Signed ? "a number with a sign"
                       : isPort                 ? "a port above 65535"
                                                : "a part above 255";
            break;
        }
        ++scanned;
    }
    if (lpReason == nullptr && scanned == IPV4_PARTS && p != lpEnd && *p == '.') {
        lpReason = "more than four parts";
    } else if (lpReason == nullptr && (scanned == fields || (scanned == IPV4_PARTS && p != lpEnd && *p != ':')) &&
               !IsBlankTail(p, lpEnd)) {
        // After the address's last part only its port may follow.
        lpReason = "text after its last part";
    }
    if (lpReason != nullptr) {
        refReason = lpReason;
        refIp = Ipv4Parts{};
        if (lpPort != nullptr) *lpPort = 0;
        return AddressScan::Refused;
    }
    for (size_t i = 0; i < scanned && i < IPV4_PARTS; ++i) refIp.p[i] = values[i];
    if (scanned == IPV4_PARTS + 1) *lpPort = values[IPV4_PARTS];
    return scanned == fields && p == lpEnd ? AddressScan::Whole : AddressScan::Partial;
}

constexpr const char* NOT_A_HEX_DIGIT = "a byte that is not a hexadecimal digit";

// "o0:o1:o2:o3:o4:o5", one or two hexadecimal digits each, with the blanks
// scanf's %02x skips before a part. Partial: the text ends, or only blanks
// follow, before the sixth part; the octets that were reached replace the
// caller's, the others keep theirs. Refused (a sign, any other byte that is
// not a hexadecimal digit, a part of three or more digits, a seventh part):
// every octet becomes 0 and refReason says why.
AddressScan ScanMac(const char* lpText, size_t nLength, MacOctets& refMac, const char*& refReason) {
    const char* p = lpText;
    const char* const lpEnd = lpText + nLength;
    unsigned int values[MAC_PARTS] = {};
    size_t scanned = 0;
    const char* lpReason = nullptr;
    while (scanned < MAC_PARTS && lpReason == nullptr) {
        if (scanned > 0) {
            if (IsBlankTail(p, lpEnd)) break;
            if (*p != ':') {
                lpReason = NOT_A_HEX_DIGIT;
                break;
            }
            ++p;
        }
        while (p != lpEnd && IsScanBlank(*p)) ++p;
        if (p == lpEnd) break;
        if (*p == '+' || *p == '-') {
            lpReason = "a part with a sign";
        } else if (!IsHexDigitAscii(*p)) {
            lpReason = NOT_A_HEX_DIGIT;
        } else {
            unsigned int value = 0;
            for (size_t digits = 0; digits < 2 && p != lpEnd && IsHexDigitAscii(*p); ++digits, ++p) {
                value = value * 16U + HexDigitValue(*p);
            }
            if (p != lpEnd && IsHexDigitAscii(*p)) lpReason = "a part of more than two digits";
            values[scanned++] = value;
        }
    }
    if (lpReason == nullptr && scanned == MAC_PARTS && !IsBlankTail(p, lpEnd)) {
        lpReason = *p == ':' ? "more than six parts" : NOT_A_HEX_DIGIT;
    }
    if (lpReason != nullptr) {
        refReason = lpReason;
        refMac = MacOctets{};
        return AddressScan::Refused;
    }
    for (size_t i = 0; i < scanned; ++i) refMac.o[i] = values[i];
    return scanned == MAC_PARTS && p == lpEnd ? AddressScan::Whole : AddressScan::Partial;
}

uint32_t Ipv4Word(const Ipv4Parts& refIp) {
    return (refIp.p[0] << 24) | (refIp.p[1] << 16) | (refIp.p[2] << 8) | refIp.p[3];
}

// Layout of the two network cores: octets 0-3 in the low word, 4-5 on top of
// the high word.
uint32_t NetMacLow(const MacOctets& refMac) {
    return (refMac.o[0] << 24) | (refMac.o[1] << 16) | (refMac.o[2] << 8) | refMac.o[3];
}

uint32_t NetMacHigh(const MacOctets& refMac) { return (refMac.o[4] << 24) | (refMac.o[5] << 16); }

// Layout of the IGMP block: octets 2-5 in the low word, 0-1 at the bottom of
// the high word.
uint32_t IgmpMacLow(const MacOctets& refMac) {
    return (refMac.o[2] << 24) | (refMac.o[3] << 16) | (refMac.o[4] << 8) | refMac.o[5];
}

uint32_t IgmpMacHigh(const MacOctets& refMac) { return (refMac.o[0] << 8) | refMac.o[1]; }

// A text that does not scan whole is programmed all the same; lpMissing says
// what its missing parts become. An empty text counts: a key left out of the
// file is as likely a mistake as a typo. One warning per key and initialisation.
void WarnPartialAddress(CCommonLog& refLog, const char* lpKey, const char* lpText, const char* lpMissing) {
    QUIL_LOG(refLog, LOG_WARNING, "%s[%s] is not a whole address, its missing parts %s", lpKey,
             CIniReader::Escape(lpText).c_str(), lpMissing);
}

constexpr const char* MISSING_AS_ZERO = "are programmed as 0";
constexpr const char* MISSING_AS_BEFORE = "keep the values of the address before it";

// A text with a value the card cannot hold, or with more than the address,
// is not programmed in part: the whole key goes to the card as 0.
void WarnRefusedAddress(CCommonLog& refLog, const char* lpKey, const char* lpText, const char* lpReason,
                        const char* lpProgrammed) {
    QUIL_LOG(refLog, LOG_WARNING, "%s[%s] is refused, it holds %s: %s", lpKey, CIniReader::Escape(lpText).c_str(),
             lpReason, lpProgrammed);
}

constexpr const char* ADDRESS_AS_ZERO = "the address is programmed as 0";
constexpr const char* ADDRESS_AND_PORT_AS_ZERO = "the address and its port are programmed as 0";

// One warning for an address text of a key without a port that was not
// taken whole.
void WarnAddressScan(CCommonLog& refLog, const char* lpKey, const char* lpText, AddressScan result,
                     const char* lpReason, const char* lpMissing) {
    switch (result) {
        case AddressScan::Whole:
            break;
        case AddressScan::Partial:
            WarnPartialAddress(refLog, lpKey, lpText, lpMissing);
            break;
        case AddressScan::Refused:
            WarnRefusedAddress(refLog, lpKey, lpText, lpReason, ADDRESS_AS_ZERO);
            break;
    }
}

MacOctets ScanMacOrWarn(CCommonLog& refLog, const char* lpKey, const CMACType& refText, MacOctets mac,
                        const char* lpMissing) {
    const char* lpReason = "";
    const AddressScan result = ScanMac(refText.data(), refText.Length(), mac, lpReason);
    WarnAddressScan(refLog, lpKey, refText.data(), result, lpReason, lpMissing);
    return mac;
}

Ipv4Parts ScanIpv4OrWarn(CCommonLog& refLog, const char* lpKey, const CIPType& refText, Ipv4Parts ip,
                         const char* lpMissing) {
    const char* lpReason = "";
    const AddressScan result = ScanAddress(refText.data(), refText.Length(), ip, nullptr, lpReason);
    WarnAddressScan(refLog, lpKey, refText.data(), result, lpReason, lpMissing);
    return ip;
}

struct RegWrite {
    uint32_t reg;
    uint32_t value;
};

void WriteInOrder(CDrvRegEnyx& refReg, std::initializer_list<RegWrite> writes) {
    for (const RegWrite& w : writes) refReg.WriteRegister(w.reg, w.value);
}

// One direction (destination or source) of the network addressing.
struct NetAddress {
    MacOctets mac;
    Ipv4Parts ip;
    uint16_t port;
};

// A key the file leaves out has no parts to keep: said as such, not as a
// partial address.
void WarnNotSet(CCommonLog& refLog, const char* lpKey, const char* lpProgrammed) {
    QUIL_LOG(refLog, LOG_WARNING, "%s is not set, %s is programmed", lpKey, lpProgrammed);
}

// From fresh buffers: a partial text never inherits the parts of another address.
NetAddress ScanNetAddress(CCommonLog& refLog, const char* lpMacKey, const CMACType& refMac, const char* lpIpKey,
                          const CIPType& refIp, uint16_t nPort) {
    NetAddress address{MacOctets{}, Ipv4Parts{}, nPort};
    if (refMac.Length() == 0) {
        WarnNotSet(refLog, lpMacKey, "00:00:00:00:00:00");
    } else {
        address.mac = ScanMacOrWarn(refLog, lpMacKey, refMac, MacOctets{}, MISSING_AS_ZERO);
    }
    if (refIp.Length() == 0) {
        WarnNotSet(refLog, lpIpKey, "0.0.0.0");
    } else {
        address.ip = ScanIpv4OrWarn(refLog, lpIpKey, refIp, Ipv4Parts{}, MISSING_AS_ZERO);
    }
    return address;
}

// Registers of one direction of one network core, in the order they are written.
struct NetCoreRegs {
    uint32_t macLow;
    uint32_t macHigh;
    uint32_t ipHigh;
    uint32_t ipLow;
    uint32_t portHigh;
    uint32_t portLow;
};

constexpr NetCoreRegs L2_NET_DST = {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L2_NET_DST_IP_HIGH,
                                    L2_NET_DST_IP_LOW,  L2_NET_DST_PORT_HIGH, L2_NET_DST_PORT_LOW};
constexpr NetCoreRegs L2_NET_SRC = {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH, L2_NET_SRC_IP_HIGH,
                                    L2_NET_SRC_IP_LOW,  L2_NET_SRC_PORT_HIGH, L2_NET_SRC_PORT_LOW};
constexpr NetCoreRegs L1_NET_DST = {L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH, L1_NET_DST_IP_HIGH,
                                    L1_NET_DST_IP_LOW,  L1_NET_DST_PORT_HIGH, L1_NET_DST_PORT_LOW};
constexpr NetCoreRegs L1_NET_SRC = {L1_NET_SRC_MAC_LOW, L1_NET_SRC_MAC_HIGH, L1_NET_SRC_IP_HIGH,
                                    L1_NET_SRC_IP_LOW,  L1_NET_SRC_PORT_HIGH, L1_NET_SRC_PORT_LOW};

void WriteNetCoreDirection(CDrvRegEnyx& refReg, const NetCoreRegs& refRegs, const NetAddress& refAddress) {
    WriteInOrder(refReg, {{refRegs.macLow, NetMacLow(refAddress.mac)},
                          {refRegs.macHigh, NetMacHigh(refAddress.mac)},
                          {refRegs.ipHigh, 0},
                          {refRegs.ipLow, Ipv4Word(refAddress.ip)},
                          {refRegs.portHigh, 0},
                          {refRegs.portLow, refAddress.port}});
}

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// The instrument id is at most 19 characters inside its 20 bytes.
size_t InstIdLength(const char (&instId)[20]) { return strnlen(instId, sizeof(instId)); }

bool InstIdContains(const char (&instId)[20], const char* lpNeedle, size_t nNeedle) {
    const size_t len = InstIdLength(instId);
    for (size_t i = 0; i + nNeedle <= len; ++i) {
        if (std::memcmp(instId + i, lpNeedle, nNeedle) == 0) return true;
    }
    return false;
}

// "SPC" ids begin with "SP" too.
bool IsSpInstrument(const char (&instId)[20]) { return instId[0] == 'S' && instId[1] == 'P'; }

bool IsOption(const char (&instId)[20]) {
    return InstIdContains(instId, "-C-", 3) || InstIdContains(instId, "-P-", 3);
}

bool IsValidContract(const DceInstrumentType& refInst) {
    return refInst.codec_px != PRICE_INVALID && refInst.price_tick != PRICE_INVALID;
}

bool IsPrefixOfInstId(const CListEntryType& refEntry, const char (&instId)[20]) {
    const size_t len = refEntry.Length();
    return len <= InstIdLength(instId) && std::memcmp(refEntry.data(), instId, len) == 0;
}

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

// A list entry as the log shows it: entries are configuration bytes.
std::string EscapedEntry(const CListEntryType& refEntry) {
    return CIniReader::Escape(std::string(refEntry.data(), refEntry.Length()));
}

std::string_view InstIdView(const DceInstrumentType& refInst) {
    return std::string_view(refInst.inst_id, InstIdLength(refInst.inst_id));
}

bool IsChannelInRange(int32_t channelID) { return channelID >= 0 && channelID < U50ChannelInfo::CHANNEL_SIZE; }

uint32_t ChannelBit(int32_t channelID) { return 1U << static_cast<uint32_t>(channelID); }

// What one level-1 list entry found in the instrument table. Instruments are
// the valid contracts: the others never reach the card.
struct Level1EntryOutcome {
    bool isChecked = false;     // the entry was used, not refused as invalid
    bool isMatched = false;     // an instrument's id begins with it
    bool isSelected = false;    // the channel takes one of those instruments
    bool hasSkippedSp = false;  // an SP option among those the option test left out
};

// Entries of one instrument list used by a subscription; later ones are ignored.
constexpr size_t MAX_LIST_ENTRIES = 256;

// refIgnored: how many entries after the first MAX_LIST_ENTRIES were dropped.
std::vector<CListEntryType> UsedListEntries(const U50ChannelInfo& refChannel, size_t& refIgnored) {
    std::vector<CListEntryType> instVec;
    refChannel.insts.SplitByChar(instVec, ',');
    refIgnored = 0;
    if (instVec.size() > MAX_LIST_ENTRIES) {
        refIgnored = instVec.size() - MAX_LIST_ENTRIES;
        instVec.resize(MAX_LIST_ENTRIES);
    }
    return instVec;
}

}  // namespace

int32_t CQuilDceMdApiImpl::_InitFpga(uint32_t configCrc) {
    (void)configCrc;
    _ResetSnapshotState();

    m_logServer.SetLogLevel(TRACE_ALL_LEVELS);
    const UEnabledMask& enabled = m_u50ConfigInfo.enabled_mask;
    _InitDecoderResets();
    if (enabled.dcelevel2 != 0) _InitLevel2Input();
    _InitNetAddressing();
    WriteInOrder(m_drvRegEnyx, {{IGMP_FORCE_JOIN, 0}, {IGMP_RESET, 1}, {IGMP_RESET, 0}});
    if (enabled.igmpflag != 0) _InitIgmp();

    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    return 0;
}

void CQuilDceMdApiImpl::_InitDecoderResets() {
    WriteInOrder(m_drvRegEnyx, {{GLOBAL_RESET_L1, 1},
                                {GLOBAL_RESET_L1, 0},
                                {LOST_DETECT_L1, 0},
                                {START_DECODE_ENABLE_L1, 0},
                                {PRICE_LOW_HIGHT_SAFE_L1, 0}});
    if (m_u50ConfigInfo.enabled_mask.dcelevel1 != 0) {
        WriteInOrder(m_drvRegEnyx, {{RAW_UP_ENABLE_L1, 1}, {LOST_DETECT_L1, 1}, {START_ENABLE_L1, 3}});
    }
    WriteInOrder(m_drvRegEnyx, {{GLOBAL_RESET_L2, 1}, {GLOBAL_RESET_L2, 0}, {START_DECODE_ENABLE_L2, 0}});
}

void CQuilDceMdApiImpl::_InitLevel2Input() {
    WriteInOrder(m_drvRegEnyx, {{NEXT_SEQ_NO, 0}, {LEVEL2_NETPORT, _Level2NetportValue()}});
    _SetRegIpAndPort(LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A, m_u50ConfigInfo.multi_ipport_A);
    _SetRegIpAndPort(LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B, m_u50ConfigInfo.multi_ipport_B);
}

void CQuilDceMdApiImpl::_InitNetAddressing() {
    // Both cores carry the same addresses: scanned once, written twice.
    const U50ConfigInfo& cfg = m_u50ConfigInfo;
    const NetAddress dst = ScanNetAddress(m_logServer, "DSTMAC", cfg.DSTMAC, "DSTIP", cfg.DSTIP, cfg.DSTPORT);
    const NetAddress src = ScanNetAddress(m_logServer, "SRCMAC", cfg.SRCMAC, "SRCIP", cfg.SRCIP, cfg.SRCPORT);
    WriteNetCoreDirection(m_drvRegEnyx, L2_NET_DST, dst);
    WriteNetCoreDirection(m_drvRegEnyx, L2_NET_SRC, src);
    WriteNetCoreDirection(m_drvRegEnyx, L1_NET_DST, dst);
    WriteNetCoreDirection(m_drvRegEnyx, L1_NET_SRC, src);
}

void CQuilDceMdApiImpl::_ResetSnapshotState() {
    _ReleaseSessions();
    m_lastFlag = 0;
    m_maxContractNo = 0;
    m_isTcpInitFinished = false;
    m_snapSessionResetCount = 0;
    for (DceInstrumentType& refInst : m_dceInsTable) refInst = DceInstrumentType();
}

uint32_t CQuilDceMdApiImpl::_Level2NetportValue() {
    // One two-bit field per input port; a port past 15 has no field.
    const uint16_t port = m_u50ConfigInfo.level2_netport;
    if (port > 15) {
        QUIL_LOG(m_logServer, LOG_WARNING, "level2_netport[%u] has no input port field, LEVEL2_NETPORT := 0",
                 static_cast<unsigned int>(port));
        return 0;
    }
    return 3U << (2U * port);
}

// The IGMP texts are scanned in turn, each MAC and each IPv4 text over the
// parts of the one before it: a short text keeps the trailing parts of its
// predecessor, which is what the card has always been programmed with.
void CQuilDceMdApiImpl::_InitIgmp() {
    const U50ConfigInfo& cfg = m_u50ConfigInfo;
    CCommonLog& log = m_logServer;
    const MacOctets localMac = ScanMacOrWarn(log, "igmp_local_mac", cfg.igmp_local_mac, MacOctets{}, MISSING_AS_ZERO);
    const Ipv4Parts localIp = ScanIpv4OrWarn(log, "igmp_local_ip", cfg.igmp_local_ip, Ipv4Parts{}, MISSING_AS_ZERO);
    const MacOctets routerMac = ScanMacOrWarn(log, "igmp_router_mac", cfg.igmp_router_mac, localMac, MISSING_AS_BEFORE);
    const Ipv4Parts routerIp = ScanIpv4OrWarn(log, "igmp_router_ip", cfg.igmp_router_ip, localIp, MISSING_AS_BEFORE);
    const Ipv4Parts groupA = ScanIpv4OrWarn(log, "igmp_group_ip_a", cfg.igmp_group_ip_a, routerIp, MISSING_AS_BEFORE);
    const Ipv4Parts sourceA = ScanIpv4OrWarn(log, "igmp_source_ip_a", cfg.igmp_source_ip_a, groupA, MISSING_AS_BEFORE);
    const Ipv4Parts groupB = ScanIpv4OrWarn(log, "igmp_group_ip_b", cfg.igmp_group_ip_b, sourceA, MISSING_AS_BEFORE);
    const Ipv4Parts sourceB = ScanIpv4OrWarn(log, "igmp_source_ip_b", cfg.igmp_source_ip_b, groupB, MISSING_AS_BEFORE);

    WriteInOrder(m_drvRegEnyx, {{IGMP_LOCAL_MAC_LOW, IgmpMacLow(localMac)},
                                {IGMP_LOCAL_MAC_HIGH, IgmpMacHigh(localMac)},
                                {IGMP_LOCAL_IP, Ipv4Word(localIp)},
                                {IGMP_ROUTER_MAC_LOW, IgmpMacLow(routerMac)},
                                {IGMP_ROUTER_MAC_HIGH, IgmpMacHigh(routerMac)},
                                {IGMP_ROUTER_IP, Ipv4Word(routerIp)},
                                {IGMP_MULT_GROUP_IP_A, Ipv4Word(groupA)},
                                {IGMP_MULT_SOURCE_IP_A, Ipv4Word(sourceA)},
                                {IGMP_MULT_GROUP_IP_B, Ipv4Word(groupB)},
                                {IGMP_MULT_SOURCE_IP_B, Ipv4Word(sourceB)},
                                {IGMP_FORCE_JOIN, 1}});
}

int32_t CQuilDceMdApiImpl::_SetRegIpAndPort(uint32_t ipReg, uint32_t portReg, const CAddressType& ipAndPort) {
    Ipv4Parts ip{};
    unsigned int port = 0;
    const char* lpReason = "";
    const AddressScan scan = ScanAddress(ipAndPort.data(), ipAndPort.Length(), ip, &port, lpReason);
    if (scan != AddressScan::Whole) {
        const char* lpKey = ipReg == LEVEL2_MULTI_IP_A ? "multi_ipport_A"
                            : ipReg == LEVEL2_MULTI_IP_B ? "multi_ipport_B"
                                                         : "address";
        if (scan == AddressScan::Partial) {
            WarnPartialAddress(m_logServer, lpKey, ipAndPort.data(), MISSING_AS_ZERO);
        } else {
            WarnRefusedAddress(m_logServer, lpKey, ipAndPort.data(), lpReason, ADDRESS_AND_PORT_AS_ZERO);
        }
    }
    m_drvRegEnyx.WriteRegister(ipReg, Ipv4Word(ip));
    m_drvRegEnyx.WriteRegister(portReg, port);
    return 0;
}

int32_t CQuilDceMdApiImpl::_AppendRegChannelValue(uint32_t regAddr, int32_t channelID) {
    if (!IsChannelInRange(channelID)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "channel%d is no output channel, reg[0x%x] left alone", channelID, regAddr);
        return 0;
    }
    uint32_t regValue = 0;
    // A failed read delivers 0: writing the bit over it would wipe every
    // other channel's subscription in this register. The driver has logged it.
    if (m_drvRegEnyx.ReadRegister(regAddr, regValue) != 0) return 0;
    m_drvRegEnyx.WriteRegister(regAddr, regValue | ChannelBit(channelID));
    return 0;
}

int32_t CQuilDceMdApiImpl::_ContractUnsubscribeLevel1(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level1 unsubscribe start...", channelID);
    for (uint32_t contractNo = 0; contractNo < CONTRACT_NO_MAX_LEVEL1; ++contractNo) {
        m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL1_BASE + contractNo, 0);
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
    if (IsValidContract(inst)) return true;
    m_logServer.WriteLog(LOG_WARNING,
                         "Invalid price_base or price_tick, level1 subscribe index[%d] = contract_no[%u] inst_id[%s]",
                         logIndex, inst.contract_no, inst.inst_id);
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
            QUIL_LOG(m_logServer, LOG_WARNING,
                     "channel%d level1 list: %zu entries after the first %zu are ignored", channelID, ignored,
                     MAX_LIST_ENTRIES);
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

int32_t CQuilDceMdApiImpl::_ContractUnsubscribeLevel2(int32_t channelID) {
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level2 unsubscribe start...", channelID);
    m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 0);
    m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, 0);
    m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBTYPE_SP, 0);
    for (uint32_t slot = 0; slot < CONTRACT_NO_MAX_LEVEL2; ++slot) {
        m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * slot, 0);
        m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBDATE + 2 * slot, 0);
    }
    m_currLevel2ContractSubCount = 0;
    QUIL_LOG(m_logServer, LOG_INFO, "channel%d level2 unsubscribe end", channelID);
    return 0;
}

bool CQuilDceMdApiImpl::_Level2SubscribeEntry(const CKelCharArray<32>& refEntry, int32_t instIndex, int32_t channelID) {
    uint32_t contractName = 0;
    uint32_t contractDate = 0;
    PackLevel2Entry(refEntry, contractName, contractDate);
    const uint32_t channelMaskBit = 1U << (16U + static_cast<uint32_t>(channelID));

    for (uint32_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
        const int32_t instLevel2Index = static_cast<int32_t>(k);
        uint32_t contractNameReg = 0;
        uint32_t contractDateReg = 0;
        const int32_t nameRead = m_drvRegEnyx.ReadRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, contractNameReg);
        const int32_t dateRead = m_drvRegEnyx.ReadRegister(SUBSCRIBE_LEVEL2_SUBDATE + 2 * k, contractDateReg);
        // An unreadable slot may well hold another contract: never take it for empty.
        if (nameRead != 0 || dateRead != 0) {
            QUIL_LOG(m_logServer, LOG_WARNING,
                     "level2 subscribe index[%d] = inst_id[%s]: slot[%d] unreadable, entry not subscribed", instIndex,
                     refEntry.data(), instLevel2Index);
            return false;
        }
        if ((contractNameReg & 0xFFFFU) == contractName && contractDateReg == contractDate) {
            const uint32_t value = contractNameReg | channelMaskBit;
            m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, value);
            m_logServer.WriteLog(LOG_DEBUG, "level2 1 subscribe instLevel2Index[%d] = [%s][%x][%x][%x]",
                                 instLevel2Index, refEntry.data(), contractName, contractDate, value);
            return true;
        }
        if (contractNameReg == 0 && contractDateReg == 0) {
            ++m_currLevel2ContractSubCount;
            const uint32_t value = contractName | channelMaskBit;
            m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k, value);
            m_drvRegEnyx.WriteRegister(SUBSCRIBE_LEVEL2_SUBDATE + 2 * k, contractDate);
            m_logServer.WriteLog(LOG_DEBUG, "level2 2 subscribe instLevel2Index[%d] = [%s][%x][%x][%x]",
                                 instLevel2Index, refEntry.data(), contractName, contractDate, value);
            return true;
        }
    }
    // Every slot is taken by another contract.
    m_logServer.WriteLog(LOG_WARNING, "Level2 Subscription has reached the limit [%u], Exceeding part is invalid",
                         CONTRACT_NO_MAX_LEVEL2);
    return false;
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
    QUIL_LOG(m_logServer, LOG_WARNING,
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
            if (_Level2SubscribeEntry(entry, instIndex, channelID)) {
                served.push_back(Level2Key(entry));
            } else {
                missed.push_back(j);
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
            QUIL_LOG(m_logServer, LOG_WARNING,
                     "channel%d level2 list entry index[%zu] = inst_id[%s] matches no instrument of the snapshot",
                     channelID, j, EscapedEntry(entry).c_str());
        }
    }
}
