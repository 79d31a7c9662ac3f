// Cost of the receive loop's dispatcher for one DMA message: type read,
// length check, one virtual call with the record's address in the message.

#include <benchmark/benchmark.h>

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
};

namespace {

using Access = Quil_U50::TestAccess<DispatchBenchTag>;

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
BENCHMARK(BM_DispatchMixedBatch);
BENCHMARK_MAIN();
