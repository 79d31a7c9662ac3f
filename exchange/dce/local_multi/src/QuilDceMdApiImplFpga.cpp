// Card programming of the manager channel: the set-up sequence that runs it
// all, and the card initialisation with the decoder resets, the level-2 input
// and multicast groups, the network addressing of both cores and IGMP. The
// subscriptions live in QuilDceMdApiImplLevel1.cpp and
// QuilDceMdApiImplLevel2.cpp, the address scanning in AddressText.cpp.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/common/FpgaRegisterCommon.h"
#include "exchange/dce/local_multi/include/AddressText.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "exchange/dce/local_multi/include/QuilLog.h"
#include "public/config/IniReader.h"

using namespace Quil_U50;

namespace {

// All five levels: the register driver's per-access trace lines get through.
constexpr ELOGLEVEL TRACE_ALL_LEVELS = static_cast<ELOGLEVEL>(31);

// A text that does not scan whole is programmed all the same; lpMissing says
// what its missing parts become. An empty text counts: a key left out of the
// file is as likely a mistake as a typo. One warning per key and initialisation.
void WarnPartialAddress(CCommonLog& refLog, const char* lpKey, const char* lpText, const char* lpMissing) {
    QUIL_LOG_AS(refLog, LOG_WARNING, "_InitFpga", "%s[%s] is not a whole address, its missing parts %s", lpKey,
                CIniReader::Escape(lpText).c_str(), lpMissing);
}

constexpr const char* MISSING_AS_ZERO = "are programmed as 0";
constexpr const char* MISSING_AS_BEFORE = "keep the values of the address before it";

// A text with a value the card cannot hold, or with more than the address,
// is not programmed in part: the whole key goes to the card as 0.
void WarnRefusedAddress(CCommonLog& refLog, const char* lpKey, const char* lpText, const char* lpReason,
                        const char* lpProgrammed) {
    QUIL_LOG_AS(refLog, LOG_WARNING, "_InitFpga", "%s[%s] is refused, it holds %s: %s", lpKey,
                CIniReader::Escape(lpText).c_str(), lpReason, lpProgrammed);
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

// Every write is made whatever the ones before it gave; the failures are counted.
void WriteInOrder(CSetupRegisters& refReg, std::initializer_list<RegWrite> writes) {
    for (const RegWrite& w : writes) (void)refReg.Write(w.reg, w.value);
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
    QUIL_LOG_AS(refLog, LOG_WARNING, "_InitFpga", "%s is not set, %s is programmed", lpKey, lpProgrammed);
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

void WriteNetCoreDirection(CSetupRegisters& refReg, const NetCoreRegs& refRegs, const NetAddress& refAddress) {
    WriteInOrder(refReg, {{refRegs.macLow, NetMacLow(refAddress.mac)},
                          {refRegs.macHigh, NetMacHigh(refAddress.mac)},
                          {refRegs.ipHigh, 0},
                          {refRegs.ipLow, Ipv4Word(refAddress.ip)},
                          {refRegs.portHigh, 0},
                          {refRegs.portLow, refAddress.port}});
}

}  // namespace

int32_t CQuilDceMdApiImpl::_QuilSubDmaUp(uint32_t configCrc) {
    if (m_u50ConfigInfo.channel_id != MANAGER_CHANNEL) {
        return 0;
    }
    // A failed access does not stop the run: the later steps still program
    // what they can, and their failures are counted too. Only the result
    // tells that the card is not what the configuration asks for.
    m_setupRegisters.BeginRun();
    const int32_t result = _RunFpgaSetUp(configCrc);
    const uint32_t failures = m_setupRegisters.FailureCount();
    if (failures == 0) {
        return result;
    }
    char first[160];
    m_setupRegisters.DescribeFirstFailure(first, sizeof(first));
    QUIL_LOG(m_logServer, LOG_ERROR, "card not fully programmed, failed register accesses: %u, the first %s", failures,
             first);
    return -1;
}

int32_t CQuilDceMdApiImpl::_RunFpgaSetUp(uint32_t configCrc) {
    const int32_t channelId = m_u50ConfigInfo.channel_id;
    QUIL_LOG_AS(m_logServer, LOG_DEBUG, "_QuilSubDmaUp", "channel%d FPGA Init......begin", channelId);
    if (_InitFpga(configCrc) != 0) {
        return -1;
    }
    m_setupRegisters.SetStep(ESetupStep::Level1Unsubscription);
    (void)_ContractUnsubscribeLevel1(0);
    m_setupRegisters.SetStep(ESetupStep::Level2Unsubscription);
    (void)_ContractUnsubscribeLevel2(0);

    const UEnabledMask enabled = m_u50ConfigInfo.enabled_mask;
    if (enabled.dcelevel2 != 0) {
        for (int32_t channel = 0; channel < U50ChannelInfo::CHANNEL_SIZE; ++channel) {
            QUIL_LOG_AS(m_logServer, LOG_INFO, "_QuilSubDmaUp", "channel%d Level2 subscribe start...", channel);
            m_setupRegisters.SetStep(ESetupStep::Level2Subscription, channel);
            (void)_ContractSubscribeLevel2(channel);
            QUIL_LOG_AS(m_logServer, LOG_INFO, "_QuilSubDmaUp", "channel%d Level2 subscribe end", channel);
        }
        m_logServer.SetLogLevel(static_cast<ELOGLEVEL>(31));
        m_setupRegisters.SetStep(ESetupStep::Level2DecodeStart);
        (void)m_setupRegisters.Write(START_DECODE_ENABLE_L2, 1);
        m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    }
    if (enabled.dcelevel1 != 0) {
        // The completion within it counts its writes under a step of its own.
        if (_TcpSnapInit() != 0) {
            return -1;
        }
        if (enabled.dcelevel2 != 0) {
            _CheckLevel2ListEntries();
        }
        for (int32_t channel = 0; channel < U50ChannelInfo::CHANNEL_SIZE; ++channel) {
            QUIL_LOG_AS(m_logServer, LOG_INFO, "_QuilSubDmaUp", "channel%d Level1 subscribe start...", channel);
            m_setupRegisters.SetStep(ESetupStep::Level1Subscription, channel);
            (void)_ContractSubscribeLevel1(channel);
            QUIL_LOG_AS(m_logServer, LOG_INFO, "_QuilSubDmaUp", "channel%d Level1 subscribe end", channel);
        }
    }
    QUIL_LOG_AS(m_logServer, LOG_DEBUG, "_QuilSubDmaUp", "channel%d FPGA Init......end", channelId);
    (void)_StartDmaUp();
    return 0;
}

int32_t CQuilDceMdApiImpl::_StartDmaUp() {
    m_logServer.SetLogLevel(static_cast<ELOGLEVEL>(31));
    if (m_u50ConfigInfo.channel_id == MANAGER_CHANNEL && m_u50ConfigInfo.enabled_mask.dcelevel1 != 0) {
        m_setupRegisters.SetStep(ESetupStep::Level1DecodeStart);
        if (m_u50ConfigInfo.price_low_high_safe_l1) {
            (void)m_setupRegisters.Write(PRICE_LOW_HIGHT_SAFE_L1, 1);
        }
        (void)m_setupRegisters.Write(START_DECODE_ENABLE_L1, 1);
    }
    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    m_isAllInitFinished = true;
    return 0;
}

int32_t CQuilDceMdApiImpl::_InitFpga(uint32_t configCrc) {
    (void)configCrc;
    _ResetSnapshotState();

    m_logServer.SetLogLevel(TRACE_ALL_LEVELS);
    const UEnabledMask& enabled = m_u50ConfigInfo.enabled_mask;
    m_setupRegisters.SetStep(ESetupStep::DecoderResets);
    _InitDecoderResets();
    if (enabled.dcelevel2 != 0) {
        m_setupRegisters.SetStep(ESetupStep::Level2Input);
        _InitLevel2Input();
    }
    m_setupRegisters.SetStep(ESetupStep::NetAddressing);
    _InitNetAddressing();
    m_setupRegisters.SetStep(ESetupStep::IgmpReset);
    WriteInOrder(m_setupRegisters, {{IGMP_FORCE_JOIN, 0}, {IGMP_RESET, 1}, {IGMP_RESET, 0}});
    if (enabled.igmpflag != 0) {
        m_setupRegisters.SetStep(ESetupStep::IgmpAddresses);
        _InitIgmp();
    }

    m_logServer.SetLogLevel(m_u50ConfigInfo.log_level);
    return 0;
}

void CQuilDceMdApiImpl::_InitDecoderResets() {
    WriteInOrder(m_setupRegisters, {{GLOBAL_RESET_L1, 1},
                                    {GLOBAL_RESET_L1, 0},
                                    {LOST_DETECT_L1, 0},
                                    {START_DECODE_ENABLE_L1, 0},
                                    {PRICE_LOW_HIGHT_SAFE_L1, 0}});
    if (m_u50ConfigInfo.enabled_mask.dcelevel1 != 0) {
        WriteInOrder(m_setupRegisters, {{RAW_UP_ENABLE_L1, 1}, {LOST_DETECT_L1, 1}, {START_ENABLE_L1, 3}});
    }
    WriteInOrder(m_setupRegisters, {{GLOBAL_RESET_L2, 1}, {GLOBAL_RESET_L2, 0}, {START_DECODE_ENABLE_L2, 0}});
}

void CQuilDceMdApiImpl::_InitLevel2Input() {
    WriteInOrder(m_setupRegisters, {{NEXT_SEQ_NO, 0}, {LEVEL2_NETPORT, _Level2NetportValue()}});
    _SetRegIpAndPort(LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A, m_u50ConfigInfo.multi_ipport_A);
    _SetRegIpAndPort(LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B, m_u50ConfigInfo.multi_ipport_B);
}

void CQuilDceMdApiImpl::_InitNetAddressing() {
    // Both cores carry the same addresses: scanned once, written twice.
    const U50ConfigInfo& cfg = m_u50ConfigInfo;
    const NetAddress dst = ScanNetAddress(m_logServer, "DSTMAC", cfg.DSTMAC, "DSTIP", cfg.DSTIP, cfg.DSTPORT);
    const NetAddress src = ScanNetAddress(m_logServer, "SRCMAC", cfg.SRCMAC, "SRCIP", cfg.SRCIP, cfg.SRCPORT);
    WriteNetCoreDirection(m_setupRegisters, L2_NET_DST, dst);
    WriteNetCoreDirection(m_setupRegisters, L2_NET_SRC, src);
    WriteNetCoreDirection(m_setupRegisters, L1_NET_DST, dst);
    WriteNetCoreDirection(m_setupRegisters, L1_NET_SRC, src);
}

void CQuilDceMdApiImpl::_ResetSnapshotState() {
    _ReleaseSessions();
    m_lastFlag = 0;
    m_maxContractNo = 0;
    m_isTcpInitFinished = false;
    m_snapSessionResetCount = 0;
    for (DceInstrumentType& refInst : m_dceInsTable) refInst = DceInstrumentType();
    m_snapStaticInfo.clear();
    m_isSnapStaticInfoPending = true;
    m_snapException = nullptr;
}

uint32_t CQuilDceMdApiImpl::_Level2NetportValue() {
    // One two-bit field per input port; a port past 15 has no field.
    const uint16_t port = m_u50ConfigInfo.level2_netport;
    if (port > 15) {
        QUIL_LOG_AS(m_logServer, LOG_WARNING, "_InitFpga",
                    "level2_netport[%u] has no input port field, LEVEL2_NETPORT := 0", static_cast<unsigned int>(port));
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

    WriteInOrder(m_setupRegisters, {{IGMP_LOCAL_MAC_LOW, IgmpMacLow(localMac)},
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
    (void)m_setupRegisters.Write(ipReg, Ipv4Word(ip));
    (void)m_setupRegisters.Write(portReg, port);
    return 0;
}
