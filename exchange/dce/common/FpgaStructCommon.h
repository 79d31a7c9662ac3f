#pragma once

// Records shared by the card's builds: the common configuration records, DMA
// message types, the poll context, the per-contract level-1 state, the TCP
// snapshot session state and the process-wide static-information map.

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/interface/QuilDceMdStruct.h"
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

// The configuration keys shared by the card's builds: card, channel, CPU,
// logging, snapshot wait, level-2 feeds and the network cores' addressing.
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

// One output channel's instrument selection.
struct U50ChannelInfoCommon {
    CInstrumentListType insts;  // entries separated by ',', or exactly "all"
    bool options = false;
    bool recvall = false;
    bool recvsp = false;
};

static_assert(sizeof(U50ConfigInfoCommon) == 1564, "common configuration record, natural alignment");
static_assert(sizeof(U50ChannelInfoCommon) == 4099, "channel record, natural alignment");

// 16-bit type at byte 0 of every DMA message of a channel's stream (host byte
// order). Level-1 records start at byte 4, level-2 records at byte 2, raw
// Ethernet frames at byte 4. There is deliberately no 0x0702.
enum EDmaMsgType : uint16_t {
    DMA_RAW0_DATA = 0xF0FF,
    DMA_RAW1_DATA = 0xF1FF,
    DMA_EVENT = 0x0100,
    DMA_LEVEL1_QUOTE = 0x0200,
    DMA_LEVEL2_CONTRACT_BEST_PRICE = 0x0700,
    DMA_LEVEL2_ARB_BEST_PRICE = 0x0701,
    DMA_LEVEL2_SEQ_QUOTA = 0x0703,
    DMA_LEVEL2_ORDER_STATISTICS = 0x0704,
    DMA_LEVEL2_DEEP_ORDER_VOLUME = 0x0705,
    DMA_LEVEL2_DEEP_QUOTE = 0x0706,
};

enum EUserDataType {
    CALL_BACK = 0,
    BUFF_FETCH = 1,  // declared, never stored
};

// Context of one receive poll: its address is the user data of the poll and
// lpMdApi leads the dispatcher back to the interface object.
struct U50UserData {
    EUserDataType userDataType = CALL_BACK;
    void* lpMdApi = nullptr;
    void* lpMdData = nullptr;
    bool isQuote = false;
};

// Level-1 state of one contract, indexed by contract number. PRICE_INVALID
// marks a 64-bit field without value; only element 0 of the arrays is used.
struct DceInstrumentType {
    char inst_id[20] = {};
    uint32_t contract_no = 0;
    uint32_t contract_seq = 0;
    uint64_t last_px = PRICE_INVALID;
    uint32_t last_qty = 0;
    uint32_t total_qty = 0;
    uint64_t send_time = 0;
    uint32_t change_no = 0;
    uint32_t config = 0;
    uint64_t turnover = PRICE_INVALID;
    uint64_t open_interest = 0;
    uint64_t avg_px = PRICE_INVALID;
    uint64_t low_px = PRICE_INVALID;
    uint64_t high_px = PRICE_INVALID;
    uint64_t bid_px[10] = {PRICE_INVALID};
    uint32_t bid_qty[10] = {};
    uint32_t bid_imply_qty[10] = {};
    uint64_t ask_px[10] = {PRICE_INVALID};
    uint32_t ask_qty[10] = {};
    uint32_t ask_imply_qty[10] = {};
    uint64_t codec_px = PRICE_INVALID;
    uint64_t price_tick = PRICE_INVALID;
};

// Size of a session's fragment buffer (new uint8_t[], released with delete[])
// and of the frame copy of one cached out-of-order segment.
constexpr uint32_t TCP_FRAG_BUF_SIZE = 100000;
constexpr uint32_t TCP_LOST_BUF_FRAME_SIZE = 1600;

#pragma pack(push, 1)

// One cached out-of-order frame (allocated with new, released with delete),
// a node of a list kept in ascending sequence order. Packed: read and write
// its pointer fields by value, never take their address.
struct tcp_lost_buf {
    unsigned char buf[TCP_LOST_BUF_FRAME_SIZE];  // the frame from its Ethernet header on
    uint32_t len;
    tcp_lost_buf* next;
    tcp_lost_buf* before;
};
typedef tcp_lost_buf tcp_lost_buf_t;

// Reassembly state of one observed snapshot connection, indexed by the local
// TCP port. All zero bytes: not started, no fragment buffer, no cached frame.
// Packed: read and write the pointer fields by value, never take their address.
struct tcp_session_t {
    uint32_t src_host;  // frame byte order
    uint32_t dst_host;  // frame byte order
    uint16_t src_port;
    uint16_t dst_port;
    tcp_lost_buf_t* lost_buf_head;
    uint8_t* frag_buf;
    uint32_t lost_buf_size;
    uint32_t frag_buf_offset;
    uint32_t next_expt_seq;
    uint32_t current_seq;
    uint8_t frag_flag;
    uint8_t lost_flag;
    uint8_t init;
    uint8_t reserved;
};

#pragma pack(pop)

static_assert(sizeof(tcp_session_t) == 48 && alignof(tcp_session_t) == 1, "packed session record");
static_assert(sizeof(tcp_lost_buf) == 1620 && alignof(tcp_lost_buf) == 1, "packed cached-frame record");
static_assert(sizeof(DceInstrumentType) == 440, "instrument record, natural alignment");
static_assert(sizeof(U50UserData) == 4 * sizeof(void*), "poll context, natural alignment");
static_assert(sizeof(EDmaMsgType) == 2, "DMA message type is 16 bits");

}  // namespace Quil_U50

// Static information of every contract seen by any manager channel of the
// process, keyed by instrument id; never cleared.
using ContractnameToContractStaticInfoMapType = std::map<std::string, QuilDceInstStaticInfo>;
extern ContractnameToContractStaticInfoMapType g_ContractnameToContractStaticInfoMap;
// Writers (the snapshot decoder) take it exclusively, GetInstStaticInfo shared.
extern std::shared_mutex g_ContractnameToContractStaticInfoMapLock;
