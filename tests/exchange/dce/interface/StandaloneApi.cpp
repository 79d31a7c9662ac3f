// Compiled with the public headers' folder as the only include path: the
// interface header must stand on its own.
#include "QuilDceMdApi.h"

struct StandaloneSpi : CQuilDceMdSpi {
    void OnL1Md(const QuilDceL1MdType* lpL1Md) override { m_lastContract = lpL1Md->contract_no; }
    uint32_t m_lastContract = 0;
};

int32_t QuilStandaloneStart(CQuilDceMdApi& refApi, StandaloneSpi& refSpi);
int32_t QuilStandaloneStart(CQuilDceMdApi& refApi, StandaloneSpi& refSpi) { return refApi.QuilStart(refSpi, "x.ini"); }
