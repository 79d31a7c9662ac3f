// A trading program on the DCE market-data library, and the reference for its
// calling order: create an interface object, start it with a callback object
// and a configuration file, poll it, query static information, destroy it.
//
//   trading_example <config.ini> [--seconds S] [--info CONTRACT]...
//
// It polls for S seconds (default 10), printing once a second how many records
// of each kind have arrived, then prints the static information of every
// --info contract and a last line "records: L1=<n> L2=<n> events=<n>".
// It uses the public headers and libQuilDceMdApi.so only.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "QuilDceMdApi.h"

namespace {

// What arrives, counted. The library calls these on the thread that calls
// QuilStart and QuilRecv, one call at a time, so plain counters do. A record
// is valid only until its callback returns: count it (or copy it), never keep
// the pointer.
class CountingSpi : public CQuilDceMdSpi {
public:
    enum Level2Kind { kBestPrice, kArbBestPrice, kSegQuota, kOrderStatistics, kDeepOrderVolume, kDeepQuote, kKinds };

    void OnL1Md(const QuilDceL1MdType* /*lpMd*/) override { ++m_level1; }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* /*lpMd*/) override { ++m_level2[kBestPrice]; }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* /*lpMd*/) override { ++m_level2[kArbBestPrice]; }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* /*lpMd*/) override { ++m_level2[kSegQuota]; }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* /*lpMd*/) override {
        ++m_level2[kOrderStatistics];
    }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* /*lpMd*/) override {
        ++m_level2[kDeepOrderVolume];
    }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* /*lpMd*/) override { ++m_level2[kDeepQuote]; }
    // Comes during QuilStart while the manager channel still waits for the
    // exchange's snapshot: once every wait_snap_timeout seconds.
    void OnEvent(const QuilEventType* lpEvent) override {
        ++m_events;
        if (*lpEvent == LEVEL1_TCP_TIME_OUT) {
            std::printf("event LEVEL1_TCP_TIME_OUT: no complete snapshot yet, still waiting\n");
        }
    }

    unsigned long long Level1() const { return m_level1; }
    unsigned long long Level2(Level2Kind kind) const { return m_level2[kind]; }
    unsigned long long Level2() const {
        unsigned long long total = 0;
        for (unsigned long long count : m_level2) total += count;
        return total;
    }
    unsigned long long Events() const { return m_events; }

private:
    unsigned long long m_level1 = 0;
    unsigned long long m_level2[kKinds] = {};
    unsigned long long m_events = 0;
};

struct Options {
    const char* lpConfig = nullptr;
    long seconds = 10;
    std::vector<const char*> contracts;
};

int Usage(const char* lpProgram) {
    std::fprintf(stderr, "usage: %s <config.ini> [--seconds S] [--info CONTRACT]...\n", lpProgram);
    return 2;
}

// A whole number of seconds from 1 to one day, nothing else.
bool ParseSeconds(const char* lpText, long& refSeconds) {
    char* lpEnd = nullptr;
    const long value = std::strtol(lpText, &lpEnd, 10);
    if (lpEnd == lpText || *lpEnd != '\0' || value < 1 || value > 86400) {
        std::fprintf(stderr, "--seconds takes a whole number from 1 to 86400, not '%s'\n", lpText);
        return false;
    }
    refSeconds = value;
    return true;
}

bool ParseArgs(int argc, char** argv, Options& refOptions) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--seconds" || arg == "--info") && i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return false;
        }
        if (arg == "--seconds") {
            if (!ParseSeconds(argv[++i], refOptions.seconds)) return false;
        } else if (arg == "--info") {
            refOptions.contracts.push_back(argv[++i]);
        } else if (refOptions.lpConfig == nullptr && !arg.empty() && arg[0] != '-') {
            refOptions.lpConfig = argv[i];
        } else {
            std::fprintf(stderr, "unexpected argument '%s'\n", argv[i]);
            return false;
        }
    }
    return refOptions.lpConfig != nullptr;
}

void PrintCounts(long second, const CountingSpi& spi) {
    std::printf("[%3lds] L1=%llu L2: ContractBestPrice=%llu ArbBestPrice=%llu SegQuota=%llu OrderStatistics=%llu "
                "DeepOrderVolume=%llu DeepQuote=%llu events=%llu\n",
                second, spi.Level1(), spi.Level2(CountingSpi::kBestPrice), spi.Level2(CountingSpi::kArbBestPrice),
                spi.Level2(CountingSpi::kSegQuota), spi.Level2(CountingSpi::kOrderStatistics),
                spi.Level2(CountingSpi::kDeepOrderVolume), spi.Level2(CountingSpi::kDeepQuote), spi.Events());
}

// Static information is handed out by copy, into our own record.
void PrintStaticInfo(CQuilDceMdApi& api, const char* lpContract) {
    QuilDceInstStaticInfo info{};
    const int32_t result = api.GetInstStaticInfo(lpContract, info);
    if (result != 0) {
        std::printf("static information of %s: query failed (%d)\n", lpContract, static_cast<int>(result));
        return;
    }
    std::printf("static information of %s:\n", lpContract);
    std::printf("  contract_no           %" PRIu32 "\n", info.contract_no);
    std::printf("  contract_name         %.*s\n", static_cast<int>(sizeof(info.contract_name)), info.contract_name);
    std::printf("  trade_date            %" PRIu32 "\n", info.trade_date);
    std::printf("  contract_type         %u\n", static_cast<unsigned>(info.contract_type));
    std::printf("  init_open_interst     %" PRIu32 "\n", info.init_open_interst);
    std::printf("  limit_up_px           %" PRId64 "\n", info.limit_up_px);
    std::printf("  limit_down_px         %" PRId64 "\n", info.limit_down_px);
    std::printf("  last_settlement_price %" PRId64 "\n", info.last_settlement_price);
    std::printf("  last_closing_price    %" PRId64 "\n", info.last_closing_price);
    std::printf("  codec_price           %" PRId64 "\n", info.codec_price);
    std::printf("  tick                  %" PRId64 "\n", info.tick);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, options)) {
        return Usage(argv[0]);
    }
    // The library logs to standard output too: keep our lines in order with its.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The callback object must outlive the interface object.
    CountingSpi spi;

    // 1. Create. An allocation failure comes back as a null address; read it
    //    through a volatile pointer so that the test is not optimised away.
    CQuilDceMdApi* volatile lpCreated = &CQuilDceMdApi::CreateQuilDceMdApi();
    CQuilDceMdApi* const lpApi = lpCreated;
    if (lpApi == nullptr) {
        std::fprintf(stderr, "CreateQuilDceMdApi: out of memory\n");
        return 1;
    }
    CQuilDceMdApi& api = *lpApi;

    // 2. Start: loads the configuration and opens the channel. On the manager
    //    channel it also programs the card and returns only once the
    //    exchange's snapshot is in; callbacks may arrive before it returns.
    const int32_t started = api.QuilStart(spi, options.lpConfig);
    if (started != 0) {
        std::fprintf(stderr, "QuilStart failed: %d (the log above says which step)\n", static_cast<int>(started));
        CQuilDceMdApi::DestroyQuilDceMdApi(api);
        return 1;
    }

    // 3. Poll: each QuilRecv polls the channel once and makes the callbacks
    //    of what it found. -1 means SIGINT or SIGTERM arrived: stop.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::seconds(options.seconds);
    Clock::time_point nextReport = begin + std::chrono::seconds(1);
    long second = 0;
    for (;;) {
        if (api.QuilRecv() < 0) {
            std::printf("exit requested: receive loop ended early\n");
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= nextReport) {
            PrintCounts(++second, spi);
            nextReport += std::chrono::seconds(1);
        }
        if (now >= end) {
            break;
        }
    }

    // 4. Static information, from the manager channel's snapshot.
    for (const char* lpContract : options.contracts) {
        PrintStaticInfo(api, lpContract);
    }
    std::printf("records: L1=%llu L2=%llu events=%llu\n", spi.Level1(), spi.Level2(), spi.Events());

    // 5. Destroy.
    CQuilDceMdApi::DestroyQuilDceMdApi(api);
    return 0;
}
