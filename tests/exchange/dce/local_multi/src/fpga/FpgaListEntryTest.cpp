// What the subscriptions say about list entries: an entry that selects
// nothing, the channel its lines name, the level-2 tail, and the level-2
// shortfall counted by contract.

#include "FpgaTestSupport.h"
#include "support/LogCapture.h"

namespace fpga_test {
namespace {

using namespace Quil_U50;

constexpr int32_t kChannel = 3;

// n copies of `entry`, comma-separated.
std::string Repeated(const std::string& entry, int n) {
    std::string list;
    for (int k = 0; k < n; ++k) list += (k == 0 ? "" : ",") + entry;
    return list;
}

// "a0,a1,...,a<n-1>".
std::string Distinct(int n) {
    std::string list;
    for (int k = 0; k < n; ++k) list += (k == 0 ? "a" : ",a") + std::to_string(k);
    return list;
}

std::string NoInstrument(int level, int index, const std::string& shown) {
    return "channel3 level" + std::to_string(level) + " list entry index[" + std::to_string(index) + "] = inst_id[" +
           shown + "] matches no instrument of the snapshot";
}

std::string OnlyOptions(int index, const std::string& shown, const char* keys) {
    return "channel3 level1 list entry index[" + std::to_string(index) + "] = inst_id[" + shown +
           "] matches only options that this channel does not take (" + keys + " not recv)";
}

std::string Shortfall(size_t count, size_t index, const std::string& entry) {
    return "channel3 level2 list gets no level-2 data for " + std::to_string(count) +
           " of its contracts, the first index[" + std::to_string(index) + "] = inst_id[" + entry +
           "] (all channels share 256 slots, and a list is used up to its 256th entry)";
}

struct EntryCase {
    const char* name;
    int level;                     // the subscription that runs for channel 3
    std::vector<std::string> ids;  // contracts 1, 2, ... of the snapshot; "!" first: no price base
    std::string insts;
    bool options;
    bool recvsp;
    std::string channel0;  // level 2: channel 0's list, subscribed first
    std::vector<std::string> lines;   // each written exactly once
    std::vector<std::string> absent;  // parts no line holds
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ListEntryTest : public FpgaTest, public ::testing::WithParamInterface<EntryCase> {};

// Level 2 subscribes before the snapshot and is checked once it is in; with
// channel 0's list the snapshot is left out, the case is about the slots.
TEST_P(ListEntryTest, WritesItsLinesOnceAndNoOtherEntryWarning) {
    const EntryCase& c = GetParam();
    if (c.level == 2) {
        if (!c.channel0.empty()) {
            SetInsts(0, c.channel0.c_str());
            Access::Subscribe2(Api(), 0);
        }
        SetInsts(kChannel, c.insts.c_str(), c.options, c.recvsp);
        Access::Subscribe2(Api(), kChannel);
    }
    for (size_t k = 0; k < c.ids.size(); ++k) {
        const uint32_t n = static_cast<uint32_t>(k + 1);
        const bool isValid = c.ids[k].empty() || c.ids[k][0] != '!';
        AddContract(n, c.ids[k].c_str() + (isValid ? 0 : 1));
        if (!isValid) Access::Inst(Api(), n).codec_px = PRICE_INVALID;
    }
    if (c.level == 1) {
        SetInsts(kChannel, c.insts.c_str(), c.options, c.recvsp);
        Access::Subscribe1(Api(), kChannel);
    } else if (c.channel0.empty()) {
        Access::CheckLevel2(Api());
    }
    size_t matchLines = 0;
    for (const std::string& line : c.lines) {
        EXPECT_EQ(quil_test::CountLogLines(line), 1u) << line;
        if (line.find(" list entry index[") != std::string::npos) ++matchLines;
    }
    EXPECT_EQ(quil_test::CountLogLinesContaining(" list entry index["), matchLines);
    for (const std::string& part : c.absent) EXPECT_FALSE(quil_test::HasLogLineContaining(part)) << part;
}

const char kShortfallPart[] = "level2 list gets no level-2 data";

const EntryCase kCases[] = {
    {"CapitalLettersMatchNothing", 1, {"m2409"}, "M2409", false, false, "", {NoInstrument(1, 0, "M2409")}, {}},
    {"UnknownMonth", 1, {"m2409", "m2501"}, "m2409,m2490", false, false, "", {NoInstrument(1, 1, "m2490")}, {}},
    {"PrefixOfOptionsOnly", 1, {"m2409", "m2501-C-1"}, "m2501", false, false, "",
     {OnlyOptions(0, "m2501", "options is")}, {}},
    {"PrefixOfOptionsTaken", 1, {"m2409", "m2501-C-1"}, "m2501", true, false, "", {}, {}},
    {"PrefixOfSpOptionsOnly", 1, {"m2409", "SP c2409-C-1"}, "SP c", false, false, "",
     {OnlyOptions(0, "SP c", "options and sp_spc are")}, {}},
    // The SP pass after the list takes them.
    {"PrefixOfSpOptionsWithSpPass", 1, {"m2409", "SP c2409-C-1"}, "SP c", false, true, "", {}, {}},
    // An entry selects SP instruments as written, whatever sp_spc says.
    {"PrefixOfSpOnly", 1, {"m2409", "SP m2409&m2501"}, "SP", false, false, "", {}, {}},
    {"AllTakesEverything", 1, {"m2409-C-1"}, "all", false, false, "", {}, {}},
    {"MatchingEntries", 1, {"m2409", "a2501"}, "m2409,a,m24", false, false, "", {}, {}},
    // No instrument without a price base and tick.
    {"OnlyAnInvalidContractMatches", 1, {"m2409", "!c2409"}, "m,c", false, false, "", {NoInstrument(1, 1, "c")}, {}},
    {"Level2OnlyAnInvalidContractMatches", 2, {"m2409", "!c2409"}, "m2409,c2409", false, false, "",
     {NoInstrument(2, 1, "c2409")}, {}},
    {"EntryShownEscapedWithItsChannel", 1, {"m2409"}, "m\x1b[,m 24,m2409x9", false, false, "",
     {NoInstrument(1, 0, "m\\x1b["), NoInstrument(1, 1, "m 24"),
      "level1 list entry [m 24] holds a blank and is matched as written (channel3)", "listen_insts[0] = [m\\x1b[]",
      "level1 subscribe index[2] = inst_id[m2409x9] is invalid. (channel3)"},
     {}},
    {"Level2UnknownEntries", 2, {"m2409", "jm2501"}, "m2409,m2490,m,jm25,M2409,a", false, false, "",
     {NoInstrument(2, 1, "m2490"), NoInstrument(2, 5, "a"),
      "level2 subscribe index[4] = inst_id[M2409] is invalid. (channel3)"},
     {}},
    {"Level2TailOfOneServedContract", 2, {"m2409"}, Repeated("m2409", 257), false, false, "",
     {"channel3 level2 list: 1 entries after the first 256 are ignored"}, {kShortfallPart}},
    // Channel 0 takes every slot, m2409's among them.
    {"Level2ContractSharedWithAnotherChannel", 2, {}, "m2409,a7,m2409", false, false, Distinct(255) + ",m2409", {},
     {kShortfallPart, "reached the limit"}},
    {"Level2ShortfallCountsContracts", 2, {}, "c1,m2409,c1,c2,c1", false, false, Distinct(255) + ",m2409",
     {Shortfall(2, 0, "c1")}, {}},
    // The tail's c1 is the contract that found no slot before it.
    {"Level2TailCountsOnlyUnservedContracts", 2, {}, Repeated("m2409", 255) + ",c1,c1,m2409,c2", false, false,
     Distinct(255) + ",m2409",
     {Shortfall(2, 255, "c1"), "channel3 level2 list: 3 entries after the first 256 are ignored"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListEntryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace fpga_test
