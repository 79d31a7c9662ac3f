#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "tests/exchange/dce/local_multi/src/dmqp/DmqpTestAccess.h"
#include "tools/sessiongen/DmqpBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes from a heap copy of exactly the given bytes.
int32_t Decode(const Bytes& bytes, int64_t& value) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(buf.get(), bytes.data(), bytes.size());
    return Access::VintBounded(buf.get(), bytes.size(), value);
}

Bytes NullMarker(uint8_t tenth) {
    Bytes b{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    b.push_back(tenth);
    return b;
}

struct Vector {
    Bytes bytes;
    int64_t value;
    int32_t length;
};

TEST(VintDecode, KnownEncodings) {
    const int64_t invalid = static_cast<int64_t>(Quil_U50::PRICE_INVALID);
    const std::vector<Vector> vectors = {
        {{0x00}, 0, 1},
        {{0x01}, -1, 1},
        {{0x02}, 1, 1},
        {{0x7F}, -64, 1},
        {{0x80, 0x01}, 64, 2},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, 2147483648LL, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -2147483648LL, 5},
        {NullMarker(0x01), invalid, 10},
        {NullMarker(0x00), invalid, 10},
        {NullMarker(0x7F), invalid, 10},
        {NullMarker(0xFF), invalid, 10},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, std::numeric_limits<int64_t>::min(), 10},
        // Trailing bytes after the terminator are not part of the vint.
        {{0x02, 0x80, 0x80}, 1, 1},
    };
    for (const Vector& v : vectors) {
        int64_t value = 12345;
        EXPECT_EQ(Decode(v.bytes, value), v.length) << "first byte " << int(v.bytes[0]);
        EXPECT_EQ(value, v.value) << "first byte " << int(v.bytes[0]);
    }
}

TEST(VintDecode, EncoderAgreesWithKnownEncodings) {
    EXPECT_EQ(sessiongen::EncodeVint(64), (Bytes{0x80, 0x01}));
    EXPECT_EQ(sessiongen::EncodeVint(-64), (Bytes{0x7F}));
    EXPECT_EQ(sessiongen::EncodeVint(sessiongen::kVintNull), NullMarker(0x01));
    EXPECT_EQ(sessiongen::EncodeVint(std::numeric_limits<int64_t>::min()),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

// The smallest and largest ZigZag values that need exactly n bytes, both
// signs, through the bounded decoder and the 10-byte thin form.
TEST(VintDecode, RoundTripsAtEveryLength) {
    auto impl = Access::Make();
    for (int n = 1; n <= 10; ++n) {
        const uint64_t lo = (n == 1) ? 0 : (uint64_t{1} << (7 * (n - 1)));
        const uint64_t hi = (n == 10) ? ~uint64_t{0} : (uint64_t{1} << (7 * n)) - 1;
        for (uint64_t zz : {lo, lo + 1, hi - 1, hi}) {
            const int64_t expected = static_cast<int64_t>((zz >> 1) ^ (0 - (zz & 1)));
            const Bytes enc = sessiongen::EncodeLeb128(zz);
            ASSERT_EQ(enc.size(), static_cast<size_t>(n));
            int64_t value = 0;
            EXPECT_EQ(Decode(enc, value), n) << "zigzag " << zz;
            EXPECT_EQ(value, expected) << "zigzag " << zz;

            Bytes padded = enc;
            padded.resize(10, 0x00);
            int64_t thin = 0;
            EXPECT_EQ(Access::VintThin(*impl, reinterpret_cast<int8_t*>(padded.data()), &thin), n);
            EXPECT_EQ(thin, expected);
        }
    }
}

TEST(VintDecode, MalformedRunsEndWithoutValue) {
    const std::vector<Bytes> malformed = {
        {},                                                               // nothing to read
        {0x80},                                                           // cut after one byte
        {0xFF, 0xFF, 0xFF},                                               // cut inside the run
        Bytes(10, 0x80),                                                  // 10 bytes, none ends
        Bytes(11, 0xFF),                                                  // an eleventh byte is never read
        {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},           // null marker without its 10th byte
        {0xFE, 0xFF, 0xFF, 0xFF, 0xFF},                                   // null marker cut short
    };
    for (const Bytes& b : malformed) {
        int64_t value = 777;
        EXPECT_EQ(Decode(b, value), 0) << "size " << b.size();
        EXPECT_EQ(value, 777) << "size " << b.size();
    }
}

TEST(VintDecode, ThinFormsReadBytesAsUnsigned) {
    auto impl = Access::Make();
    Bytes null = NullMarker(0x01);
    EXPECT_EQ(Access::IsValid(*impl, reinterpret_cast<int8_t*>(null.data())), 0);
    int64_t value = 0;
    EXPECT_EQ(Access::VintThin(*impl, reinterpret_cast<int8_t*>(null.data()), &value), 10);
    EXPECT_EQ(static_cast<uint64_t>(value), Quil_U50::PRICE_INVALID);

    // One byte off the marker: an ordinary (10-byte) vint.
    Bytes almost = null;
    almost[8] = 0xFE;
    EXPECT_EQ(Access::IsValid(*impl, reinterpret_cast<int8_t*>(almost.data())), 1);
    Bytes plain{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Access::IsValid(*impl, reinterpret_cast<int8_t*>(plain.data())), 1);

    // The thin decoder stops at 10 bytes: a run that does not end is refused.
    Bytes run(10, 0xFF);
    value = 5;
    EXPECT_EQ(Access::VintThin(*impl, reinterpret_cast<int8_t*>(run.data()), &value), 0);
    EXPECT_EQ(value, 5);
}

}  // namespace
