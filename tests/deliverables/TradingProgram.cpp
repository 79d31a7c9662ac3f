// The smallest trading program: it sees only the public headers, creates an
// interface object, asks it once and destroys it.
#include <cstdio>

#include "QuilDceMdApi.h"

int main() {
    // The factory tells an allocation failure by a null address; read it
    // through a volatile so that the test is not optimised away.
    CQuilDceMdApi* volatile lpCreated = &CQuilDceMdApi::CreateQuilDceMdApi();
    CQuilDceMdApi* lpApi = lpCreated;
    if (lpApi == nullptr) {
        std::fprintf(stderr, "CreateQuilDceMdApi: no memory\n");
        return 1;
    }
    // Before any snapshot no contract is known.
    QuilDceInstStaticInfo info{};
    const int32_t result = lpApi->GetInstStaticInfo("m2409", info);
    CQuilDceMdApi::DestroyQuilDceMdApi(*lpApi);
    if (result != -2) {
        std::fprintf(stderr, "GetInstStaticInfo: %d\n", static_cast<int>(result));
        return 2;
    }
    std::printf("trading program: created and destroyed an interface object\n");
    return 0;
}
