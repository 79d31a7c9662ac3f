// Configuration loading: the INI file named at start-up into m_u50ConfigInfo.

#include <cstdint>
#include <string>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"
#include "public/config/IniReader.h"

// Defaults of the level-2 feeds when the file names none: two groups of the
// administratively scoped block 239.0.0.0/8 and two unicast sources.
#define QUIL_DEFAULT_GROUP_IP_A "239.100.1.1"
#define QUIL_DEFAULT_GROUP_IP_B "239.100.1.2"
#define QUIL_DEFAULT_SOURCE_IP_A "10.100.1.1"
#define QUIL_DEFAULT_SOURCE_IP_B "10.100.1.2"
// The colon belongs to the literal, so placing it after a group macro yields one "ip:port" text at
// compile time, while the IGMP keys reuse the same group macro without a port.
#define QUIL_DEFAULT_GROUP_PORT ":12581"

using namespace Quil_U50;

namespace {

// Section of the keys that exist once per file; the per-channel keys live in sections named
// "channel" plus the index.
const char kConfigSection[] = "config";

// Copies a text key into its field. The field keeps what fits, as it always
// has; a cut changes the value's meaning (an instrument list may end in a
// shorter prefix), so it is reported with the key and the section.
template <size_t N>
void ReadConfigText(CCommonLog& refLog, CIniReader& refReader, const char* lpSection, const char* lpKey,
                    const char* lpDefault, CKelCharArray<N>& refField) {
    // The full text stays in a string, because its length is needed after the copy to tell whether
    // the field took all of it.
    const std::string value = refReader.ReadString(lpSection, lpKey, lpDefault);
    refField.UnSafeCopyFrom(value.c_str());
    if (refField.Length() != value.size()) {
        QUIL_LOG_AS(refLog, LOG_WARNING, "_ReadConfig", "ReadConfig [%s] %s cut from %zu to %zu characters", lpSection,
                    lpKey, value.size(), refField.Length());
    }
}

// The whole value, as the reader returns it, equals the word.
bool ConfigTextIs(CIniReader& refReader, const char* lpSection, const char* lpKey, const char* lpDefault,
                  const char* lpWord) {
    // The comparison is exact and case-sensitive: "Enabled" is not "enabled". An unrecognised word
    // therefore counts as false, even for a key whose default would make it true.
    return refReader.ReadString(lpSection, lpKey, lpDefault) == lpWord;
}

// Decimal digits only, at most `max`; `refPos` moves past them.
bool ParseBoundedDecimal(const std::string& refText, size_t& refPos, uint32_t max, uint32_t& refValue) {
    // Remembering the start tells "no digit at all" apart from the number 0.
    const size_t first = refPos;
    uint32_t value = 0;
    for (; refPos < refText.size() && refText[refPos] >= '0' && refText[refPos] <= '9'; ++refPos) {
        value = value * 10 + static_cast<uint32_t>(refText[refPos] - '0');
        // Testing after each digit keeps the value at or below max before the next multiplication.
        // With max 65535 the largest intermediate is 655359, far inside 32 bits. On this return
        // refPos has already moved but refValue is untouched.
        if (value > max) {
            return false;
        }
    }
    if (refPos == first) {
        return false;
    }
    refValue = value;
    return true;
}

// Exactly "xilinx<card>:<channel>". A text that only nearly matches would
// leave channel 0, and the object would reset and program the card as its
// manager, so it is refused instead.
bool ParseDevice(const std::string& refDevice, int32_t& refBusId, int32_t& refChannelId) {
    static const char kPrefix[] = "xilinx";
    // sizeof counts the terminating NUL, so 7 - 1 = 6 characters are compared. A text shorter than
    // that simply compares unequal.
    const size_t prefixLength = sizeof(kPrefix) - 1;
    if (refDevice.compare(0, prefixLength, kPrefix) != 0) {
        return false;
    }
    size_t pos = prefixLength;
    uint32_t card = 0;
    // The size test must come before the index, as the digits may be the last thing in the text:
    // "xilinx0" stops at pos 7, which is its size, and is refused.
    if (!ParseBoundedDecimal(refDevice, pos, 65535, card) || pos >= refDevice.size() || refDevice[pos] != ':') {
        return false;
    }
    ++pos;
    uint32_t channel = 0;
    // The upper bound is the last valid index of channelInfo. The end-of-text test that follows
    // refuses trailing characters: "xilinx0:3" ends at pos 9, its size, whereas "xilinx0:3x"
    // leaves one character over.
    if (!ParseBoundedDecimal(refDevice, pos, static_cast<uint32_t>(U50ChannelInfo::CHANNEL_SIZE - 1), channel) ||
        pos != refDevice.size()) {
        return false;
    }
    // Both results are stored only once the whole text has been accepted, so a refused text leaves
    // the caller's values as they were.
    refBusId = static_cast<int32_t>(card);
    refChannelId = static_cast<int32_t>(channel);
    return true;
}

// A port read as atoi reads it, except that a signed number or one above
// 65535 is programmed as 0 with a warning instead of as its low 16 bits,
// which would be some other port.
uint16_t ReadConfigPort(CCommonLog& refLog, CIniReader& refReader, const char* lpKey) {
    const std::string text = refReader.ReadString(kConfigSection, lpKey, "0");
    size_t pos = 0;
    // The same white space atoi skips in the C locale: the blank and the codes from tab to
    // carriage return.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) {
        ++pos;
    }
    const bool isSigned = pos < text.size() && (text[pos] == '+' || text[pos] == '-');
    if (isSigned) {
        ++pos;
    }
    const size_t firstDigit = pos;
    uint32_t value = 0;
    bool isTooLarge = false;
    // Reading stops at the first non-digit and ignores the rest, as atoi does: "12581abc" gives
    // 12581.
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        if (value > 65535) {
            isTooLarge = true;
            value = 65536;  // stays above the range without overflowing
        }
    }
    // Text without a digit gives 0 with no warning, and this test comes first, so a lone "-" is
    // silent too.
    if (pos == firstDigit) {
        return 0;
    }
    // Without this, "70000" would become 70000 - 65536 = 4464 and "-1" would become 65535. The
    // sign alone is enough for refusal, so "+80" is also programmed as 0.
    if (isSigned || isTooLarge) {
        QUIL_LOG_AS(refLog, LOG_WARNING, "_ReadConfig", "%s[%s] is not a port 0-65535, programmed as 0", lpKey,
                    text.c_str());
        return 0;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

// Returns 0 on success and -1 when the file cannot be read, the device text is malformed, or the
// manager has both market levels switched off. Values go straight into m_u50ConfigInfo as they are
// read, so a failure can leave it partly filled: cpucore, for example, is already set when a bad
// device ends the load.
int32_t CQuilDceMdApiImpl::_ReadConfig() {
    CIniReader iniReader;
    if (!iniReader.ReadConfig(m_configFileName.data())) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", m_configFileName.data());
        // The line above is written for every failure; these two causes get a second line that
        // names them.
        if (iniReader.LastError() == CIniReader::READ_NOT_REGULAR) {
            QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s is not a regular file", m_configFileName.data());
        } else if (iniReader.LastError() == CIniReader::READ_TOO_LARGE) {
            QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s is larger than %zu bytes", m_configFileName.data(),
                     CIniReader::MAX_FILE_SIZE);
        }
        return -1;
    }
    U50ConfigInfo& refConfig = m_u50ConfigInfo;

    refConfig.cpucore = iniReader.ReadInt32(kConfigSection, "cpucore", -1);
    // A missing key and a malformed one differ: the first falls back to card 0, channel 0, while
    // the second ends the load below.
    const std::string device = iniReader.ReadString(kConfigSection, "device", "xilinx0:0");
    if (!ParseDevice(device, refConfig.bus_id, refConfig.channel_id)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "device[%s] is not xilinx<card>:<channel> with card 0-65535 and channel 0-15",
                 device.c_str());
        return -1;
    }
    // Only stored here, not handed to the logger. _SnapshotCompletion sets this mask again after
    // it has raised the level for the upload switch write.
    refConfig.log_level = static_cast<ELOGLEVEL>(iniReader.ReadInt32(kConfigSection, "log_level", 15));
    QUIL_LOG(m_logServer, LOG_DEBUG, "log_level[%d]", static_cast<int32_t>(refConfig.log_level));
    QUIL_LOG(m_logServer, LOG_DEBUG, "cpucore[%d]", refConfig.cpucore);
    QUIL_LOG(m_logServer, LOG_DEBUG, "bus_id[%d] channel_id[%d]", refConfig.bus_id, refConfig.channel_id);
    // Read before the manager test below, so that every channel gets it.
    refConfig.wait_snap_timeout = iniReader.ReadUInt16(kConfigSection, "wait_snap_timeout", 300);

    // Only the manager programs the card, so only it reads the card's keys.
    if (refConfig.channel_id != MANAGER_CHANNEL) {
        // The card fields and enabled_mask are not filled on this path, and the check for both
        // levels being off is skipped as well. Code that runs on other channels must therefore
        // test the channel before using them, as _OnDmaEvent does.
        return 0;
    }

    refConfig.level2_netport = iniReader.ReadUInt16(kConfigSection, "level2_netport", 0);
    ReadConfigText(m_logServer, iniReader, kConfigSection, "multi_ipport_A",
                   QUIL_DEFAULT_GROUP_IP_A QUIL_DEFAULT_GROUP_PORT, refConfig.multi_ipport_A);
    ReadConfigText(m_logServer, iniReader, kConfigSection, "multi_ipport_B",
                   QUIL_DEFAULT_GROUP_IP_B QUIL_DEFAULT_GROUP_PORT, refConfig.multi_ipport_B);
    // Both levels are on when their key is missing; any text other than "enabled" switches the
    // level off.
    refConfig.enabled_mask.dcelevel1 = ConfigTextIs(iniReader, kConfigSection, "dce_level1", "enabled", "enabled");
    refConfig.enabled_mask.dcelevel2 = ConfigTextIs(iniReader, kConfigSection, "dce_level2", "enabled", "enabled");
    ReadConfigText(m_logServer, iniReader, kConfigSection, "DSTMAC", "", refConfig.DSTMAC);
    ReadConfigText(m_logServer, iniReader, kConfigSection, "DSTIP", "", refConfig.DSTIP);
    refConfig.DSTPORT = ReadConfigPort(m_logServer, iniReader, "DSTPORT");
    ReadConfigText(m_logServer, iniReader, kConfigSection, "SRCMAC", "", refConfig.SRCMAC);
    ReadConfigText(m_logServer, iniReader, kConfigSection, "SRCIP", "", refConfig.SRCIP);
    refConfig.SRCPORT = ReadConfigPort(m_logServer, iniReader, "SRCPORT");
    // Only the number 1 turns this on; a missing key reads as 0 and leaves it off.
    refConfig.price_low_high_safe_l1 = (iniReader.ReadUInt16(kConfigSection, "price_low_high_safe_l1", 0) == 1);
    QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig level2_netport=%u", static_cast<uint32_t>(refConfig.level2_netport));
    QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig multi_ipport_A=%s", refConfig.multi_ipport_A.data());
    QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig multi_ipport_B=%s", refConfig.multi_ipport_B.data());

    // Unlike the two level switches, this one is off unless the file says "enabled". When it is
    // off, the igmp_ keys are not read and their fields keep what they held.
    refConfig.enabled_mask.igmpflag = ConfigTextIs(iniReader, kConfigSection, "igmpflag", "disabled", "enabled");
    if (refConfig.enabled_mask.igmpflag) {
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_local_mac", "11:22:33:44:55:66",
                       refConfig.igmp_local_mac);
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_local_ip", "16.16.16.16",
                       refConfig.igmp_local_ip);
        // This default and the router IP default below belong together: the MAC is the Ethernet
        // mapping of that multicast group, whose last octet 22 is hexadecimal 16. Changing one
        // calls for changing the other.
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_router_mac", "01:00:5e:00:00:16",
                       refConfig.igmp_router_mac);
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_router_ip", "224.0.0.22",
                       refConfig.igmp_router_ip);
        // The default equals the IP part of the multi_ipport_A default, but the keys are
        // independent: a file that moves the feed to another group has to name it in both. The
        // same holds for B.
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_group_ip_a", QUIL_DEFAULT_GROUP_IP_A,
                       refConfig.igmp_group_ip_a);
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_source_ip_a", QUIL_DEFAULT_SOURCE_IP_A,
                       refConfig.igmp_source_ip_a);
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_group_ip_b", QUIL_DEFAULT_GROUP_IP_B,
                       refConfig.igmp_group_ip_b);
        ReadConfigText(m_logServer, iniReader, kConfigSection, "igmp_source_ip_b", QUIL_DEFAULT_SOURCE_IP_B,
                       refConfig.igmp_source_ip_b);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_local_mac=%s", refConfig.igmp_local_mac.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_local_ip=%s", refConfig.igmp_local_ip.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_router_mac=%s", refConfig.igmp_router_mac.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_router_ip=%s", refConfig.igmp_router_ip.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_group_ip_a=%s", refConfig.igmp_group_ip_a.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_source_ip_a=%s", refConfig.igmp_source_ip_a.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_group_ip_b=%s", refConfig.igmp_group_ip_b.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig igmp_source_ip_b=%s", refConfig.igmp_source_ip_b.data());
    }

    // The manager reads the sections of all channels, not just its own. A channel without a
    // section gets the defaults: an empty instrument list and nothing to receive.
    for (int32_t channelIndex = 0; channelIndex < U50ChannelInfo::CHANNEL_SIZE; ++channelIndex) {
        U50ChannelInfo& refChannel = refConfig.channelInfo[channelIndex];
        CChannelNameType channelName("channel");
        // The index is appended as decimal text, so index 3 reads section "channel3".
        channelName.Append(channelIndex);
        const char* lpSection = channelName.data();
        ReadConfigText(m_logServer, iniReader, lpSection, "insts", "", refChannel.insts);
        refChannel.options = ConfigTextIs(iniReader, lpSection, "options", "norecv", "recv");
        refChannel.recvsp = ConfigTextIs(iniReader, lpSection, "sp_spc", "norecv", "recv");
        // Derived from the stored field, not from a key of its own. The list must be exactly
        // "all"; a longer text that merely contains the word does not count.
        refChannel.recvall = (refChannel.insts.Comp("all") == 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s insts=%s", lpSection, refChannel.insts.data());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s options=%d", lpSection, refChannel.options ? 1 : 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s recvsp=%d", lpSection, refChannel.recvsp ? 1 : 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s recvall=%d", lpSection, refChannel.recvall ? 1 : 0);
    }

    // One active level is enough. As both default to on, this is reached only when the file sets
    // both keys to something other than "enabled". The check stands last, so the log already shows
    // the rest of the configuration when the load is refused.
    if (!refConfig.enabled_mask.dcelevel1 && !refConfig.enabled_mask.dcelevel2) {
        QUIL_LOG(m_logServer, LOG_ERROR,
                 "Both the first and fifth level markets have not been activated dcelevel1[%d] dcelevel2[%d]",
                 static_cast<int32_t>(refConfig.enabled_mask.dcelevel1),
                 static_cast<int32_t>(refConfig.enabled_mask.dcelevel2));
        return -1;
    }
    return 0;
}

