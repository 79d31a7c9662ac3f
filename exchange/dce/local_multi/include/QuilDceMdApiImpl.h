#pragma once

// The one concrete class behind CQuilDceMdApi. One object serves one output
// channel of the card and holds all of its state; the object of channel 0
// (MANAGER_CHANNEL) also programs the card for every channel and captures the
// exchange's snapshot. Its member functions live in one source file per
// concern under local_multi/src:
//   QuilDceMdApiImpl.cpp          construction, destruction, factory, session release
//   QuilDceMdApiImplStart.cpp     start-up, receive loop, static-information query
//   QuilDceMdApiImplConfig.cpp    configuration loading
//   QuilDceMdApiImplDispatch.cpp  real-time dispatch of DMA messages
//   QuilDceMdApiImplDmqp.cpp      DMQP decoding, snapshot completion
//   QuilDceMdApiImplSnapshot.cpp  snapshot wait, TCP reassembly, contract index file
//   QuilDceMdApiImplFpga.cpp      FPGA set-up sequence, card initialisation
//   QuilDceMdApiImplLevel1.cpp    level-1 subscription
//   QuilDceMdApiImplLevel2.cpp    level-2 subscription
// with AddressText.cpp, the scanning of address texts for the card
// initialisation, and SetupRegisters.cpp, the set-up's counted register
// accesses.
//
// The object is about 10 MB (two fixed tables): it is made only on the heap,
// by the factory.

#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/common/FpgaStructCommon.h"
#include "exchange/dce/interface/QuilDceMdApi.h"
#include "exchange/dce/local_multi/include/FpgaStruct.h"
#include "exchange/dce/local_multi/include/SetupRegisters.h"
#include "include/DateType.h"
#include "public/dma/DriveDMAEnyx.h"
#include "public/log/CommonLog.h"
#include "public/reg/DriveRegEnyx.h"
#include "public/signal/SignalProcess.h"

namespace Quil_U50 {
struct dce_dmqp_t;  // exchange/dce/local_multi/include/DmqpDefine.h

// Test seam: only the tests define specialisations, one per test file, each
// with static functions that reach the private members. Nothing in the library
// defines or uses it, so it changes neither layout nor behaviour.
template <typename Tag>
struct TestAccess;
}  // namespace Quil_U50

class CQuilDceMdApiImpl : public CQuilDceMdApi, public CSignalProcess {
public:
    CQuilDceMdApiImpl();
    // Releases every session's fragment buffer and cached frames, then closes
    // the channel's streams (m_drvDMAEnyx). Writes no log line, touches no
    // register; sound in every state, also when QuilStart never ran or failed.
    virtual ~CQuilDceMdApiImpl();

    CQuilDceMdApiImpl(const CQuilDceMdApiImpl&) = delete;
    CQuilDceMdApiImpl& operator=(const CQuilDceMdApiImpl&) = delete;
    CQuilDceMdApiImpl(CQuilDceMdApiImpl&&) = delete;
    CQuilDceMdApiImpl& operator=(CQuilDceMdApiImpl&&) = delete;

    // ---- lifecycle: start-up, receive loop, query
    int32_t QuilRecvStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) override;
    int32_t QuilStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) override;
    int32_t QuilRecv() override;
    int32_t GetInstStaticInfo(const char* lpContractName, QuilDceInstStaticInfo& refInstStaticInfo) override;

protected:
    // Start-up road: version line, signals, configuration, logger mask, CPU
    // binding, register driver, DMA streams, card build date, FPGA set-up.
    // 0; -2 configuration; -4 register driver; -3 DMA streams; else the set-up's.
    int32_t Init();

private:
    template <typename Tag>
    friend struct Quil_U50::TestAccess;

    // The output channel whose object programs the card for all channels.
    static constexpr int32_t MANAGER_CHANNEL = 0;

    // ---- lifecycle: start-up, receive loop, query
    // QuilStart after its null test; may throw, QuilStart catches.
    int32_t _Start(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig);
    // QuilRecv's turn; may throw, QuilRecv catches.
    int32_t _Recv();
    int32_t _BindCpu();
    int32_t _ChechAndQuilSubDmaUp();
    // The whole FPGA set-up (manager channel only; 0 at once elsewhere).
    // -1 when card initialisation or the snapshot phase failed, or when any
    // register access of the run failed (then after one line that counts
    // them and names the first).
    int32_t _QuilSubDmaUp(uint32_t configCrc);
    // The set-up's steps in their order; _QuilSubDmaUp tells how it went.
    int32_t _RunFpgaSetUp(uint32_t configCrc);
    int32_t _StartDmaUp();
    // QuilStart has returned 0: the poll context names the object.
    bool _IsStarted() const;
    // After an exception: the logger's mask back to log_level once the
    // configuration is loaded (the exception may have come in a stretch at 31).
    void _RestoreLogLevel();

    // ---- configuration and dispatch
    int32_t _ReadConfig();
    // Receive-loop handler, shape of enyx_hw_a2c_stream_handler; user_data is
    // &m_u50UserData.
    static void _MdHandler(const unsigned char* msg, unsigned int len, void* user_data);
    // Shared by both receive handlers (_MdHandler, _TcpHandler). The type at
    // bytes 0-1; false, after the short-message warning, for fewer than 2 bytes.
    // Short messages are warned about at the 1st, 2nd, 4th, 8th ... of the
    // process, so that a broken stream cannot flood the log.
    static bool _ReadMsgType(const char* lpHandler, const unsigned char* msg, unsigned int len,
                             uint32_t& refMsgType);
    // A level-2 record (msg + 2) to its slot 1-6 of refMdSpi, in place; sets
    // *lpIsQuote (when not null) just before the call. 1 delivered; 0 not a
    // level-2 type; -1 shorter than 2 + the record (dropped after the warning).
    // The snapshot-phase handler's road; _MdHandler delivers the same records
    // through the same inline step from its own switch, with no second call.
    static int32_t _DispatchLevel2(const char* lpHandler, CQuilDceMdSpi& refMdSpi, uint32_t msgType,
                                   const unsigned char* msg, unsigned int len, bool* lpIsQuote);
    // DMA_EVENT in the receive loop: a lost-packet event on the manager.
    void _OnDmaEvent();

    // ---- snapshot decoding
    static int32_t _ParseDmqp(Quil_U50::dce_dmqp_t* dmqp, uint16_t dstport, CQuilDceMdApiImpl& refDceMdApiImpl);
    int32_t _IsVintValiData(int8_t* buf);
    int64_t _VintDecode(int8_t* buf, int64_t* result);
    // Reader of one quote field's values, bounded by the field's end.
    class CDmqpValueReader;
    // The vint at lpBuf, read no further than lpEnd and 10 bytes: its length
    // (1 to 10), or 0 when it does not end in time (malformed).
    static int32_t _VintDecodeBounded(const uint8_t* lpBuf, const uint8_t* lpEnd, int64_t& refResult);
    // FE FF FF FF FF FF FF FF FF at lpBuf (nine bytes readable).
    static bool _IsVintNullMarker(const uint8_t* lpBuf);
    void _DecodeDmqp(const uint8_t* lpPkg, const uint8_t* lpEnd);
    // Both walks: false when a failing response ended the packet.
    bool _WalkContractInfo(const uint8_t* lpPos, const uint8_t* lpEnd);
    bool _WalkSnapQuote(const uint8_t* lpPos, const uint8_t* lpEnd);
    void _StoreContractInfo(const uint8_t* lpField);
    void _DecodeQuoteHead(CDmqpValueReader& refReader, uint32_t& refContract, bool& refSkip);
    void _DecodeQuoteField(uint16_t fieldId, CDmqpValueReader& refReader, Quil_U50::DceInstrumentType& refEntry);
    // Runs at the end of every decoded packet; acts once both final bits are
    // set. Its lines name _ParseDmqp, whose closing step it is.
    void _SnapshotCompletion();
    void _WriteResultTables(uint32_t i, const Quil_U50::DceInstrumentType& refEntry);
    void _WriteResult64(uint32_t base, uint32_t i, uint64_t value);

    // ---- snapshot capture
    // Snapshot-phase handler, shape of enyx_hw_a2c_stream_handler; user_data
    // is the object itself.
    static void _TcpHandler(const unsigned char* lpPacket, unsigned int length, void* user_data);
    // _TcpHandler's work on one message; may throw, _TcpHandler catches.
    void _OnSnapMessage(const unsigned char* lpPacket, unsigned int length);
    static int32_t _InitTcpSession(Quil_U50::tcp_session_t& refSession);
    int32_t _TcpSnapInit();
    // The snapshot wait's clock: monotonic, so that a step of the wall clock
    // neither holds back nor hastens a timeout event. Tests step their own.
    using CSnapClock = std::chrono::steady_clock;
    using SnapClockFn = CSnapClock::time_point (*)();
    static SnapClockFn& _SnapWaitClock();
    // Whole seconds from refStart to refNow, cut towards zero, at most INT32_MAX.
    static int32_t _SnapWaitElapsed(const CSnapClock::time_point& refStart, const CSnapClock::time_point& refNow);
    int32_t _InstStaticInfoWriteFile();
    // The static information of this round's contracts replaces the
    // process's map; under its lock, as queries run on any thread.
    void _PublishStaticInfo();
    // A server segment parsed out of a raw frame; its payload lies in the frame.
    struct STcpSegment;
    // Parses and bounds-checks one frame; false for every frame that is not
    // a whole TCP segment from the snapshot server's port.
    static bool _ParseTcpFrame(uint8_t* lpFrame, uint32_t nFrameLen, STcpSegment& refSeg);
    void _OnRawFrame(uint8_t* lpFrame, uint32_t nFrameLen);
    void _StartTcpSession(Quil_U50::tcp_session_t& refSession, const STcpSegment& refSeg);
    static bool _IsSnapStartPayload(const uint8_t* lpPayload, uint32_t nLen);
    // A started session's segment: in order, old (trimmed when it reaches
    // past the expected byte) or cached.
    void _OnSessionSegment(Quil_U50::tcp_session_t& refSession, const STcpSegment& refSeg);
    // Stream bytes that begin at next_expt_seq, then the cache drain.
    void _FeedInOrder(Quil_U50::tcp_session_t& refSession, uint8_t* lpPayload, uint32_t nLen,
                      uint32_t nSeq, uint16_t dstport);
    // The segment feed; false when a corrupt stream reset the session.
    bool _FeedSegment(Quil_U50::tcp_session_t& refSession, uint8_t* lpPayload, uint32_t nLen,
                      uint32_t nSeq, uint16_t dstport);
    // Hands out the whole packets of a range that begins at a packet boundary
    // and keeps the remainder in the fragment buffer.
    bool _WalkPackets(Quil_U50::tcp_session_t& refSession, uint8_t* lpRange, uint32_t nLen, uint32_t nSeq,
                      uint16_t dstport);
    void _DrainLostBuf(Quil_U50::tcp_session_t& refSession, uint16_t dstport);
    void _CacheSegment(Quil_U50::tcp_session_t& refSession, const STcpSegment& refSeg);
    // A repeat of a cached frame: kept only when it carries more bytes.
    static void _KeepLongerCopy(Quil_U50::tcp_lost_buf_t& refNode, const STcpSegment& refSeg);
    static uint32_t _LostBufSeq(const Quil_U50::tcp_lost_buf_t& refNode);
    // The session given up: warning, everything it owns released, not
    // started; counted in m_snapSessionResetCount.
    void _ResetTcpSession(Quil_U50::tcp_session_t& refSession, uint32_t nSeq);
    void _CountSessionReset();
    static void _OnTcpRst(Quil_U50::tcp_session_t& refSession, uint16_t dstport);
    // "<folder>/.dce_YYYYMMDD_am|_pm" for the given local time.
    static void _InstStaticInfoFileName(const struct tm& refLocal, char* lpName, size_t nSize);
    // Folder of the contract index file, "/tmp"; tests point it elsewhere.
    static const char*& _InstStaticInfoFolder();

    // ---- card programming
    int32_t _InitFpga(uint32_t configCrc);
    int32_t _SetRegIpAndPort(uint32_t ipReg, uint32_t portReg, const Quil_U50::CAddressType& ipAndPort);
    int32_t _ContractUnsubscribeLevel1(int32_t channelID);
    int32_t _ContractSubscribeLevel1(int32_t channelID);
    int32_t _AppendRegChannelValue(uint32_t regAddr, int32_t channelID);
    int32_t _ContractUnsubscribeLevel2(int32_t channelID);
    int32_t _ContractSubscribeLevel2(int32_t channelID);
    // Sessions released, final-packet bits, largest contract number, session
    // reset count, instrument table and the round's static information back
    // to their start values.
    void _ResetSnapshotState();
    // Steps of _InitFpga, in its order; _InitFpga runs _InitLevel2Input only
    // with level 2 and _InitIgmp only with igmpflag enabled.
    // Level-1 reset, the level-1 enables when level 1 is on, level-2 reset.
    void _InitDecoderResets();
    // Sequence restart, input port and the two multicast groups of level 2.
    void _InitLevel2Input();
    // Destination and source addressing of both network cores.
    void _InitNetAddressing();
    // LEVEL2_NETPORT word of the configured input port (0 for a port without field).
    uint32_t _Level2NetportValue();
    // The IGMP addresses and the forced join.
    void _InitIgmp();
    // Last contract number that the level-1 scans visit (they start at 1).
    uint32_t _Level1ContractRangeEnd() const;
    // Warns about a contract without price base or tick; an empty slot is
    // refused without a line.
    bool _Level1CheckValid(uint32_t contractNo, int32_t logIndex);
    void _Level1Set(uint32_t contractNo, int32_t channelID, int32_t logIndex);
    // Slot search of one packable list entry: its slot has the channel's bit,
    // all slots are taken by other contracts, or a slot could not be read.
    enum class ELevel2Entry { Subscribed, NoSlot, Unreadable };
    ELevel2Entry _Level2SubscribeEntry(const Quil_U50::CKelCharArray<32>& refEntry, int32_t instIndex,
                                       int32_t channelID);
    // One line for a channel whose listed contracts found no slot (refMissed:
    // indexes of entries without one, ascending; refServed: packed contracts
    // that got this channel's bit, sorted here).
    void _WarnLevel2Shortfall(int32_t channelID, const std::vector<Quil_U50::CKelCharArray<32>>& refEntries,
                              std::vector<uint64_t>& refServed, const std::vector<size_t>& refMissed);
    // After the snapshot: warns about each level-2 list entry of every
    // channel that begins no instrument's id.
    void _CheckLevel2ListEntries();

    // ---- object: what the sessions own
    // Fragment buffers are new (std::nothrow) uint8_t[TCP_FRAG_BUF_SIZE] and
    // cached frames new (std::nothrow) tcp_lost_buf_t; only these release them.
    // Frees every cached frame: lost_buf_head null, lost_flag 0, lost_buf_size 0.
    static void _ReleaseLostBuf(Quil_U50::tcp_session_t& refSession);
    // _ReleaseLostBuf, then frees the fragment buffer: frag_buf null,
    // frag_flag 0, frag_buf_offset 0. init and the addresses are left alone.
    static void _ReleaseSession(Quil_U50::tcp_session_t& refSession);
    // Releases what every session owns and sets the whole table to zero bytes.
    void _ReleaseSessions();

    // ---- data, in this order (construction order matters: the DMA driver
    // first creates the logger and the register driver)
    Quil_U50::CKELOptional<CQuilDceMdSpi> m_quilDceMdSpiOptional;
    Quil_U50::CConfigFileNameType m_configFileName;
    Quil_U50::CDrvDMAEnyx m_drvDMAEnyx;
    Quil_U50::CDrvRegEnyx& m_drvRegEnyx;
    Quil_U50::CCommonLog& m_logServer;
    // Indexed by contract number.
    Quil_U50::DceInstrumentType m_dceInsTable[Quil_U50::CONTRACT_NO_MAX_LEVEL1];
    // Indexed by the local (destination) TCP port of the server's segments.
    Quil_U50::tcp_session_t m_sessions[Quil_U50::MAX_SESSION_CNT];
    Quil_U50::U50ConfigInfo m_u50ConfigInfo;
    // Level-2 subscription slots taken since the last level-2 unsubscription.
    int32_t m_currLevel2ContractSubCount;
    // Final-packet bits of the snapshot: 1 contract information, 2 quotes.
    int32_t m_lastFlag;
    uint32_t m_maxContractNo;
    bool m_isTcpInitFinished;
    bool m_isAllInitFinished;
    // Its address is the user data of the receive poll.
    Quil_U50::U50UserData m_u50UserData;
    // ---- added since, after the members above so that their order stays
    // as documented.
    // A QuilRecv refused before a successful start is reported once.
    bool m_isRecvRefusedReported = false;
    // The configuration has been loaded: log_level is the mask to go back to.
    bool m_isConfigLoaded = false;
    // Session resets of the current snapshot round (every "break tcp seq
    // detected" reset, RSTs of a started session): a completion after any of
    // them may lack contracts.
    uint32_t m_snapSessionResetCount = 0;
    // The `device` text of the file (empty without the key) and its line, for
    // the start's error line when the card index cannot be opened.
    Quil_U50::CKelCharArray<128> m_deviceText;
    size_t m_deviceLine = 0;
    // Every register access of the card programming and the snapshot
    // completion, with the failures of the current set-up run.
    Quil_U50::CSetupRegisters m_setupRegisters{m_drvRegEnyx};
    // Static information of the contracts that this round's contract
    // information delivered, one record per instrument id and at most one per
    // contract number (a number's earlier id is dropped when it gets another).
    // Only the polling thread touches it; the completion publishes a copy
    // into g_ContractnameToContractStaticInfoMap. Emptied by every card
    // initialisation.
    ContractnameToContractStaticInfoMapType m_snapStaticInfo;
    // m_snapStaticInfo differs from what was last published: true at the
    // start of a round, so that its first completion publishes even a round
    // without contracts, and after each contract information.
    bool m_isSnapStaticInfoPending = true;
    // An exception of a snapshot-phase handler call, rethrown by the wait
    // once the card library's poll has returned: it must not unwind through
    // the library's C frames. Until then the poll's other messages are dropped.
    std::exception_ptr m_snapException;
};
