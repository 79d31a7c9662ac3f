#pragma once

// Address and MAC texts of the configuration as the card initialisation
// programs them: scanned part by part in the order of the text, then put into
// the register word layouts of the card's cores. No logging here: the card
// initialisation warns about what a scan did not take whole.

#include <cstddef>
#include <cstdint>

namespace Quil_U50 {

// Octets of a MAC text in the order of the text, each 0 to 255.
struct MacOctets {
    unsigned int o[6];
};

// The four parts of a dotted IPv4 text, each 0 to 255.
struct Ipv4Parts {
    unsigned int p[4];
};

enum class AddressScan { Whole, Partial, Refused };

// "a.b.c.d", or "a.b.c.d:port" when lpPort is given, scanned in the order of
// the text. Partial: the text ends, or stops at a part that is no number,
// before the last part; the parts that were reached replace the caller's, the
// others keep theirs. Refused (a part above 255, a port above 65535, a sign, a
// fifth part, text after the last part): every part and the port become 0,
// whatever the text reached before, and refReason says why. Blanks alone after
// the last part keep the partial rule: scanf stopped there as well.
AddressScan ScanAddress(const char* lpText, size_t nLength, Ipv4Parts& refIp, unsigned int* lpPort,
                        const char*& refReason);

// "o0:o1:o2:o3:o4:o5", one or two hexadecimal digits each, with the blanks
// scanf's %02x skips before a part. Partial: the text ends, or only blanks
// follow, before the sixth part; the octets that were reached replace the
// caller's, the others keep theirs. Refused (a sign, any other byte that is
// not a hexadecimal digit, a part of three or more digits, a seventh part):
// every octet becomes 0 and refReason says why.
AddressScan ScanMac(const char* lpText, size_t nLength, MacOctets& refMac, const char*& refReason);

// a << 24 | b << 16 | c << 8 | d.
uint32_t Ipv4Word(const Ipv4Parts& refIp);

// Layout of the two network cores: octets 0-3 in the low word, 4-5 on top of
// the high word.
uint32_t NetMacLow(const MacOctets& refMac);
uint32_t NetMacHigh(const MacOctets& refMac);

// Layout of the IGMP block: octets 2-5 in the low word, 0-1 at the bottom of
// the high word.
uint32_t IgmpMacLow(const MacOctets& refMac);
uint32_t IgmpMacHigh(const MacOctets& refMac);

}  // namespace Quil_U50
