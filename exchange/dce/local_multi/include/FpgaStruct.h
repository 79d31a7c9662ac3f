#pragma once

// Configuration records of this build: the common part (FpgaStructCommon.h)
// with the IGMP texts and the table of the 16 output channels. Plain values
// without user-written constructors: the owner value-initialises them (all
// bytes zero, then the member initialisers).

#include <cstdint>

#include "exchange/dce/common/FpgaStructCommon.h"
#include "include/DateType.h"

namespace Quil_U50 {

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

static_assert(sizeof(U50ChannelInfo) == sizeof(U50ChannelInfoCommon), "channel record adds no field");
static_assert(sizeof(U50ConfigInfo) == 69196, "configuration record, natural alignment");

}  // namespace Quil_U50
