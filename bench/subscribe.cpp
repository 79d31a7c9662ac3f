// Cost of the subscription step of the manager's FPGA set-up on a full card:
// a snapshot of 16,000 contracts and 16 channels that each list 256 entries.
// It runs once per set-up (start and every recovery), between the snapshot's
// completion and the level-1 decode start, so it is time the exchange's
// level-1 quotes wait for.
//
// The register driver talks to the simulated card, whose access log is
// emptied outside the timed part. Only errors are logged, so the figures are
// the subscription work and the card accesses, not terminal output.
//   build/bench/bench_subscribe --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"

struct SubscribeBenchTag {};

template <>
struct Quil_U50::TestAccess<SubscribeBenchTag> {
    static Quil_U50::U50ConfigInfo& Config(CQuilDceMdApiImpl& refApi) { return refApi.m_u50ConfigInfo; }
    static Quil_U50::DceInstrumentType& Inst(CQuilDceMdApiImpl& refApi, uint32_t n) { return refApi.m_dceInsTable[n]; }
    static uint32_t& MaxContractNo(CQuilDceMdApiImpl& refApi) { return refApi.m_maxContractNo; }

    // What the set-up does from the clear up to the level-1 decode start,
    // without the snapshot wait.
    static void Level2(CQuilDceMdApiImpl& refApi) {
        refApi._ContractUnsubscribeLevel2(0);
        for (int32_t c = 0; c < Quil_U50::U50ChannelInfo::CHANNEL_SIZE; ++c) refApi._ContractSubscribeLevel2(c);
    }
    // After the snapshot: the level-2 lists held against it, then level 1.
    static void CheckLevel2(CQuilDceMdApiImpl& refApi) { refApi._CheckLevel2ListEntries(); }
    static void Level1(CQuilDceMdApiImpl& refApi) {
        CheckLevel2(refApi);
        refApi._ContractUnsubscribeLevel1(0);
        for (int32_t c = 0; c < Quil_U50::U50ChannelInfo::CHANNEL_SIZE; ++c) refApi._ContractSubscribeLevel1(c);
    }
};

namespace {

using Access = Quil_U50::TestAccess<SubscribeBenchTag>;

constexpr uint32_t kContracts = 16000;
constexpr uint32_t kPerProduct = 100;
constexpr uint32_t kFuturesPerProduct = 20;  // the rest of a product's contracts are options
constexpr uint32_t kFutures = kContracts / kPerProduct * kFuturesPerProduct;
constexpr int kEntriesPerList = 256;

std::string ProductCode(uint32_t product) {
    const char code[3] = {static_cast<char>('a' + product / 26), static_cast<char>('a' + product % 26), '\0'};
    return code;
}

// Future f (0 to kFutures - 1): "<two letters>24<two digits>".
std::string FutureId(uint32_t f) {
    char month[8];
    std::snprintf(month, sizeof(month), "24%02u", static_cast<unsigned int>(f % kFuturesPerProduct + 1));
    return ProductCode(f / kFuturesPerProduct) + month;
}

// Contract n (1 to kContracts): each product's futures, then its options.
std::string ContractId(uint32_t n) {
    const uint32_t product = (n - 1) / kPerProduct;
    const uint32_t k = (n - 1) % kPerProduct;
    if (k < kFuturesPerProduct) return FutureId(product * kFuturesPerProduct + k);
    char option[20];
    std::snprintf(option, sizeof(option), "-C-%u", static_cast<unsigned int>(1000 + k));
    return FutureId(product * kFuturesPerProduct + k % kFuturesPerProduct) + option;
}

struct Harness {
    Harness() {
        // The driver is a singleton bound to one card: set up once per process.
        static const bool isCardUp = [] {
            enyx_sim::Reset();
            Quil_U50::CCommonLog::GetInstance().SetLogLevel(Quil_U50::LOG_ERROR);
            return Quil_U50::CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(Quil_U50::CORE_ID)) == 0;
        }();
        if (!isCardUp) return;
        api.reset(new (std::nothrow) CQuilDceMdApiImpl());
        if (!api) return;
        Quil_U50::U50ConfigInfo& cfg = Access::Config(*api);
        cfg.log_level = Quil_U50::LOG_ERROR;
        for (uint32_t n = 1; n <= kContracts; ++n) {
            Quil_U50::DceInstrumentType& inst = Access::Inst(*api, n);
            std::memset(inst.inst_id, 0, sizeof(inst.inst_id));
            const std::string id = ContractId(n);
            const size_t len = id.size() < sizeof(inst.inst_id) ? id.size() : sizeof(inst.inst_id) - 1;
            std::memcpy(inst.inst_id, id.data(), len);
            inst.contract_no = n;
            inst.codec_px = 100;
            inst.price_tick = 1;
        }
        Access::MaxContractNo(*api) = kContracts;
        // Channel c lists futures c*256 on: the lists overlap after the
        // 3,200 futures wrap, and far more contracts than level-2 slots.
        for (int32_t c = 0; c < Quil_U50::U50ChannelInfo::CHANNEL_SIZE; ++c) {
            std::string list;
            for (int j = 0; j < kEntriesPerList; ++j) {
                if (j != 0) list += ',';
                list += FutureId(static_cast<uint32_t>(c * kEntriesPerList + j) % kFutures);
            }
            Quil_U50::U50ChannelInfo& channel = cfg.channelInfo[c];
            channel.insts.UnSafeCopyFrom(list.c_str());
            channel.recvall = false;
            channel.options = c % 2 == 1;
            channel.recvsp = false;
        }
    }
    std::unique_ptr<CQuilDceMdApiImpl> api;
};

using Step = void (*)(CQuilDceMdApiImpl&);

void RunSteps(benchmark::State& state, Step first, Step second) {
    Harness h;
    if (!h.api) {
        state.SkipWithError("no card or no object");
        return;
    }
    for (auto _ : state) {
        first(*h.api);
        if (second != nullptr) second(*h.api);
        state.PauseTiming();
        enyx_sim::ClearRegisterLog();
        enyx_sim::ClearCallLog();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(enyx_sim::RegisterValue(Quil_U50::SUBSCRIBE_LEVEL1_BASE + 1));
}

void BM_Level2SixteenFullLists(benchmark::State& state) { RunSteps(state, &Access::Level2, nullptr); }
void BM_Level1SixteenFullLists(benchmark::State& state) { RunSteps(state, &Access::Level1, nullptr); }
void BM_Level2EntryCheck(benchmark::State& state) { RunSteps(state, &Access::CheckLevel2, nullptr); }
void BM_BothLevelsSixteenFullLists(benchmark::State& state) { RunSteps(state, &Access::Level2, &Access::Level1); }

}  // namespace

BENCHMARK(BM_Level2SixteenFullLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level1SixteenFullLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level2EntryCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BothLevelsSixteenFullLists)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
