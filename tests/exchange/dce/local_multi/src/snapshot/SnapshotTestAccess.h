#pragma once

// Private access for the snapshot-capture tests: feeds DMA messages to the
// snapshot-phase handler in buffers of exactly their size (so the sanitizers
// see any read past a message) and exposes the sessions, the table and the
// wait's state.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "include/DateType.h"
#include "public/reg/DriveRegEnyx.h"
#include "sim/SimCard.h"

// Empty on purpose: it only selects the specialisation below.
struct SnapshotTag {};

template <>
struct Quil_U50::TestAccess<SnapshotTag> {
    static std::unique_ptr<CQuilDceMdApiImpl> Make() {
        std::unique_ptr<CQuilDceMdApiImpl> impl(new CQuilDceMdApiImpl());
        // Keep the completion's per-contract lines out of the way.
        impl->m_u50ConfigInfo.log_level = static_cast<ELOGLEVEL>(LOG_ERROR | LOG_WARNING | LOG_INFO);
        return impl;
    }

    static void Handle(CQuilDceMdApiImpl& refImpl, const std::vector<uint8_t>& msg) {
        // An empty message still gets one allocated byte, so the handler receives a valid pointer
        // with length 0; the null pointer is a separate case, made with HandleRaw.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[msg.empty() ? 1 : msg.size()]);
        if (!msg.empty()) std::memcpy(copy.get(), msg.data(), msg.size());
        // The copy is freed on return, so whatever the handler wants to keep of a message, such as
        // a cached frame, it must have copied itself.
        CQuilDceMdApiImpl::_TcpHandler(copy.get(), static_cast<unsigned int>(msg.size()), &refImpl);
    }
    static void HandleAll(CQuilDceMdApiImpl& refImpl, const std::vector<std::vector<uint8_t>>& msgs) {
        for (const auto& m : msgs) Handle(refImpl, m);
    }
    // Passes pointer, length and context on untouched, which lets a test hand in null for either
    // pointer.
    static void HandleRaw(const unsigned char* lpMsg, unsigned int len, void* lpUser) {
        CQuilDceMdApiImpl::_TcpHandler(lpMsg, len, lpUser);
    }

    // Sessions are indexed by the client's port, the destination port of the server's frames. The
    // reference is live: a test may take it once and see the effect of later messages through it.
    static const tcp_session_t& Session(const CQuilDceMdApiImpl& refImpl, uint16_t port) {
        return refImpl.m_sessions[port];
    }
    // Pointer fields of the packed record, by value (a reference to them
    // would be misaligned).
    static const uint8_t* FragBuf(const CQuilDceMdApiImpl& refImpl, uint16_t port) {
        const uint8_t* lpBuf = refImpl.m_sessions[port].frag_buf;
        return lpBuf;
    }
    static const void* LostHead(const CQuilDceMdApiImpl& refImpl, uint16_t port) {
        const void* lpHead = refImpl.m_sessions[port].lost_buf_head;
        return lpHead;
    }
    static tcp_session_t& MutableSession(CQuilDceMdApiImpl& refImpl, uint16_t port) { return refImpl.m_sessions[port]; }
    // Cached frames along `next`, and checks that `before` mirrors it.
    static size_t CachedFrames(const CQuilDceMdApiImpl& refImpl, uint16_t port, bool* lpLinksOk = nullptr) {
        // The first frame's `before` has to be null, and each later one has to point to the frame
        // visited just before it. An empty list gives 0 with the links reported as good.
        size_t n = 0;
        bool ok = true;
        const tcp_lost_buf_t* lpPrev = nullptr;
        for (const tcp_lost_buf_t* p = refImpl.m_sessions[port].lost_buf_head; p != nullptr; p = p->next) {
            const tcp_lost_buf_t* lpBefore = p->before;
            ok = ok && lpBefore == lpPrev;
            lpPrev = p;
            ++n;
        }
        if (lpLinksOk != nullptr) *lpLinksOk = ok;
        return n;
    }
    // Sequence numbers in list order, unsorted, so a test can check the order in which the handler
    // keeps its frames.
    static std::vector<uint32_t> CachedSeqs(const CQuilDceMdApiImpl& refImpl, uint16_t port) {
        std::vector<uint32_t> seqs;
        for (const tcp_lost_buf_t* p = refImpl.m_sessions[port].lost_buf_head; p != nullptr; p = p->next) {
            seqs.push_back(CQuilDceMdApiImpl::_LostBufSeq(*p));
        }
        return seqs;
    }
    static void ReleaseSessions(CQuilDceMdApiImpl& refImpl) { refImpl._ReleaseSessions(); }

    static const DceInstrumentType& Entry(const CQuilDceMdApiImpl& refImpl, uint32_t n) { return refImpl.m_dceInsTable[n]; }
    static const DceInstrumentType* Table(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_dceInsTable; }
    static uint32_t MaxContractNo(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_maxContractNo; }
    static void SetMaxContractNo(CQuilDceMdApiImpl& refImpl, uint32_t n) { refImpl.m_maxContractNo = n; }
    static int32_t LastFlag(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_lastFlag; }
    static bool TcpInitFinished(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_isTcpInitFinished; }
    static void SetTcpInitFinished(CQuilDceMdApiImpl& refImpl, bool done) { refImpl.m_isTcpInitFinished = done; }
    static uint32_t SessionResetCount(const CQuilDceMdApiImpl& refImpl) { return refImpl.m_snapSessionResetCount; }
    // What the card initialisation resets at the start of every snapshot round.
    static void ResetSnapshotState(CQuilDceMdApiImpl& refImpl) { refImpl._ResetSnapshotState(); }
    // The static information of this round's contracts; the completion
    // publishes it into g_ContractnameToContractStaticInfoMap.
    static const ContractnameToContractStaticInfoMapType& Staged(const CQuilDceMdApiImpl& refImpl) {
        return refImpl.m_snapStaticInfo;
    }

    static void SetSpi(CQuilDceMdApiImpl& refImpl, CQuilDceMdSpi& refSpi) {
        refImpl.m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(refSpi);
    }
    static void SetWaitTimeout(CQuilDceMdApiImpl& refImpl, uint16_t seconds) {
        refImpl.m_u50ConfigInfo.wait_snap_timeout = seconds;
    }
    // The card with its register core and the manager channel's stream open.
    static bool OpenCard(CQuilDceMdApiImpl& refImpl) {
        if (CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID)) != 0) return false;
        return refImpl.m_drvDMAEnyx.Init(0, CFPGADMANameType("CUSTOM_CHAN0_DATA")) == 0;
    }
    static int32_t SnapInit(CQuilDceMdApiImpl& refImpl) { return refImpl._TcpSnapInit(); }
    using SnapClockFn = CQuilDceMdApiImpl::SnapClockFn;
    static SnapClockFn& SnapClock() { return CQuilDceMdApiImpl::_SnapWaitClock(); }
    static int32_t SnapElapsed(std::chrono::steady_clock::duration elapsed) {
        const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
        return CQuilDceMdApiImpl::_SnapWaitElapsed(start, start + elapsed);
    }
    static int32_t WriteFile(CQuilDceMdApiImpl& refImpl) { return refImpl._InstStaticInfoWriteFile(); }
    static void SetExit(bool isExit) { CQuilDceMdApiImpl::m_isExit.store(isExit); }
    static int32_t InstallSignals() { return CQuilDceMdApiImpl::InitSignal(); }

    // Returns a reference to the pointer, so assigning to the result changes the folder. The text
    // is not copied by that assignment.
    static const char*& Folder() { return CQuilDceMdApiImpl::_InstStaticInfoFolder(); }
    static std::string FileName(const struct tm& refLocal) {
        char name[512];
        CQuilDceMdApiImpl::_InstStaticInfoFileName(refLocal, name, sizeof(name));
        return name;
    }
    // The name for the current local time.
    static std::string FileNameNow() {
        // The clock is read on each call, so the name belongs to the moment of asking, not to the
        // moment a file was written.
        const time_t now = std::time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        return FileName(local);
    }
};

using Access = Quil_U50::TestAccess<SnapshotTag>;
