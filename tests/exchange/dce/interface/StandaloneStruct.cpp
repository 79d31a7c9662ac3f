// Compiled with the public headers' folder as the only include path: the
// records header must stand on its own.
#include "QuilDceMdStruct.h"

uint32_t QuilStandaloneContractNo(const QuilDceInstStaticInfo& refInfo);
uint32_t QuilStandaloneContractNo(const QuilDceInstStaticInfo& refInfo) { return refInfo.contract_no; }
