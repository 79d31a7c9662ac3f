/*
 * Pins down how a fixed-capacity character array compares, searches, copies and splits text. Most
 * tests build arrays from literals through one helper, run an operation, and check the result as a
 * C string or a number. Capacities differ on purpose: long texts go into small fields, so the
 * tests also fix where text is cut. An array of capacity N holds at most N - 1 characters plus the
 * terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "public/string/kel_string_base.h"

using Quil_U50::CKelCharArray;

namespace {

template <size_t N>
CKelCharArray<N> Make(const std::string& text) {
    CKelCharArray<N> value;
    value.UnSafeCopyFrom(text.c_str());
    return value;
}

TEST(KelCharArrayCompare, CompWithLiteral) {
    struct Case {
        const char* text;
        int expected;
    };
    // -1 when this text's byte is the greater: not strcmp's sign.
    const Case cases[] = {{"all", 0}, {"ALL", 1}, {"al", 1}, {"", 1}, {"all,", -1}, {"alm", -1}};
    // The first differing byte decides, terminator included: "al" ends where "all" has 'l', so it
    // is smaller and gives 1; "all," has a comma against the terminator and gives -1.
    for (const Case& c : cases) EXPECT_EQ(Make<4096>(c.text).Comp("all"), c.expected) << c.text;
    EXPECT_EQ(Make<8>("b").Comp("a"), -1);
    EXPECT_EQ(Make<8>("a").Comp("b"), 1);
}

TEST(KelCharArrayCompare, CompTakesBytesAsSigned) {
    // 0xE9 counts smaller than every ASCII byte.
    EXPECT_EQ(Make<8>("\xE9").Comp("a"), 1);
    // As a signed char 0xE9 is -23, below 97 for 'a'. Read as unsigned it would be 233 and both
    // signs would flip.
    EXPECT_EQ(Make<8>("a").Comp("\xE9"), -1);
}

TEST(KelCharArrayCompare, CompBySize) {
    struct Case {
        const char* text;
        size_t count;
        bool equal;
    };
    // The compare stops at the count or at a shared terminator. With count 10, "SP2409" differs at
    // '2' against the terminator, while "SP" ends together with the prefix and is equal. Count 0
    // compares nothing.
    const Case withSp[] = {{"SP2409", 2, true}, {"sp2409", 2, false}, {"SP2409", 0, true},
                           {"SP2409", 10, false}, {"SP", 10, true}, {"S", 2, false}};
    for (const Case& c : withSp) EXPECT_EQ(Make<20>(c.text).CompBySize("SP", c.count) == 0, c.equal) << c.text;
    EXPECT_EQ(Make<20>("SPC2409").CompBySize("SPC", 3), 0);
    EXPECT_NE(Make<20>("SP2409").CompBySize("SPC", 3), 0);

    // A list entry (capacity 32) as prefix, its length as count.
    const auto entry = Make<32>("m2409");
    EXPECT_EQ(Make<20>("m2409-C-3000").CompBySize(entry.data(), entry.Length()), 0);
    const auto shortEntry = Make<32>("m");
    EXPECT_EQ(Make<20>("m2409").CompBySize(shortEntry.data(), shortEntry.Length()), 0);
    EXPECT_NE(Make<20>("c2409").CompBySize(shortEntry.data(), shortEntry.Length()), 0);
    // An empty entry has length 0, so as a prefix it matches any text.
    const auto empty = Make<32>("");
    EXPECT_EQ(Make<20>("c2409").CompBySize(empty.data(), empty.Length()), 0);
}

TEST(KelCharArrayCompare, StrStr) {
    EXPECT_TRUE(Make<20>("m2409-C-3000").StrStr("-C-"));
    EXPECT_FALSE(Make<20>("m2409").StrStr("-C-"));
    EXPECT_FALSE(Make<20>("m2409-C-3000").StrStr("-P-"));
    // As with strstr, an empty needle is found in any text, even an empty one.
    EXPECT_TRUE(Make<20>("m2409").StrStr(""));
    EXPECT_TRUE(Make<20>("").StrStr(""));
    EXPECT_FALSE(Make<20>("").StrStr("-C-"));
}

TEST(KelCharArrayCompare, RangeCopy) {
    struct Case {
        size_t pos;
        size_t len;
        const char* expected;
    };
    const auto source = Make<4096>("abcdef");
    // A length past the end is clipped: from position 2 only 4 of the 100 bytes exist. A position
    // at or beyond the end gives an empty field.
    const Case cases[] = {{2, 3, "cde"}, {2, 100, "cdef"}, {6, 3, ""}, {60, 3, ""}, {0, 0, ""}, {0, 6, "abcdef"}};
    for (const Case& c : cases) {
        // The old content shows that an empty result really replaces the field.
        CKelCharArray<32> field("zzz");
        field.CopyFrom(source, c.pos, c.len);
        EXPECT_STREQ(field.data(), c.expected) << c.pos << " " << c.len;
    }
    CKelCharArray<32> field;
    field.CopyFrom(Make<4096>(std::string(40, 'k')), 0, 4096);
    EXPECT_EQ(std::string(field.data()), std::string(31, 'k'));
}

TEST(KelCharArrayCompare, SplitByComma) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    };
    const std::string longField(40, 'f');
    // A comma closes a field even when it is empty, but text after the last comma counts only when
    // there is some: ",," gives two empty fields, "a," just one field.
    const Case cases[] = {
        {"a,b", {"a", "b"}},        {"a,", {"a"}},         {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
        {",", {""}},                {",,", {"", ""}},      {"a,,", {"a", ""}}, {"", {}},
        {"abc", {"abc"}},           {"m,SP,c2409", {"m", "SP", "c2409"}},
    };
    for (const Case& c : cases) {
        std::vector<CKelCharArray<32>> res;
        Make<4096>(c.text).SplitByChar(res, ',');
        std::vector<std::string> got;
        for (const auto& f : res) got.emplace_back(f.data());
        EXPECT_EQ(got, c.fields) << c.text;
    }
    std::vector<CKelCharArray<32>> res;
    // The 9 surplus characters are dropped, not carried into the next field, so "x" still comes
    // second.
    Make<4096>(longField + ",x").SplitByChar(res, ',');
    ASSERT_EQ(res.size(), 2U);
    EXPECT_EQ(std::string(res[0].data()), std::string(31, 'f'));
    EXPECT_STREQ(res[1].data(), "x");
}

TEST(KelCharArrayCompare, SplitAppendsAfterExistingEntries) {
    std::vector<CKelCharArray<32>> res{CKelCharArray<32>("p"), CKelCharArray<32>("q")};
    Make<4096>("a,b").SplitByChar(res, ',');
    ASSERT_EQ(res.size(), 4U);
    EXPECT_STREQ(res[0].data(), "p");
    EXPECT_STREQ(res[3].data(), "b");
}

TEST(KelCharArrayCompare, SplitOfAFullListStaysInBounds) {
    // The loop stops at 5001 bytes. The array keeps 4095, which is 1365 times "ab,", so the cut
    // falls just after a comma and leaves no partial field.
    std::string list;
    while (list.size() < 5000) list += "ab,";
    std::vector<CKelCharArray<32>> res;
    Make<4096>(list).SplitByChar(res, ',');
    EXPECT_EQ(res.size(), 4095U / 3U + 0U);  // 1365 full fields "ab"
    for (const auto& f : res) EXPECT_STREQ(f.data(), "ab");
}

TEST(KelCharArrayCompare, BuffCastIsAViewOfTheArray) {
    char raw[20] = {};
    EXPECT_EQ(CKelCharArray<1>::BuffCast(raw).Length(), 0U);
    // The text needs six bytes with its terminator, so the limit has to come from the 20 bytes of
    // raw, not from the 1 in the type.
    CKelCharArray<1>::BuffCast(raw).CopyFrom("c2409");
    EXPECT_STREQ(raw, "c2409");
    const char (&view)[20] = raw;
    EXPECT_EQ(CKelCharArray<1>::BuffCast(view).CompBySize("c2", 2), 0);
    EXPECT_EQ(static_cast<const void*>(&CKelCharArray<1>::BuffCast(raw)), static_cast<const void*>(raw));
}

}  // namespace
