// Memory that runs out: the global operator new of this executable fails at a
// chosen allocation of the library's own code (those of the simulated card,
// which stands in for a C library, are left alone). Every allocation point
// of a manager's start and of a set-up re-run is tried, each in a child of
// its own: the start returns -2 (or 0 when the allocation was one the
// library does without), the re-run fails and the next QuilRecv repeats it,
// never an abort; and afterwards a new object starts.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "StartSupport.h"
#include "exchange/dce/common/FpgaStructCommon.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

namespace {

// ---- the failing allocator

// Armed on the test's thread only. Counts the allocations that are not the
// card's and fails the failAt-th (and with bIsForGood every later one too),
// or, with failSize set, the first of exactly that size.
struct FaultState {
    bool isArmed = false;
    bool isForGood = false;
    bool hasFired = false;
    bool isInside = false;
    uint64_t failAt = 0;
    uint64_t seen = 0;
    size_t failSize = 0;
};

thread_local FaultState t_fault;

struct CallerWalk {
    uintptr_t caller = 0;
    bool isFound = false;
    bool isCard = false;
};

// From the frame of operator new's caller outwards, past the frames of the
// standard library: the first other frame tells whose allocation it is.
_Unwind_Reason_Code WalkStep(struct _Unwind_Context* lpContext, void* lpArg) {
    CallerWalk& refWalk = *static_cast<CallerWalk*>(lpArg);
    const uintptr_t ip = _Unwind_GetIP(lpContext);
    if (!refWalk.isFound) {
        if (ip != refWalk.caller) return _URC_NO_REASON;
        refWalk.isFound = true;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(ip - 1), &info) == 0 || info.dli_fname == nullptr) return _URC_END_OF_STACK;
    if (std::strstr(info.dli_fname, "libstdc++") != nullptr || std::strstr(info.dli_fname, "libgcc") != nullptr) {
        return _URC_NO_REASON;
    }
    refWalk.isCard = std::strstr(info.dli_fname, "enyx_hw_sim") != nullptr;
    return _URC_END_OF_STACK;
}

__attribute__((noinline)) bool ShouldFail(void* lpCaller, size_t nSize) {
    FaultState& refState = t_fault;
    if (!refState.isArmed || refState.isInside) return false;
    refState.isInside = true;
    CallerWalk walk;
    walk.caller = reinterpret_cast<uintptr_t>(lpCaller);
    _Unwind_Backtrace(&WalkStep, &walk);
    refState.isInside = false;
    if (walk.isCard) return false;
    bool isFailing = false;
    if (refState.failSize != 0) {
        isFailing = nSize == refState.failSize && !refState.hasFired;
    } else {
        ++refState.seen;
        isFailing = refState.seen == refState.failAt || (refState.isForGood && refState.seen > refState.failAt);
    }
    refState.hasFired = refState.hasFired || isFailing;
    return isFailing;
}

void* Allocate(size_t nSize, void* lpCaller) {
    if (ShouldFail(lpCaller, nSize)) return nullptr;
    return std::malloc(nSize == 0 ? 1 : nSize);
}

void* AllocateAligned(size_t nSize, std::align_val_t align, void* lpCaller) {
    if (ShouldFail(lpCaller, nSize)) return nullptr;
    const size_t alignment = static_cast<size_t>(align);
    const size_t rounded = (nSize + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

// Arms the allocator for the scope; a scope of its own inside pauses it (the
// test's callbacks and checks allocate too).
class FaultArm {
public:
    FaultArm(uint64_t failAt, bool bIsForGood, size_t failSize = 0) {
        t_fault = FaultState();
        t_fault.failAt = failAt;
        t_fault.isForGood = bIsForGood;
        t_fault.failSize = failSize;
        t_fault.isArmed = true;
    }
    ~FaultArm() { t_fault.isArmed = false; }
    FaultArm(const FaultArm&) = delete;
    FaultArm& operator=(const FaultArm&) = delete;
};

class FaultPause {
public:
    FaultPause() : m_wasArmed(t_fault.isArmed) { t_fault.isArmed = false; }
    ~FaultPause() { t_fault.isArmed = m_wasArmed; }
    FaultPause(const FaultPause&) = delete;
    FaultPause& operator=(const FaultPause&) = delete;

private:
    const bool m_wasArmed;
};

}  // namespace

// Every form, so that new and delete always meet in malloc and free (the
// sanitizers' own forms are replaced along with the standard library's).
__attribute__((noinline)) void* operator new(size_t nSize) {
    void* lpBlock = Allocate(nSize, __builtin_return_address(0));
    if (lpBlock == nullptr) throw std::bad_alloc();
    return lpBlock;
}
__attribute__((noinline)) void* operator new[](size_t nSize) {
    void* lpBlock = Allocate(nSize, __builtin_return_address(0));
    if (lpBlock == nullptr) throw std::bad_alloc();
    return lpBlock;
}
__attribute__((noinline)) void* operator new(size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize, __builtin_return_address(0));
}
__attribute__((noinline)) void* operator new[](size_t nSize, const std::nothrow_t&) noexcept {
    return Allocate(nSize, __builtin_return_address(0));
}
__attribute__((noinline)) void* operator new(size_t nSize, std::align_val_t align) {
    void* lpBlock = AllocateAligned(nSize, align, __builtin_return_address(0));
    if (lpBlock == nullptr) throw std::bad_alloc();
    return lpBlock;
}
__attribute__((noinline)) void* operator new[](size_t nSize, std::align_val_t align) {
    void* lpBlock = AllocateAligned(nSize, align, __builtin_return_address(0));
    if (lpBlock == nullptr) throw std::bad_alloc();
    return lpBlock;
}
__attribute__((noinline)) void* operator new(size_t nSize, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(nSize, align, __builtin_return_address(0));
}
__attribute__((noinline)) void* operator new[](size_t nSize, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(nSize, align, __builtin_return_address(0));
}
__attribute__((noinline)) void operator delete(void* lpBlock) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete[](void* lpBlock) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete(void* lpBlock, size_t) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete[](void* lpBlock, size_t) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete(void* lpBlock, const std::nothrow_t&) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete[](void* lpBlock, const std::nothrow_t&) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete(void* lpBlock, std::align_val_t) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete[](void* lpBlock, std::align_val_t) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete(void* lpBlock, size_t, std::align_val_t) noexcept { std::free(lpBlock); }
__attribute__((noinline)) void operator delete[](void* lpBlock, size_t, std::align_val_t) noexcept {
    std::free(lpBlock);
}
__attribute__((noinline)) void operator delete(void* lpBlock, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(lpBlock);
}
__attribute__((noinline)) void operator delete[](void* lpBlock, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(lpBlock);
}

struct AllocFailureTag {};

template <>
struct Quil_U50::TestAccess<AllocFailureTag> {
    static bool IsAllInitFinished(CQuilDceMdApi& refApi) {
        return static_cast<CQuilDceMdApiImpl&>(refApi).m_isAllInitFinished;
    }
    static void IndexFileIn(const std::string& refFolder) {
        static std::string s_folder;
        s_folder = refFolder;
        CQuilDceMdApiImpl::_InstStaticInfoFolder() = s_folder.c_str();
    }
    // The timeout event, the test's way of noticing a snapshot that cannot
    // complete, comes within a few polls.
    static void FastWaitClock() { CQuilDceMdApiImpl::_SnapWaitClock() = &start_test::SteppingClock; }
};

namespace {

using namespace start_test;
using Access = Quil_U50::TestAccess<AllocFailureTag>;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;

// Level 1 and level 2 with lists on several channels: the configuration,
// both subscriptions, the static information and the level-2 entry check
// all allocate.
const char kChannels[] =
    "[channel0]\ninsts=c0001,c0002\n"
    "[channel3]\ninsts=all\noptions=recv\n"
    "[channel7]\ninsts=c000,x9\nsp_spc=recv\n";

// Every segment begins at a packet: a session that lost its start (no
// fragment buffer) starts again at the next one. One contract a packet, so
// that the final contract-information packet is not the first one.
std::vector<Bytes> Snapshot(size_t nContracts, uint16_t clientPort) {
    sessiongen::SnapshotSpec spec = sessiongen::MakeSnapshotSpec(nContracts);
    spec.contractsPerPacket = 1;
    const sessiongen::SnapshotStream stream = sessiongen::BuildSnapshotStream(spec);
    sessiongen::SessionKnobs knobs;
    knobs.cuts = stream.packetStarts;
    knobs.basePort = clientPort;
    return sessiongen::GenerateSession({stream.bytes}, knobs).messages;
}

// A callback object that allocates nothing while the fault is armed, and
// gives the exchange's snapshot again when the wait's timeout says that the
// one delivered did not complete (the fault cost it a segment).
class ResendingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType*) override {}
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType*) override {}
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType*) override {}
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType*) override {}
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType*) override {}
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType*) override {}
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType*) override {}
    void OnEvent(const QuilEventType*) override {
        FaultPause pause;
        ++events;
        // Memory gone for good where the library does without it (a
        // fragment buffer) keeps the wait waiting, as it never gives up on
        // time alone: after a few events the memory comes back.
        if (events == kEventsUntilMemoryReturns) {
            t_fault.isForGood = false;
            t_fault.failAt = UINT64_MAX;
        }
        if (events > 20 || enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)) != 0) return;
        resends += QueueBatch(0, Snapshot(contracts, static_cast<uint16_t>(41000 + resends))) ? 1 : 0;
    }
    static constexpr int kEventsUntilMemoryReturns = 10;
    size_t contracts = 3;
    int events = 0;
    int resends = 0;
};

// A child's own folder, so that its log file and index file are its own.
std::string EnterChildFolder(const std::string& refName) {
    const std::string folder = quil_test::TestDirectory() + "/" + refName;
    if (mkdir(folder.c_str(), 0700) != 0 || chdir(folder.c_str()) != 0) return "";
    return folder;
}

std::string ManagerConfig(const std::string& refFolder) {
    return WriteConfigFile(refFolder.substr(quil_test::TestDirectory().size() + 1) + "/manager.ini",
                           ConfigText(0, "log_level=3\nwait_snap_timeout=2", kChannels));
}

bool AllFound(CQuilDceMdApi& refApi, size_t nContracts) {
    for (size_t n = 1; n <= nContracts; ++n) {
        char name[16];
        std::snprintf(name, sizeof(name), "c%04zu", n);
        QuilDceInstStaticInfo info;
        if (refApi.GetInstStaticInfo(name, info) != 0) return false;
    }
    return true;
}

// The snapshot is whole, or the completion said that it may not be (a
// fragment buffer the library did without cost the session a segment).
bool WholeOrSaidSo(CQuilDceMdApi& refApi, size_t nContracts) {
    return AllFound(refApi, nContracts) || CountLogLinesContaining("snapshot completed after ") == 1;
}

// Exit codes of a child: 0 the fault fired and was handled, 1 the start (or
// re-run) made fewer allocations, so the fault never fired; others say what
// went wrong.
constexpr int kNotReached = 1;

int StartWithFault(uint64_t failAt, bool bIsForGood) {
    const std::string folder = EnterChildFolder("start" + std::to_string(failAt) + (bIsForGood ? "g" : ""));
    if (folder.empty()) return 10;
    Access::IndexFileIn(folder);
    Access::FastWaitClock();
    const std::string path = ManagerConfig(folder);
    if (!QueueBatch(0, Snapshot(3, 40000))) return 11;
    ResendingSpi spi;
    bool hasFired = false;
    {
        ApiHolder api;
        int32_t result = 0;
        {
            FaultArm arm(failAt, bIsForGood);
            result = api->QuilStart(spi, path.c_str());
            hasFired = t_fault.hasFired;
        }
        if (!hasFired) return result == 0 && AllFound(*api, 3) ? kNotReached : 12;
        if (result == -2) {
            if (CountLogLines("QuilStart failed, exception: std::bad_alloc") != 1) return 13;
            if (api->QuilRecv() != -1) return 14;
        } else if (result == 0) {
            // An allocation the library does without (a fragment buffer, a
            // cached frame): the start ends all the same.
            if (!WholeOrSaidSo(*api, 3)) return 15;
            if (CountLogLinesContaining("QuilStart failed") != 0) return 16;
        } else {
            return 17;
        }
    }
    // Nothing stayed held: a new object starts.
    if (enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)) == 0 && !QueueBatch(0, Snapshot(3, 42000))) return 18;
    ApiHolder again;
    if (again->QuilStart(spi, path.c_str()) != 0) return 19;
    if (!AllFound(*again, 3)) return 20;
    // No core lock or handle was left behind for the card to refuse.
    if (!enyx_sim::Misuses().empty()) return 21;
    return 0;
}

int RerunWithFault(uint64_t failAt) {
    const std::string folder = EnterChildFolder("rerun" + std::to_string(failAt));
    if (folder.empty()) return 10;
    Access::IndexFileIn(folder);
    Access::FastWaitClock();
    const std::string path = ManagerConfig(folder);
    if (!QueueBatch(0, Snapshot(3, 40000))) return 11;
    ResendingSpi spi;
    ApiHolder api;
    if (api->QuilStart(spi, path.c_str()) != 0) return 12;
    if (!QueueBatch(0, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)})) return 13;
    if (api->QuilRecv() != 0 || Access::IsAllInitFinished(*api)) return 14;
    // The next snapshot has a fourth contract.
    spi.contracts = 4;
    if (!QueueBatch(0, Snapshot(4, 43000))) return 15;
    int32_t result = 0;
    bool hasFired = false;
    {
        FaultArm arm(failAt, false);
        result = api->QuilRecv();
        hasFired = t_fault.hasFired;
    }
    if (result != 0) return 16;
    if (!hasFired) return Access::IsAllInitFinished(*api) && AllFound(*api, 4) ? kNotReached : 17;
    if (!Access::IsAllInitFinished(*api)) {
        if (CountLogLines("QuilRecv's FPGA set-up failed, exception: std::bad_alloc; the next QuilRecv runs it "
                          "again") != 1) {
            return 18;
        }
        // The next turn runs it again.
        if (enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(0)) == 0 && !QueueBatch(0, Snapshot(4, 44000))) {
            return 19;
        }
        if (api->QuilRecv() != 0) return 20;
        if (!Access::IsAllInitFinished(*api)) return 21;
    }
    if (!WholeOrSaidSo(*api, 4)) return 22;
    if (!enyx_sim::Misuses().empty()) return 23;
    return 0;
}

// Tries the points 1, 2, 3 ... (every stride-th) until one lies beyond the
// last allocation; fails on the first point whose child did not end well.
void EveryPoint(int (*lpChild)(uint64_t, bool), bool bIsForGood, uint64_t stride, uint64_t& refPoints) {
    refPoints = 0;
    for (uint64_t failAt = 1; failAt < 100000; failAt += stride) {
        const quil_test::ChildResult result =
            quil_test::RunInChild([lpChild, failAt, bIsForGood] { return lpChild(failAt, bIsForGood); }, 60);
        if (result.exited && result.exitCode == kNotReached) {
            refPoints = failAt;
            return;
        }
        ASSERT_TRUE(result.Succeeded()) << "allocation " << failAt << ": " << quil_test::Describe(result);
    }
    FAIL() << "no end of the allocations found";
}

int RerunChild(uint64_t failAt, bool) { return RerunWithFault(failAt); }

TEST(AllocFailure, EveryAllocationOfAManagersStartFailsItWithMinusTwoAndALaterStartWorks) {
    uint64_t points = 0;
    EveryPoint(&StartWithFault, false, 1, points);
    if (HasFatalFailure()) return;
    // The start allocates: configuration, subscriptions, static information.
    EXPECT_GT(points, 50u);
    std::cout << "[ INFO     ] " << points - 1 << " allocation points of the start\n";
}

TEST(AllocFailure, MemoryGoneForGoodFromAnyPointOfTheStartStillGivesMinusTwo) {
    uint64_t points = 0;
    EveryPoint(&StartWithFault, true, 7, points);
    if (HasFatalFailure()) return;
    EXPECT_GT(points, 50u);
}

TEST(AllocFailure, EveryAllocationOfASetUpRerunFailsTheRunAndTheNextQuilRecvRepeatsIt) {
    uint64_t points = 0;
    EveryPoint(&RerunChild, false, 1, points);
    if (HasFatalFailure()) return;
    EXPECT_GT(points, 20u);
    std::cout << "[ INFO     ] " << points - 1 << " allocation points of the re-run\n";
}

// No fragment buffer for the session's first segment: the segment is lost,
// the session starts at the next one, and the completion says that
// contracts may be missing.
TEST(AllocFailure, FragmentBufferThatCannotBeAllocatedCountsAsASessionReset) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        const std::string folder = EnterChildFolder("fragment");
        if (folder.empty()) return 10;
        Access::IndexFileIn(folder);
        const std::string path = ManagerConfig(folder);
        if (!QueueBatch(0, Snapshot(3, 40000))) return 11;
        ResendingSpi spi;
        spi.events = 100;  // no resend: the test wants the snapshot as it came
        ApiHolder api;
        int32_t start = 0;
        {
            FaultArm arm(0, false, Quil_U50::TCP_FRAG_BUF_SIZE);
            start = api->QuilStart(spi, path.c_str());
            if (!t_fault.hasFired) return 12;
        }
        if (start != 0) return 13;
        if (CountLogLines("failed to allocate memcory for fragment memory.") != 1) return 14;
        if (CountLogLines("snapshot completed after 1 session resets, contracts of the lost stretches may be "
                          "missing; check the contract index file") != 1) {
            return 15;
        }
        // The first packet, contract c0001's, was in the lost segment.
        QuilDceInstStaticInfo info;
        if (api->GetInstStaticInfo("c0001", info) != -2) return 16;
        if (api->GetInstStaticInfo("c0002", info) != 0 || api->GetInstStaticInfo("c0003", info) != 0) return 17;
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

TEST(AllocFailure, QueryWhoseNameCannotBeCopiedReturnsMinusTwo) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        ApiHolder api;
        QuilDceInstStaticInfo info;
        std::memset(&info, 0x5A, sizeof(info));
        int32_t query = 0;
        {
            // Longer than a short string's room: the copy allocates.
            FaultArm arm(1, false);
            query = api->GetInstStaticInfo("a-name-of-thirty-characters-x", info);
            if (!t_fault.hasFired) return 10;
        }
        if (query != -2) return 11;
        if (CountLogLines("GetInstStaticInfo failed, exception: std::bad_alloc") != 1) return 12;
        for (size_t i = 0; i < sizeof(info); ++i) {
            if (reinterpret_cast<const unsigned char*>(&info)[i] != 0x5A) return 13;
        }
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

}  // namespace
