// Scanning of address and MAC texts, and the register word layouts they go
// into (declared in AddressText.h).

#include "exchange/dce/local_multi/include/AddressText.h"

namespace Quil_U50 {

namespace {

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

constexpr uint32_t IPV4_PART_MAX = 255;
constexpr uint32_t PORT_MAX = 65535;
constexpr size_t IPV4_PARTS = 4;
constexpr size_t MAC_PARTS = 6;

constexpr const char* NOT_A_HEX_DIGIT = "a byte that is not a hexadecimal digit";

}  // namespace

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

uint32_t NetMacLow(const MacOctets& refMac) {
    return (refMac.o[0] << 24) | (refMac.o[1] << 16) | (refMac.o[2] << 8) | refMac.o[3];
}

uint32_t NetMacHigh(const MacOctets& refMac) { return (refMac.o[4] << 24) | (refMac.o[5] << 16); }

uint32_t IgmpMacLow(const MacOctets& refMac) {
    return (refMac.o[2] << 24) | (refMac.o[3] << 16) | (refMac.o[4] << 8) | refMac.o[5];
}

uint32_t IgmpMacHigh(const MacOctets& refMac) { return (refMac.o[0] << 8) | refMac.o[1]; }

}  // namespace Quil_U50
