// The smallest trading program: counts the records that arrive and keeps the
// latest level-1 quote, until SIGINT or SIGTERM.   consumer <config.ini>
#include <cinttypes>
#include <cstdio>

#include "QuilDceMdApi.h"

// Called on the thread inside QuilStart and QuilRecv. A record is valid only
// during its call: copy what you keep.
class CountingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType* lpMd) override {
        ++level1;
        latest = *lpMd;
    }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType*) override { ++level2; }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType*) override { ++level2; }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType*) override { ++level2; }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType*) override { ++level2; }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType*) override { ++level2; }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType*) override { ++level2; }
    void OnEvent(const QuilEventType*) override { std::printf("event: no snapshot yet, still waiting\n"); }

    unsigned long level1 = 0, level2 = 0;
    QuilDceL1MdType latest{};
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <config.ini>\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // our lines in order with the library's log lines
    CountingSpi spi;                           // must outlive the interface object

    // Null when memory is short; read through volatile so the test stays.
    CQuilDceMdApi* volatile lpApi = &CQuilDceMdApi::CreateQuilDceMdApi();
    if (lpApi == nullptr) {
        std::fprintf(stderr, "CreateQuilDceMdApi: out of memory\n");
        return 1;
    }
    CQuilDceMdApi& api = *lpApi;

    // The manager channel's QuilStart returns once the exchange's snapshot is
    // in (-2 if SIGINT or SIGTERM ends the wait); QuilRecv returns -1 once one
    // of them has arrived.
    const int32_t started = api.QuilStart(spi, argv[1]);
    while (started == 0 && api.QuilRecv() >= 0) {
    }
    std::printf("QuilStart returned %d; records: L1=%lu L2=%lu\n", static_cast<int>(started), spi.level1,
                spi.level2);
    if (spi.level1 != 0) {
        std::printf("latest L1: contract_no %" PRIu32 " last_price %" PRId64 "\n", spi.latest.contract_no,
                    spi.latest.last_price);
    }
    CQuilDceMdApi::DestroyQuilDceMdApi(api);
    return started == 0 ? 0 : 1;
}
