// Cost of the receive loop's dispatcher for one DMA message: type read,
// length check, one virtual call with the record's address in the message.
//
// BM_VsBareLoop/<kind> puts a number on "at the floor": it times _MdHandler
// against a bare handler that only reads the type and makes the same virtual
// call, both reached through a handler pointer the compiler cannot see
// through, as the card library reaches them. The two run in alternating
// batches inside one benchmark so that a busy machine slows both alike; the
// counters give each one's time per record and their ratio (md_ns / bare_ns).
// Run with repetitions and read the medians, e.g.
//   taskset -c 3 build/bench/bench_dispatch --benchmark_filter=VsBareLoop
//     --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"

struct DispatchBenchTag {};

template <>
struct Quil_U50::TestAccess<DispatchBenchTag> {
    static void Attach(CQuilDceMdApiImpl& refApi, CQuilDceMdSpi& refSpi) {
        refApi.m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(refSpi);
        refApi.m_u50UserData.lpMdApi = &refApi;
        refApi.m_u50ConfigInfo.channel_id = 1;
    }
    static void* UserData(CQuilDceMdApiImpl& refApi) { return &refApi.m_u50UserData; }
    static void Handle(const unsigned char* lpMsg, unsigned int len, void* lpUserData) {
        CQuilDceMdApiImpl::_MdHandler(lpMsg, len, lpUserData);
    }
    // The dispatcher as the card library holds it.
    using Handler = void (*)(const unsigned char*, unsigned int, void*);
    static Handler MdHandler() { return &CQuilDceMdApiImpl::_MdHandler; }
};

namespace {

using Access = Quil_U50::TestAccess<DispatchBenchTag>;
using Handler = Access::Handler;

// Touches one byte of each record so the call cannot be dropped.
class CountingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType* p) override { sum += p->contract_name[0]; }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* p) override { sum += p->contract_name[0]; }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* p) override { sum += p->contract_name[0]; }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* p) override { sum += p->contract_name[0]; }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* p) override { sum += p->contract_name[0]; }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* p) override { sum += p->contract_name[0]; }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* p) override { sum += p->contract_name[0]; }
    uint64_t sum = 0;
};

// The floor: read the 16-bit type and make the slot's virtual call with the
// record's address; no context, no length check, no flag. user_data is the
// callback object itself.
__attribute__((noinline)) void BareHandler(const unsigned char* msg, unsigned int /*len*/, void* user_data) {
    CQuilDceMdSpi& refSpi = *static_cast<CQuilDceMdSpi*>(user_data);
    uint16_t type = 0;
    std::memcpy(&type, msg, sizeof(type));
    switch (type) {
        case 0x0200:
            refSpi.OnL1Md(reinterpret_cast<const QuilDceL1MdType*>(msg + 4));
            return;
        case 0x0700:
            refSpi.OnL2ContractBestPriceMd(reinterpret_cast<const QuilDceL2ContractBestPriceMdType*>(msg + 2));
            return;
        case 0x0701:
            refSpi.OnL2ArbBestPriceMd(reinterpret_cast<const QuilDceL2ArbBestPriceMdType*>(msg + 2));
            return;
        case 0x0703:
            refSpi.OnL2SegQuotaMd(reinterpret_cast<const QuilDceL2SegQuotaMdType*>(msg + 2));
            return;
        case 0x0704:
            refSpi.OnL2OrderStatisticsMd(reinterpret_cast<const QuilDceL2OrderStatisticsMdType*>(msg + 2));
            return;
        case 0x0705:
            refSpi.OnL2DeepOrderVolumeMd(reinterpret_cast<const QuilDceL2DeepOrderVolumeMdType*>(msg + 2));
            return;
        case 0x0706:
            refSpi.OnL2DeepQuoteMd(reinterpret_cast<const QuilDceL2DeepQuoteMdType*>(msg + 2));
            return;
        default:
            return;
    }
}

std::vector<unsigned char> Message(uint16_t type, size_t len) {
    std::vector<unsigned char> msg(len, 0x41);
    std::memcpy(msg.data(), &type, sizeof(type));
    return msg;
}

struct Harness {
    Harness() : api(static_cast<CQuilDceMdApiImpl&>(CQuilDceMdApi::CreateQuilDceMdApi())) { Access::Attach(api, spi); }
    ~Harness() { CQuilDceMdApi::DestroyQuilDceMdApi(api); }
    CQuilDceMdApiImpl& api;
    CountingSpi spi;
};

void RunOne(benchmark::State& state, uint16_t type, size_t len) {
    Harness h;
    const std::vector<unsigned char> msg = Message(type, len);
    void* lpUserData = Access::UserData(h.api);
    for (auto _ : state) {
        Access::Handle(msg.data(), static_cast<unsigned int>(msg.size()), lpUserData);
    }
    benchmark::DoNotOptimize(h.spi.sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchLevel1Quote(benchmark::State& state) { RunOne(state, 0x0200, 4 + sizeof(QuilDceL1MdType)); }
void BM_DispatchLevel2DeepQuote(benchmark::State& state) { RunOne(state, 0x0706, 2 + sizeof(QuilDceL2DeepQuoteMdType)); }

// Records per timed batch: enough that the two clock reads around a batch
// cost well under a percent of it.
constexpr int kBatch = 4096;

// One batch of the same message through a handler pointer; nanoseconds.
__attribute__((noinline)) double TimeBatch(Handler fn, const unsigned char* lpMsg, unsigned int len,
                                           void* lpUserData) {
    // The pointer is laundered, so the call cannot be inlined or devirtualised.
    benchmark::DoNotOptimize(fn);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        fn(lpMsg, len, lpUserData);
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// The ratio is taken per pair of neighbouring batches, which meet the same
// machine, and the median over the pairs is reported: a shared or virtual
// machine slows single batches, and now and then a whole stretch of them.
// Where a neighbour loads the core for the whole run, both loops slow down but
// the longer one more, so compare runs on a quiet core.
void BM_VsBareLoop(benchmark::State& state, uint16_t type, size_t len) {
    Harness h;
    const std::vector<unsigned char> msg = Message(type, len);
    const unsigned int nLen = static_cast<unsigned int>(msg.size());
    const Handler bare = &BareHandler;
    const Handler md = Access::MdHandler();
    void* lpBareData = &h.spi;
    void* lpMdData = Access::UserData(h.api);
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(state.max_iterations));
    double bareTotal = 0;
    double mdTotal = 0;
    bool isBareFirst = true;
    for (auto _ : state) {
        // Alternate the order so that neither loop always runs on a warm
        // or a cold start.
        double bareNs = 0;
        double mdNs = 0;
        if (isBareFirst) {
            bareNs = TimeBatch(bare, msg.data(), nLen, lpBareData);
            mdNs = TimeBatch(md, msg.data(), nLen, lpMdData);
        } else {
            mdNs = TimeBatch(md, msg.data(), nLen, lpMdData);
            bareNs = TimeBatch(bare, msg.data(), nLen, lpBareData);
        }
        isBareFirst = !isBareFirst;
        if (bareNs > 0) ratios.push_back(mdNs / bareNs);
        bareTotal += bareNs;
        mdTotal += mdNs;
    }
    benchmark::DoNotOptimize(h.spi.sum);
    double median = 0;
    if (!ratios.empty()) {
        const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
        std::nth_element(ratios.begin(), middle, ratios.end());
        median = *middle;
    }
    const double nRecords = static_cast<double>(state.iterations()) * kBatch;
    state.counters["bare_ns"] = bareTotal / nRecords;
    state.counters["md_ns"] = mdTotal / nRecords;
    state.counters["ratio"] = median;
    state.SetItemsProcessed(state.iterations() * 2 * kBatch);
}

// A poll's worth of mixed records, as a busy channel delivers them.
void BM_DispatchMixedBatch(benchmark::State& state) {
    Harness h;
    const std::vector<std::vector<unsigned char>> batch = {
        Message(0x0200, 4 + sizeof(QuilDceL1MdType)),
        Message(0x0700, 2 + sizeof(QuilDceL2ContractBestPriceMdType)),
        Message(0x0701, 2 + sizeof(QuilDceL2ArbBestPriceMdType)),
        Message(0x0703, 2 + sizeof(QuilDceL2SegQuotaMdType)),
        Message(0x0704, 2 + sizeof(QuilDceL2OrderStatisticsMdType)),
        Message(0x0705, 2 + sizeof(QuilDceL2DeepOrderVolumeMdType)),
        Message(0x0706, 2 + sizeof(QuilDceL2DeepQuoteMdType)),
        Message(0x0200, 4 + sizeof(QuilDceL1MdType)),
    };
    void* lpUserData = Access::UserData(h.api);
    for (auto _ : state) {
        for (const std::vector<unsigned char>& refMsg : batch) {
            Access::Handle(refMsg.data(), static_cast<unsigned int>(refMsg.size()), lpUserData);
        }
    }
    benchmark::DoNotOptimize(h.spi.sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}

}  // namespace

BENCHMARK(BM_DispatchLevel1Quote);
BENCHMARK(BM_DispatchLevel2DeepQuote);
BENCHMARK_CAPTURE(BM_VsBareLoop, Level1Quote, 0x0200, 4 + sizeof(QuilDceL1MdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2ContractBestPrice, 0x0700, 2 + sizeof(QuilDceL2ContractBestPriceMdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2ArbBestPrice, 0x0701, 2 + sizeof(QuilDceL2ArbBestPriceMdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2SegQuota, 0x0703, 2 + sizeof(QuilDceL2SegQuotaMdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2OrderStatistics, 0x0704, 2 + sizeof(QuilDceL2OrderStatisticsMdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2DeepOrderVolume, 0x0705, 2 + sizeof(QuilDceL2DeepOrderVolumeMdType));
BENCHMARK_CAPTURE(BM_VsBareLoop, Level2DeepQuote, 0x0706, 2 + sizeof(QuilDceL2DeepQuoteMdType));
BENCHMARK(BM_DispatchMixedBatch);
BENCHMARK_MAIN();
