// A trading program on the DCE market-data library, and the reference for its
// calling order: create an interface object, start it with a callback object
// and a configuration file, poll it, query static information, destroy it.
//
//   trading_example <config.ini> [--seconds S] [--info CONTRACT]...
//
// It polls for S seconds (default 10), printing once a second how many records
// of each kind have arrived. Then, for every --info contract, it prints the
// contract's static information, the latest level-1 quote and the latest
// level-2 contract best price it received for it (each field by name, or
// "none received"), and a last line "records: L1=<n> L2=<n> events=<n>".
// It uses the public headers and libQuilDceMdApi.so only.

#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "QuilDceMdApi.h"

namespace {

// The latest records of one --info contract. A record is valid only until its
// callback returns, so the callback copies it here.
struct LatestQuotes {
    const char* lpContract = nullptr;
    bool hasLevel1 = false;
    QuilDceL1MdType level1{};
    bool hasBestPrice = false;
    QuilDceL2ContractBestPriceMdType bestPrice{};
};

// The record's instrument id (20 bytes, NUL-terminated when shorter) is
// exactly the contract's.
bool IsContract(const unsigned char (&name)[20], const char* lpContract) {
    const size_t length = std::strlen(lpContract);
    return length < sizeof(name) && std::memcmp(name, lpContract, length) == 0 && name[length] == '\0';
}

// What arrives, counted, and the latest level-1 quote and level-2 best price
// of the contracts asked for. The library calls these on the thread that calls
// QuilStart and QuilRecv, one call at a time, so plain members do. Never keep
// a record's pointer: count the record or copy it.
class TradingSpi : public CQuilDceMdSpi {
public:
    enum Level2Kind { kBestPrice, kArbBestPrice, kSegQuota, kOrderStatistics, kDeepOrderVolume, kDeepQuote, kKinds };

    // One slot per --info contract, made before the start: the callbacks only
    // copy into them and never allocate. A few contracts: a linear search.
    explicit TradingSpi(const std::vector<const char*>& contracts) : m_latest(contracts.size()) {
        for (size_t i = 0; i < contracts.size(); ++i) m_latest[i].lpContract = contracts[i];
    }

    void OnL1Md(const QuilDceL1MdType* lpMd) override {
        ++m_level1;
        for (LatestQuotes& latest : m_latest) {
            if (IsContract(lpMd->contract_name, latest.lpContract)) {
                latest.level1 = *lpMd;
                latest.hasLevel1 = true;
            }
        }
    }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* lpMd) override {
        ++m_level2[kBestPrice];
        for (LatestQuotes& latest : m_latest) {
            if (IsContract(lpMd->contract_name, latest.lpContract)) {
                latest.bestPrice = *lpMd;
                latest.hasBestPrice = true;
            }
        }
    }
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
    const std::vector<LatestQuotes>& Latest() const { return m_latest; }

private:
    unsigned long long m_level1 = 0;
    unsigned long long m_level2[kKinds] = {};
    unsigned long long m_events = 0;
    std::vector<LatestQuotes> m_latest;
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

void PrintCounts(long second, const TradingSpi& spi) {
    std::printf("[%3lds] L1=%llu L2: ContractBestPrice=%llu ArbBestPrice=%llu SegQuota=%llu OrderStatistics=%llu "
                "DeepOrderVolume=%llu DeepQuote=%llu events=%llu\n",
                second, spi.Level1(), spi.Level2(TradingSpi::kBestPrice), spi.Level2(TradingSpi::kArbBestPrice),
                spi.Level2(TradingSpi::kSegQuota), spi.Level2(TradingSpi::kOrderStatistics),
                spi.Level2(TradingSpi::kDeepOrderVolume), spi.Level2(TradingSpi::kDeepQuote), spi.Events());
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

// Text of a record as the card wrote it, up to its NUL: bytes that are not
// printable ASCII are shown as \xHH.
void PrintText(const unsigned char* lpText, size_t size) {
    for (size_t i = 0; i < size && lpText[i] != '\0'; ++i) {
        const unsigned char c = lpText[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            std::putchar(c);
        } else {
            std::printf("\\x%02X", static_cast<unsigned>(c));
        }
    }
}

void PrintTextField(const char* lpName, const unsigned char* lpText, size_t size) {
    std::printf("  %-21s ", lpName);
    PrintText(lpText, size);
    std::putchar('\n');
}

// Level-1 prices and turnover are the card's 64-bit integers, printed as they
// are; the program applies the feed's price scale.
void PrintLevel1(const LatestQuotes& latest) {
    std::printf("latest level-1 quote of %s:\n", latest.lpContract);
    if (!latest.hasLevel1) {
        std::printf("  none received\n");
        return;
    }
    const QuilDceL1MdType& md = latest.level1;
    std::printf("  send_time             %" PRIu64 "\n", md.send_time);
    std::printf("  contract_no           %" PRIu32 "\n", md.contract_no);
    std::printf("  contract_seq          %" PRIu32 "\n", md.contract_seq);
    PrintTextField("contract_name", md.contract_name, sizeof(md.contract_name));
    std::printf("  last_price            %" PRId64 "\n", md.last_price);
    std::printf("  last_qty              %" PRIu32 "\n", md.last_qty);
    std::printf("  total_qty             %" PRIu32 "\n", md.total_qty);
    std::printf("  turn_over             %" PRId64 "\n", md.turn_over);
    std::printf("  open_interest         %" PRIu32 "\n", md.open_interest);
    std::printf("  open_interest_change  %" PRId32 "\n", md.open_interest_change);
    std::printf("  avg_price             %" PRId64 "\n", md.avg_price);
    std::printf("  bid_price             %" PRId64 "\n", md.bid_price);
    std::printf("  bid_qty               %" PRId32 "\n", md.bid_qty);
    std::printf("  bid_imply_qty         %" PRIu32 "\n", md.bid_imply_qty);
    std::printf("  ask_price             %" PRId64 "\n", md.ask_price);
    std::printf("  ask_qty               %" PRId32 "\n", md.ask_qty);
    std::printf("  ask_imply_qty         %" PRIu32 "\n", md.ask_imply_qty);
}

// Level-2 prices are doubles, printed with 15 significant digits.
void PrintBestPrice(const LatestQuotes& latest) {
    std::printf("latest level-2 contract best price of %s:\n", latest.lpContract);
    if (!latest.hasBestPrice) {
        std::printf("  none received\n");
        return;
    }
    const QuilDceL2ContractBestPriceMdType& md = latest.bestPrice;
    PrintTextField("contract_name", md.contract_name, sizeof(md.contract_name));
    std::printf("  contract_no           %" PRIu32 "\n", md.contract_no);
    std::printf("  trade_date            %" PRIu32 "\n", md.trade_date);
    PrintTextField("gen_time", md.gen_time, sizeof(md.gen_time));
    std::printf("  last_price            %.15g\n", md.last_price);
    std::printf("  high_price            %.15g\n", md.high_price);
    std::printf("  low_price             %.15g\n", md.low_price);
    std::printf("  last_match_qty        %" PRIu32 "\n", md.last_match_qty);
    std::printf("  match_tot_qty         %" PRIu32 "\n", md.match_tot_qty);
    std::printf("  turnover              %.15g\n", md.turnover);
    std::printf("  open_interest         %" PRIu32 "\n", md.open_interest);
    std::printf("  interest_chg          %" PRId32 "\n", md.interest_chg);
    std::printf("  rise_limit            %.15g\n", md.rise_limit);
    std::printf("  fall_limit            %.15g\n", md.fall_limit);
    std::printf("  bid_price             %.15g\n", md.bid_price);
    std::printf("  bid_qty               %" PRIu32 "\n", md.bid_qty);
    std::printf("  bid_imply_qty         %" PRIu32 "\n", md.bid_imply_qty);
    std::printf("  ask_price             %.15g\n", md.ask_price);
    std::printf("  ask_qty               %" PRIu32 "\n", md.ask_qty);
    std::printf("  ask_imply_qty         %" PRIu32 "\n", md.ask_imply_qty);
    std::printf("  avg_price             %.15g\n", md.avg_price);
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
    TradingSpi spi(options.contracts);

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

    // 4. Static information, from the manager channel's snapshot, and the
    //    latest quotes the callbacks kept.
    for (const LatestQuotes& latest : spi.Latest()) {
        PrintStaticInfo(api, latest.lpContract);
        PrintLevel1(latest);
        PrintBestPrice(latest);
    }
    std::printf("records: L1=%llu L2=%llu events=%llu\n", spi.Level1(), spi.Level2(), spi.Events());

    // 5. Destroy.
    CQuilDceMdApi::DestroyQuilDceMdApi(api);
    return 0;
}
