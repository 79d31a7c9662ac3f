#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "exchange/dce/interface/QuilDceMdApi.h"

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 plus the
// byte offset of its slot in the virtual table. Reading it gives the slot
// order that every program compiled against the header relies on.
template <typename MemberPointer>
long VirtualSlot(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
    uintptr_t words[2];
    std::memcpy(words, &member, sizeof(words));
    if ((words[0] & 1u) == 0) return -1;  // not virtual
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

TEST(PublicInterface, ApiSlotsInOrder) {
    EXPECT_EQ(VirtualSlot(&CQuilDceMdApi::QuilRecvStart), 0);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdApi::QuilStart), 1);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdApi::QuilRecv), 2);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdApi::GetInstStaticInfo), 3);
}

TEST(PublicInterface, ApiIsOnlyAVirtualTablePointer) {
    EXPECT_EQ(sizeof(CQuilDceMdApi), sizeof(void*));
    EXPECT_TRUE(std::is_abstract<CQuilDceMdApi>::value);
    // No destructor slot before or after the four operations, and no way to
    // delete an object through the interface: DestroyQuilDceMdApi does it.
    EXPECT_FALSE(std::has_virtual_destructor<CQuilDceMdApi>::value);
    EXPECT_FALSE(std::is_destructible<CQuilDceMdApi>::value);
}

TEST(PublicInterface, SpiSlotsInOrder) {
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL1Md), 0);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2ContractBestPriceMd), 1);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2ArbBestPriceMd), 2);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2SegQuotaMd), 3);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2OrderStatisticsMd), 4);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2DeepOrderVolumeMd), 5);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnL2DeepQuoteMd), 6);
    EXPECT_EQ(VirtualSlot(&CQuilDceMdSpi::OnEvent), 7);
    // The destructor comes after the eight callbacks.
    EXPECT_TRUE(std::has_virtual_destructor<CQuilDceMdSpi>::value);
}

// A program overriding only some callbacks still gets the others as no-ops.
TEST(PublicInterface, SpiDefaultsIgnoreRecords) {
    struct OnlyEvents : CQuilDceMdSpi {
        int events = 0;
        void OnEvent(const QuilEventType* lpEvent) override { events += (*lpEvent == LEVEL1_TCP_TIME_OUT); }
    } spi;
    CQuilDceMdSpi& base = spi;
    QuilDceL1MdType quote{};
    const QuilEventType event = LEVEL1_TCP_TIME_OUT;
    base.OnL1Md(&quote);
    base.OnEvent(&event);
    EXPECT_EQ(spi.events, 1);
}

}  // namespace
