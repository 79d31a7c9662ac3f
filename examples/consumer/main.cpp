// The smallest trading program: counts level-1 quotes and level-2 best
// prices, keeps the latest level-1 quote, and stops on SIGINT or SIGTERM.
//   consumer <config.ini>
#include <cstdio>

#include "QuilDceMdApi.h"

// Runs on the thread inside QuilStart and QuilRecv. A record is valid only
// during its call: copy what you keep.
struct CountingSpi : CQuilDceMdSpi {
    void OnL1Md(const QuilDceL1MdType* lpMd) override {
        ++quotes;
        latest = *lpMd;
    }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType*) override { ++bestPrices; }
    void OnEvent(const QuilEventType* lpEvent) override {
        if (*lpEvent == LEVEL1_TCP_TIME_OUT) std::printf("event: no snapshot yet, still waiting\n");
    }
    unsigned long quotes = 0, bestPrices = 0;
    QuilDceL1MdType latest{};
};

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the library's log lines
    CountingSpi spi;                           // outlives the interface object
    CQuilDceMdApi* volatile lpApi = &CQuilDceMdApi::CreateQuilDceMdApi();
    if (lpApi == nullptr) return 1;            // out of memory
    CQuilDceMdApi& api = *lpApi;
    const int started = api.QuilStart(spi, argv[1]);  // the manager: once the snapshot is in
    while (started == 0 && api.QuilRecv() != -1) {    // -1: SIGINT or SIGTERM arrived
    }
    std::printf("QuilStart returned %d; L1 quotes %lu, L2 best prices %lu, latest [%.20s]\n", started, spi.quotes,
                spi.bestPrices, reinterpret_cast<const char*>(spi.latest.contract_name));
    CQuilDceMdApi::DestroyQuilDceMdApi(api);
    return started == 0 ? 0 : 1;
}
