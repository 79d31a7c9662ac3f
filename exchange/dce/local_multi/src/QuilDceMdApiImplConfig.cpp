// Configuration loading: the INI file named at start-up into m_u50ConfigInfo.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The loader's log with the number of warnings it wrote: a file without
// `device` makes the object the manager only when nothing else was doubtful.
struct SLoadLog {
    CCommonLog& log;
    size_t warnings;
};

#define QUIL_LOAD_WARNING(refLoad, fmt, ...) \
    (++(refLoad).warnings, QUIL_LOG_AS((refLoad).log, LOG_WARNING, "_ReadConfig", fmt, ##__VA_ARGS__))

// Copies a text key into its field. The field keeps what fits, as it always
// has; a cut changes the value's meaning (an instrument list may end in a
// shorter prefix), so it is reported with the key and the section.
template <size_t N>
void ReadConfigText(SLoadLog& refLoad, CIniReader& refReader, const char* lpSection, const char* lpKey,
                    const char* lpDefault, CKelCharArray<N>& refField) {
    const std::string value = refReader.ReadString(lpSection, lpKey, lpDefault);
    refField.UnSafeCopyFrom(value.c_str());
    if (refField.Length() != value.size()) {
        QUIL_LOAD_WARNING(refLoad, "ReadConfig [%s] %s cut from %zu to %zu characters", lpSection, lpKey,
                          value.size(), refField.Length());
    }
}

// The debug echo of a text as it was stored: escaped, never cut.
template <size_t N>
void EchoConfigText(CCommonLog& refLog, const char* lpKey, const CKelCharArray<N>& refField) {
    QUIL_LOG_AS(refLog, LOG_DEBUG, "_ReadConfig", "ReadConfig %s=%s", lpKey,
                CIniReader::EscapeAll(refField.data()).c_str());
}

// The whole value, as the reader returns it, equals the word. A value that
// is neither the word nor its opposite means the opposite, and says so: a
// misspelt `enabled` would silently switch a level off.
bool ReadConfigWord(SLoadLog& refLoad, CIniReader& refReader, const char* lpSection, const char* lpKey,
                    const char* lpDefault, const char* lpWord, const char* lpOpposite) {
    const std::string value = refReader.ReadString(lpSection, lpKey, lpDefault);
    if (value == lpWord) {
        return true;
    }
    if (value != lpOpposite) {
        QUIL_LOAD_WARNING(refLoad, "ReadConfig [%s] %s[%s] is neither %s nor %s, taken as %s",
                          lpSection, lpKey, CIniReader::Escape(value).c_str(), lpWord, lpOpposite, lpOpposite);
    }
    return false;
}

// An optional sign and decimal digits, nothing else.
bool IsDecimalText(const std::string& refText) {
    size_t pos = !refText.empty() && (refText[0] == '+' || refText[0] == '-') ? 1 : 0;
    if (pos == refText.size()) {
        return false;
    }
    for (; pos < refText.size(); ++pos) {
        if (refText[pos] < '0' || refText[pos] > '9') {
            return false;
        }
    }
    return true;
}

// Whether a decimal text's number lies in [min, max]; digits beyond the
// range stop counting, so no text overflows.
bool DecimalFits(const std::string& refText, int64_t min, int64_t max) {
    const bool isNegative = refText[0] == '-';
    const int64_t limit = isNegative ? -min : max;
    int64_t magnitude = 0;
    for (size_t pos = (refText[0] == '+' || isNegative) ? 1 : 0; pos < refText.size(); ++pos) {
        magnitude = magnitude * 10 + (refText[pos] - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    return true;
}

enum class ENumberField { INT32, UINT16 };

// A number key present with a text atoi reads only in part, or with a number
// its field cannot hold: one warning with the value the field takes, which
// stays atoi's (cut to the field).
void CheckConfigNumber(SLoadLog& refLoad, CIniReader& refReader, const char* lpKey, ENumberField field,
                       int64_t taken) {
    if (!refReader.HasKey(kConfigSection, lpKey)) {
        return;
    }
    const std::string text = refReader.ReadString(kConfigSection, lpKey, "");
    const long long shownValue = static_cast<long long>(taken);
    if (!IsDecimalText(text)) {
        QUIL_LOAD_WARNING(refLoad,
                          "ReadConfig [config] %s[%s] is not a decimal number, taken as %lld", lpKey,
                          CIniReader::Escape(text).c_str(), shownValue);
    } else if (field == ENumberField::INT32 && !DecimalFits(text, INT32_MIN, INT32_MAX)) {
        QUIL_LOAD_WARNING(refLoad,
                          "ReadConfig [config] %s[%s] does not fit a 32-bit signed number, taken as %lld", lpKey,
                          CIniReader::Escape(text).c_str(), shownValue);
    } else if (field == ENumberField::UINT16 && !DecimalFits(text, 0, 65535)) {
        QUIL_LOAD_WARNING(refLoad,
                          "ReadConfig [config] %s[%s] is not a number 0-65535, taken as %lld", lpKey,
                          CIniReader::Escape(text).c_str(), shownValue);
    }
}

int32_t ReadConfigInt32(SLoadLog& refLoad, CIniReader& refReader, const char* lpKey, int32_t nDefault) {
    const int32_t value = refReader.ReadInt32(kConfigSection, lpKey, nDefault);
    CheckConfigNumber(refLoad, refReader, lpKey, ENumberField::INT32, value);
    return value;
}

uint16_t ReadConfigUInt16(SLoadLog& refLoad, CIniReader& refReader, const char* lpKey, uint16_t nDefault) {
    const uint16_t value = refReader.ReadUInt16(kConfigSection, lpKey, nDefault);
    CheckConfigNumber(refLoad, refReader, lpKey, ENumberField::UINT16, value);
    return value;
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
uint16_t ReadConfigPort(SLoadLog& refLoad, CIniReader& refReader, const char* lpKey) {
    const std::string text = refReader.ReadString(kConfigSection, lpKey, "0");
    size_t pos = 0;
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
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        if (value > 65535) {
            isTooLarge = true;
            value = 65536;  // stays above the range without overflowing
        }
    }
    if (pos > firstDigit && (isSigned || isTooLarge)) {
        QUIL_LOAD_WARNING(refLoad, "%s[%s] is not a port 0-65535, programmed as 0", lpKey,
                          CIniReader::Escape(text).c_str());
        return 0;
    }
    const uint16_t port = pos > firstDigit ? static_cast<uint16_t>(value) : 0;
    if (!IsDecimalText(text)) {
        QUIL_LOAD_WARNING(refLoad,
                          "ReadConfig [config] %s[%s] is not a decimal number, taken as %u", lpKey,
                          CIniReader::Escape(text).c_str(), static_cast<uint32_t>(port));
    }
    return port;
}

// Section names the loader reads: "config" and "channel0" to "channel15".
bool IsChannelSection(const std::string& refName) {
    for (int32_t n = 0; n < U50ChannelInfo::CHANNEL_SIZE; ++n) {
        if (refName == "channel" + std::to_string(n)) {
            return true;
        }
    }
    return false;
}

// Every key the loader reads, whatever the channel: a channel process that
// shares the manager's file is not warned about the manager's keys.
const char* const kConfigKeys[] = {
    "cpucore", "device", "log_level", "wait_snap_timeout",
    "level2_netport", "multi_ipport_A", "multi_ipport_B", "dce_level1", "dce_level2",
    "DSTMAC", "DSTIP", "DSTPORT", "SRCMAC", "SRCIP", "SRCPORT", "price_low_high_safe_l1",
    "igmpflag", "igmp_local_mac", "igmp_local_ip", "igmp_router_mac", "igmp_router_ip",
    "igmp_group_ip_a", "igmp_source_ip_a", "igmp_group_ip_b", "igmp_source_ip_b"};
const char* const kChannelKeys[] = {"insts", "options", "sp_spc"};

template <size_t N>
bool IsKnownKey(const char* const (&keys)[N], const std::string& refKey) {
    for (const char* lpKey : keys) {
        if (refKey == lpKey) {
            return true;
        }
    }
    return false;
}

// What the reader read past, one warning a line. A second `device` with
// another value is no doubtful line but two devices: the first such line is
// returned for the caller to refuse the file, and not warned about.
const CIniReader::SReportedLine* LogReportedLines(SLoadLog& refLoad, const CIniReader& refReader) {
    const CIniReader::SReportedLine* lpDeviceClash = nullptr;
    for (const CIniReader::SReportedLine& refLine : refReader.ReportedLines()) {
        const std::string text = CIniReader::Escape(refLine.text);
        switch (refLine.kind) {
            case CIniReader::LINE_NOT_KEY:
                QUIL_LOAD_WARNING(refLoad, "ReadConfig line %zu is no header, comment or key = value line, ignored: %s",
                                  refLine.line, text.c_str());
                break;
            case CIniReader::LINE_BEFORE_HEADER:
                QUIL_LOAD_WARNING(refLoad, "ReadConfig line %zu stands before the first [section] header, ignored: %s",
                                  refLine.line, text.c_str());
                break;
            case CIniReader::LINE_REPEATED_KEY:
                if (refLine.section == kConfigSection && refLine.key == "device" &&
                    refLine.value != refLine.previousValue) {
                    if (lpDeviceClash == nullptr) lpDeviceClash = &refLine;
                    break;
                }
                QUIL_LOAD_WARNING(refLoad,
                                  "ReadConfig line %zu sets [%s] %s again after line %zu, the later value is taken: %s",
                                  refLine.line, CIniReader::Escape(refLine.section).c_str(),
                                  CIniReader::Escape(refLine.key).c_str(), refLine.previousLine, text.c_str());
                break;
        }
    }
    return lpDeviceClash;
}

// Sections the loader never reads, and keys it never reads in the sections
// it does: a misspelt name would otherwise leave its default without a word.
void LogUnknownNames(SLoadLog& refLoad, const CIniReader& refReader) {
    for (const CIniReader::SNameLine& refName : refReader.NameLines()) {
        const bool isConfig = refName.section == kConfigSection;
        const bool isChannel = !isConfig && IsChannelSection(refName.section);
        if (refName.key.empty()) {
            if (!isConfig && !isChannel) {
                QUIL_LOAD_WARNING(refLoad,
                                  "ReadConfig line %zu: section [%s] is not read, only [config] and [channel0] to "
                                  "[channel15] are (names are case-sensitive)",
                                  refName.line, CIniReader::Escape(refName.section).c_str());
            }
        } else if ((isConfig && !IsKnownKey(kConfigKeys, refName.key)) ||
                   (isChannel && !IsKnownKey(kChannelKeys, refName.key))) {
            QUIL_LOAD_WARNING(refLoad, "ReadConfig line %zu: key %s in [%s] is not read (names are case-sensitive)",
                              refName.line, CIniReader::Escape(refName.key).c_str(),
                              CIniReader::Escape(refName.section).c_str());
        }
    }
}

}  // namespace

int32_t CQuilDceMdApiImpl::_ReadConfig() {
    CIniReader iniReader;
    // The path is the user's text, shown like a text from the file.
    const std::string shownPath = CIniReader::Escape(m_configFileName.data());
    const char* lpPath = shownPath.c_str();
    if (!iniReader.ReadConfig(m_configFileName.data())) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
        const std::string line = CIniReader::Escape(iniReader.ErrorText());
        switch (iniReader.LastError()) {
            case CIniReader::READ_OPEN_FAILED:
                QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s cannot be opened: %s", lpPath,
                         std::strerror(iniReader.ErrorNumber()));
                break;
            case CIniReader::READ_NOT_REGULAR:
                QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s is not a regular file", lpPath);
                break;
            case CIniReader::READ_TOO_LARGE:
                QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s is larger than %zu bytes", lpPath,
                         CIniReader::MAX_FILE_SIZE);
                break;
            case CIniReader::READ_BAD_HEADER:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu begins with [ but is not one [section] header, a # comment after it "
                         "at most: %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_NOT_HEADER:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu is a malformed header: it holds a [ before any = but does not begin "
                         "with it (a stray byte before a [section] header?): %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_HEADER_CR:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu is a header line with a carriage return inside it (lines that end in "
                         "a carriage return alone are not read): %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_CR_ONLY:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s ends its lines in carriage returns alone, which are not read as line ends "
                         "(save it with LF or CR LF line ends): %s",
                         lpPath, line.c_str());
                break;
            case CIniReader::READ_COMMENT_CR:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu: a carriage return inside a comment hides the text after it; are the "
                         "line ends mixed? %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_COMMENT_VT:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu: a vertical tab inside a comment hides the text after it, which a "
                         "terminal or an editor may show on a line of its own: %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_COMMENT_FF:
                QUIL_LOG(m_logServer, LOG_ERROR,
                         "ReadConfig %s line %zu: a form feed inside a comment hides the text after it, which a "
                         "terminal or an editor may show on a line of its own: %s",
                         lpPath, iniReader.ErrorLine(), line.c_str());
                break;
            case CIniReader::READ_NUL_BYTE:
                QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s line %zu holds a NUL byte: %s", lpPath,
                         iniReader.ErrorLine(), line.c_str());
                if (iniReader.BeginsAsUtf16()) {
                    QUIL_LOG(m_logServer, LOG_ERROR,
                             "ReadConfig %s begins with a UTF-16 byte-order mark: it looks like UTF-16 and must be "
                             "saved as UTF-8",
                             lpPath);
                }
                break;
            case CIniReader::READ_OK:
                break;
        }
        return -1;
    }
    SLoadLog load{m_logServer, 0};
    const CIniReader::SReportedLine* lpDeviceClash = LogReportedLines(load, iniReader);
    LogUnknownNames(load, iniReader);
    // Without [config] every key takes its default, and the default device
    // makes the object the manager that resets the card under the others.
    if (!iniReader.HasSection(kConfigSection)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
        QUIL_LOG(m_logServer, LOG_ERROR,
                 "ReadConfig %s has no [config] section (section names are case-sensitive and blanks inside the "
                 "brackets count)",
                 lpPath);
        return -1;
    }
    // A channel's file with the manager's appended, or a second [config]:
    // whichever value won, one of two processes would drive the wrong channel.
    if (lpDeviceClash != nullptr) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
        QUIL_LOG(m_logServer, LOG_ERROR,
                 "ReadConfig %s names two devices: line %zu device[%s] and line %zu device[%s] (one file, one device)",
                 lpPath, lpDeviceClash->previousLine, CIniReader::Escape(lpDeviceClash->previousValue).c_str(),
                 lpDeviceClash->line, CIniReader::Escape(lpDeviceClash->value).c_str());
        return -1;
    }
    U50ConfigInfo& refConfig = m_u50ConfigInfo;

    refConfig.cpucore = ReadConfigInt32(load, iniReader, "cpucore", -1);
    const std::string device = iniReader.ReadString(kConfigSection, "device", "xilinx0:0");
    const size_t deviceLine = iniReader.KeyLine(kConfigSection, "device");  // 0: no such key
    const bool hasDevice = deviceLine != 0;
    if (!ParseDevice(device, refConfig.bus_id, refConfig.channel_id)) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
        QUIL_LOG(m_logServer, LOG_ERROR,
                 "ReadConfig %s line %zu: device[%s] is not xilinx<card>:<channel> with card 0-65535 and channel 0-15",
                 lpPath, deviceLine, CIniReader::Escape(device).c_str());
        return -1;
    }
    // For the start's line when the card index cannot be opened; a parsed
    // device is printable and short.
    m_deviceText.UnSafeCopyFrom(hasDevice ? CIniReader::Escape(device).c_str() : "");
    m_deviceLine = deviceLine;
    refConfig.log_level = static_cast<ELOGLEVEL>(ReadConfigInt32(load, iniReader, "log_level", 15));
    QUIL_LOG(m_logServer, LOG_DEBUG, "log_level[%d]", static_cast<int32_t>(refConfig.log_level));
    QUIL_LOG(m_logServer, LOG_DEBUG, "cpucore[%d]", refConfig.cpucore);
    QUIL_LOG(m_logServer, LOG_DEBUG, "bus_id[%d] channel_id[%d]", refConfig.bus_id, refConfig.channel_id);
    refConfig.wait_snap_timeout = ReadConfigUInt16(load, iniReader, "wait_snap_timeout", 300);

    // Only the manager programs the card, so only it reads the card's keys;
    // a file without `device` has made the object the manager.
    if (refConfig.channel_id != MANAGER_CHANNEL) {
        return 0;
    }

    refConfig.level2_netport = ReadConfigUInt16(load, iniReader, "level2_netport", 0);
    ReadConfigText(load, iniReader, kConfigSection, "multi_ipport_A",
                   QUIL_DEFAULT_GROUP_IP_A QUIL_DEFAULT_GROUP_PORT, refConfig.multi_ipport_A);
    ReadConfigText(load, iniReader, kConfigSection, "multi_ipport_B",
                   QUIL_DEFAULT_GROUP_IP_B QUIL_DEFAULT_GROUP_PORT, refConfig.multi_ipport_B);
    refConfig.enabled_mask.dcelevel1 =
        ReadConfigWord(load, iniReader, kConfigSection, "dce_level1", "enabled", "enabled", "disabled");
    refConfig.enabled_mask.dcelevel2 =
        ReadConfigWord(load, iniReader, kConfigSection, "dce_level2", "enabled", "enabled", "disabled");
    ReadConfigText(load, iniReader, kConfigSection, "DSTMAC", "", refConfig.DSTMAC);
    ReadConfigText(load, iniReader, kConfigSection, "DSTIP", "", refConfig.DSTIP);
    refConfig.DSTPORT = ReadConfigPort(load, iniReader, "DSTPORT");
    ReadConfigText(load, iniReader, kConfigSection, "SRCMAC", "", refConfig.SRCMAC);
    ReadConfigText(load, iniReader, kConfigSection, "SRCIP", "", refConfig.SRCIP);
    refConfig.SRCPORT = ReadConfigPort(load, iniReader, "SRCPORT");
    refConfig.price_low_high_safe_l1 = (ReadConfigUInt16(load, iniReader, "price_low_high_safe_l1", 0) == 1);
    QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig level2_netport=%u", static_cast<uint32_t>(refConfig.level2_netport));
    EchoConfigText(m_logServer, "multi_ipport_A", refConfig.multi_ipport_A);
    EchoConfigText(m_logServer, "multi_ipport_B", refConfig.multi_ipport_B);

    refConfig.enabled_mask.igmpflag =
        ReadConfigWord(load, iniReader, kConfigSection, "igmpflag", "disabled", "enabled", "disabled");
    if (refConfig.enabled_mask.igmpflag) {
        ReadConfigText(load, iniReader, kConfigSection, "igmp_local_mac", "11:22:33:44:55:66",
                       refConfig.igmp_local_mac);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_local_ip", "16.16.16.16",
                       refConfig.igmp_local_ip);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_router_mac", "01:00:5e:00:00:16",
                       refConfig.igmp_router_mac);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_router_ip", "224.0.0.22",
                       refConfig.igmp_router_ip);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_group_ip_a", QUIL_DEFAULT_GROUP_IP_A,
                       refConfig.igmp_group_ip_a);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_source_ip_a", QUIL_DEFAULT_SOURCE_IP_A,
                       refConfig.igmp_source_ip_a);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_group_ip_b", QUIL_DEFAULT_GROUP_IP_B,
                       refConfig.igmp_group_ip_b);
        ReadConfigText(load, iniReader, kConfigSection, "igmp_source_ip_b", QUIL_DEFAULT_SOURCE_IP_B,
                       refConfig.igmp_source_ip_b);
        EchoConfigText(m_logServer, "igmp_local_mac", refConfig.igmp_local_mac);
        EchoConfigText(m_logServer, "igmp_local_ip", refConfig.igmp_local_ip);
        EchoConfigText(m_logServer, "igmp_router_mac", refConfig.igmp_router_mac);
        EchoConfigText(m_logServer, "igmp_router_ip", refConfig.igmp_router_ip);
        EchoConfigText(m_logServer, "igmp_group_ip_a", refConfig.igmp_group_ip_a);
        EchoConfigText(m_logServer, "igmp_source_ip_a", refConfig.igmp_source_ip_a);
        EchoConfigText(m_logServer, "igmp_group_ip_b", refConfig.igmp_group_ip_b);
        EchoConfigText(m_logServer, "igmp_source_ip_b", refConfig.igmp_source_ip_b);
    }

    for (int32_t channelIndex = 0; channelIndex < U50ChannelInfo::CHANNEL_SIZE; ++channelIndex) {
        U50ChannelInfo& refChannel = refConfig.channelInfo[channelIndex];
        CChannelNameType channelName("channel");
        channelName.Append(channelIndex);
        const char* lpSection = channelName.data();
        ReadConfigText(load, iniReader, lpSection, "insts", "", refChannel.insts);
        refChannel.options = ReadConfigWord(load, iniReader, lpSection, "options", "norecv", "recv", "norecv");
        refChannel.recvsp = ReadConfigWord(load, iniReader, lpSection, "sp_spc", "norecv", "recv", "norecv");
        refChannel.recvall = (refChannel.insts.Comp("all") == 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s insts=%s", lpSection,
                 CIniReader::EscapeAll(refChannel.insts.data()).c_str());
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s options=%d", lpSection, refChannel.options ? 1 : 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s recvsp=%d", lpSection, refChannel.recvsp ? 1 : 0);
        QUIL_LOG(m_logServer, LOG_DEBUG, "ReadConfig %s recvall=%d", lpSection, refChannel.recvall ? 1 : 0);
    }

    if (!refConfig.enabled_mask.dcelevel1 && !refConfig.enabled_mask.dcelevel2) {
        QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
        QUIL_LOG(m_logServer, LOG_ERROR,
                 "Both the first and fifth level markets have not been activated dcelevel1[%d] dcelevel2[%d]",
                 static_cast<int32_t>(refConfig.enabled_mask.dcelevel1),
                 static_cast<int32_t>(refConfig.enabled_mask.dcelevel2));
        return -1;
    }
    if (!hasDevice) {
        // The default device is taken on purpose only from a clean file: a
        // doubtful line is as likely the channel's mistyped or misplaced
        // `device`, and the manager resets the card under every channel.
        if (load.warnings != 0) {
            QUIL_LOG(m_logServer, LOG_ERROR, "ReadConfig %s failed", lpPath);
            QUIL_LOG(m_logServer, LOG_ERROR,
                     "ReadConfig %s has no device in [config], so this object would have become the manager of card "
                     "0 (xilinx0:0) and reset it; refused for the %zu warning(s) above (a mistyped or misplaced "
                     "device line?)",
                     lpPath, load.warnings);
            return -1;
        }
        QUIL_LOG(m_logServer, LOG_WARNING,
                 "ReadConfig [config] has no device: this object is the manager of card 0 (xilinx0:0) and will reset "
                 "and program it");
    }
    return 0;
}
