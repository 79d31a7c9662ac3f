// Level-2 subscription: subtype masks, packing of list entries into slots,
// shared and full slot tables.

#include "FpgaTestSupport.h"
#include "public/config/IniReader.h"
#include "support/LogCapture.h"

namespace fpga_test {
namespace {

using namespace Quil_U50;

// Checks how a channel's instrument list turns into register accesses on the simulated card:
// channel bits in three subtype masks, and letters and digits packed into a table of 256 slots. A
// slot is a name register and a date register, and successive slots lie two register numbers
// apart. Presets and the instrument list go in first, then a subscribe or unsubscribe call runs
// through Access. The resulting log is compared in order, so the sequence of reads and writes
// matters as much as the final register values. The contract count and the log lines are checked
// beside it.
uint64_t Name(uint64_t k) { return SUBSCRIBE_LEVEL2_SUBNAME + 2 * k; }
uint64_t Date(uint64_t k) { return SUBSCRIBE_LEVEL2_SUBDATE + 2 * k; }

// The per-channel line about list entries that get no level-2 data.
std::string UnservedLine(int channel, size_t count, size_t firstIndex, const std::string& firstEntry) {
    return "channel" + std::to_string(channel) + " level2 list gets no level-2 data for " + std::to_string(count) +
           " of its contracts, the first index[" + std::to_string(firstIndex) + "] = inst_id[" + firstEntry +
           "] (all channels share 256 slots, and a list is used up to its 256th entry)";
}

constexpr const char* kUnservedPart = "level2 list gets no level-2 data";

// "a0,a1,...": n distinct packable entries from `from` on.
std::string DistinctList(int from, int n) {
    std::string list;
    for (int k = from; k < from + n; ++k) list += (k == from ? "" : ",") + std::string("a") + std::to_string(k);
    return list;
}

class Level2Test : public FpgaTest {};

// The channel number 9 shows up only in the log lines: the clear covers the whole table. The
// presets belong to other channels (mask 0x3 is channels 0 and 1, name bit 20 is channel 4) and
// still end at zero. Nothing is read first, so the trace is 3 mask writes plus 2 * 256 slot
// writes.
TEST_F(Level2Test, UnsubscribeClearsMasksSlotsAndCount) {
    enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBTYPE_SP, 0x3);
    enyx_sim::PresetRegister(Name(255), 0x10006D);
    enyx_sim::PresetRegister(Date(255), 0x39303432);
    Access::Level2Count(Api()) = 256;
    EXPECT_EQ(Access::Unsubscribe2(Api(), 9), 0);
    std::vector<RegisterAccess> golden = {W(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 0), W(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, 0),
                                          W(SUBSCRIBE_LEVEL2_SUBTYPE_SP, 0)};
    for (uint64_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
        golden.push_back(W(Name(k), 0));
        golden.push_back(W(Date(k), 0));
    }
    EXPECT_TRUE(SameTrace(golden, enyx_sim::RegisterLog()));
    // Pins the slot spacing: 2 * 255 is 0x1FE, so the name registers start at 0x110800.
    EXPECT_EQ(Name(255), 0x1109FEu);
    EXPECT_EQ(Reg(Name(255)), 0u);
    EXPECT_EQ(Reg(SUBSCRIBE_LEVEL2_SUBTYPE_SP), 0u);
    EXPECT_EQ(Access::Level2Count(Api()), 0);
    EXPECT_TRUE(quil_test::HasLogLine("channel9 level2 unsubscribe start..."));
    EXPECT_TRUE(quil_test::HasLogLine("channel9 level2 unsubscribe end"));
}

// One list entry and the two words it packs into. The name word holds up to two letters in its low
// 16 bits, first letter lowest, and the channel's bit at 16 + channel. The date word holds up to
// four digits as ASCII, first digit in the lowest byte. For "jm2409" on channel 2, 'j' 0x6A and
// 'm' 0x6D give 0x6D6A, bit 18 adds 0x40000, and "2409" gives 0x39303432.
struct PackCase {
    const char* name;
    const char* entry;
    int32_t channel;
    uint32_t nameWord;  // what the slot's name register ends with
    uint32_t dateWord;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class Level2PackTest : public Level2Test, public ::testing::WithParamInterface<PackCase> {};

TEST_P(Level2PackTest, TakesTheFirstSlotWithThePackedWords) {
    const PackCase& c = GetParam();
    SetInsts(c.channel, c.entry);
    Access::Subscribe2(Api(), c.channel);
    // Both registers are read before anything is written, because a slot counts as free only after
    // its content is known. The date is written even when it is 0, as for an entry without digits.
    EXPECT_TRUE(SameTrace({R(Name(0), 0), R(Date(0), 0), W(Name(0), c.nameWord), W(Date(0), c.dateWord)},
                          enyx_sim::RegisterLog()));
    EXPECT_EQ(Reg(Name(0)), c.nameWord);
    EXPECT_EQ(Reg(Date(0)), c.dateWord);
    EXPECT_EQ(Access::Level2Count(Api()), 1);
    EXPECT_TRUE(quil_test::HasLogLine(std::string("listen_insts[0] = [") + c.entry + "]"));
    EXPECT_EQ(quil_test::CountLogLinesContaining("level2 2 subscribe instLevel2Index[0] = ["), 1u);
}

// The cases cover the edges of the packing. Without digits the date word is 0; without letters the
// name word is the channel bit alone, so a taken slot still has a non-zero name. Channel 15
// reaches the top bit, 0x80000000.
const PackCase kPackCases[] = {
    {"ProductAndMonth", "m2409", 0, 0x0001006D, 0x39303432},
    {"TwoLetterProduct", "jm2409", 2, 0x00046D6A, 0x39303432},
    {"ProductOnly", "m", 0, 0x0001006D, 0},
    {"DigitsOnly", "2409", 1, 0x00020000, 0x39303432},
    {"TwoLettersTwoDigits", "ab12", 15, 0x80006261, 0x3231},
};

INSTANTIATE_TEST_SUITE_P(Entries, Level2PackTest, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Level2Test, PackedValuesAreLogged) {
    SetInsts(0, "jm2409");
    Access::Subscribe2(Api(), 0);
    // The brackets hold the entry, its letters, its digits and the name word as written: 0x6d6a
    // with channel 0's bit 16 becomes 0x16d6a.
    EXPECT_TRUE(quil_test::HasLogLine("level2 2 subscribe instLevel2Index[0] = [jm2409][6d6a][39303432][16d6a]"));
    EXPECT_TRUE(quil_test::HasLogLine("level2 subscribe start......"));
    EXPECT_TRUE(quil_test::HasLogLine("level2 subscribe end......"));
}

// Entries that no slot can hold: warned, never packed, no slot access.
class Level2InvalidEntryTest : public Level2Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Level2InvalidEntryTest, IsWarnedAndSkipped) {
    const std::string entry = GetParam();
    SetInsts(0, ("m2409," + entry + ",a2501").c_str());
    Access::Subscribe2(Api(), 0);
    EXPECT_TRUE(quil_test::HasLogLine("level2 subscribe index[1] = inst_id[" + CIniReader::Escape(entry) +
                                      "] is invalid. (channel0)"));
    EXPECT_FALSE(quil_test::HasLogLineContaining("listen_insts[1]"));
    // Its own line says so: the slot shortfall line is not written.
    EXPECT_FALSE(quil_test::HasLogLineContaining(kUnservedPart));
    // Only the two good entries touched slots 0 and 1.
    EXPECT_TRUE(SameTrace({R(Name(0), 0), R(Date(0), 0), W(Name(0), 0x1006D), W(Date(0), 0x39303432),
                           R(Name(0), 0x1006D), R(Date(0), 0x39303432), R(Name(1), 0), R(Date(1), 0),
                           W(Name(1), 0x10061), W(Date(1), 0x31303532)},
                          enyx_sim::RegisterLog()));
    EXPECT_EQ(Access::Level2Count(Api()), 2);
}

// Beside "SP", the values break the accepted form in different ways: an upper-case letter, a space
// inside or at the end, three letters, a letter after a digit, five digits, a hyphen, bytes
// outside ASCII.
INSTANTIATE_TEST_SUITE_P(Entries, Level2InvalidEntryTest,
                         ::testing::Values("", "SP", "M2409", "m 2409", "m2409 ", "abc1", "m2a", "m24091", "24091",
                                           "jm24090", "m-2409", "\xe4\xb8\xad"),
                         [](const ::testing::TestParamInfo<const char*>& paramInfo) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the index stands in for the entry.
                             return "Case" + std::to_string(paramInfo.index);
                         });

TEST_F(Level2Test, TwoChannelsShareOneSlot) {
    SetInsts(0, "m2409");
    SetInsts(3, "m2409");
    Access::Subscribe2(Api(), 0);
    Access::Subscribe2(Api(), 3);
    EXPECT_TRUE(SameTrace({R(Name(0), 0), R(Date(0), 0), W(Name(0), 0x1006D), W(Date(0), 0x39303432),
                           R(Name(0), 0x1006D), R(Date(0), 0x39303432), W(Name(0), 0x0009006D)},
                          enyx_sim::RegisterLog()));
    EXPECT_EQ(Reg(Name(0)), 0x0009006Du);
    EXPECT_EQ(Reg(Date(0)), 0x39303432u);
    EXPECT_EQ(Access::Level2Count(Api()), 1);
    EXPECT_TRUE(quil_test::HasLogLine("level2 2 subscribe instLevel2Index[0] = [m2409][6d][39303432][1006d]"));
    EXPECT_TRUE(quil_test::HasLogLine("level2 1 subscribe instLevel2Index[0] = [m2409][6d][39303432][9006d]"));
    EXPECT_FALSE(quil_test::HasLogLineContaining(kUnservedPart));
}

// The first entry writes name and date, the second only the name, hence three writes. OR-ing in a
// bit that is already set changes nothing, so a duplicate costs one write and no slot.
TEST_F(Level2Test, SameEntryTwiceInOneListWritesTheSameValueAgain) {
    SetInsts(4, "a2501,a2501");
    Access::Subscribe2(Api(), 4);
    const std::vector<RegisterAccess> writes = enyx_sim::RegisterWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2], W(Name(0), 0x00100061));
    EXPECT_EQ(Access::Level2Count(Api()), 1);
}

// Channel 0 fills all 256 slots; channel 1 then asks for one new contract and
// one that a slot holds.
TEST_F(Level2Test, FullTableGivesTheLimitWarningAndStillSharesTakenSlots) {
    SetInsts(0, DistinctList(0, 256).c_str());
    Access::Subscribe2(Api(), 0);
    EXPECT_EQ(Access::Level2Count(Api()), 256);
    EXPECT_FALSE(quil_test::HasLogLineContaining(kUnservedPart));
    EXPECT_EQ(Reg(Name(255)), 0x10061u);
    EXPECT_EQ(Reg(Date(255)), 0x353532u);  // "255"

    enyx_sim::ClearRegisterLog();
    SetInsts(1, "b1,a7");
    Access::Subscribe2(Api(), 1);
    EXPECT_EQ(quil_test::CountLogLines(
                  "Level2 Subscription has reached the limit [256], Exceeding part is invalid (channel1)"),
              1u);
    const std::vector<RegisterAccess> log = enyx_sim::RegisterLog();
    // 256 slot reads for 'b1', 8 slot reads and one write for 'a7'.
    ASSERT_EQ(log.size(), 2u * 256u + 2u * 8u + 1u);
    EXPECT_EQ(log.back(), W(Name(7), 0x30061));
    EXPECT_EQ(Access::Level2Count(Api()), 256);
    EXPECT_EQ(quil_test::CountLogLines(UnservedLine(1, 1, 0, "b1")), 1u);
}

// The slots are shared: channel 0's long list leaves channel 1 without most
// of its contracts, and the limit line alone does not say whose they are.
TEST_F(Level2Test, ChannelLeftWithoutSlotsIsToldHowManyAndWhichFirst) {
    SetInsts(0, (DistinctList(0, 250) + ",b1,b2,b3,b4,b5,b6").c_str());
    SetInsts(1, "a7,c1,a249,c2,b3,c3");
    Access::Subscribe2(Api(), 0);
    Access::Subscribe2(Api(), 1);
    EXPECT_EQ(Access::Level2Count(Api()), 256);
    // c1, c2 and c3 found no slot; a7, a249 and b3 share channel 0's.
    EXPECT_EQ(quil_test::CountLogLines(
                  "Level2 Subscription has reached the limit [256], Exceeding part is invalid (channel1)"),
              3u);
    EXPECT_EQ(quil_test::CountLogLinesContaining(kUnservedPart), 1u);
    EXPECT_EQ(quil_test::CountLogLines(UnservedLine(1, 3, 1, "c1")), 1u);
    EXPECT_EQ(Reg(Name(7)), 0x30061u);  // a7
    EXPECT_EQ(Reg(Name(252)), 0x30062u);  // b3
    // The warning follows the channel's entries, after their limit lines.
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    size_t limitAt = 0;
    size_t unservedAt = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].message.find("reached the limit") != std::string::npos) limitAt = i;
        if (lines[i].message.find(kUnservedPart) != std::string::npos) unservedAt = i;
    }
    EXPECT_GT(unservedAt, limitAt);
    EXPECT_EQ(lines[unservedAt].level, 'W');
}

// Entries after the 256th of a list get nothing, whatever the slots say.
TEST_F(Level2Test, EntriesAfterThe256thAreCountedFromTheFirstOfThem) {
    SetInsts(2, DistinctList(0, 300).c_str());
    Access::Subscribe2(Api(), 2);
    EXPECT_EQ(Access::Level2Count(Api()), 256);
    EXPECT_FALSE(quil_test::HasLogLineContaining("reached the limit"));
    EXPECT_EQ(quil_test::CountLogLines(UnservedLine(2, 44, 256, "a256")), 1u);
}

// Entries without a slot and entries after the 256th add up; the first is
// the earliest in the list.
TEST_F(Level2Test, EntriesWithoutASlotAndAfterThe256thAddUp) {
    SetInsts(0, DistinctList(0, 255).c_str());
    Access::Subscribe2(Api(), 0);
    SetInsts(3, ("m2409,c1,a0," + DistinctList(1000, 253) + ",b1,b2").c_str());
    Access::Subscribe2(Api(), 3);
    EXPECT_EQ(Access::Level2Count(Api()), 256);
    // m2409 took the last slot; c1 and a1000 to a1252 found none; a0 shares
    // slot 0; b1 and b2 stand after the 256th entry.
    EXPECT_EQ(quil_test::CountLogLines(UnservedLine(3, 1 + 253 + 2, 1, "c1")), 1u);
    EXPECT_EQ(Reg(Name(0)), 0x90061u);
}

TEST_F(Level2Test, AllModeAndServedListsGetNoCountLine) {
    SetInsts(0, "all");
    SetInsts(1, "m2409,a2501");
    SetInsts(2, "");
    for (int32_t channel = 0; channel < 3; ++channel) Access::Subscribe2(Api(), channel);
    EXPECT_FALSE(quil_test::HasLogLineContaining(kUnservedPart));
}

// Slots taken by someone else (not counted here): a search that finds no
// slot warns whatever the count says.
TEST_F(Level2Test, LimitWarningDoesNotDependOnTheCount) {
    for (uint64_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
        enyx_sim::PresetRegister(Name(k), 0x1007A);
        enyx_sim::PresetRegister(Date(k), 0x30 + k);
    }
    SetInsts(0, "m2409");
    Access::Subscribe2(Api(), 0);
    EXPECT_EQ(Access::Level2Count(Api()), 0);
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
    EXPECT_TRUE(
        quil_test::HasLogLine("Level2 Subscription has reached the limit [256], Exceeding part is invalid (channel0)"));
}

// A slot that cannot be read may hold another contract: taking it for empty
// would overwrite that contract.
TEST_F(Level2Test, UnreadableSlotEndsTheSearchWithoutWriting) {
    enyx_sim::PresetRegister(Name(0), 0x1006D);
    enyx_sim::PresetRegister(Date(0), 0x39303432);
    enyx_sim::Fault fault;
    fault.times = 2;
    enyx_sim::FailCall(enyx_sim::Call::Read, fault);
    SetInsts(2, "a2501,c2501");
    Access::Subscribe2(Api(), 2);
    EXPECT_EQ(quil_test::CountLogLines(
                  "level2 subscribe index[0] = inst_id[a2501]: slot[0] unreadable, entry not subscribed (channel2)"),
              1u);
    // Its reason is the unreadable slot, not slots all taken.
    EXPECT_FALSE(quil_test::HasLogLineContaining(kUnservedPart));
    // The next entry searches afresh.
    EXPECT_TRUE(SameTrace({R(Name(0), 0x1006D), R(Date(0), 0x39303432), R(Name(1), 0), R(Date(1), 0),
                           W(Name(1), 0x40063), W(Date(1), 0x31303532)},
                          enyx_sim::RegisterLog()));
    EXPECT_EQ(Reg(Name(0)), 0x1006Du);
    EXPECT_EQ(Access::Level2Count(Api()), 1);
}

// One combination of list and flags, with the masks it must touch. The order of masks is part of
// the expectation, since the trace is compared in sequence.
struct MaskCase {
    const char* name;
    const char* insts;
    bool options;
    bool recvsp;
    std::vector<uint64_t> masks;  // in the order they are set
    bool usesSlots;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class Level2MaskTest : public Level2Test, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(Level2MaskTest, SetsTheSelectedMasks) {
    const MaskCase& c = GetParam();
    // Bit 0 stands for a subscription by channel 0. It must survive, so the update has to be a
    // read followed by an OR: 0x1 with channel 6's bit 0x40 gives 0x41.
    enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 0x1);
    enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, 0x1);
    enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBTYPE_SP, 0x1);
    SetInsts(6, c.insts, c.options, c.recvsp);
    Access::Subscribe2(Api(), 6);
    std::vector<RegisterAccess> golden;
    for (uint64_t reg : c.masks) {
        golden.push_back(R(reg, 0x1));
        golden.push_back(W(reg, 0x41));
    }
    // Slots come after the masks, and only for a real list. Here the name word is 0x6D plus bit
    // 22, 0x40006D; with "all" no slot is read.
    if (c.usesSlots) {
        golden.insert(golden.end(), {R(Name(0), 0), R(Date(0), 0), W(Name(0), 0x40006D), W(Date(0), 0x39303432)});
    }
    EXPECT_TRUE(SameTrace(golden, enyx_sim::RegisterLog()));
    for (uint64_t reg : c.masks) EXPECT_EQ(Reg(reg), 0x41u);
}

const MaskCase kMaskCases[] = {
    {"AllOnly", "all", false, false, {SUBSCRIBE_LEVEL2_SUBTYPE_ALL}, false},
    {"AllWithOptionsAndSp", "all", true, true,
     {SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, SUBSCRIBE_LEVEL2_SUBTYPE_SP, SUBSCRIBE_LEVEL2_SUBTYPE_ALL}, false},
    {"ListWithOptions", "m2409", true, false, {SUBSCRIBE_LEVEL2_SUBTYPE_OPTION}, true},
    {"ListWithSp", "m2409", false, true, {SUBSCRIBE_LEVEL2_SUBTYPE_SP}, true},
};

INSTANTIATE_TEST_SUITE_P(Flags, Level2MaskTest, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<MaskCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Level2Test, MaskLinesAreLogged) {
    SetInsts(6, "all", true, true);
    Access::Subscribe2(Api(), 6);
    EXPECT_TRUE(quil_test::HasLogLine("SUBSCRIBE_LEVEL2_SUBTYPE_OPTION channel6"));
    EXPECT_TRUE(quil_test::HasLogLine("SUBSCRIBE_LEVEL2_SUBTYPE_SP channel6"));
    EXPECT_TRUE(quil_test::HasLogLine("SUBSCRIBE_LEVEL2_SUBTYPE_ALL channel6"));
}

// A channel outside 0 to 15 has no configuration and no bit of a mask: no
// register is touched (channel 16 would set a slot-name bit past 31).
class OutOfRangeChannelTest : public Level2Test, public ::testing::WithParamInterface<int32_t> {};

TEST_P(OutOfRangeChannelTest, TouchesNoRegister) {
    const int32_t channel = GetParam();
    enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 0x1);
    EXPECT_EQ(Access::Append(Api(), SUBSCRIBE_LEVEL2_SUBTYPE_ALL, channel), 0);
    EXPECT_EQ(Access::Subscribe1(Api(), channel), 0);
    EXPECT_EQ(Access::Subscribe2(Api(), channel), 0);
    EXPECT_TRUE(enyx_sim::RegisterLog().empty());
    EXPECT_EQ(Reg(SUBSCRIBE_LEVEL2_SUBTYPE_ALL), 0x1u);
    // One line from each of the three calls, which shows that each entry point checks the channel
    // itself.
    EXPECT_EQ(quil_test::CountLogLinesContaining("channel" + std::to_string(channel) + " is no output channel"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Channels, OutOfRangeChannelTest, ::testing::Values(-1, 16, 32),
                         [](const ::testing::TestParamInfo<int32_t>& paramInfo) {
                             // A minus sign is not allowed in a test name, so -1 is spelled out.
                             return paramInfo.param < 0 ? std::string("Minus1")
                                                        : "Channel" + std::to_string(paramInfo.param);
                         });

}  // namespace
}  // namespace fpga_test
