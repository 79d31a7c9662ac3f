/*
 * Checks two parts of the shared type header: the optional holder must hand back the address of
 * the very object it was given, and the fixed-size text types and constants must keep their sizes
 * and values. One GetData call yields both pointer and flag, so the holder tests check the two
 * together after a change of state.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "include/DateType.h"

using namespace Quil_U50;

namespace {

struct Callback {
    int value = 0;
};

TEST(KELOptional, EmptyReportsFalseAndNoObject) {
    const CKELOptional<Callback> empty;
    // Starts as true, so the test sees GetData write false and not merely leave the flag alone.
    bool ok = true;
    EXPECT_EQ(empty.GetData(ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(KELOptional, FilledReturnsTheSameObjectEveryTime) {
    Callback first;
    Callback second;
    CKELOptional<Callback> held(first);
    bool ok = false;
    EXPECT_EQ(held.GetData(ok), &first);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(held.GetData(ok), &first);
    EXPECT_TRUE(ok);

    const CKELOptional<Callback> copy = held;
    EXPECT_EQ(copy.GetData(ok), &first);

    held = CKELOptional<Callback>(second);
    EXPECT_EQ(held.GetData(ok), &second);
    EXPECT_TRUE(ok);
    held = CKELOptional<Callback>();
    EXPECT_EQ(held.GetData(ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(DateType, TextTypesAndConstants) {
    static_assert(sizeof(CFPGADMANameType) == 64 && sizeof(CChannelNameType) == 64);
    static_assert(sizeof(CConfigFileNameType) == 256 && sizeof(CAddressType) == 256);
    static_assert(sizeof(CMACType) == 256 && sizeof(CIPType) == 256);
    static_assert(sizeof(CBufferType) == 1024 && sizeof(CInstrumentListType) == 4096);
    static_assert(std::is_same_v<decltype(CORE_ID), const int32_t>);
    EXPECT_EQ(CORE_ID, 474);
    EXPECT_EQ(MAX_SESSION_CNT, 65536);
    EXPECT_EQ(MAX_LOST_BUF_SIZE, 20);

    CFPGADMANameType name("CUSTOM_CHAN");
    // 11 characters, then "15", then 5 more make 18.
    name.Append(int32_t{15}).Append("_DATA");
    EXPECT_EQ(name.Length(), 18U);

    const std::string path(300, 'p');
    CConfigFileNameType file;
    // Of 300 characters 255 are kept; the 256th byte holds the terminating zero.
    file.UnSafeCopyFrom(path.c_str());
    EXPECT_EQ(std::string(file.data()), path.substr(0, 255));
}

}  // namespace
