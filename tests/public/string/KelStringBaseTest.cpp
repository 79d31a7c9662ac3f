/*
 * Checks the fixed-capacity text type CKelCharArray<N>, which holds at most N-1 characters plus a
 * terminating zero, through literal construction, chained appends and copies from arrays and C
 * strings. Many cases bring a value close to its capacity, apply one more operation and compare
 * what was kept. Filled prepares such values through UnSafeCopyFrom, and Text turns the result
 * into a std::string for the comparison. The cases share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "public/string/kel_string_base.h"

using Quil_U50::CKelCharArray;

namespace {

// Reads up to the first zero byte, so leftovers behind the terminator go unnoticed here; cases
// that care about them look at data() directly.
template <size_t N>
std::string Text(const CKelCharArray<N>& value) {
    return std::string(value.data());
}

template <size_t N>
CKelCharArray<N> Filled(size_t count, char c = 'x') {
    CKelCharArray<N> value;
    const std::string text(count, c);
    // A count above N-1 would be cut by this copy, so callers with N = 64 pass at most 63.
    value.UnSafeCopyFrom(text.c_str());
    return value;
}

TEST(KelCharArray, DefaultIsEmpty) {
    CKelCharArray<64> value;
    EXPECT_EQ(value.Length(), 0U);
    EXPECT_EQ(value.Size(), 64U);
    EXPECT_STREQ(value.data(), "");
}

TEST(KelCharArray, LiteralConstructionWritesOnlyTheText) {
    const CKelCharArray<64> name("CUSTOM_CHAN");
    EXPECT_EQ(Text(name), "CUSTOM_CHAN");
    const CKelCharArray<64> empty("");
    EXPECT_EQ(empty.Length(), 0U);
    // A longer literal is cut to N-1.
    const CKelCharArray<4> cut("abcdef");
    EXPECT_EQ(Text(cut), "abc");
}

TEST(KelCharArray, StreamNameIsBuiltByChainedAppends) {
    struct Case {
        int32_t channel;
        const char* expected;
    };
    for (const Case& c : {Case{3, "CUSTOM_CHAN3_DATA"}, Case{15, "CUSTOM_CHAN15_DATA"}, Case{0, "CUSTOM_CHAN0_DATA"}}) {
        CKelCharArray<64> name("CUSTOM_CHAN");
        // Append changes the object in place and returns it for the next call, which is why each
        // case starts from a fresh name.
        name.Append(c.channel).Append("_DATA");
        EXPECT_EQ(Text(name), c.expected);
    }
    CKelCharArray<64> section("channel");
    section.Append(int32_t{15});
    EXPECT_EQ(Text(section), "channel15");
}

TEST(KelCharArray, AppendNumberIsPlainDecimal) {
    struct Case {
        int32_t value;
        const char* expected;
    };
    // INT32_MIN is the delicate entry: its magnitude does not fit in int32_t, so a conversion that
    // simply negates the value would overflow.
    const Case cases[] = {
        {0, "0"},          {7, "7"},           {-7, "-7"},
        {10, "10"},        {100, "100"},       {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"}, {-1000000, "-1000000"},
    };
    for (const Case& c : cases) {
        CKelCharArray<64> value("n=");
        value.Append(c.value);
        EXPECT_EQ(Text(value), std::string("n=") + c.expected) << c.value;
    }
}

TEST(KelCharArray, AppendNumberThatFillsTheRoomExactly) {
    // 60 characters and three digits make 63, the most that 64 bytes hold beside the terminator.
    auto value = Filled<64>(60);
    value.Append(int32_t{123});
    EXPECT_EQ(value.Length(), 63U);
    EXPECT_EQ(Text(value), std::string(60, 'x') + "123");
}

// A number that does not fit keeps its leading digits, never the low-order
// ones (which would read as another number).
TEST(KelCharArray, AppendNumberThatDoesNotFitKeepsLeadingDigits) {
    struct Case {
        size_t filled;
        int32_t value;
        const char* tail;
    };
    // The room left is 63 - filled. With 61 filled, two places remain and 12345 becomes "12"; with
    // 60 filled, the minus sign takes one of three places and -12345 becomes "-12".
    const Case cases[] = {
        {61, 12345, "12"}, {62, 987, "9"}, {63, 5, ""}, {60, -12345, "-12"}, {62, -5, "-"}, {59, INT32_MIN, "-214"},
    };
    for (const Case& c : cases) {
        auto value = Filled<64>(c.filled);
        value.Append(c.value);
        EXPECT_EQ(Text(value), std::string(c.filled, 'x') + c.tail) << c.filled << " " << c.value;
        EXPECT_LE(value.Length(), 63U);
    }
    CKelCharArray<4> small("ab");
    small.Append(int32_t{99});
    EXPECT_EQ(Text(small), "ab9");
}

TEST(KelCharArray, TinyCapacitiesStayTerminated) {
    // With N = 1 the only byte belongs to the terminator, so even the sign of -5 has to be
    // dropped.
    CKelCharArray<1> one;
    one.Append('a').Append(int32_t{5}).Append(int32_t{-5}).Append("abc");
    EXPECT_EQ(one.Length(), 0U);

    CKelCharArray<2> two;
    two.Append('a').Append('b');
    EXPECT_EQ(Text(two), "a");
    CKelCharArray<2> twoNumber;
    twoNumber.Append(int32_t{0});
    EXPECT_EQ(Text(twoNumber), "0");
    // The sign is written before the digits, so it is what remains when there is room for one
    // character.
    CKelCharArray<2> twoNegative;
    twoNegative.Append(int32_t{-3});
    EXPECT_EQ(Text(twoNegative), "-");
    CKelCharArray<3> three;
    three.Append(int32_t{456});
    EXPECT_EQ(Text(three), "45");
}

TEST(KelCharArray, AppendCharacter) {
    // After 62 characters, index 62 is the last one for text and index 63 is the terminator: 'y'
    // fits, 'z' is dropped.
    auto value = Filled<64>(62);
    value.Append('y');
    EXPECT_EQ(value.Length(), 63U);
    EXPECT_EQ(value.data()[62], 'y');
    value.Append('z');
    EXPECT_EQ(value.Length(), 63U);

    CKelCharArray<8> small("ab");
    small.Append('\0');
    EXPECT_EQ(Text(small), "ab");
}

TEST(KelCharArray, FullTextIgnoresEveryAppend) {
    auto value = Filled<64>(63);
    const std::string before = Text(value);
    value.Append('a').Append(int32_t{1}).Append(int32_t{-1}).Append(int32_t{0}).Append("_DATA");
    EXPECT_EQ(Text(value), before);
}

TEST(KelCharArray, AppendLiteralIsCutAtTheCapacity) {
    auto value = Filled<64>(60);
    value.Append("_DATA");
    EXPECT_EQ(Text(value), std::string(60, 'x') + "_DA");

    CKelCharArray<16> partial("a");
    // The second argument limits how many characters are taken: two of "_DATA" give "_D". A limit
    // beyond the end of the text, or of zero, adds nothing.
    partial.Append("_DATA", 2);
    EXPECT_EQ(Text(partial), "a_D");
    partial.Append("", 1).Append("_DATA", 0);
    EXPECT_EQ(Text(partial), "a_D");
}

TEST(KelCharArray, CopyFromLargerArrayKeepsAtMostNMinusOne) {
    struct Case {
        size_t length;
        size_t expected;
    };
    // The lengths lie above, exactly at and below the 19 characters that fit; 128 is the longest
    // text that still leaves a terminator in the source.
    for (const Case& c : {Case{25, 19}, Case{19, 19}, Case{5, 5}, Case{128, 19}}) {
        char source[129] = {};
        std::memset(source, 'c', c.length);
        CKelCharArray<20> id;
        id.CopyFrom(source);
        EXPECT_EQ(id.Length(), c.expected) << c.length;
        EXPECT_EQ(Text(id), std::string(c.expected, 'c'));
    }
}

TEST(KelCharArray, CopyFromUnterminatedLargerArrayStaysInBounds) {
    char source[129];
    // No zero byte exists in the source, so the copy has to be bounded by the sizes; searching for
    // a terminator would run past the array.
    std::memset(source, 'u', sizeof(source));
    CKelCharArray<20> id;
    id.CopyFrom(source);
    EXPECT_EQ(Text(id), std::string(19, 'u'));
}

TEST(KelCharArray, CopyFromEmptyArrayWritesOnlyByteZero) {
    char raw[20];
    std::memset(raw, 'z', sizeof(raw));
    raw[19] = '\0';
    char empty[129] = {};
    // The cast gives a view of raw, not a copy, so the write lands in raw. The loop below stops
    // before byte 19, which was already zero.
    CKelCharArray<1>::BuffCast(raw).CopyFrom(empty);
    EXPECT_EQ(raw[0], '\0');
    for (size_t i = 1; i < 19; ++i) EXPECT_EQ(raw[i], 'z') << i;
}

TEST(KelCharArray, CopyFromSmallerArrayCopiesItsBytes) {
    char source[8] = {'a', 'b', '\0', 'q', 'q', 'q', 'q', 'q'};
    CKelCharArray<20> value;
    value.CopyFrom(source);
    EXPECT_EQ(Text(value), "ab");
    EXPECT_EQ(value.data()[7], '\0');
}

TEST(KelCharArray, UnSafeCopyFrom) {
    const std::string longText(300, 'p');
    CKelCharArray<256> path;
    path.UnSafeCopyFrom(longText.c_str());
    EXPECT_EQ(path.Length(), 255U);
    EXPECT_EQ(path.data()[255], '\0');

    path.UnSafeCopyFrom("0123456789");
    EXPECT_EQ(Text(path), "0123456789");
    // The whole rest of the buffer must be zero, not just the byte after the text.
    for (size_t i = 10; i < 256; ++i) EXPECT_EQ(path.data()[i], '\0') << i;

    // A null source leaves the previous text in place instead of clearing it.
    path.UnSafeCopyFrom(nullptr);
    EXPECT_EQ(Text(path), "0123456789");

    CKelCharArray<4096> list;
    const std::string fits(4095, 'l');
    list.UnSafeCopyFrom(fits.c_str());
    EXPECT_EQ(list.Length(), 4095U);
    const std::string over(4096, 'l');
    list.UnSafeCopyFrom(over.c_str());
    EXPECT_EQ(list.Length(), 4095U);
}

// A shorter copy over a full text leaves no byte of the old one behind, at
// every length up to the capacity.
TEST(KelCharArray, UnSafeCopyFromClearsEveryByteAfterTheText) {
    const std::string full(15, 'f');
    // The range covers the empty text, the exact fit at 15 and two lengths that are cut: at 17,
    // kept is 15 and only byte 15 is left to check.
    for (size_t length = 0; length <= 17; ++length) {
        CKelCharArray<16> value;
        value.UnSafeCopyFrom(full.c_str());
        const std::string text(length, 's');
        value.UnSafeCopyFrom(text.c_str());
        const size_t kept = length < 15 ? length : 15;
        EXPECT_EQ(Text(value), text.substr(0, kept)) << length;
        for (size_t i = kept; i < 16; ++i) EXPECT_EQ(value.data()[i], '\0') << length << " byte " << i;
    }
}

TEST(KelCharArray, CopiesAreIndependentValues) {
    CKelCharArray<16> a("abc");
    CKelCharArray<16> b = a;
    b.Append('d');
    EXPECT_EQ(Text(a), "abc");
    EXPECT_EQ(Text(b), "abcd");
    a.Clear();
    EXPECT_EQ(a.Length(), 0U);
    EXPECT_EQ(Text(b), "abcd");
}

}  // namespace
