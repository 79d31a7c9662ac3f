// Card initialisation: resets, enables, level-2 port and multicast groups,
// network addressing of both cores and IGMP, checked against the simulated
// card's access log.

#include <functional>

#include "FpgaTestSupport.h"
#include "support/LogCapture.h"

namespace fpga_test {
namespace {

using namespace Quil_U50;

// A complete manager configuration with every address whole.
void FillAddresses(U50ConfigInfo& cfg) {
    // Port 1 is the value behind the 0xC in GoldenInitTrace: each port owns two bits of
    // LEVEL2_NETPORT, so port n gives 3 << (2 * n) and port 1 gives 3 << 2. Changing it here means
    // changing the golden trace too.
    cfg.level2_netport = 1;
    // Groups A and B differ in both address and port, so a mix-up of the two shows in the trace as
    // a wrong word and not as an accidental match.
    cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.1:12581");
    cfg.multi_ipport_B.UnSafeCopyFrom("239.4.41.2:12582");
    cfg.DSTMAC.UnSafeCopyFrom("01:00:5e:03:29:01");
    cfg.DSTIP.UnSafeCopyFrom("239.3.41.1");
    cfg.DSTPORT = 12581;
    cfg.SRCMAC.UnSafeCopyFrom("11:22:33:44:55:66");
    cfg.SRCIP.UnSafeCopyFrom("10.0.0.5");
    cfg.SRCPORT = 40000;
    // The IGMP texts matter in this order, local, router, group A, source A, group B, source B,
    // because a short text keeps octets of the one scanned before it. The carry-over cases below
    // take their expected words from these values.
    cfg.igmp_local_mac.UnSafeCopyFrom("11:22:33:44:55:66");
    cfg.igmp_local_ip.UnSafeCopyFrom("16.16.16.16");
    cfg.igmp_router_mac.UnSafeCopyFrom("01:00:5e:00:00:16");
    cfg.igmp_router_ip.UnSafeCopyFrom("224.0.0.22");
    cfg.igmp_group_ip_a.UnSafeCopyFrom("239.3.41.1");
    cfg.igmp_source_ip_a.UnSafeCopyFrom("172.16.1.1");
    cfg.igmp_group_ip_b.UnSafeCopyFrom("239.4.41.2");
    cfg.igmp_source_ip_b.UnSafeCopyFrom("172.16.2.1");
}

void SetEnables(U50ConfigInfo& cfg, bool level1, bool level2, bool igmp) {
    // The whole mask is cleared before the three flags are set, so a flag left over from the
    // fixture's configuration cannot select an extra block of writes.
    cfg.enabled_mask.enabled_mask = 0;
    cfg.enabled_mask.dcelevel1 = level1 ? 1 : 0;
    cfg.enabled_mask.dcelevel2 = level2 ? 1 : 0;
    cfg.enabled_mask.igmpflag = igmp ? 1 : 0;
}

// Blocks are added at the end in call order, which matters because SameTrace is given the trace as
// a sequence and the order of the writes is part of what is checked.
void Append(std::vector<RegisterAccess>& to, const std::vector<RegisterAccess>& block) {
    to.insert(to.end(), block.begin(), block.end());
}

// The golden trace of FillAddresses, block by block as the enables select them.
std::vector<RegisterAccess> GoldenInitTrace(bool level1, bool level2, bool igmp) {
    // The blocks that no flag guards come to 35 writes: 5 + 3 + 12 + 12 + 3. Level 1 adds 3, level
    // 2 adds 6 and IGMP adds 11, which gives 55 with all three on and 44 without IGMP. Tests
    // further down rely on both totals.
    std::vector<RegisterAccess> t;
    // The level-1 reset is pulsed, 1 then 0, before anything else is written. Lost detection and
    // the decoder are then put to 0 whatever the enables say, so a disabled level 1 ends in a
    // known stopped state.
    Append(t, {W(GLOBAL_RESET_L1, 1), W(GLOBAL_RESET_L1, 0), W(LOST_DETECT_L1, 0), W(START_DECODE_ENABLE_L1, 0),
               W(PRICE_LOW_HIGHT_SAFE_L1, 0)});
    // LOST_DETECT_L1 appears a second time here: it was just written 0 and level 1 turns it on
    // again. Both writes are expected in the log, not just the last value.
    if (level1) Append(t, {W(RAW_UP_ENABLE_L1, 1), W(LOST_DETECT_L1, 1), W(START_ENABLE_L1, 3)});
    // Level 2 gets its reset pulse and stopped decoder even when it is disabled; only the port and
    // group writes below depend on the flag.
    Append(t, {W(GLOBAL_RESET_L2, 1), W(GLOBAL_RESET_L2, 0), W(START_DECODE_ENABLE_L2, 0)});
    if (level2) {
        Append(t, {W(NEXT_SEQ_NO, 0), W(LEVEL2_NETPORT, 0xC), W(LEVEL2_MULTI_IP_A, 0xEF032901),
                   W(LEVEL2_MULTI_PORT_A, 12581), W(LEVEL2_MULTI_IP_B, 0xEF042902), W(LEVEL2_MULTI_PORT_B, 12582)});
    }
    // The addressing of both cores is written whatever the enables are, level 2 first. MACs are
    // left-aligned here: LOW holds the first four octets and HIGH holds the last two in its upper
    // half, so 11:22:33:44:55:66 becomes 0x11223344 and 0x55660000. IPv4 addresses and ports fit
    // the LOW word and their HIGH word is 0.
    Append(t, {W(L2_NET_DST_MAC_LOW, 0x01005E03), W(L2_NET_DST_MAC_HIGH, 0x29010000), W(L2_NET_DST_IP_HIGH, 0),
               W(L2_NET_DST_IP_LOW, 0xEF032901), W(L2_NET_DST_PORT_HIGH, 0), W(L2_NET_DST_PORT_LOW, 12581),
               W(L2_NET_SRC_MAC_LOW, 0x11223344), W(L2_NET_SRC_MAC_HIGH, 0x55660000), W(L2_NET_SRC_IP_HIGH, 0),
               W(L2_NET_SRC_IP_LOW, 0x0A000005), W(L2_NET_SRC_PORT_HIGH, 0), W(L2_NET_SRC_PORT_LOW, 40000)});
    // The level-1 core gets the same twelve values from the same keys, in its own registers. A
    // change to the level-2 block above normally needs the same change here.
    Append(t, {W(L1_NET_DST_MAC_LOW, 0x01005E03), W(L1_NET_DST_MAC_HIGH, 0x29010000), W(L1_NET_DST_IP_HIGH, 0),
               W(L1_NET_DST_IP_LOW, 0xEF032901), W(L1_NET_DST_PORT_HIGH, 0), W(L1_NET_DST_PORT_LOW, 12581),
               W(L1_NET_SRC_MAC_LOW, 0x11223344), W(L1_NET_SRC_MAC_HIGH, 0x55660000), W(L1_NET_SRC_IP_HIGH, 0),
               W(L1_NET_SRC_IP_LOW, 0x0A000005), W(L1_NET_SRC_PORT_HIGH, 0), W(L1_NET_SRC_PORT_LOW, 40000)});
    // The join is withdrawn before the IGMP reset pulse, and both happen even with IGMP disabled,
    // so a join left from an earlier start does not survive.
    Append(t, {W(IGMP_FORCE_JOIN, 0), W(IGMP_RESET, 1), W(IGMP_RESET, 0)});
    if (igmp) {
        // The IGMP MACs are packed the other way round from the network blocks: right-aligned,
        // with the first two octets in HIGH and the last four in LOW. 11:22:33:44:55:66 is
        // therefore 0x1122 and 0x33445566. The join is the last write, after all the addresses it
        // depends on are in place.
        Append(t, {W(IGMP_LOCAL_MAC_LOW, 0x33445566), W(IGMP_LOCAL_MAC_HIGH, 0x1122), W(IGMP_LOCAL_IP, 0x10101010),
                   W(IGMP_ROUTER_MAC_LOW, 0x5E000016), W(IGMP_ROUTER_MAC_HIGH, 0x0100),
                   W(IGMP_ROUTER_IP, 0xE0000016), W(IGMP_MULT_GROUP_IP_A, 0xEF032901),
                   W(IGMP_MULT_SOURCE_IP_A, 0xAC100101), W(IGMP_MULT_GROUP_IP_B, 0xEF042902),
                   W(IGMP_MULT_SOURCE_IP_B, 0xAC100201), W(IGMP_FORCE_JOIN, 1)});
    }
    return t;
}

// Adds nothing to the shared fixture; it gives the unparameterised tests a suite name of their
// own, apart from the three parameterised suites below.
class InitFpgaTest : public FpgaTest {};

TEST_F(InitFpgaTest, AllEnablesWriteTheFiftyFiveGoldenWrites) {
    FillAddresses(Config());
    SetEnables(Config(), true, true, true);
    EXPECT_EQ(Access::InitFpga(Api(), 0), 0);
    const std::vector<RegisterAccess> golden = GoldenInitTrace(true, true, true);
    // Checks the helper before it is used as a reference: 5 + 3 + 3 + 6 + 12 + 12 + 3 + 11 writes.
    // A block dropped from GoldenInitTrace by accident stops the test here instead of surfacing as
    // a trace difference.
    ASSERT_EQ(golden.size(), 55u);
    EXPECT_TRUE(SameTrace(golden, enyx_sim::RegisterLog()));
    // Final state: decoders stopped, raw upload on, IGMP joined.
    EXPECT_EQ(Reg(START_DECODE_ENABLE_L1), 0u);
    EXPECT_EQ(Reg(START_DECODE_ENABLE_L2), 0u);
    EXPECT_EQ(Reg(RAW_UP_ENABLE_L1), 1u);
    EXPECT_EQ(Reg(LOST_DETECT_L1), 1u);
    EXPECT_EQ(Reg(GLOBAL_RESET_L1), 0u);
    EXPECT_EQ(Reg(IGMP_RESET), 0u);
    EXPECT_EQ(Reg(IGMP_FORCE_JOIN), 1u);
    EXPECT_EQ(Reg(L1_NET_SRC_MAC_HIGH), 0x55660000u);
    // Whole addresses give no warning.
    EXPECT_FALSE(quil_test::HasLogLineContaining("is not a whole address"));
}

TEST_F(InitFpgaTest, ConfigCrcHasNoEffect) {
    FillAddresses(Config());
    SetEnables(Config(), true, true, true);
    // The second argument is 15 here where the other tests pass 0. The trace must be the same
    // golden one, so the value reaches neither the registers nor their order.
    EXPECT_EQ(Access::InitFpga(Api(), 15), 0);
    EXPECT_TRUE(SameTrace(GoldenInitTrace(true, true, true), enyx_sim::RegisterLog()));
}

// The parameter is a three-bit number, one bit per enable, decoded at the top of the test and
// again in the name generator. The two decodings have to stay in step or the names would describe
// the wrong combination.
class InitFpgaEnablesTest : public FpgaTest, public ::testing::WithParamInterface<int> {};

TEST_P(InitFpgaEnablesTest, WritesTheBlocksThatTheEnablesSelect) {
    // Bit 0 is level 1, bit 1 is level 2 and bit 2 is IGMP. Parameter 5, binary 101, enables level
    // 1 and IGMP and expects 35 + 3 + 11 = 49 writes; parameter 0 expects the 35 unconditional
    // ones.
    const bool level1 = (GetParam() & 1) != 0;
    const bool level2 = (GetParam() & 2) != 0;
    const bool igmp = (GetParam() & 4) != 0;
    FillAddresses(Config());
    SetEnables(Config(), level1, level2, igmp);
    Access::InitFpga(Api(), 0);
    EXPECT_TRUE(SameTrace(GoldenInitTrace(level1, level2, igmp), enyx_sim::RegisterLog()));
    // These two registers are cleared in every run and set to 1 only by their enable, so their
    // final value tells whether the enabled block came after the clearing write.
    EXPECT_EQ(Reg(LOST_DETECT_L1), level1 ? 1u : 0u);
    EXPECT_EQ(Reg(IGMP_FORCE_JOIN), igmp ? 1u : 0u);
}

// Range excludes its upper bound, so the parameters are 0 to 7, all eight combinations of three
// flags.
INSTANTIATE_TEST_SUITE_P(EveryCombination, InitFpgaEnablesTest, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& paramInfo) {
                             // Parameter 5 becomes "L1NoL2Igmp". GoogleTest needs the names unique
                             // and made of letters and digits, which is why an absent flag is
                             // spelled out and no separator is used.
                             std::string name;
                             name += (paramInfo.param & 1) != 0 ? "L1" : "NoL1";
                             name += (paramInfo.param & 2) != 0 ? "L2" : "NoL2";
                             name += (paramInfo.param & 4) != 0 ? "Igmp" : "NoIgmp";
                             return name;
                         });

// ---- address texts: a change of the golden configuration and the register
// values it must leave.
struct AddressCase {
    // Becomes part of the GoogleTest name, so it has to be unique within the table and hold
    // letters and digits only.
    const char* name;
    // Runs on a configuration already filled by FillAddresses, so a case states just the key it
    // alters and the rest stay whole.
    std::function<void(U50ConfigInfo&)> change;
    // Register and expected final value. Only the registers worth checking are listed; some cases
    // add a neighbouring register to show that it was left alone.
    std::vector<std::pair<uint64_t, uint64_t>> registers;
    const char* warningKey;  // the key a warning names, or null for none
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// One test instance per row of kAddressCases, with all enables on so that every address key is
// read.
class InitFpgaAddressTest : public FpgaTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(InitFpgaAddressTest, ProgramsTheScannedParts) {
    const AddressCase& c = GetParam();
    FillAddresses(Config());
    SetEnables(Config(), true, true, true);
    // The change has to come after FillAddresses, which would overwrite it, and before InitFpga,
    // which reads the texts.
    c.change(Config());
    Access::InitFpga(Api(), 0);
    for (const auto& reg : c.registers) {
        // Registers are read back after the whole run, so this checks the last value written and
        // not the order. The message prints the register in hexadecimal because the failing row
        // alone does not say which pair differed.
        EXPECT_EQ(Reg(reg.first), reg.second) << std::hex << "register 0x" << reg.first;
    }
    // Card initialisation writes the same number of registers whatever the texts.
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 55u);
    // A warning takes one of two shapes: the key followed by the text in brackets, or the key with
    // "is not set" when the text is empty. The sum of both counts must be 1, so either shape
    // passes, but not both and not a repeat for the second core.
    if (c.warningKey != nullptr) {
        // One warning per key, though both cores are programmed from it.
        EXPECT_EQ(quil_test::CountLogLinesContaining(std::string(c.warningKey) + "[") +
                      quil_test::CountLogLinesContaining(std::string(c.warningKey) + " is not set, "),
                  1u);
    } else {
        // A row without a key expects silence: no partial text, no refusal and no port number
        // outside the register's fields.
        EXPECT_FALSE(quil_test::HasLogLineContaining("is not a whole address"));
        EXPECT_FALSE(quil_test::HasLogLineContaining("is refused"));
        EXPECT_FALSE(quil_test::HasLogLineContaining("has no input port field"));
    }
}

const AddressCase kAddressCases[] = {
    {"EmptyDstMacIsZero", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom(""); },
     {{L2_NET_DST_MAC_LOW, 0}, {L2_NET_DST_MAC_HIGH, 0}, {L1_NET_DST_MAC_LOW, 0}, {L1_NET_DST_MAC_HIGH, 0}},
     "DSTMAC"},
    {"OneDigitOctets", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("1:2:3:4:5:6"); },
     {{L2_NET_DST_MAC_LOW, 0x01020304}, {L2_NET_DST_MAC_HIGH, 0x05060000}, {L1_NET_DST_MAC_LOW, 0x01020304}},
     nullptr},
    // A part of three digits is refused as a whole, not read as its first two.
    {"ThreeDigitOctetIsRefused", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("123:45:67:89:ab:cd"); },
     {{L2_NET_DST_MAC_LOW, 0}, {L2_NET_DST_MAC_HIGH, 0}, {L1_NET_DST_MAC_LOW, 0}, {L1_NET_DST_MAC_HIGH, 0}},
     "DSTMAC"},
    {"CapitalHexOctets", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("AA:BB:CC:DD:EE:FF"); },
     {{L2_NET_DST_MAC_LOW, 0xAABBCCDD}, {L2_NET_DST_MAC_HIGH, 0xEEFF0000}, {L1_NET_DST_MAC_LOW, 0xAABBCCDD}},
     nullptr},
    // Blanks before a part, as scanf's %02x skips them.
    {"BlankBeforeAnOctet", [](U50ConfigInfo& cfg) { cfg.SRCMAC.UnSafeCopyFrom("11: 22:33:44:55:66"); },
     {{L2_NET_SRC_MAC_LOW, 0x11223344}, {L2_NET_SRC_MAC_HIGH, 0x55660000}},
     nullptr},
    // Texts that end early keep the partial rule.
    {"MacEndingInAColon", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("aa:bb:"); },
     {{L2_NET_DST_MAC_LOW, 0xAABB0000}, {L2_NET_DST_MAC_HIGH, 0}, {L1_NET_DST_MAC_LOW, 0xAABB0000}},
     "DSTMAC"},
    // `DSTMAC = aa:bb<CR><CR> # x` is read as "aa:bb<CR>": blanks after a
    // part end the text as its end does.
    {"MacPartialWithACarriageReturnAfterIt", [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("aa:bb\r"); },
     {{L2_NET_DST_MAC_LOW, 0xAABB0000}, {L2_NET_DST_MAC_HIGH, 0}, {L1_NET_DST_MAC_LOW, 0xAABB0000}},
     "DSTMAC"},
    {"MacWithACarriageReturnAfterItsLastOctet",
     [](U50ConfigInfo& cfg) { cfg.DSTMAC.UnSafeCopyFrom("01:00:5e:03:29:01\r"); },
     {{L2_NET_DST_MAC_LOW, 0x01005E03}, {L2_NET_DST_MAC_HIGH, 0x29010000}},
     "DSTMAC"},
    {"ThreePartIpv4", [](U50ConfigInfo& cfg) { cfg.SRCIP.UnSafeCopyFrom("10.0.0"); },
     {{L2_NET_SRC_IP_LOW, 0x0A000000}, {L1_NET_SRC_IP_LOW, 0x0A000000}},
     "SRCIP"},
    // Blanks after the last part, as scanf left them, keep the partial rule.
    {"Ipv4WithACarriageReturnAfterItsLastPart", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("239.3.41.1\r"); },
     {{L2_NET_DST_IP_LOW, 0xEF032901}, {L1_NET_DST_IP_LOW, 0xEF032901}},
     "DSTIP"},
    {"MulticastPortThatIsNoNumber", [](U50ConfigInfo& cfg) { cfg.multi_ipport_B.UnSafeCopyFrom("239.4.41.2:x"); },
     {{LEVEL2_MULTI_IP_B, 0xEF042902}, {LEVEL2_MULTI_PORT_B, 0}},
     "multi_ipport_B"},
    {"TwoPartIpv4", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("10.1"); },
     {{L2_NET_DST_IP_LOW, 0x0A010000}, {L1_NET_DST_IP_LOW, 0x0A010000}, {L2_NET_DST_IP_HIGH, 0}},
     "DSTIP"},
    // A part the card cannot hold refuses the whole address: nothing of it,
    // and no overlap into the neighbouring part, reaches the card.
    {"Ipv4PartAbove255IsRefused", [](U50ConfigInfo& cfg) { cfg.SRCIP.UnSafeCopyFrom("1.2.3.300"); },
     {{L2_NET_SRC_IP_LOW, 0}, {L1_NET_SRC_IP_LOW, 0}, {L2_NET_DST_IP_LOW, 0xEF032901}},
     "SRCIP"},
    {"Ipv4Part256IsRefused", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("192.168.10.256"); },
     {{L2_NET_DST_IP_LOW, 0}, {L1_NET_DST_IP_LOW, 0}, {L2_NET_SRC_IP_LOW, 0x0A000005}},
     "DSTIP"},
    {"Ipv4FirstPartAboveIsRefused", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("1000.1.1.1"); },
     {{L2_NET_DST_IP_LOW, 0}, {L1_NET_DST_IP_LOW, 0}},
     "DSTIP"},
    {"Ipv4LongNumberIsRefused",
     [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("1.2.3.00000000000000000000004294967297"); },
     {{L2_NET_DST_IP_LOW, 0}, {L1_NET_DST_IP_LOW, 0}},
     "DSTIP"},
    {"Ipv4PlusSignIsRefused", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("+10.1.2.3"); },
     {{L2_NET_DST_IP_LOW, 0}, {L1_NET_DST_IP_LOW, 0}},
     "DSTIP"},
    {"Ipv4MinusSignIsRefused", [](U50ConfigInfo& cfg) { cfg.SRCIP.UnSafeCopyFrom("10.0.-0.5"); },
     {{L2_NET_SRC_IP_LOW, 0}, {L1_NET_SRC_IP_LOW, 0}},
     "SRCIP"},
    // The refusal is decided where the scan reaches: a bad part after the end
    // of the address is never looked at.
    {"Ipv4StopsBeforeABadPart", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("10.1.x.300"); },
     {{L2_NET_DST_IP_LOW, 0x0A010000}, {L1_NET_DST_IP_LOW, 0x0A010000}},
     "DSTIP"},
    // A sign without digits is no number: the address just ends there.
    {"Ipv4LoneSignEndsTheAddress", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("10.1.-"); },
     {{L2_NET_DST_IP_LOW, 0x0A010000}, {L1_NET_DST_IP_LOW, 0x0A010000}},
     "DSTIP"},
    {"Ipv4AllParts255", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("255.255.255.255"); },
     {{L2_NET_DST_IP_LOW, 0xFFFFFFFF}, {L1_NET_DST_IP_LOW, 0xFFFFFFFF}},
     nullptr},
    {"Ipv4LeadingZeros", [](U50ConfigInfo& cfg) { cfg.DSTIP.UnSafeCopyFrom("010.001.000.0255"); },
     {{L2_NET_DST_IP_LOW, 0x0A0100FF}, {L1_NET_DST_IP_LOW, 0x0A0100FF}},
     nullptr},
    // The source scan starts from fresh buffers: nothing of DSTMAC remains.
    {"ShortSrcMacStartsFromZero", [](U50ConfigInfo& cfg) { cfg.SRCMAC.UnSafeCopyFrom("aa:bb"); },
     {{L2_NET_SRC_MAC_LOW, 0xAABB0000}, {L2_NET_SRC_MAC_HIGH, 0}, {L1_NET_SRC_MAC_LOW, 0xAABB0000},
      {L1_NET_SRC_MAC_HIGH, 0}, {L2_NET_DST_MAC_LOW, 0x01005E03}},
     "SRCMAC"},
    {"EmptySrcIpStartsFromZero", [](U50ConfigInfo& cfg) { cfg.SRCIP.UnSafeCopyFrom(""); },
     {{L2_NET_SRC_IP_LOW, 0}, {L1_NET_SRC_IP_LOW, 0}, {L2_NET_DST_IP_LOW, 0xEF032901}},
     "SRCIP"},
    {"MulticastWithoutPort", [](U50ConfigInfo& cfg) { cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.1"); },
     {{LEVEL2_MULTI_IP_A, 0xEF032901}, {LEVEL2_MULTI_PORT_A, 0}, {LEVEL2_MULTI_PORT_B, 12582}},
     "multi_ipport_A"},
    {"MulticastPortAbove65535IsRefused",
     [](U50ConfigInfo& cfg) { cfg.multi_ipport_B.UnSafeCopyFrom("1.2.3.4:70000"); },
     {{LEVEL2_MULTI_IP_B, 0}, {LEVEL2_MULTI_PORT_B, 0}, {LEVEL2_MULTI_IP_A, 0xEF032901}},
     "multi_ipport_B"},
    {"MulticastPort65535", [](U50ConfigInfo& cfg) { cfg.multi_ipport_B.UnSafeCopyFrom("1.2.3.4:65535"); },
     {{LEVEL2_MULTI_IP_B, 0x01020304}, {LEVEL2_MULTI_PORT_B, 65535}},
     nullptr},
    {"MulticastSignedPortIsRefused", [](U50ConfigInfo& cfg) { cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.1:-1"); },
     {{LEVEL2_MULTI_IP_A, 0}, {LEVEL2_MULTI_PORT_A, 0}, {LEVEL2_MULTI_PORT_B, 12582}},
     "multi_ipport_A"},
    {"MulticastPlusPortIsRefused", [](U50ConfigInfo& cfg) { cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.1:+80"); },
     {{LEVEL2_MULTI_IP_A, 0}, {LEVEL2_MULTI_PORT_A, 0}},
     "multi_ipport_A"},
    {"MulticastPartAbove255IsRefused",
     [](U50ConfigInfo& cfg) { cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.256:12581"); },
     {{LEVEL2_MULTI_IP_A, 0}, {LEVEL2_MULTI_PORT_A, 0}},
     "multi_ipport_A"},
    {"MulticastWithoutPortNumber", [](U50ConfigInfo& cfg) { cfg.multi_ipport_A.UnSafeCopyFrom("239.3.41.1:"); },
     {{LEVEL2_MULTI_IP_A, 0xEF032901}, {LEVEL2_MULTI_PORT_A, 0}},
     "multi_ipport_A"},
    {"Netport0", [](U50ConfigInfo& cfg) { cfg.level2_netport = 0; }, {{LEVEL2_NETPORT, 0x3}}, nullptr},
    {"Netport2", [](U50ConfigInfo& cfg) { cfg.level2_netport = 2; }, {{LEVEL2_NETPORT, 0x30}}, nullptr},
    {"Netport15", [](U50ConfigInfo& cfg) { cfg.level2_netport = 15; }, {{LEVEL2_NETPORT, 0xC0000000}}, nullptr},
    {"NetportWithoutField", [](U50ConfigInfo& cfg) { cfg.level2_netport = 16; }, {{LEVEL2_NETPORT, 0}},
     "level2_netport"},
    // IGMP reuses its buffers: a short text keeps the octets of the one before.
    {"IgmpRouterMacCarriesOver", [](U50ConfigInfo& cfg) { cfg.igmp_router_mac.UnSafeCopyFrom("01:00:5e"); },
     {{IGMP_ROUTER_MAC_LOW, 0x5E445566}, {IGMP_ROUTER_MAC_HIGH, 0x00000100}, {IGMP_LOCAL_MAC_LOW, 0x33445566}},
     "igmp_router_mac"},
    {"IgmpRouterIpCarriesOver", [](U50ConfigInfo& cfg) { cfg.igmp_router_ip.UnSafeCopyFrom("x"); },
     {{IGMP_ROUTER_IP, 0x10101010}, {IGMP_LOCAL_IP, 0x10101010}, {IGMP_MULT_GROUP_IP_A, 0xEF032901}},
     "igmp_router_ip"},
    {"IgmpSourceCarriesGroupParts", [](U50ConfigInfo& cfg) { cfg.igmp_source_ip_b.UnSafeCopyFrom("172.16"); },
     {{IGMP_MULT_SOURCE_IP_B, 0xAC102902}},
     "igmp_source_ip_b"},
    // A refused IGMP address is 0, not the parts of the address before it.
    {"IgmpRefusedIpIsZero", [](U50ConfigInfo& cfg) { cfg.igmp_router_ip.UnSafeCopyFrom("224.0.0.256"); },
     {{IGMP_ROUTER_IP, 0}, {IGMP_LOCAL_IP, 0x10101010}, {IGMP_MULT_GROUP_IP_A, 0xEF032901}},
     "igmp_router_ip"},
    {"IgmpSignedIpIsZero", [](U50ConfigInfo& cfg) { cfg.igmp_source_ip_a.UnSafeCopyFrom("-172.16.1.1"); },
     {{IGMP_MULT_SOURCE_IP_A, 0}, {IGMP_MULT_GROUP_IP_B, 0xEF042902}},
     "igmp_source_ip_a"},
};

// The row's own name is used in place of the index, so a failing text can be found in the table
// directly and inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Texts, InitFpgaAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const ::testing::TestParamInfo<AddressCase>& paramInfo) { return std::string(paramInfo.param.name); });

// ---- texts with more than an address: the whole key is programmed as 0 with
// one warning that names the key, the text and the reason.
struct RefusedCase {
    // Used as the GoogleTest name, under the same limits as in AddressCase: unique, letters and
    // digits only.
    const char* name;
    // Serves twice: AddressField looks up the field by it, and the expected warning starts with
    // it. It must therefore match the spelling in the log exactly.
    const char* key;
    // Compared with the log as it stands, so it must be printable; the log shows other bytes in
    // escaped form.
    const char* text;
    // The words that follow "it holds " in the warning, matched literally. A change of wording in
    // the scanner has to be repeated in each row that uses it.
    const char* reason;
    // The registers that must read 0 afterwards. For a multicast key they include the port, since
    // a refusal drops the address and the port together.
    std::vector<uint64_t> zeroRegisters;
};

// GoogleTest picks this overload up by argument-dependent lookup, so it has to stay in the same
// namespace as RefusedCase.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Maps a key's text to its field and returns a reference, so the caller writes straight into the
// configuration. Only keys used by kRefusedCases have a branch: a row for igmp_router_ip, for
// example, needs one added here first.
CAddressType& AddressField(U50ConfigInfo& cfg, const std::string& key) {
    if (key == "multi_ipport_A") return cfg.multi_ipport_A;
    if (key == "multi_ipport_B") return cfg.multi_ipport_B;
    if (key == "DSTMAC") return cfg.DSTMAC;
    if (key == "DSTIP") return cfg.DSTIP;
    if (key == "SRCMAC") return cfg.SRCMAC;
    if (key == "SRCIP") return cfg.SRCIP;
    if (key == "igmp_local_mac") return cfg.igmp_local_mac;
    if (key == "igmp_router_mac") return cfg.igmp_router_mac;
    if (key == "igmp_group_ip_a") return cfg.igmp_group_ip_a;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a reference still
    // has to be returned. An unknown key therefore ends in a reported failure and not in a crash.
    ADD_FAILURE() << "no address key " << key;
    return cfg.igmp_source_ip_b;
}

// One instance per row of kRefusedCases. Unlike the address suite it compares the complete
// warning, reason included.
class InitFpgaRefusedTest : public FpgaTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(InitFpgaRefusedTest, ProgramsTheKeyAsZeroWithOneWarning) {
    const RefusedCase& c = GetParam();
    FillAddresses(Config());
    SetEnables(Config(), true, true, true);
    // Overwrites a single key of the complete configuration, so that any other refusal or
    // partial-address warning in the log would be unexpected.
    AddressField(Config(), c.key).UnSafeCopyFrom(c.text);
    Access::InitFpga(Api(), 0);
    for (uint64_t reg : c.zeroRegisters) EXPECT_EQ(Reg(reg), 0u) << std::hex << "register 0x" << reg;
    // The other direction is programmed from its own whole texts.
    if (std::string(c.key).rfind("DST", 0) == 0) {
        EXPECT_EQ(Reg(L2_NET_SRC_IP_LOW), 0x0A000005u);
    }
    // rfind with start position 0 can match only at the beginning, so it works as a "starts with"
    // test. A refused SRC key must leave the destination address whole, here 239.3.41.1.
    if (std::string(c.key).rfind("SRC", 0) == 0) {
        EXPECT_EQ(Reg(L2_NET_DST_IP_LOW), 0xEF032901u);
    }
    // A refusal writes zeros and does not skip the registers: the count stays at the full 55, so
    // no value from an earlier run can remain on the card.
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 55u);
    // Only the two multicast keys carry a port, and their warning ends differently because the
    // port is zeroed with the address.
    const bool hasPort = std::string(c.key).rfind("multi_ipport_", 0) == 0;
    // For the first row this asks for exactly one line "DSTIP[1.2.3.4.5] is refused, it holds more
    // than four parts: the address is programmed as 0", although the key is written to both cores.
    EXPECT_EQ(quil_test::CountLogLines(std::string(c.key) + "[" + c.text + "] is refused, it holds " + c.reason +
                                       (hasPort ? ": the address and its port are programmed as 0"
                                                : ": the address is programmed as 0")),
              1u);
    // The count without a key must be 1 as well, so no other key was refused along the way.
    EXPECT_EQ(quil_test::CountLogLinesContaining("is refused"), 1u);
    // Refused and partial exclude each other: a text that is refused must not also be reported as
    // incomplete.
    EXPECT_FALSE(quil_test::HasLogLineContaining("is not a whole address"));
}

// The reason depends on where the scan stops. After the fourth IPv4 part a dot means "more than
// four parts", even with nothing behind it as in "10.0.0.5.", while any other character is "text
// after its last part". In a MAC a minus at the start of a part is a sign ("-11:22..."), but after
// digits it is a byte that is not hexadecimal ("00-11-..."). A colon after the sixth part is
// enough for "more than six parts".
const RefusedCase kRefusedCases[] = {
    {"Ipv4FifthPart", "DSTIP", "1.2.3.4.5", "more than four parts", {L2_NET_DST_IP_LOW, L1_NET_DST_IP_LOW}},
    {"Ipv4DotAfterTheLastPart", "SRCIP", "10.0.0.5.", "more than four parts", {L2_NET_SRC_IP_LOW, L1_NET_SRC_IP_LOW}},
    {"Ipv4WithAPort", "DSTIP", "192.168.10.20:7350", "text after its last part",
     {L2_NET_DST_IP_LOW, L1_NET_DST_IP_LOW}},
    {"Ipv4WithALetterAfter", "SRCIP", "10.0.0.5x", "text after its last part", {L2_NET_SRC_IP_LOW, L1_NET_SRC_IP_LOW}},
    {"Ipv4WithAPrefixLength", "igmp_group_ip_a", "239.3.41.1/32", "text after its last part",
     {IGMP_MULT_GROUP_IP_A}},
    {"MulticastSecondPort", "multi_ipport_A", "1.2.3.4:12581:5", "text after its last part",
     {LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A}},
    {"MulticastFifthPart", "multi_ipport_B", "1.2.3.4.5:12582", "more than four parts",
     {LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B}},
    {"MulticastTextBeforeThePort", "multi_ipport_A", "239.3.41.1x:12581", "text after its last part",
     {LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A}},
    {"MulticastTextAfterThePort", "multi_ipport_B", "239.4.41.2:12582;b", "text after its last part",
     {LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B}},
    {"MacMinusSign", "DSTMAC", "00:11:22:33:44:-1", "a part with a sign",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH}},
    {"MacPlusSign", "DSTMAC", "00:11:22:33:44:+1", "a part with a sign",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH}},
    {"MacSignFirst", "SRCMAC", "-11:22:33:44:55:66", "a part with a sign", {L2_NET_SRC_MAC_LOW, L1_NET_SRC_MAC_LOW}},
    {"MacNonHexByte", "DSTMAC", "00:11:22:33:44:5g", "a byte that is not a hexadecimal digit",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH}},
    {"MacDashes", "SRCMAC", "00-11-22-33-44-55", "a byte that is not a hexadecimal digit",
     {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH, L1_NET_SRC_MAC_LOW, L1_NET_SRC_MAC_HIGH}},
    // scanf took "0x" for an octet 0.
    {"MacHexPrefix", "SRCMAC", "0x:22:33:44:55:66", "a byte that is not a hexadecimal digit",
     {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH}},
    {"MacEmptyPart", "DSTMAC", "00:11::33:44:55", "a byte that is not a hexadecimal digit",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH}},
    {"MacThreeDigitPart", "DSTMAC", "00:11:22:33:44:055", "a part of more than two digits",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH}},
    {"MacSeventhPart", "DSTMAC", "00:11:22:33:44:55:66", "more than six parts",
     {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH}},
    {"MacColonAfterTheSixthPart", "SRCMAC", "11:22:33:44:55:66:", "more than six parts",
     {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH}},
    // The router's whole MAC does not carry the refused local one.
    {"IgmpMacSeventhPart", "igmp_local_mac", "11:22:33:44:55:66:77", "more than six parts",
     {IGMP_LOCAL_MAC_LOW, IGMP_LOCAL_MAC_HIGH}},
    {"IgmpMacThreeDigitPart", "igmp_router_mac", "01:00:5e:00:00:016", "a part of more than two digits",
     {IGMP_ROUTER_MAC_LOW, IGMP_ROUTER_MAC_HIGH}},
};

// The prefix "Texts" is shared with the address suite; the fixture name after it keeps the full
// test names apart.
INSTANTIATE_TEST_SUITE_P(Texts, InitFpgaRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& paramInfo) { return std::string(paramInfo.param.name); });

// A refused IGMP MAC is 0, and a short MAC after it carries that 0 over.
TEST_F(InitFpgaTest, IgmpMacCarryOverAfterARefusedMacStartsFromZero) {
    FillAddresses(Config());
    // IGMP alone is enough here: the MACs under test are read only in that block, and the
    // multicast keys stay out of the run.
    SetEnables(Config(), false, false, true);
    // Five good octets come before the signed sixth, so a scanner that stored parts as it went
    // would leave 11:22:33:44:55 behind for the next MAC.
    Config().igmp_local_mac.UnSafeCopyFrom("11:22:33:44:55:-66");
    Config().igmp_router_mac.UnSafeCopyFrom("01:00:5e");
    Access::InitFpga(Api(), 0);
    EXPECT_EQ(Reg(IGMP_LOCAL_MAC_LOW), 0u);
    EXPECT_EQ(Reg(IGMP_LOCAL_MAC_HIGH), 0u);
    // The router MAC has three octets, 01:00:5e, and its missing ones come from the refused local
    // MAC, now zero. LOW is therefore 0x5E000000, where the same text after a whole local MAC
    // gives 0x5E445566.
    EXPECT_EQ(Reg(IGMP_ROUTER_MAC_LOW), 0x5E000000u);
    EXPECT_EQ(Reg(IGMP_ROUTER_MAC_HIGH), 0x0100u);
}

// The addressing keys default to empty: each missing one is worth one line
// that says it is not set and what goes to the card.
TEST_F(InitFpgaTest, EmptyAddressesAreProgrammedAsZeroWithOneWarningPerKey) {
    // FillAddresses is left out on purpose to keep the keys at their defaults. With level 2 and
    // IGMP off, only the four network keys are read, which is why four warnings are expected and
    // not one for every address key.
    SetEnables(Config(), true, false, false);
    Access::InitFpga(Api(), 0);
    EXPECT_FALSE(quil_test::HasLogLineContaining("is not a whole address"));
    // Each key feeds both cores, so a warning per write would give 8. The total of 4, together
    // with the exact lines below, rules out a fifth key as well.
    EXPECT_EQ(quil_test::CountLogLinesContaining(" is not set, "), 4u);
    EXPECT_EQ(quil_test::CountLogLines("DSTMAC is not set, 00:00:00:00:00:00 is programmed"), 1u);
    EXPECT_EQ(quil_test::CountLogLines("DSTIP is not set, 0.0.0.0 is programmed"), 1u);
    EXPECT_EQ(quil_test::CountLogLines("SRCMAC is not set, 00:00:00:00:00:00 is programmed"), 1u);
    EXPECT_EQ(quil_test::CountLogLines("SRCIP is not set, 0.0.0.0 is programmed"), 1u);
    // Covers the MACs and the low IP words of both cores, twelve registers in all. The ports are
    // numbers and not texts, so they are no part of this check.
    for (uint64_t reg : {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, L2_NET_DST_IP_LOW, L2_NET_SRC_MAC_LOW,
                         L2_NET_SRC_MAC_HIGH, L2_NET_SRC_IP_LOW, L1_NET_DST_MAC_LOW, L1_NET_DST_MAC_HIGH,
                         L1_NET_DST_IP_LOW, L1_NET_SRC_MAC_LOW, L1_NET_SRC_MAC_HIGH, L1_NET_SRC_IP_LOW}) {
        EXPECT_EQ(Reg(reg), 0u) << std::hex << "register 0x" << reg;
    }
}

// The address after a refused IGMP address carries over from the 0 that was
// programmed, not from the text's parts before the refusal.
TEST_F(InitFpgaTest, IgmpCarryOverAfterARefusedAddressStartsFromZero) {
    FillAddresses(Config());
    SetEnables(Config(), false, true, true);
    // The fourth part, 1000, does not fit a byte. The three parts before it are good, which makes
    // it visible if they leak into the next address.
    Config().igmp_group_ip_a.UnSafeCopyFrom("239.3.41.1000");
    Config().igmp_source_ip_a.UnSafeCopyFrom("172.16");
    Access::InitFpga(Api(), 0);
    EXPECT_EQ(Reg(IGMP_MULT_GROUP_IP_A), 0u);
    // 172.16 followed by two zero parts. Had the scanner kept 239.3.41 from the refused text, the
    // third byte would be 0x29 and not 0.
    EXPECT_EQ(Reg(IGMP_MULT_SOURCE_IP_A), 0xAC100000u);
    EXPECT_EQ(quil_test::CountLogLines("igmp_group_ip_a[239.3.41.1000] is refused, it holds a part above 255: the "
                                       "address is programmed as 0"),
              1u);
    // An IGMP text that ends early has its own wording, because its missing parts are carried over
    // and not simply 0. The statement holds here too: the values before it are the zeros just
    // programmed.
    EXPECT_EQ(quil_test::CountLogLines("igmp_source_ip_a[172.16] is not a whole address, its missing parts keep "
                                       "the values of the address before it"),
              1u);
}

// The warning names the key, the text and what was wrong with it.
TEST_F(InitFpgaTest, RefusedAddressesAreWarnedOncePerKeyWithTheirReason) {
    FillAddresses(Config());
    // IGMP is off, so only the four keys changed below and the two whole MACs are read.
    SetEnables(Config(), true, true, false);
    // The four texts cover three reasons: a part above 255, a sign (once in an address part, once
    // in a port) and a port one above the limit of 65535.
    Config().DSTIP.UnSafeCopyFrom("192.168.10.256");
    Config().SRCIP.UnSafeCopyFrom("10.+1.2.3");
    Config().multi_ipport_A.UnSafeCopyFrom("239.3.41.1:65536");
    Config().multi_ipport_B.UnSafeCopyFrom("239.4.41.2:-12582");
    Access::InitFpga(Api(), 0);
    // Four keys and four lines, although DSTIP and SRCIP are each programmed into two cores.
    EXPECT_EQ(quil_test::CountLogLinesContaining("is refused"), 4u);
    EXPECT_EQ(quil_test::CountLogLines(
                  "DSTIP[192.168.10.256] is refused, it holds a part above 255: the address is programmed as 0"),
              1u);
    EXPECT_EQ(quil_test::CountLogLines(
                  "SRCIP[10.+1.2.3] is refused, it holds a number with a sign: the address is programmed as 0"),
              1u);
    EXPECT_EQ(quil_test::CountLogLines("multi_ipport_A[239.3.41.1:65536] is refused, it holds a port above 65535: "
                                       "the address and its port are programmed as 0"),
              1u);
    EXPECT_EQ(quil_test::CountLogLines("multi_ipport_B[239.4.41.2:-12582] is refused, it holds a number with a "
                                       "sign: the address and its port are programmed as 0"),
              1u);
    EXPECT_FALSE(quil_test::HasLogLineContaining("is not a whole address"));
    // 55 writes less the 11 of the IGMP block. The refused keys still account for all of their
    // register writes.
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 44u);
}

// The scanner against scanf over texts without signs or long numbers: where
// scanf's parts fit and nothing but blanks follows the last part the key can
// hold, the same words reach the card; otherwise 0.
TEST_F(InitFpgaTest, AddressScanAgreesWithScanfWhereThePartsFit) {
    // Dots, colons and blanks stand twice to make them likelier than a single digit. There is no
    // sign in it, since scanf's %u accepts signs and the scanner refuses them, which would make
    // the comparison fail by design.
    const char alphabet[] = "0123456789..::  x";
    // A constant seed makes each run produce the same texts, so a failure can be repeated. It must
    // not be 0: the generator below only shifts and XORs, and would then return 0 for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator that advances the captured state on each call. Adding or removing a
    // call to it changes all texts that follow.
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Counts the texts that the scanf model below expects to be refused, for comparison with the
    // number of warnings at the end.
    size_t refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t length = next() % 22;
        size_t digitRun = 0;
        for (size_t i = 0; i < length; ++i) {
            // sizeof counts the terminating zero of the literal; the - 1 keeps it from being
            // drawn, as it would cut the text short for scanf.
            char c = alphabet[next() % (sizeof(alphabet) - 1)];
            // Well-formed runs are likelier with a dot every few digits.
            if (c >= '0' && c <= '9' && digitRun == 3 && (next() & 1) != 0) c = '.';
            // scanf's own result for numbers past 32 bits is not defined.
            if (c >= '0' && c <= '9' && digitRun == 6) c = '.';
            // Any other character, including a dot substituted just above, starts a new run. Runs
            // therefore end at six digits: 999999 still fits 32 bits but exceeds both 255 and
            // 65535, so refusals are produced as well.
            digitRun = (c >= '0' && c <= '9') ? digitRun + 1 : 0;
            text += c;
        }
        // Starting from 0 gives unread parts the value the scanner uses for them: "10.1" leaves
        // {10, 1, 0, 0, 0}.
        unsigned int parts[5] = {0, 0, 0, 0, 0};
        // The result is the number of parts read, or EOF, which is negative, for a text that is
        // empty or blank. In that case the loop below does not run and the text counts as fitting,
        // with the word 0.
        const int converted = std::sscanf(text.c_str(), "%u.%u.%u.%u:%u", &parts[0], &parts[1], &parts[2],
                                          &parts[3], &parts[4]);
        bool fits = true;
        // The first four parts are limited to a byte and the fifth, the port, to 16 bits. Only
        // parts that scanf really converted are judged.
        for (int i = 0; i < converted; ++i) fits = fits && parts[i] <= (i < 4 ? 255u : 65535u);
        // Where scanf stopped after the fourth part and after the port.
        unsigned int ignoredParts[5];
        // The positions stay -1 unless scanf gets as far as %n. They are used only where the first
        // scan converted enough parts, so a -1 is never taken for an index.
        int afterFourth = -1;
        int afterPort = -1;
        // %n stores the number of characters consumed and does not count as a conversion. The
        // values go to a separate array so that the parts of the first scan are left alone.
        std::sscanf(text.c_str(), "%u.%u.%u.%u%n", &ignoredParts[0], &ignoredParts[1], &ignoredParts[2],
                    &ignoredParts[3], &afterFourth);
        std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%n", &ignoredParts[0], &ignoredParts[1], &ignoredParts[2],
                    &ignoredParts[3], &ignoredParts[4], &afterPort);
        // True when nothing but white space remains from the given position, which includes a
        // position at the very end of the text.
        const auto isBlankTail = [&text](int at) { return text.find_first_not_of(" \t\n\v\f\r", static_cast<size_t>(at)) == std::string::npos; };
        if (converted == 5) {
            fits = fits && isBlankTail(afterPort);
        } else if (converted == 4) {
            // At the end of the text this reads the terminating zero, which is neither a dot nor a
            // colon and passes as a blank tail.
            const char following = text.c_str()[afterFourth];
            fits = fits && following != '.' && (following == ':' || isBlankTail(afterFourth));
        }
        // The first part goes to the highest byte. A part above 255 would spill into its
        // neighbour, so the word is used below only when all parts fit.
        const uint32_t word = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];

        // The log is emptied in every round, so the comparison sees just the two writes of this
        // text.
        enyx_sim::ClearRegisterLog();
        // The scanner is called directly and not through InitFpga, which keeps the 3000 rounds
        // free of the other registers and their warnings.
        Access::SetRegIpAndPort(Api(), LEVEL2_MULTI_IP_A, LEVEL2_MULTI_PORT_A, text.c_str());
        // ASSERT and not EXPECT: the first text that disagrees ends the test and is printed,
        // instead of being buried under those that follow.
        ASSERT_TRUE(SameTrace({W(LEVEL2_MULTI_IP_A, fits ? word : 0), W(LEVEL2_MULTI_PORT_A, fits ? parts[4] : 0)},
                              enyx_sim::RegisterLog()))
            << "text [" << text << "]";
        if (!fits) ++refused;
    }
    // Lines with "multi_ipport_A[" are either refusals or partial addresses, so taking away the
    // partial ones leaves the refusals. Their number must equal the model's, which ties the
    // warnings to the words checked above.
    EXPECT_EQ(quil_test::CountLogLinesContaining("multi_ipport_A[") -
                  quil_test::CountLogLinesContaining("is not a whole address"),
              refused);
    // Guards against an empty comparison: if the generator stopped producing unfit texts, the
    // count above would match at 0 and prove nothing.
    EXPECT_GT(refused, 0u);
}

// The MAC scanner against scanf, which it replaces: where it takes a text, it
// programs what scanf scanned; a text scanf read whole is refused only for a
// sign or an "0x" (taken by scanf for an octet 0); one it read in part may be
// refused. A refusal programs 0.
TEST_F(InitFpgaTest, MacScanAgreesWithScanfOrRefuses) {
    // The other network keys must be whole, because the search for partial warnings further down
    // does not look at the key. An incomplete SRCMAC would be taken for a result of DSTMAC.
    FillAddresses(Config());
    // Signs, "x" and "g" are included here, unlike in the IPv4 test, since the refusals they cause
    // are what is compared. A closing bracket is absent, so no text can imitate the "] DSTMAC["
    // searched for below.
    const char alphabet[] = "0123456789abcdefABCDEF:::::: x+-g";
    uint64_t state = 0xD1B54A32D192ED03ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    size_t refused = 0;
    // Counts the texts that both sides read as complete MACs, so that the end of the test can show
    // that such texts occurred.
    size_t whole = 0;
    // Length of the log at the end of the previous round; it starts at 0, so the first round reads
    // everything logged so far.
    size_t logRead = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        // 0 to 23 characters. A MAC with two digits per octet has 17, which leaves room for texts
        // that go on after the sixth octet.
        const size_t length = next() % 24;
        for (size_t i = 0; i < length; ++i) {
            // Two hex digits and a colon, most of the time.
            text += (i % 3 == 2 && (next() % 8) != 0) ? ':' : alphabet[next() % (sizeof(alphabet) - 1)];
        }
        // Octets that scanf does not reach stay 0, the same as the scanner programs for the
        // missing end of a text.
        unsigned int o[6] = {0, 0, 0, 0, 0, 0};
        int consumed = -1;
        // The width of 2 makes scanf stop inside a longer part, so "055" is read as 05 with a 5
        // left over. The scanner refuses such a text, which is allowed because scanf did not read
        // it whole.
        std::sscanf(text.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x%n", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5],
                    &consumed);
        // %n is reached only after six octets, so -1 means fewer were read. A text with anything
        // after the sixth octet, even a blank, is not whole either.
        const bool isScanfWhole = consumed >= 0 && static_cast<size_t>(consumed) == text.size();
        // These characters are the only ground on which a text that scanf read whole may be
        // refused: "+1" and "0x" are valid input for %x.
        const bool hasSignOrPrefix = text.find_first_of("+-xX") != std::string::npos;

        Config().DSTMAC.UnSafeCopyFrom(text.c_str());
        // Only the network addressing is run, not the whole card initialisation. It reads the text
        // just set and programs both cores from it.
        Access::InitNetAddressing(Api());
        // This round's lines only: the log is read from where the last round ended.
        const std::string bytes = quil_test::ReadLogBytes();
        const std::string fresh = bytes.substr(logRead);
        logRead = bytes.size();
        // The closing bracket before the key ties the match to the start of the message. Both
        // searches look at this round's lines, where DSTMAC is the only key that changes.
        const bool isRefused = fresh.find("] DSTMAC[") != std::string::npos && fresh.find("is refused") != std::string::npos;
        // An empty text is not set, which scans as a partial text would.
        const bool isPartial = fresh.find("is not a whole address") != std::string::npos ||
                               fresh.find("DSTMAC is not set, ") != std::string::npos;
        // A text is refused, partial or whole. The branches below depend on the first two not
        // occurring together.
        ASSERT_FALSE(isRefused && isPartial) << "text [" << text << "]";
        const uint64_t low = Reg(L2_NET_DST_MAC_LOW);
        const uint64_t high = Reg(L2_NET_DST_MAC_HIGH);
        if (isRefused) {
            ++refused;
            // Refusing is allowed for texts scanf read in part or with a sign or prefix, but a
            // plain whole MAC must be accepted.
            ASSERT_FALSE(isScanfWhole && !hasSignOrPrefix) << "text [" << text << "]";
            ASSERT_EQ(low, 0u) << "text [" << text << "]";
            ASSERT_EQ(high, 0u) << "text [" << text << "]";
        } else {
            // A text that was taken must be reported as partial exactly when scanf did not consume
            // all of it with six octets read.
            ASSERT_EQ(isPartial, !isScanfWhole) << "text [" << text << "]";
            // For "aa:bb:" scanf leaves {aa, bb, 0, 0, 0, 0}, so LOW is 0xAABB0000 and HIGH is 0.
            ASSERT_EQ(low, (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3]) << "text [" << text << "]";
            // The fifth and sixth octets belong in the upper half of HIGH; the lower half must
            // stay 0.
            ASSERT_EQ(high, (o[4] << 24) | (o[5] << 16)) << "text [" << text << "]";
            if (!isPartial) ++whole;
        }
        // The other core gets the same words.
        ASSERT_EQ(Reg(L1_NET_DST_MAC_LOW), low);
        ASSERT_EQ(Reg(L1_NET_DST_MAC_HIGH), high);
    }
    // Both outcomes must have occurred, or the checks in the corresponding branch would have
    // passed without running.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(whole, 0u);
}

// The texts come from the file: what they hold reaches the log escaped.
TEST_F(InitFpgaTest, AddressWarningsShowTheTextEscaped) {
    FillAddresses(Config());
    SetEnables(Config(), true, true, false);
    // The text starts with an escape byte, which a terminal would take for a control sequence if
    // it reached the log unchanged.
    Config().DSTIP.UnSafeCopyFrom("\x1b[2J10.1");
    // Two bytes above 0x7F after a partial MAC. The log is expected to show each as a backslash,
    // an x and two lower-case hexadecimal digits.
    Config().SRCMAC.UnSafeCopyFrom("aa:bb\xC2\xA0");
    Config().multi_ipport_A.UnSafeCopyFrom("239.3.41.1:1\x07");
    Access::InitFpga(Api(), 0);
    // The search ends at "] is ", so this test accepts a refusal as well as a partial address. Its
    // subject is how the text is shown, not how it is judged.
    EXPECT_EQ(quil_test::CountLogLinesContaining("DSTIP[\\x1b[2J10.1] is "), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("SRCMAC[aa:bb\\xc2\\xa0] is "), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("multi_ipport_A[239.3.41.1:1\\x07] is "), 1u);
    // Looks for the raw byte itself, which also covers lines other than the three counted above.
    EXPECT_FALSE(quil_test::HasLogLineContaining("\x1b"));
}

TEST_F(InitFpgaTest, SetRegIpAndPortWritesAddressThenPort) {
    EXPECT_EQ(Access::SetRegIpAndPort(Api(), LEVEL2_MULTI_IP_B, LEVEL2_MULTI_PORT_B, "224.0.0.22:12581"), 0);
    EXPECT_TRUE(SameTrace({W(LEVEL2_MULTI_IP_B, 0xE0000016), W(LEVEL2_MULTI_PORT_B, 12581)}, enyx_sim::RegisterLog()));
}

TEST_F(InitFpgaTest, ResetsTheSnapshotStateAndReleasesSessionBuffers) {
    // The reference is kept across InitFpga and read again afterwards, so the check relies on the
    // session staying in the same place and being cleared there.
    tcp_session_t& session = Access::Session(Api(), 7350);
    session.init = 1;
    session.next_expt_seq = 99;
    // This buffer and the lost-packet node below are handed over to the session. The test does not
    // free either, and after InitFpga the session no longer points to them.
    session.frag_buf = new (std::nothrow) uint8_t[TCP_FRAG_BUF_SIZE];
    session.frag_buf_offset = 10;
    tcp_lost_buf_t* lpLost = new (std::nothrow) tcp_lost_buf_t();
    ASSERT_NE(lpLost, nullptr);
    lpLost->next = nullptr;
    lpLost->before = nullptr;
    // A list with a single node and a size of 1, so that the head and the count agree when
    // InitFpga walks or drops it.
    session.lost_buf_head = lpLost;
    session.lost_buf_size = 1;
    Access::LastFlag(Api()) = 3;
    Access::TcpInitFinished(Api()) = true;
    // The highest number is added first and a lower one after it, so the maximum checked below is
    // not simply the last contract added.
    AddContract(16383, "m2409");
    AddContract(7, "a2501");
    Access::Inst(Api(), 7).last_px = 5;
    // Confirms the starting state. Without it, the later check for 0 would also pass if
    // AddContract had never raised the maximum.
    ASSERT_EQ(Access::MaxContractNo(Api()), 16383u);

    Access::InitFpga(Api(), 0);

    const tcp_session_t zero{};
    // The bytes of the whole session are compared with a value-initialised one. That covers the
    // buffer pointer, list head, counters and flags at once, and a field added later is included
    // without a change here.
    EXPECT_EQ(std::memcmp(&session, &zero, sizeof(zero)), 0);
    EXPECT_EQ(Access::LastFlag(Api()), 0);
    EXPECT_FALSE(Access::TcpInitFinished(Api()));
    EXPECT_EQ(Access::MaxContractNo(Api()), 0u);
    const char noId[20] = {};
    // Entry 0 was not touched by the test, entry 7 had a contract and a price, and 16383 is the
    // highest number added. Together they show that the reset runs over the table and not just
    // over the first entries.
    for (uint32_t n : {0u, 7u, 16383u}) {
        const DceInstrumentType& inst = Access::Inst(Api(), n);
        EXPECT_EQ(std::memcmp(inst.inst_id, noId, sizeof(noId)), 0) << "entry " << n;
        EXPECT_EQ(inst.contract_no, 0u) << "entry " << n;
        // An instrument without a price holds PRICE_INVALID and not 0, so the 5 set above must be
        // replaced by that marker and not merely cleared.
        EXPECT_EQ(inst.last_px, PRICE_INVALID) << "entry " << n;
        EXPECT_EQ(inst.codec_px, PRICE_INVALID) << "entry " << n;
        EXPECT_EQ(inst.price_tick, PRICE_INVALID) << "entry " << n;
    }
}

// ---- tracing: card initialisation runs at mask 31, then the configured level.
TEST_F(InitFpgaTest, TracesEveryInitWriteThenRestoresTheConfiguredLevel) {
    FillAddresses(Config());
    SetEnables(Config(), true, true, true);
    Access::InitFpga(Api(), 0);
    // One trace line for each of the 55 register writes, so the log alone shows the complete
    // initialisation.
    EXPECT_EQ(quil_test::CountLogLinesContaining(": wrote 0x"), 55u);
    // The line gives the register address, then the value as eight hexadecimal digits and in
    // decimal.
    EXPECT_TRUE(quil_test::HasLogLineContaining("0x110006: wrote 0x00000001 (1)"));
    EXPECT_TRUE(quil_test::HasLogLineContaining("0x1103b7: wrote 0x00000001 (1)"));

    // Subscriptions run under log_level 15: no trace.
    Access::Unsubscribe2(Api(), 0);
    // The count is unchanged after the subscription call, so its writes were not traced and the
    // initialisation's mask is no longer in force.
    EXPECT_EQ(quil_test::CountLogLinesContaining(": wrote 0x"), 55u);
    // A direct probe of the mask: 31 and 15 differ only in the bit worth 16, and a LOG_DEBUG_EX
    // message has to be dropped once that bit is off.
    CCommonLog::GetInstance().WriteLog(LOG_DEBUG_EX, "probe after init");
    EXPECT_FALSE(quil_test::HasLogLineContaining("probe after init"));
}

TEST_F(InitFpgaTest, MaskAfterInitIsLogLevelNotThePreviousMask) {
    // log_level is a mask of single bits and not a threshold, so errors and warnings can be chosen
    // together without the levels beside them.
    Config().log_level = static_cast<ELOGLEVEL>(LOG_ERROR | LOG_WARNING);
    // The mask before the call is made different from the configured one. If InitFpga put back
    // what it found, the info probe below would appear in the log.
    CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(31));
    Access::InitFpga(Api(), 0);
    // The two probes lie on either side of the configured mask: info is outside it and warning is
    // inside, so a mask of nothing would be noticed too.
    CCommonLog::GetInstance().WriteLog(LOG_INFO, "info probe");
    CCommonLog::GetInstance().WriteLog(LOG_WARNING, "warning probe");
    EXPECT_FALSE(quil_test::HasLogLineContaining("info probe"));
    EXPECT_TRUE(quil_test::HasLogLineContaining("warning probe"));
}

TEST_F(InitFpgaTest, SubscriptionsAreTracedWhenLogLevelAsksForIt) {
    // With 31 configured, the level set after the initialisation still contains the trace bit, so
    // later register writes go on being logged.
    Config().log_level = static_cast<ELOGLEVEL>(31);
    Access::InitFpga(Api(), 0);
    // Taken as a baseline and not written as a number, because this test does not choose the
    // enables that decide how many writes the initialisation makes.
    const size_t initLines = quil_test::CountLogLinesContaining(": wrote 0x");
    Access::Unsubscribe2(Api(), 0);
    // Unsubscribe2 adds 3 + 512 = 515 traced writes to the baseline. The test above makes the same
    // call under level 15 and expects none of them in the log.
    EXPECT_EQ(quil_test::CountLogLinesContaining(": wrote 0x"), initLines + 3 + 512);
}

}  // namespace
}  // namespace fpga_test
