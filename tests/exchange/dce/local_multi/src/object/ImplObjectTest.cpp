/*
 * Follows the API object from creation to destruction: its initial values, its memory layout, the
 * singletons it shares and the buffers its sessions own. Every test gets its object from MakeImpl,
 * and ImplDeleter gives it back through the public destroy call, so the factory pair is exercised
 * throughout. Access reaches the inner state, and AttachBuffers builds sessions that own memory,
 * which the release helpers or the destroy call then have to free.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "support/LogCapture.h"

namespace {
struct ObjectTag {};
}  // namespace

// Tables and larger members come back as pointers or references, while the counters and flags come
// back as copies that a test can read but not change through.
template <>
struct Quil_U50::TestAccess<ObjectTag> {
    static CKELOptional<CQuilDceMdSpi>& Spi(CQuilDceMdApiImpl& o) { return o.m_quilDceMdSpiOptional; }
    static CConfigFileNameType& ConfigFileName(CQuilDceMdApiImpl& o) { return o.m_configFileName; }
    static CDrvRegEnyx& Reg(CQuilDceMdApiImpl& o) { return o.m_drvRegEnyx; }
    static CCommonLog& Log(CQuilDceMdApiImpl& o) { return o.m_logServer; }
    static DceInstrumentType* Instruments(CQuilDceMdApiImpl& o) { return o.m_dceInsTable; }
    static tcp_session_t* Sessions(CQuilDceMdApiImpl& o) { return o.m_sessions; }
    static U50ConfigInfo& Config(CQuilDceMdApiImpl& o) { return o.m_u50ConfigInfo; }
    static int32_t L2SubCount(CQuilDceMdApiImpl& o) { return o.m_currLevel2ContractSubCount; }
    static int32_t LastFlag(CQuilDceMdApiImpl& o) { return o.m_lastFlag; }
    static uint32_t MaxContractNo(CQuilDceMdApiImpl& o) { return o.m_maxContractNo; }
    static bool TcpInitFinished(CQuilDceMdApiImpl& o) { return o.m_isTcpInitFinished; }
    static bool AllInitFinished(CQuilDceMdApiImpl& o) { return o.m_isAllInitFinished; }
    static U50UserData& UserData(CQuilDceMdApiImpl& o) { return o.m_u50UserData; }
    static void ReleaseLostBuf(tcp_session_t& s) { CQuilDceMdApiImpl::_ReleaseLostBuf(s); }
    static void ReleaseSession(tcp_session_t& s) { CQuilDceMdApiImpl::_ReleaseSession(s); }
    static void ReleaseSessions(CQuilDceMdApiImpl& o) { o._ReleaseSessions(); }
    // The data members that are no references, in their documented order,
    // then those added since.
    static std::vector<const void*> MemberAddresses(const CQuilDceMdApiImpl& o) {
        // Taking the address of a reference member gives the address of the object it refers to.
        // m_drvRegEnyx and m_logServer would therefore yield the singletons' addresses, which say
        // nothing about this layout.
        return {&o.m_quilDceMdSpiOptional,
                &o.m_configFileName,
                &o.m_drvDMAEnyx,
                &o.m_dceInsTable,
                &o.m_sessions,
                &o.m_u50ConfigInfo,
                &o.m_currLevel2ContractSubCount,
                &o.m_lastFlag,
                &o.m_maxContractNo,
                &o.m_isTcpInitFinished,
                &o.m_isAllInitFinished,
                &o.m_u50UserData,
                &o.m_isRecvRefusedReported,
                &o.m_snapSessionResetCount,
                &o.m_deviceText,
                &o.m_deviceLine};
    }
};

namespace {

using Access = Quil_U50::TestAccess<ObjectTag>;
using Quil_U50::PRICE_INVALID;

// The object is about 10 MB: always on the heap.
struct ImplDeleter {
    // unique_ptr calls its deleter only for a non-null pointer, so the dereference needs no check
    // here.
    void operator()(CQuilDceMdApiImpl* lpImpl) const {
        CQuilDceMdApi::DestroyQuilDceMdApi(*lpImpl);
    }
};
using ImplPtr = std::unique_ptr<CQuilDceMdApiImpl, ImplDeleter>;

ImplPtr MakeImpl() {
    // The factory returns a reference, and a compiler may assume that the address of a reference
    // is never null and drop the check below. Reading the pointer back from a volatile variable
    // keeps that check in place.
    CQuilDceMdApi* volatile lpApi = &CQuilDceMdApi::CreateQuilDceMdApi();
    CQuilDceMdApi* lpChecked = lpApi;
    // An empty pointer lets the caller's ASSERT_TRUE end the test with a failure.
    if (lpChecked == nullptr) return ImplPtr();
    return ImplPtr(static_cast<CQuilDceMdApiImpl*>(lpChecked));
}

// tcp_session_t is packed: its fields are compared by value, never bound to
// a reference (which would be misaligned).
template <typename T>
T Val(T value) {
    // EXPECT_EQ takes its arguments by const reference; passing by value here gives it an aligned
    // copy to bind to.
    return value;
}

// Works on raw bytes, so padding and pointers count as well as named fields. A size of zero yields
// true.
bool IsAllZero(const void* lpData, size_t nSize) {
    const auto* lpBytes = static_cast<const unsigned char*>(lpData);
    for (size_t i = 0; i < nSize; ++i) {
        if (lpBytes[i] != 0) return false;
    }
    return true;
}

void ExpectDefaultInstrument(const Quil_U50::DceInstrumentType& entry, const char* where) {
    // Adds the entry's label to each failure below, since the same checks run for several entries.
    SCOPED_TRACE(where);
    EXPECT_TRUE(IsAllZero(entry.inst_id, sizeof(entry.inst_id)));
    EXPECT_EQ(entry.contract_no, 0u);
    EXPECT_EQ(entry.contract_seq, 0u);
    EXPECT_EQ(entry.last_px, PRICE_INVALID);
    EXPECT_EQ(entry.turnover, PRICE_INVALID);
    EXPECT_EQ(entry.avg_px, PRICE_INVALID);
    EXPECT_EQ(entry.low_px, PRICE_INVALID);
    EXPECT_EQ(entry.high_px, PRICE_INVALID);
    EXPECT_EQ(entry.codec_px, PRICE_INVALID);
    EXPECT_EQ(entry.price_tick, PRICE_INVALID);
    EXPECT_EQ(entry.open_interest, 0u);
    EXPECT_EQ(entry.bid_px[0], PRICE_INVALID);
    EXPECT_EQ(entry.ask_px[0], PRICE_INVALID);
    // Only the first price level starts as PRICE_INVALID; the nine deeper levels start at zero.
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(entry.bid_px[i], 0u) << i;
        EXPECT_EQ(entry.ask_px[i], 0u) << i;
    }
    for (int i = 0; i < 10; ++i) {
        // The OR is zero only if all four quantities are zero: 0 | 0 | 5 | 0 gives 5 and fails.
        // The level number is printed, but not which quantity was set.
        EXPECT_EQ(entry.bid_qty[i] | entry.bid_imply_qty[i] | entry.ask_qty[i] | entry.ask_imply_qty[i], 0u) << i;
    }
}

TEST(ImplObject, FreshObjectIsInItsInitialState) {
    ImplPtr impl = MakeImpl();
    ASSERT_TRUE(impl);
    CQuilDceMdApiImpl& o = *impl;

    // Starts as true, so a GetData that left the flag untouched would fail the check below.
    bool hasSpi = true;
    EXPECT_EQ(Access::Spi(o).GetData(hasSpi), nullptr);
    EXPECT_FALSE(hasSpi);
    EXPECT_EQ(Access::ConfigFileName(o).Length(), 0u);

    ExpectDefaultInstrument(Access::Instruments(o)[0], "entry 0");
    // The first and last entries stand for the whole table; the last one would show an
    // initialisation that stops short.
    ExpectDefaultInstrument(Access::Instruments(o)[Quil_U50::CONTRACT_NO_MAX_LEVEL1 - 1], "entry 16383");
    EXPECT_TRUE(IsAllZero(Access::Sessions(o), sizeof(Quil_U50::tcp_session_t) * Quil_U50::MAX_SESSION_CNT));

    const Quil_U50::U50ConfigInfo& config = Access::Config(o);
    // The CPU core is the one number among these settings that does not start at zero.
    EXPECT_EQ(config.cpucore, 1);
    EXPECT_EQ(config.bus_id, 0);
    EXPECT_EQ(config.channel_id, 0);
    EXPECT_EQ(static_cast<int32_t>(config.log_level), 0);
    EXPECT_EQ(config.wait_snap_timeout, 0);
    EXPECT_EQ(config.enabled_mask.enabled_mask, 0);
    EXPECT_FALSE(config.price_low_high_safe_l1);
    EXPECT_EQ(config.multi_ipport_A.Length(), 0u);
    EXPECT_EQ(config.igmp_source_ip_b.Length(), 0u);
    for (const Quil_U50::U50ChannelInfo& channel : config.channelInfo) {
        EXPECT_EQ(channel.insts.Length(), 0u);
        EXPECT_FALSE(channel.options || channel.recvall || channel.recvsp);
    }

    EXPECT_EQ(Access::L2SubCount(o), 0);
    EXPECT_EQ(Access::LastFlag(o), 0);
    EXPECT_EQ(Access::MaxContractNo(o), 0u);
    EXPECT_FALSE(Access::TcpInitFinished(o));
    EXPECT_FALSE(Access::AllInitFinished(o));
    const Quil_U50::U50UserData& userData = Access::UserData(o);
    EXPECT_EQ(userData.userDataType, Quil_U50::CALL_BACK);
    EXPECT_EQ(userData.lpMdApi, nullptr);
    EXPECT_EQ(userData.lpMdData, nullptr);
    EXPECT_FALSE(userData.isQuote);
}

// The members lie in the order the object documents, later additions after them.
TEST(ImplObject, MembersLieInTheirDeclaredOrder) {
    ImplPtr impl = MakeImpl();
    ASSERT_TRUE(impl);
    const std::vector<const void*> addresses = Access::MemberAddresses(*impl);
    for (size_t i = 1; i < addresses.size(); ++i) {
        // The index names the later member of the pair. Only the order is checked, not the
        // distance, so a member may change size without failing here.
        EXPECT_LT(addresses[i - 1], addresses[i]) << "member " << i;
    }
}

TEST(ImplObject, InterfaceSitsAtTheObjectsAddress) {
    ImplPtr impl = MakeImpl();
    ASSERT_TRUE(impl);
    CQuilDceMdApi* lpApi = impl.get();
    // The void casts matter: comparing the typed pointers would first convert the object pointer
    // to the interface type, and the two would then be equal even if the interface lay at an
    // offset.
    EXPECT_EQ(static_cast<void*>(lpApi), static_cast<void*>(impl.get()));
}

TEST(ImplObject, ObjectsShareTheProcessSingletons) {
    ImplPtr first = MakeImpl();
    ImplPtr second = MakeImpl();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(&Access::Log(*first), &Quil_U50::CCommonLog::GetInstance());
    EXPECT_EQ(&Access::Log(*first), &Access::Log(*second));
    EXPECT_EQ(&Access::Reg(*first), &Quil_U50::CDrvRegEnyx::GetInstance());
    EXPECT_EQ(&Access::Reg(*first), &Access::Reg(*second));
    // Destroying one object must leave the shared logger usable for the other.
    first.reset();
    // The survivor still logs through the shared logger.
    Access::Log(*second).WriteLog(Quil_U50::LOG_ERROR, "survivor line %d", 7);
    EXPECT_TRUE(quil_test::HasLogLine("survivor line 7"));
}

TEST(ImplObject, CreateAndDestroyWriteNoLogLineAndKeepTheMap) {
    QuilDceInstStaticInfo info{};
    info.contract_no = 12;
    g_ContractnameToContractStaticInfoMap["m2409"] = info;
    {
        // The inner scope destroys the object before the checks below, so they cover creation and
        // destruction together.
        ImplPtr impl = MakeImpl();
        ASSERT_TRUE(impl);
    }
    EXPECT_TRUE(quil_test::LogFileNames().empty());
    // The count comes first because operator[] would insert an empty entry for a missing key; the
    // assertion stops the test before that can happen.
    ASSERT_EQ(g_ContractnameToContractStaticInfoMap.count("m2409"), 1u);
    EXPECT_EQ(g_ContractnameToContractStaticInfoMap["m2409"].contract_no, 12u);
}

// Attaches a fragment buffer and nFrames cached frames, the way the snapshot
// capture does.
void AttachBuffers(Quil_U50::tcp_session_t& refSession, int nFrames) {
    // The session owns this buffer and the frames below from here on. The flag, offset and init
    // values are non-zero so that a later check can tell whether a release cleared or kept them.
    refSession.frag_buf = new (std::nothrow) uint8_t[Quil_U50::TCP_FRAG_BUF_SIZE];
    refSession.frag_flag = 1;
    refSession.frag_buf_offset = 5;
    refSession.init = 1;
    Quil_U50::tcp_lost_buf_t* lpTail = nullptr;
    for (int i = 0; i < nFrames; ++i) {
        auto* lpNode = new (std::nothrow) Quil_U50::tcp_lost_buf_t();
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_NE(lpNode, nullptr);
        lpNode->next = nullptr;
        lpNode->before = lpTail;
        // The head is set for the first frame only, and later frames are linked behind the tail.
        // Three frames give head A, then B, then C, with A.before and C.next null.
        if (lpTail == nullptr) {
            refSession.lost_buf_head = lpNode;
        } else {
            lpTail->next = lpNode;
        }
        lpTail = lpNode;
    }
    // With no frames the head is left as it was, and the flag and the count are both zero.
    refSession.lost_flag = nFrames > 0 ? 1 : 0;
    refSession.lost_buf_size = static_cast<uint32_t>(nFrames);
}

// Leaks show up under the sanitizer build (LeakSanitizer), the states here.
TEST(ImplObject, SessionReleaseHelpers) {
    ImplPtr impl = MakeImpl();
    ASSERT_TRUE(impl);
    Quil_U50::tcp_session_t* lpSessions = Access::Sessions(*impl);

    // Cached frames only: the fragment buffer stays for the next start.
    AttachBuffers(lpSessions[7350], 3);
    // Kept to show that the release leaves this very buffer in place, not a new one.
    uint8_t* lpFragBuf = lpSessions[7350].frag_buf;
    Access::ReleaseLostBuf(lpSessions[7350]);
    EXPECT_EQ(Val(lpSessions[7350].lost_buf_head), nullptr);
    EXPECT_EQ(Val(lpSessions[7350].lost_flag), 0);
    EXPECT_EQ(Val(lpSessions[7350].lost_buf_size), 0u);
    EXPECT_EQ(Val(lpSessions[7350].frag_buf), lpFragBuf);

    // Everything the session owns; its start state is the caller's.
    AttachBuffers(lpSessions[1], 2);
    Access::ReleaseSession(lpSessions[1]);
    EXPECT_EQ(Val(lpSessions[1].frag_buf), nullptr);
    EXPECT_EQ(Val(lpSessions[1].lost_buf_head), nullptr);
    EXPECT_EQ(Val(lpSessions[1].frag_flag), 0);
    EXPECT_EQ(Val(lpSessions[1].frag_buf_offset), 0u);
    EXPECT_EQ(Val(lpSessions[1].lost_buf_size), 0u);
    // AttachBuffers set init to 1, and releasing a single session leaves it so; the release of the
    // whole table further down clears it.
    EXPECT_EQ(Val(lpSessions[1].init), 1);

    // The whole table back to zero bytes (what card initialisation needs).
    AttachBuffers(lpSessions[0], 20);
    // Sessions at both ends of the table own memory, so a loop that skips the first or last one is
    // noticed.
    AttachBuffers(lpSessions[Quil_U50::MAX_SESSION_CNT - 1], 1);
    // This session owns no buffers but holds a non-zero field, so clearing only the sessions that
    // own memory would not be enough.
    lpSessions[40000].next_expt_seq = 99;
    Access::ReleaseSessions(*impl);
    EXPECT_TRUE(IsAllZero(lpSessions, sizeof(Quil_U50::tcp_session_t) * Quil_U50::MAX_SESSION_CNT));
}

TEST(ImplObject, DestroyReleasesWhatTheSessionsOwn) {
    ImplPtr impl = MakeImpl();
    ASSERT_TRUE(impl);
    Quil_U50::tcp_session_t* lpSessions = Access::Sessions(*impl);
    // Zero frames leave a fragment buffer with an empty frame list, which destruction has to
    // handle as well.
    AttachBuffers(lpSessions[0], 0);
    AttachBuffers(lpSessions[7350], 20);
    AttachBuffers(lpSessions[Quil_U50::MAX_SESSION_CNT - 1], 4);
    // Runs the destroy call through ImplDeleter. The session pointer dangles from here on, so only
    // the log can be checked afterwards.
    impl.reset();
    EXPECT_TRUE(quil_test::LogFileNames().empty());
}

}  // namespace
