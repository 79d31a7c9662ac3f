// Cost of the subscription step of the manager's FPGA set-up on a full card:
// a snapshot of 16,000 contracts and 16 channels that each list 256 entries.
// It runs once per set-up (start and every recovery), between the snapshot's
// completion and the level-1 decode start, so it is time the exchange's
// level-1 quotes wait for.
//
// The register driver talks to the simulated card, whose access log is
// emptied outside the timed part. Only errors are logged, so the figures are
// the subscription work and the card accesses, not terminal output.
//
// BM_SparseSnapshotRerun is the exception: it is about the log. A re-run's
// work after the snapshot (completion write-out, level-2 entry check, level-1
// subscriptions) over 2,000 contracts whose numbers leave 133 slots empty, at
// the log level of examples/manager.ini (errors, warnings, information). Its
// lines go to a log file in a folder of its own under /tmp (standard output
// is sent to /dev/null while it runs); log_bytes and log_lines count what one
// re-run wrote.
//   build/bench/bench_subscribe --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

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
    // The completion's write-out into the card, as the last packet of a
    // snapshot makes it run.
    static void Completion(CQuilDceMdApiImpl& refApi) {
        refApi.m_lastFlag = 3;
        refApi.m_isTcpInitFinished = false;
        refApi._SnapshotCompletion();
    }
    static void CompletionThenLevel1(CQuilDceMdApiImpl& refApi) {
        Completion(refApi);
        Level1(refApi);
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

// Contract number of the i-th contract (0-based) of the sparse snapshot:
// every 16th number is left empty.
constexpr uint32_t kSparseContracts = 2000;
constexpr uint32_t SparseNumber(uint32_t i) { return i + i / 15 + 1; }

struct Harness {
    // bIsSparse: kSparseContracts contracts under SparseNumber, each
    // channel's list drawn from their futures.
    explicit Harness(bool bIsSparse = false) {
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
        const uint32_t nContracts = bIsSparse ? kSparseContracts : kContracts;
        for (uint32_t i = 0; i < nContracts; ++i) {
            const uint32_t n = bIsSparse ? SparseNumber(i) : i + 1;
            Quil_U50::DceInstrumentType& inst = Access::Inst(*api, n);
            std::memset(inst.inst_id, 0, sizeof(inst.inst_id));
            const std::string id = ContractId(i + 1);
            const size_t len = id.size() < sizeof(inst.inst_id) ? id.size() : sizeof(inst.inst_id) - 1;
            std::memcpy(inst.inst_id, id.data(), len);
            inst.contract_no = n;
            inst.codec_px = 100;
            inst.price_tick = 1;
        }
        Access::MaxContractNo(*api) = bIsSparse ? SparseNumber(nContracts - 1) : kContracts;
        // Channel c lists futures c*256 on: the lists overlap after the
        // futures wrap, and far more contracts than level-2 slots.
        const uint32_t nFutures = nContracts / kPerProduct * kFuturesPerProduct;
        for (int32_t c = 0; c < Quil_U50::U50ChannelInfo::CHANNEL_SIZE; ++c) {
            std::string list;
            for (int j = 0; j < kEntriesPerList; ++j) {
                if (j != 0) list += ',';
                list += FutureId(static_cast<uint32_t>(c * kEntriesPerList + j) % nFutures);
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

// The sparse re-run's log: a folder of its own, made on first use and
// removed at exit with what the logger wrote into it.
std::string& LogFolder() {
    static std::string folder;
    return folder;
}

void RemoveLogFolder() {
    const std::string& folder = LogFolder();
    if (DIR* lpDir = opendir(folder.c_str())) {
        while (const dirent* lpEntry = readdir(lpDir)) {
            if (std::strncmp(lpEntry->d_name, "quil_u50_", 9) == 0) unlink((folder + "/" + lpEntry->d_name).c_str());
        }
        closedir(lpDir);
    }
    rmdir(folder.c_str());
}

// The logger opens its file in the working folder at its first line; the
// benchmarks before this one log nothing.
bool EnterLogFolder() {
    static const bool isIn = [] {
        char name[] = "/tmp/quil_bench_subscribe_XXXXXX";
        if (mkdtemp(name) == nullptr || chdir(name) != 0) return false;
        LogFolder() = name;
        std::atexit(&RemoveLogFolder);
        return true;
    }();
    return isIn;
}

// The log file(s) of the folder: bytes and line feeds, then emptied.
void TakeLog(uint64_t& refBytes, uint64_t& refLines) {
    if (DIR* lpDir = opendir(".")) {
        while (const dirent* lpEntry = readdir(lpDir)) {
            if (std::strncmp(lpEntry->d_name, "quil_u50_", 9) != 0) continue;
            std::ifstream in(lpEntry->d_name, std::ios::binary);
            std::vector<char> chunk(1 << 16);
            while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
                const size_t n = static_cast<size_t>(in.gcount());
                refBytes += n;
                for (size_t i = 0; i < n; ++i) refLines += chunk[i] == '\n' ? 1 : 0;
            }
            // The logger appends: it goes on at the new end.
            (void)truncate(lpEntry->d_name, 0);
        }
        closedir(lpDir);
    }
}

void BM_SparseSnapshotRerun(benchmark::State& state) {
    if (!EnterLogFolder()) {
        state.SkipWithError("no log folder");
        return;
    }
    Harness h(true);
    if (!h.api) {
        state.SkipWithError("no card or no object");
        return;
    }
    Access::Config(*h.api).log_level = static_cast<Quil_U50::ELOGLEVEL>(7);
    Quil_U50::CCommonLog::GetInstance().SetLogLevel(static_cast<Quil_U50::ELOGLEVEL>(7));
    std::cout.flush();
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    uint64_t bytes = 0;
    uint64_t lines = 0;
    for (auto _ : state) {
        dup2(devNull, 1);
        Access::Level2(*h.api);
        Access::CompletionThenLevel1(*h.api);
        state.PauseTiming();
        dup2(savedStdout, 1);
        TakeLog(bytes, lines);
        enyx_sim::ClearRegisterLog();
        enyx_sim::ClearCallLog();
        state.ResumeTiming();
    }
    close(devNull);
    close(savedStdout);
    Quil_U50::CCommonLog::GetInstance().SetLogLevel(Quil_U50::LOG_ERROR);
    const double runs = static_cast<double>(state.iterations());
    state.counters["log_bytes"] = static_cast<double>(bytes) / runs;
    state.counters["log_lines"] = static_cast<double>(lines) / runs;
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
BENCHMARK(BM_SparseSnapshotRerun)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
