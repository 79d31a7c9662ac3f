#pragma once

// Configuration records of one interface object: what the configuration file
// says about the card, its network addressing and the 16 output channels.
// Plain values without user-written constructors: the owner value-initialises
// them (all bytes zero, then the member initialisers below).

#include <cstdint>

#include "include/DateType.h"
#include "public/log/CommonLog.h"

namespace Quil_U50 {

// Enabled levels and IGMP, one byte; bits 3..7 are never set.
union UEnabledMask {
    uint8_t enabled_mask;
    struct {
        uint8_t dcelevel1 : 1;  // 0x01 level 1 enabled
        uint8_t dcelevel2 : 1;  // 0x02 level 2 enabled
        uint8_t igmpflag : 1;   // 0x04 IGMP programming of the card enabled
        uint8_t reserved : 5;
    };
};
static_assert(sizeof(UEnabledMask) == 1, "UEnabledMask is one byte");

struct U50ConfigInfoCommon {
    int32_t bus_id = 0;
    int32_t channel_id = 0;
    int32_t cpucore = 1;  // the loader always replaces it (default -1: no binding)
    ELOGLEVEL log_level;
    uint16_t wait_snap_timeout = 0;  // the loader always replaces it (default 300)
    bool price_low_high_safe_l1 = false;
    uint16_t level2_netport = 0;
    CAddressType multi_ipport_A;
    CAddressType multi_ipport_B;
    UEnabledMask enabled_mask;
    CMACType DSTMAC;
    CIPType DSTIP;
    uint16_t DSTPORT = 0;
    CMACType SRCMAC;
    CIPType SRCIP;
    uint16_t SRCPORT = 0;
};

struct U50ChannelInfoCommon {
    CInstrumentListType insts;  // entries separated by ',', or exactly "all"
    bool options = false;
    bool recvall = false;
    bool recvsp = false;
};

struct U50ChannelInfo : public U50ChannelInfoCommon {
    // Output channels of the card: 0 (the manager) to 15.
    static constexpr int32_t CHANNEL_SIZE = 16;
};

struct U50ConfigInfo : public U50ConfigInfoCommon {
    CMACType igmp_local_mac;
    CIPType igmp_local_ip;
    CMACType igmp_router_mac;
    CIPType igmp_router_ip;
    CIPType igmp_group_ip_a;
    CIPType igmp_source_ip_a;
    CIPType igmp_group_ip_b;
    CIPType igmp_source_ip_b;
    U50ChannelInfo channelInfo[U50ChannelInfo::CHANNEL_SIZE];
};

}  // namespace Quil_U50
