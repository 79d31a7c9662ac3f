// Built at -O2 on purpose: the factory's null reference and the destruction's
// null test must survive optimisation on both sides of the call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "QuilDceMdApi.h"
#include "support/LogCapture.h"

// One suite per deliverable the test is linked against.
#ifndef QUIL_FACTORY_SUITE
#define QUIL_FACTORY_SUITE FactoryAllocation
#endif

namespace {
std::atomic<bool> g_isNothrowNewFailing{false};
std::atomic<int> g_nothrowNewCalls{0};
}  // namespace

// The non-throwing form is the one the factory uses; it fails on request.
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    g_nothrowNewCalls.fetch_add(1);
    if (g_isNothrowNewFailing.load()) return nullptr;
    return ::operator new(nSize);
}

namespace {

CQuilDceMdApi* AddressOf(CQuilDceMdApi& refApi) {
    CQuilDceMdApi* volatile lpApi = &refApi;
    return lpApi;
}

TEST(QUIL_FACTORY_SUITE, FailureGivesNullAddressAndDestroyIgnoresIt) {
    g_isNothrowNewFailing.store(true);
    CQuilDceMdApi& refApi = CQuilDceMdApi::CreateQuilDceMdApi();
    g_isNothrowNewFailing.store(false);
    EXPECT_GE(g_nothrowNewCalls.load(), 1);
    ASSERT_EQ(AddressOf(refApi), nullptr);
    // Would call a destructor through a null vtable pointer if the test were gone.
    CQuilDceMdApi::DestroyQuilDceMdApi(refApi);
    EXPECT_TRUE(quil_test::LogFileNames().empty()) << "an allocation failure logs nothing";
}

TEST(QUIL_FACTORY_SUITE, SuccessGivesAnObject) {
    const int callsBefore = g_nothrowNewCalls.load();
    CQuilDceMdApi& refApi = CQuilDceMdApi::CreateQuilDceMdApi();
    EXPECT_GT(g_nothrowNewCalls.load(), callsBefore);
    CQuilDceMdApi* lpApi = AddressOf(refApi);
    ASSERT_NE(lpApi, nullptr);
    QuilDceInstStaticInfo info{};
    EXPECT_EQ(lpApi->GetInstStaticInfo("no-such-contract", info), -2);
    CQuilDceMdApi::DestroyQuilDceMdApi(refApi);
}

}  // namespace
