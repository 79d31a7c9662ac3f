// The frame and message encoders: every header field at the byte offset and in
// the byte order a capture shows, since the reassembly tests trust them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/sessiongen/NetBuilder.h"

namespace {

using namespace sessiongen;

TEST(NetBuilder, TcpFrameHeadersAtWireOffsets) {
    TcpFrameSpec spec;
    spec.srcIp = Ipv4(192, 168, 1, 10);
    spec.dstIp = Ipv4(10, 1, 2, 3);
    // Two different bytes, so a port written in the wrong byte order cannot pass.
    spec.dstPort = 0xBEEF;
    spec.seq = 0xFFFFFFF0u;
    spec.flags = kTcpAck | kTcpPsh;
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    const Bytes f = BuildTcpFrame(spec, payload);

    // Ethernet, IPv4 and TCP headers plus 23 bytes make 77, long enough to need no padding.
    ASSERT_EQ(f.size(), 14u + 20u + 20u + payload.size());
    EXPECT_EQ(GetBe16(&f[12]), 0x0800);
    // Version 4 in the high half, a header of 5 words (20 bytes) in the low half.
    EXPECT_EQ(f[14], 0x45);
    EXPECT_EQ(GetBe16(&f[16]), 20 + 20 + payload.size());  // IPv4 total length
    EXPECT_EQ(f[23], 6);
    EXPECT_EQ(GetBe32(&f[26]), Ipv4(192, 168, 1, 10));
    // Compares the single bytes as well, since an order mistake shared by Ipv4 and GetBe32 would
    // cancel out above.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 26, f.begin() + 30), (std::vector<uint8_t>{192, 168, 1, 10}));
    EXPECT_EQ(GetBe32(&f[30]), Ipv4(10, 1, 2, 3));
    EXPECT_EQ(GetBe16(&f[34]), 7350);
    EXPECT_EQ(GetBe16(&f[36]), 0xBEEF);
    EXPECT_EQ(GetBe32(&f[38]), 0xFFFFFFF0u);
    EXPECT_EQ(f[46] >> 4, 5);
    EXPECT_EQ(f[47], kTcpAck | kTcpPsh);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()), payload);
}

TEST(NetBuilder, ShortFramePaddedButTotalLengthTrue) {
    TcpFrameSpec spec;
    const Bytes f = BuildTcpFrame(spec, nullptr, 0);
    ASSERT_EQ(f.size(), kEthMinFrameLen);
    // The length covers the two headers only, 20 + 20; from it a reader can tell padding from
    // payload.
    EXPECT_EQ(GetBe16(&f[16]), 40);
    spec.padToMinimum = false;
    EXPECT_EQ(BuildTcpFrame(spec, nullptr, 0).size(), 54u);
}

TEST(NetBuilder, OptionsAndOverridesShiftHeaders) {
    TcpFrameSpec spec;
    spec.ihlWords = 7;
    spec.dataOffsetWords = 8;
    const Bytes payload(100, 0xAB);
    const Bytes f = BuildTcpFrame(spec, payload);
    // Header lengths are set in 32-bit words: 7 give 28 bytes and 8 give 32, so the TCP header
    // moves to offset 42 and the payload to 74.
    ASSERT_EQ(f.size(), 14u + 28u + 32u + 100u);
    EXPECT_EQ(f[14] & 0x0F, 7);
    EXPECT_EQ(GetBe16(&f[14 + 28]), 7350);
    EXPECT_EQ(f[14 + 28 + 12] >> 4, 8);
    EXPECT_EQ(f[14 + 28 + 32], 0xAB);

    spec.overrideTotalLength = true;
    spec.totalLength = 3;
    // The override is written as given, even though 3 is less than the IP header itself.
    EXPECT_EQ(GetBe16(&BuildTcpFrame(spec, payload)[16]), 3);
}

TEST(NetBuilder, DmaMessagesCarryTypeLittleEndian) {
    const Bytes frame = {0xAA, 0xBB, 0xCC};
    const Bytes raw = WrapRawFrame(frame);
    ASSERT_EQ(raw.size(), 7u);
    // The type 0xF0FF with its low byte first; the frame follows at byte 4.
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0xF0);
    EXPECT_EQ(raw[4], 0xAA);

    struct Case {
        uint16_t type;
        size_t size;
    };
    for (const Case& c : {Case{0x0700, 145}, Case{0x0701, 93}, Case{0x0703, 161}, Case{0x0704, 65},
                          Case{0x0705, 137}, Case{0x0706, 201}, Case{0x0702, 0}, Case{0x0200, 0}}) {
        EXPECT_EQ(Level2RecordSize(c.type), c.size) << c.type;
        // Size 0 marks a type without a level-2 record, for which no message is built.
        if (c.size == 0) continue;
        const Bytes m = BuildLevel2Message(c.type, 77);
        ASSERT_EQ(m.size(), 2 + c.size);
        EXPECT_EQ(GetLe16(m.data()), c.type);
        EXPECT_EQ(m[2 + 20], 77);  // contract_no of the common head
    }
}

TEST(NetBuilder, UdpAndNonIpFrames) {
    TcpFrameSpec spec;
    const uint8_t payload[4] = {9, 8, 7, 6};
    const Bytes u = BuildUdpFrame(spec, payload, sizeof(payload));
    EXPECT_EQ(u[23], 17);
    EXPECT_EQ(GetBe16(&u[34]), 7350);
    // UDP counts its own 8-byte header: 8 + 4.
    EXPECT_EQ(GetBe16(&u[38]), 12);
    const Bytes arp = BuildNonIpFrame(kEtherTypeArp);
    EXPECT_EQ(GetBe16(&arp[12]), kEtherTypeArp);
}

}  // namespace
