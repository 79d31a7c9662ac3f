// The configuration loader against small INI files written into the test's
// working folder: the record it fills and the lines it logs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "RefusalTexts.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "public/config/IniReader.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

using Quil_U50::U50ChannelInfo;
using Quil_U50::U50ConfigInfo;

// An empty type that picks this test's own specialisation of TestAccess, so it cannot clash with
// the one another test defines under its own tag.
struct ReadConfigTag {};

// The one place where these tests touch the loader's members. When the path member, the record or
// _ReadConfig is renamed, only this specialisation has to follow.
template <>
struct Quil_U50::TestAccess<ReadConfigTag> {
    // Puts the path where the loader looks for it and calls the loader alone, without the rest of
    // QuilStart. Each test therefore sees only what reading the file does to the record and the
    // log.
    static int32_t ReadConfig(CQuilDceMdApiImpl& refApi, const std::string& refPath) {
        refApi.m_configFileName.UnSafeCopyFrom(refPath.c_str());
        return refApi._ReadConfig();
    }
    // A reference to the live record, not a snapshot: after a second load it shows the new values,
    // and it must not be used once the object is destroyed.
    static const U50ConfigInfo& Config(const CQuilDceMdApiImpl& refApi) { return refApi.m_u50ConfigInfo; }
};

namespace {

using Access = Quil_U50::TestAccess<ReadConfigTag>;

// The documented defaults of the level-2 feeds.
const char kGroupA[] = "239.100.1.1";
const char kGroupB[] = "239.100.1.2";
// The sources appear in the IGMP keys only. The groups serve twice: as IGMP groups and, with port
// 12581, as the defaults of multi_ipport_A and multi_ipport_B.
const char kSourceA[] = "10.100.1.1";
const char kSourceB[] = "10.100.1.2";

// Binary mode keeps carriage returns and other control bytes as given, which many cases depend on.
// The text is a std::string, so a NUL byte inside it is written too. The stream closes on return,
// so the loader finds the complete file; an existing file of that name is replaced.
std::string WriteIni(const std::string& refText, const char* lpName = "quil.ini") {
    const std::string path = quil_test::TestDirectory() + "/" + lpName;
    std::ofstream file(path, std::ios::binary);
    file << refText;
    return path;
}

// One interface object per test; destroyed through the factory.
class ReadConfigFixture : public ::testing::Test {
protected:
    // The cast relies on the factory creating a CQuilDceMdApiImpl behind the interface reference.
    // Creation must not log anything, as several tests count the lines of the whole log.
    void SetUp() override {
        m_lpApi = &static_cast<CQuilDceMdApiImpl&>(CQuilDceMdApi::CreateQuilDceMdApi());
        ASSERT_NE(m_lpApi, nullptr);
    }
    // The interface has no accessible destructor, so the object has to go back to the factory's
    // own function; delete would not compile.
    void TearDown() override { CQuilDceMdApi::DestroyQuilDceMdApi(*m_lpApi); }

    // Writes to the default name, so tests that expect the path in a log line spell it as the test
    // folder plus "/quil.ini". A second load in one test overwrites the file and reuses the same
    // object.
    int32_t Load(const std::string& refText) { return Access::ReadConfig(*m_lpApi, WriteIni(refText)); }
    const U50ConfigInfo& Config() const { return Access::Config(*m_lpApi); }

    CQuilDceMdApiImpl* m_lpApi = nullptr;
};

// Messages of the loader's lines at one level, in order.
std::vector<std::string> Lines(char level) {
    // Reads the whole log each time, so the lines of several loads in one test add up. Lines that
    // other functions write are left out, even at the same level; tests that must exclude those
    // count ReadLogLines() instead.
    std::vector<std::string> result;
    for (const quil_test::LogLine& refLine : quil_test::ReadLogLines()) {
        if (refLine.level == level && refLine.function == "_ReadConfig") {
            result.push_back(refLine.message);
        }
    }
    return result;
}

// The four debug lines of one channel in the order the loader writes them. The switches are
// written as 0 or 1, and recvall has a line although no key of that name exists: it follows from
// insts.
std::vector<std::string> ChannelLines(int channel, const std::string& refInsts, int options, int recvsp,
                                      int recvall) {
    const std::string section = "channel" + std::to_string(channel);
    return {"ReadConfig " + section + " insts=" + refInsts, "ReadConfig " + section + " options=" + std::to_string(options),
            "ReadConfig " + section + " recvsp=" + std::to_string(recvsp),
            "ReadConfig " + section + " recvall=" + std::to_string(recvall)};
}

void Append(std::vector<std::string>& refTo, const std::vector<std::string>& refFrom) {
    refTo.insert(refTo.end(), refFrom.begin(), refFrom.end());
}

// Covers every channel the record has room for. A channel without a section and a file read by
// another channel's process must both leave this state.
void ExpectChannelsEmpty(const U50ConfigInfo& refConfig) {
    for (int32_t n = 0; n < U50ChannelInfo::CHANNEL_SIZE; ++n) {
        const U50ChannelInfo& refChannel = refConfig.channelInfo[n];
        EXPECT_STREQ(refChannel.insts.data(), "") << "channel" << n;
        EXPECT_FALSE(refChannel.options) << "channel" << n;
        EXPECT_FALSE(refChannel.recvsp) << "channel" << n;
        EXPECT_FALSE(refChannel.recvall) << "channel" << n;
    }
}

// Empty texts here mean that the IGMP keys were not read at all; once IGMP is enabled, absent keys
// receive defaults instead.
void ExpectIgmpEmpty(const U50ConfigInfo& refConfig) {
    EXPECT_STREQ(refConfig.igmp_local_mac.data(), "");
    EXPECT_STREQ(refConfig.igmp_local_ip.data(), "");
    EXPECT_STREQ(refConfig.igmp_router_mac.data(), "");
    EXPECT_STREQ(refConfig.igmp_router_ip.data(), "");
    EXPECT_STREQ(refConfig.igmp_group_ip_a.data(), "");
    EXPECT_STREQ(refConfig.igmp_source_ip_a.data(), "");
    EXPECT_STREQ(refConfig.igmp_group_ip_b.data(), "");
    EXPECT_STREQ(refConfig.igmp_source_ip_b.data(), "");
}

// The device warning of a [config] section without `device`.
const char kManagerByDefault[] =
    "ReadConfig [config] has no device: this object is the manager of card 0 (xilinx0:0) and will reset and "
    "program it";

// The full set of defaults for the manager. A changed default, a new debug line or a new order of
// reading has to be entered here.
TEST_F(ReadConfigFixture, EmptyConfigSectionGivesEveryDefaultAndLogsEachValue) {
    ASSERT_EQ(Load("[config]\n"), 0);
    const U50ConfigInfo& c = Config();
    // No device line means card 0 and channel 0, which is the manager; the keys from
    // level2_netport on are read for that channel only.
    EXPECT_EQ(c.bus_id, 0);
    EXPECT_EQ(c.channel_id, 0);
    // The constructor leaves 1 in this field, so -1 shows that the loader stored its own default
    // and did not merely skip an absent key.
    EXPECT_EQ(c.cpucore, -1);
    EXPECT_EQ(static_cast<int32_t>(c.log_level), 15);
    EXPECT_EQ(c.wait_snap_timeout, 300);
    EXPECT_EQ(c.level2_netport, 0);
    // The switches share one mask: level 1 is 0x01, level 2 is 0x02 and IGMP is 0x04, so both
    // levels without IGMP give 0x03.
    EXPECT_EQ(c.enabled_mask.enabled_mask, 0x03);  // both levels, no IGMP
    EXPECT_EQ(std::string(c.multi_ipport_A.data()), std::string(kGroupA) + ":12581");
    EXPECT_EQ(std::string(c.multi_ipport_B.data()), std::string(kGroupB) + ":12581");
    EXPECT_STREQ(c.DSTMAC.data(), "");
    EXPECT_STREQ(c.DSTIP.data(), "");
    EXPECT_STREQ(c.SRCMAC.data(), "");
    EXPECT_STREQ(c.SRCIP.data(), "");
    EXPECT_EQ(c.DSTPORT, 0);
    EXPECT_EQ(c.SRCPORT, 0);
    EXPECT_FALSE(c.price_low_high_safe_l1);
    ExpectIgmpEmpty(c);
    ExpectChannelsEmpty(c);

    // Three general lines, three network lines, then four for each of the 16 channels: 70 in all.
    // The IGMP lines are missing because IGMP is off.
    std::vector<std::string> expected = {"log_level[15]", "cpucore[-1]", "bus_id[0] channel_id[0]",
                                         "ReadConfig level2_netport=0",
                                         "ReadConfig multi_ipport_A=" + std::string(kGroupA) + ":12581",
                                         "ReadConfig multi_ipport_B=" + std::string(kGroupB) + ":12581"};
    for (int n = 0; n < U50ChannelInfo::CHANNEL_SIZE; ++n) {
        Append(expected, ChannelLines(n, "", 0, 0, 0));
    }
    // Compares the complete list, so an extra line, a missing one or a swapped pair fails, not
    // just a wrong value.
    EXPECT_EQ(Lines('D'), expected);
    EXPECT_TRUE(Lines('E').empty());
    EXPECT_EQ(Lines('W'), std::vector<std::string>{kManagerByDefault});
}

// Without `device` the object becomes the manager of card 0 only from a
// file that drew no other warning: a doubtful line is as likely the
// channel's own `device` line, mistyped or misplaced.
struct ManagerByDefaultCase {
    const char* name;
    std::string text;
    size_t warnings;  // 0: the file is taken, as the manager
};

// GoogleTest calls this when it prints a parameter, so a failure shows the case's name instead of
// the raw bytes of the struct. It has to be in the namespace of the type to be found. The other
// case types have the same helper.
void PrintTo(const ManagerByDefaultCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

// Joins the fixture, which supplies the object and the file helpers, with the interface that
// supplies GetParam(). Deriving from TestWithParam as well would bring in a second ::testing::Test
// base.
class ManagerByDefault : public ReadConfigFixture, public ::testing::WithParamInterface<ManagerByDefaultCase> {};

// The expected number of warnings selects the outcome: with 0 the load succeeds and the manager
// warning is the only one, with more it fails and that warning must not appear.
TEST_P(ManagerByDefault, OnlyFromAFileWithoutOtherWarnings) {
    const ManagerByDefaultCase& refCase = GetParam();
    const std::string path = WriteIni(refCase.text);
    if (refCase.warnings == 0) {
        // The same text as in the test of the bare [config] section; a clean file is taken without
        // a device line, but never silently.
        ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), 0);
        EXPECT_EQ(Lines('W'), std::vector<std::string>{kManagerByDefault});
        EXPECT_TRUE(Lines('E').empty());
        EXPECT_EQ(Config().channel_id, 0);
        return;
    }
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), -1);
    const std::vector<std::string> warnings = Lines('W');
    // The count is compared before the texts, and the same number must come back in the refusal
    // line below, so the user can find all the lines it refers to.
    EXPECT_EQ(warnings.size(), refCase.warnings);
    for (const std::string& refLine : warnings) EXPECT_NE(refLine, kManagerByDefault);
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{
                              "ReadConfig " + path + " failed",
                              "ReadConfig " + path +
                                  " has no device in [config], so this object would have become the manager of card "
                                  "0 (xilinx0:0) and reset it; refused for the " +
                                  std::to_string(refCase.warnings) +
                                  " warning(s) above (a mistyped or misplaced device line?)"}));
    // The refusal is the last line: nothing after it is read or done.
    EXPECT_EQ(quil_test::ReadLogLines().back().level, 'E');
}

// A device behind # is a comment and draws nothing, but a semicolon starts no comment.
// SeveralWarnings therefore counts three: the unknown key "devices", the unknown key ";device" and
// the number 7x. CutText reaches its one warning because 300 characters exceed the 255 the field
// keeps. The lambda turns the case name into the test name, so names must be unique and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, ManagerByDefault,
    ::testing::Values(
        ManagerByDefaultCase{"CleanFile", "[config]\ncpucore = 0\nlog_level = 7\n[channel0]\ninsts = all\n", 0},
        ManagerByDefaultCase{"CommentedDevice", "[config]\n# device = xilinx0:5\ncpucore = 0\n", 0},
        ManagerByDefaultCase{"TrailingCommentOnly", "[config]\ncpucore = 0 # device = xilinx0:5\n", 0},
        ManagerByDefaultCase{"CapitalD", "[config]\nDevice = xilinx0:5\ncpucore = 0\n", 1},
        ManagerByDefaultCase{"NoEqualSign", "[config]\ndevice xilinx0:5\n", 1},
        ManagerByDefaultCase{"DeviceInAChannelSection", "[config]\ncpucore = 0\n[channel5]\ndevice = xilinx0:5\n", 1},
        ManagerByDefaultCase{"DeviceAboveTheHeader", "device = xilinx0:5\n[config]\ncpucore = 0\n", 1},
        ManagerByDefaultCase{"NumberWarning", "[config]\ncpucore = zero\n", 1},
        ManagerByDefaultCase{"WordWarningInAChannel", "[config]\n[channel2]\noptions = yes\n", 1},
        ManagerByDefaultCase{"CutText", "[config]\nDSTIP = " + std::string(300, '1') + "\n", 1},
        ManagerByDefaultCase{"SeveralWarnings", "[config]\ndevices = xilinx0:5\n;device = xilinx0:5\nlog_level = 7x\n",
                             3}),
    [](const ::testing::TestParamInfo<ManagerByDefaultCase>& refInfo) { return std::string(refInfo.param.name); });

// The files a trading program starts from load without a word.
TEST_F(ReadConfigFixture, ExampleFilesLoadWithoutAWarning) {
    // Having no warning at all also proves that manager.ini names its device, since a file that
    // leaves it out is warned about.
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, QUIL_EXAMPLES_DIR "/manager.ini"), 0);
    EXPECT_EQ(Config().channel_id, 0);
    EXPECT_STREQ(Config().channelInfo[0].insts.data(), "m2409,y2501,i2409");
    // Loaded into the same object, so the channel and core checked next must have replaced those
    // of the manager's file. The two log checks at the end cover both loads.
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, QUIL_EXAMPLES_DIR "/channel1.ini"), 0);
    EXPECT_EQ(Config().channel_id, 1);
    EXPECT_EQ(Config().cpucore, 3);
    EXPECT_TRUE(Lines('W').empty());
    EXPECT_TRUE(Lines('E').empty());
}

// xilinx0:0 is the very device that would be assumed by default; what silences the warning is that
// the file says so. The second load checks a channel that is not the manager. As the log adds up,
// the last check covers both.
TEST_F(ReadConfigFixture, DeviceGivenWritesNoManagerWarning) {
    ASSERT_EQ(Load("[config]\ndevice = xilinx0:0\n"), 0);
    EXPECT_EQ(Config().channel_id, 0);
    EXPECT_TRUE(Lines('W').empty());
    ASSERT_EQ(Load("[config]\ndevice = xilinx0:4\n"), 0);
    EXPECT_TRUE(Lines('W').empty());
}

TEST_F(ReadConfigFixture, UnreadableFileFailsWithOneLineAndLeavesTheRecord) {
    const std::string path = quil_test::TestDirectory() + "/missing.ini";
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), -1);
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{"ReadConfig " + path + " failed",
                                                     "ReadConfig " + path + " cannot be opened: No such file or directory"}));
    // Two lines in the entire log: no debug line was written, so the loader stopped before it read
    // a single key.
    EXPECT_EQ(quil_test::ReadLogLines().size(), 2u);
    EXPECT_EQ(Config().cpucore, 1);  // the constructor's value
}

// The path is the user's text: shown escaped and cut like a text of the
// file, in every line that names it.
TEST_F(ReadConfigFixture, PathIsShownEscapedInEveryLine) {
    const std::string folder = quil_test::TestDirectory();
    // A guard for the test itself. The expected lines below contain the folder as it is, which is
    // right only if escaping leaves it unchanged.
    ASSERT_EQ(Quil_U50::CIniReader::Escape(folder), folder);  // the test's folder needs no escaping
    // The name holds real escape and bell bytes, while the expected text next to it holds a
    // backslash, an x and two digits. A hex escape in C++ takes in all hex digits that follow;
    // here it ends in time because the next character is "[", "]" or "m".
    const std::string missing = folder + "/\x1b[2J\x1b]0;x\x07missing.ini";
    const std::string shownMissing = folder + "/\\x1b[2J\\x1b]0;x\\x07missing.ini";
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, missing), -1);
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{"ReadConfig " + shownMissing + " failed",
                                                     "ReadConfig " + shownMissing +
                                                         " cannot be opened: No such file or directory"}));

    struct Case {
        const char* text;
        const char* reason;  // the error line after the path; nullptr: no path in it
    };
    // Each entry leads to a different refusal, so that each line naming the path is seen with an
    // escaped one. The last entry ends in a line about the two levels, which has no path in it.
    const Case cases[] = {
        {"[config]\ndevice = xilinx0:5x\n",
         " line 2: device[xilinx0:5x] is not xilinx<card>:<channel> with card 0-65535 and channel 0-15"},
        {"[channel0]\n",
         " has no [config] section (section names are case-sensitive and blanks inside the brackets count)"},
        {"[config]\nx[channel1]\n",
         " line 2 is a malformed header: it holds a [ before any = but does not begin with it (a stray byte before a "
         "[section] header?): x[channel1]"},
        {"[config]\ndevice = xilinx0:5\ndevice = xilinx0:6\n",
         " names two devices: line 2 device[xilinx0:5] and line 3 device[xilinx0:6] (one file, one device)"},
        {"[config]\nDevice = xilinx0:5\n",
         " has no device in [config], so this object would have become the manager of card 0 (xilinx0:0) and reset "
         "it; refused for the 1 warning(s) above (a mistyped or misplaced device line?)"},
        {"[config]\ndce_level1 = disabled\ndce_level2 = disabled\n", nullptr},
    };
    const char kName[] = "\x1b[2J.ini";
    const std::string shown = folder + "/\\x1b[2J.ini";
    // All cases use one object and one log, so the errors of earlier cases are still there. Only
    // the last two error lines belong to the current file.
    for (const Case& c : cases) {
        const std::string path = WriteIni(c.text, kName);
        ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), -1) << c.text;
        const std::vector<std::string> errors = Lines('E');
        // Needed before the index below: with fewer than two lines, size() - 2 would wrap around.
        ASSERT_GE(errors.size(), 2u) << c.text;
        EXPECT_EQ(errors[errors.size() - 2], "ReadConfig " + shown + " failed") << c.text;
        if (c.reason != nullptr) {
            EXPECT_EQ(errors.back(), "ReadConfig " + shown + c.reason) << c.text;
        }
        // Takes the file with control bytes in its name out of the folder again. It also confirms
        // that the file existed under the raw name and not under the escaped one.
        ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    // A long path is cut, with its length.
    const std::string longName = folder + "/" + std::string(200, 'p') + ".ini";
    // The file does not exist; the name alone matters. With 200 letters the path is longer than
    // the 80 bytes a log line shows, so the head is followed by "..." and the length of the whole
    // path.
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, longName), -1);
    EXPECT_TRUE(quil_test::HasLogLine("ReadConfig " + longName.substr(0, 80) + "... (" +
                                      std::to_string(longName.size()) + " bytes) failed"));
    // Looks at the raw bytes of the log, because a check of parsed lines could miss a control
    // sequence written outside the message.
    EXPECT_EQ(quil_test::ReadLogBytes().find("\x1b[2J"), std::string::npos);
}

// Switching IGMP on is enough: none of the eight keys is given, yet each receives a default and a
// debug line. Compare the bare [config] section, where the same fields stay empty.
TEST_F(ReadConfigFixture, IgmpEnabledWithoutKeysTakesTheDefaultsAndLogsThem) {
    ASSERT_EQ(Load("[config]\nigmpflag=enabled\n"), 0);
    const U50ConfigInfo& c = Config();
    EXPECT_TRUE(c.enabled_mask.igmpflag);
    // Level 1 (0x01) and level 2 (0x02) are on by default, and IGMP adds 0x04.
    EXPECT_EQ(c.enabled_mask.enabled_mask, 0x07);
    const std::vector<std::string> expected = {
        "ReadConfig igmp_local_mac=11:22:33:44:55:66",   "ReadConfig igmp_local_ip=16.16.16.16",
        "ReadConfig igmp_router_mac=01:00:5e:00:00:16",  "ReadConfig igmp_router_ip=224.0.0.22",
        "ReadConfig igmp_group_ip_a=" + std::string(kGroupA), "ReadConfig igmp_source_ip_a=" + std::string(kSourceA),
        "ReadConfig igmp_group_ip_b=" + std::string(kGroupB), "ReadConfig igmp_source_ip_b=" + std::string(kSourceB)};
    const std::vector<std::string> lines = Lines('D');
    // Makes the iterator range below valid: it ends at begin() + 14, which would lie past the end
    // of a shorter list.
    ASSERT_GE(lines.size(), 6u + expected.size());
    // After the three general and the three network lines, before channel0.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 6 + static_cast<long>(expected.size())),
              expected);
    EXPECT_STREQ(c.igmp_local_mac.data(), "11:22:33:44:55:66");
    EXPECT_STREQ(c.igmp_local_ip.data(), "16.16.16.16");
    EXPECT_STREQ(c.igmp_router_mac.data(), "01:00:5e:00:00:16");
    EXPECT_STREQ(c.igmp_router_ip.data(), "224.0.0.22");
    EXPECT_STREQ(c.igmp_group_ip_a.data(), kGroupA);
    EXPECT_STREQ(c.igmp_source_ip_a.data(), kSourceA);
    EXPECT_STREQ(c.igmp_group_ip_b.data(), kGroupB);
    EXPECT_STREQ(c.igmp_source_ip_b.data(), kSourceB);
}

// The chosen defaults are what the README promises: groups of 239.0.0.0/8,
// unicast sources.
TEST(ReadConfigDefaults, GroupsAreScopedMulticastAndSourcesUnicast) {
    auto firstOctet = [](const char* lpIp) { return std::stoi(lpIp); };
    EXPECT_EQ(firstOctet(kGroupA), 239);
    EXPECT_EQ(firstOctet(kGroupB), 239);
    EXPECT_STRNE(kGroupA, kGroupB);
    // First octets 224 and above are multicast or reserved, and 0 is no usable host address, which
    // leaves 1 to 223 for a source.
    for (const char* lpSource : {kSourceA, kSourceB}) {
        EXPECT_GE(firstOctet(lpSource), 1);
        EXPECT_LT(firstOctet(lpSource), 224);
    }
}

// The check for at least one active level comes after all keys are read. A failed load therefore
// leaves a filled record and a full set of debug lines, unlike the refusals for a bad device or a
// bad line.
TEST_F(ReadConfigFixture, BothLevelsDisabledFailsAfterEveryLine) {
    ASSERT_EQ(Load("[config]\ndce_level1=disabled\ndce_level2=disabled\nigmpflag=enabled\n"), -1);
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    // The index below subtracts 2, which would wrap for a shorter log.
    ASSERT_GE(lines.size(), 2u);
    // The two error lines come last, in this order.
    EXPECT_EQ(lines[lines.size() - 2].message, "ReadConfig " + quil_test::TestDirectory() + "/quil.ini failed");
    EXPECT_EQ(lines.back().message,
              "Both the first and fifth level markets have not been activated dcelevel1[0] dcelevel2[0]");
    EXPECT_EQ(Lines('E').size(), 2u);
    // Three general, three network, eight IGMP lines and four for each of the 16 channels: 78.
    // IGMP is enabled in this file so that its block is counted too.
    EXPECT_EQ(Lines('D').size(), 3u + 3u + 8u + 16u * 4u);
    EXPECT_EQ(Config().enabled_mask.enabled_mask, 0x04);  // the values read stay
}

// Channel 3 succeeds with both levels disabled, which fails for the manager: the levels are
// neither read nor checked by another channel's process.
TEST_F(ReadConfigFixture, OtherChannelReadsOnlyTheGeneralKeys) {
    ASSERT_EQ(Load("[config]\ndevice=xilinx1:3\ncpucore=5\nlog_level=7\nwait_snap_timeout=20\n"
                   "dce_level1=disabled\ndce_level2=disabled\nigmpflag=enabled\nDSTIP=1.2.3.4\n"
                   "level2_netport=2\n[channel0]\ninsts=all\n"),
              0);
    const U50ConfigInfo& c = Config();
    EXPECT_EQ(c.bus_id, 1);
    EXPECT_EQ(c.channel_id, 3);
    EXPECT_EQ(c.cpucore, 5);
    EXPECT_EQ(static_cast<int32_t>(c.log_level), 7);
    EXPECT_EQ(c.wait_snap_timeout, 20);
    // igmpflag=enabled stands in the file, yet its bit is not set either; the whole mask keeps its
    // initial 0.
    EXPECT_EQ(c.enabled_mask.enabled_mask, 0);
    EXPECT_EQ(c.level2_netport, 0);
    EXPECT_STREQ(c.DSTIP.data(), "");
    // Empty and not the default group, because even defaults are filled in only where the key is
    // read.
    EXPECT_STREQ(c.multi_ipport_A.data(), "");
    ExpectIgmpEmpty(c);
    ExpectChannelsEmpty(c);
    EXPECT_EQ(Lines('D'), (std::vector<std::string>{"log_level[7]", "cpucore[5]", "bus_id[1] channel_id[3]"}));
    EXPECT_TRUE(Lines('E').empty());
}

TEST_F(ReadConfigFixture, CutTextsKeepTheirHeadAndWarnWithKeyAndSection) {
    const std::string longIp(300, '1');
    // Six characters are added at a time until the length reaches 5000, which happens at 834 * 6 =
    // 5004. The cut at 4095 falls inside a name: 682 whole entries take 4092 characters and "m24"
    // remains. The loader cuts by length and does not look for a comma.
    std::string longInsts;
    while (longInsts.size() < 5000) longInsts += "m2409,";
    ASSERT_EQ(Load("[config]\ndevice=xilinx0:0\nDSTIP=" + longIp + "\n[channel3]\ninsts=" + longInsts + "\n"), 0);
    const U50ConfigInfo& c = Config();
    // The general texts keep 255 characters, a channel's list keeps 4095. The head is stored and
    // used; a cut is a warning and does not fail a load whose device is given.
    EXPECT_EQ(std::string(c.DSTIP.data()), longIp.substr(0, 255));
    EXPECT_EQ(std::string(c.channelInfo[3].insts.data()), longInsts.substr(0, 4095));
    EXPECT_EQ(Lines('W'), (std::vector<std::string>{
                              "ReadConfig [config] DSTIP cut from 300 to 255 characters",
                              "ReadConfig [channel3] insts cut from " + std::to_string(longInsts.size()) +
                                  " to 4095 characters"}));
    // The log shows the stored text.
    EXPECT_TRUE(quil_test::HasLogLine("ReadConfig channel3 insts=" + longInsts.substr(0, 4095)));
}

// The other side of the limit: texts of exactly 255 and 4095 characters are stored whole and
// without a warning. Channel 15 is used so that the last element of the array is covered as well.
TEST_F(ReadConfigFixture, TextsAtCapacityAreNotCut) {
    const std::string ip(255, '2');
    const std::string insts(4095, 'a');
    ASSERT_EQ(Load("[config]\ndevice=xilinx0:0\nSRCIP=" + ip + "\n[channel15]\ninsts=" + insts + "\n"), 0);
    EXPECT_EQ(std::string(Config().SRCIP.data()), ip);
    EXPECT_EQ(std::string(Config().channelInfo[15].insts.data()), insts);
    EXPECT_TRUE(Lines('W').empty());
}

// ---- files that are not read

// A file of exactly `size` bytes: cpucore=3 at its head, channel15's insts in
// its last bytes, a comment line in between.
std::string SizedIni(size_t size) {
    // The head has 19 bytes and the tail 24; with the "#" that leaves size - 44 for the filler,
    // for example 1048532 for a file of 1048576. A size below 44 would wrap the unsigned
    // subtraction.
    const std::string head = "[config]\ncpucore=3\n";
    const std::string tail = "\n[channel15]\ninsts=last\n";
    return head + "#" + std::string(size - head.size() - tail.size() - 1, 'x') + tail;
}

TEST_F(ReadConfigFixture, FileOfExactlyTheLimitIsRead) {
    // 1048576 bytes is the largest size accepted; the refusal cases below use one byte more.
    const std::string text = SizedIni(1048576);
    ASSERT_EQ(text.size(), 1048576u);
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(Config().cpucore, 3);
    // This value stands in the last bytes of the file, so finding it proves that the end was read
    // and not cut off.
    EXPECT_STREQ(Config().channelInfo[15].insts.data(), "last");
    EXPECT_TRUE(Lines('E').empty());
}

// How the child prepares its path: it uses the test folder, makes a FIFO, takes the path from the
// case, or writes a file one byte over the limit.
enum class PathKind { Folder, Fifo, Named, Oversize };

struct FileRefusalCase {
    const char* name;
    // Named is the only kind that takes its path from the case; the others replace it, which is
    // why they carry a nullptr.
    PathKind kind;
    const char* path;  // for Named
    const char* reason;
};

void PrintTo(const FileRefusalCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

// Does not use ReadConfigFixture, because the object is created and destroyed inside the child
// process and the parent only judges its exit.
class ReadConfigFileRefused : public ::testing::TestWithParam<FileRefusalCase> {};

// Each in a child with a deadline: a FIFO without a writer would block a
// loader that waits for one, /dev/zero never ends.
TEST_P(ReadConfigFileRefused, FailsWithTheLineAndItsReasonAndLeavesTheRecord) {
    const FileRefusalCase& refCase = GetParam();
    // The child reports by exit code, one code for each check: 10 for the FIFO, 11 for the result,
    // 12 for the error lines, 13 for additional lines and 14 for the record. The number in the
    // failure text thus tells which check stopped it.
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&refCase] {
            // Building a std::string from a null pointer is undefined, so a missing path becomes
            // an empty text first.
            std::string path = refCase.path != nullptr ? refCase.path : "";
            switch (refCase.kind) {
                case PathKind::Folder:
                    path = quil_test::TestDirectory();
                    break;
                case PathKind::Fifo:
                    path = quil_test::TestDirectory() + "/fifo.ini";
                    if (mkfifo(path.c_str(), 0600) != 0) return 10;
                    break;
                case PathKind::Oversize:
                    // The content would be a valid configuration; the size alone is the reason for
                    // the refusal.
                    path = WriteIni(SizedIni(1048577));
                    break;
                case PathKind::Named:
                    break;
            }
            CQuilDceMdApiImpl& refApi = static_cast<CQuilDceMdApiImpl&>(CQuilDceMdApi::CreateQuilDceMdApi());
            const int32_t loaded = Access::ReadConfig(refApi, path);
            // Copied out before the object is destroyed, since Config returns a reference into it.
            const int32_t cpucore = Access::Config(refApi).cpucore;
            CQuilDceMdApi::DestroyQuilDceMdApi(refApi);
            if (loaded != -1) return 11;
            const std::vector<std::string> expected = {"ReadConfig " + path + " failed",
                                                       "ReadConfig " + path + " " + refCase.reason};
            if (Lines('E') != expected) return 12;
            // The lines counted are those of the whole log, so a warning or a line from another
            // function would show here although Lines('E') leaves it out.
            if (quil_test::ReadLogLines().size() != 2u) return 13;
            if (cpucore != 1) return 14;  // the constructor's value: nothing was read
            return 0;
        },
        20);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// /dev/zero and /dev/null can be opened, so opening alone does not decide; the kind of file does.
// The reason is the text after the path in the second error line.
INSTANTIATE_TEST_SUITE_P(
    Paths, ReadConfigFileRefused,
    ::testing::Values(FileRefusalCase{"Directory", PathKind::Folder, nullptr, "is not a regular file"},
                      FileRefusalCase{"Fifo", PathKind::Fifo, nullptr, "is not a regular file"},
                      FileRefusalCase{"DevZero", PathKind::Named, "/dev/zero", "is not a regular file"},
                      FileRefusalCase{"DevNull", PathKind::Named, "/dev/null", "is not a regular file"},
                      FileRefusalCase{"OneByteOverTheLimit", PathKind::Oversize, nullptr,
                                      "is larger than 1048576 bytes"}),
    [](const ::testing::TestParamInfo<FileRefusalCase>& refInfo) { return std::string(refInfo.param.name); });

// ---- device values that are not xilinx<card>:<channel>

struct DeviceCase {
    // Values that begin or end in a plain blank or tab do not belong here: the reader trims them
    // and the device would be accepted.
    const char* name;
    const char* value;            // as the reader returns it: no blanks or tabs around
    const char* shown = nullptr;  // in the refusal; nullptr: as written
};

void PrintTo(const DeviceCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class DeviceRefused : public ReadConfigFixture, public ::testing::WithParamInterface<DeviceCase> {};

// The device is judged before any other key is taken, although cpucore stands above it in the
// file. The order of the lines plays no part in this.
TEST_P(DeviceRefused, FailsWithTwoLinesNamingTheValueBeforeAnythingElse) {
    const std::string value = GetParam().value;
    const std::string shown = GetParam().shown != nullptr ? GetParam().shown : value;
    ASSERT_EQ(Load("[config]\ncpucore=4\ndevice=" + value + "\nlog_level=7\n"), -1);
    const std::string path = quil_test::TestDirectory() + "/quil.ini";
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{"ReadConfig " + path + " failed",
                                                     "ReadConfig " + path + " line 3: device[" + shown +
                                                         "] is not xilinx<card>:<channel> with card 0-65535 and "
                                                         "channel 0-15"}));
    // Only the two errors: the debug line for the log level, normally the first one, has not been
    // written.
    EXPECT_EQ(quil_test::ReadLogLines().size(), 2u);
    EXPECT_EQ(Config().bus_id, 0);
    EXPECT_EQ(Config().channel_id, 0);
    EXPECT_EQ(static_cast<int32_t>(Config().log_level), 0);  // not read any more
}

// The accepted form is strict: lower-case word, digits, one colon, digits. A scanf-like reading
// would let "xilinx 1: +4" pass, as it skips blanks and takes signs; here it is refused. 65536 and
// 16 are the first values above each range. The vertical tab and the no-break space stay in the
// value because trimming removes only blanks and tabs. Long has 100 bytes, of which the first 80
// are shown.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceRefused,
    ::testing::Values(DeviceCase{"CapitalX", "Xilinx1:3"}, DeviceCase{"AllCapitals", "XILINX0:0"},
                      DeviceCase{"OtherWord", "card1:3"}, DeviceCase{"OnlyTheWord", "xilinx"},
                      DeviceCase{"NoChannel", "xilinx0"}, DeviceCase{"NoChannelOtherCard", "xilinx2"},
                      DeviceCase{"EmptyChannel", "xilinx1:"}, DeviceCase{"NoCard", "xilinx:1"},
                      DeviceCase{"TrailingText", "xilinx0:5x"}, DeviceCase{"SecondColon", "xilinx0:0:0"},
                      DeviceCase{"NoColon", "xilinx1-3"}, DeviceCase{"CardAbove65535", "xilinx65536:1"},
                      DeviceCase{"HugeCard", "xilinx99999999999999999999:1"},
                      DeviceCase{"ChannelAbove15", "xilinx0:16"}, DeviceCase{"HugeChannel", "xilinx0:99999999999"},
                      DeviceCase{"NegativeCard", "xilinx-1:2"}, DeviceCase{"PlusCard", "xilinx+1:2"},
                      DeviceCase{"NegativeChannel", "xilinx1:-2"}, DeviceCase{"PlusChannel", "xilinx1:+2"},
                      DeviceCase{"BlankInsideWord", "xilinx 1:2"}, DeviceCase{"BlankBeforeColon", "xilinx1 :2"},
                      DeviceCase{"BlankAfterColon", "xilinx1: 2"}, DeviceCase{"BlanksAndSign", "xilinx 1: +4"},
                      DeviceCase{"HexCard", "xilinx0x1:2"},
                      DeviceCase{"TrailingVerticalTab", "xilinx0:1\v", "xilinx0:1\\x0b"},
                      DeviceCase{"EscapeSequence", "\x1b[2Jxilinx0:5", "\\x1b[2Jxilinx0:5"},
                      DeviceCase{"NoBreakSpace", "xilinx0:5\xC2\xA0", "xilinx0:5\\xc2\\xa0"},
                      DeviceCase{"Long", "xilinx0:5-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                 "xilinx0:5-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... (100 bytes)"},
                      DeviceCase{"Empty", ""}),
    [](const ::testing::TestParamInfo<DeviceCase>& refInfo) { return std::string(refInfo.param.name); });

// The value a lookup returns is the last line's, and so is the line named.
TEST_F(ReadConfigFixture, RepeatedBadDeviceNamesItsLastLine) {
    // Three equal values are no clash of two devices, so the file gets as far as the check of the
    // value itself. The line named is 4, the last one.
    const std::string path = WriteIni("[config]\ndevice = xilinx0:99\ndevice = xilinx0:99\ndevice = xilinx0:99\n");
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), -1);
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{"ReadConfig " + path + " failed",
                                                     "ReadConfig " + path +
                                                         " line 4: device[xilinx0:99] is not xilinx<card>:<channel> "
                                                         "with card 0-65535 and channel 0-15"}));
}

// ---- DSTPORT and SRCPORT

// A port is refused (0) for a sign or a number above 65535; any other text
// that is not decimal digits alone keeps atoi's value, with a warning.
enum class PortWarning { NONE, REFUSED, NOT_DECIMAL };

// One text with the port that must be stored for it. REFUSED goes together with port 0;
// NOT_DECIMAL keeps whatever number the text begins with.
struct PortCase {
    const char* name;
    const char* text;
    uint16_t port;
    PortWarning warning;
    const char* shown;  // the text in the NOT_DECIMAL warning; nullptr: as written
};

void PrintTo(const PortCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class PortValue : public ReadConfigFixture, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortValue, IsStoredOrRefusedWithAWarning) {
    const PortCase& refCase = GetParam();
    const std::string text = refCase.text;
    // The same text goes to both keys, so one table checks that they are treated alike. The device
    // is given because a file without one is refused as soon as it has a warning.
    ASSERT_EQ(Load("[config]\ndevice=xilinx0:0\nDSTPORT=" + text + "\nSRCPORT=" + text + "\n"), 0);
    EXPECT_EQ(Config().DSTPORT, refCase.port);
    EXPECT_EQ(Config().SRCPORT, refCase.port);
    std::vector<std::string> expected;
    const std::string shown = refCase.shown != nullptr ? refCase.shown : text;
    // The order of this list is the order of the warnings: DSTPORT is read first.
    for (const char* lpKey : {"DSTPORT", "SRCPORT"}) {
        const std::string key = lpKey;
        if (refCase.warning == PortWarning::REFUSED) {
            // The refusal is compared with the text as written, which holds as long as REFUSED
            // cases contain printable characters only. Only the other branch uses the escaped
            // form.
            expected.push_back(key + "[" + text + "] is not a port 0-65535, programmed as 0");
        } else if (refCase.warning == PortWarning::NOT_DECIMAL) {
            expected.push_back("ReadConfig [config] " + key + "[" + shown + "] is not a decimal number, taken as " +
                               std::to_string(refCase.port));
        }
    }
    // The comparison of the whole list also rules out a second warning for a text that is out of
    // range and has letters after it.
    EXPECT_EQ(Lines('W'), expected);
}

// A sign leads to a refusal only if a digit follows it: "+80abc" and "-0" are refused, while "+",
// "-abc" and "- 5" count as text with the value 0. "0x1CB6" stops at the x and gives 0. In "\v5"
// atoi skips the vertical tab as white space and finds 5, but the text is not digits alone, so it
// is warned about. 65536 is the first number out of range and becomes 0, it does not wrap.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortValue,
    ::testing::Values(PortCase{"Zero", "0", 0, PortWarning::NONE, nullptr},
                      PortCase{"Usual", "7350", 7350, PortWarning::NONE, nullptr},
                      PortCase{"Highest", "65535", 65535, PortWarning::NONE, nullptr},
                      PortCase{"LeadingZeros", "007", 7, PortWarning::NONE, nullptr},
                      PortCase{"LeadingDigits", "80abc", 80, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"Text", "abc", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"Empty", "", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"Hex", "0x1CB6", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"SignWithoutDigits", "+", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"SignThenText", "-abc", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"SignThenBlank", "- 5", 0, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"VerticalTabFirst", "\v5", 5, PortWarning::NOT_DECIMAL, "\\x0b5"},
                      PortCase{"DecimalPoint", "7350.5", 7350, PortWarning::NOT_DECIMAL, nullptr},
                      PortCase{"JustAbove", "65536", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"Above", "70000", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"FiveNines", "99999", 0, PortWarning::REFUSED, nullptr},
                      // One warning, the refusal, for a text that is both.
                      PortCase{"AboveWithText", "70000abc", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"PlusWithText", "+80abc", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"Huge", "99999999999999999999999", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"Plus", "+80", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"Minus", "-1", 0, PortWarning::REFUSED, nullptr},
                      PortCase{"MinusZero", "-0", 0, PortWarning::REFUSED, nullptr}),
    [](const ::testing::TestParamInfo<PortCase>& refInfo) { return std::string(refInfo.param.name); });

// An absent key differs from an empty one: both give port 0, but "DSTPORT=" is reported as no
// decimal number.
TEST_F(ReadConfigFixture, AbsentPortsAreZeroWithoutAWord) {
    ASSERT_EQ(Load("[config]\ndevice=xilinx0:0\n"), 0);
    EXPECT_EQ(Config().DSTPORT, 0);
    EXPECT_EQ(Config().SRCPORT, 0);
    EXPECT_TRUE(Lines('W').empty());
}

// ---- the record for one file each: the table of cases

struct ConfigCase {
    // One file, the result of loading it and a function that inspects the record. The lambdas in
    // the table capture nothing, which is what lets them convert to this plain function pointer.
    const char* name;
    const char* ini;
    int32_t result;
    void (*check)(const U50ConfigInfo&);
};

// Cases that name xilinx0:0 do so where their text may draw a warning: without a device line such
// a file would be refused with -1. Cases without a device line are thereby also a check that their
// text is accepted without any other warning. Neither kind compares the warnings here; the tables
// further down do that.
const ConfigCase kCases[] = {
    {"DeviceGivesBusAndChannel", "[config]\ndevice=xilinx2:0\n", 0,
     [](const U50ConfigInfo& c) {
         EXPECT_EQ(c.bus_id, 2);
         EXPECT_EQ(c.channel_id, 0);
     }},
    {"DeviceLargestCardAndChannel", "[config]\ndevice=xilinx65535:15\n", 0,
     [](const U50ConfigInfo& c) {
         // The top of both ranges, the counterpart of the refused values 65536 and 16.
         EXPECT_EQ(c.bus_id, 65535);
         EXPECT_EQ(c.channel_id, 15);
     }},
    {"DeviceWithBlanksAroundIsTrimmed", "[config]\ndevice = \t xilinx1:3 \t\n", 0,
     [](const U50ConfigInfo& c) {
         EXPECT_EQ(c.bus_id, 1);
         EXPECT_EQ(c.channel_id, 3);
     }},
    {"DeviceLeadingZerosAreDecimal", "[config]\ndevice=xilinx0007:010\n", 0,
     [](const U50ConfigInfo& c) {
         // Zeros in front are allowed and do not switch to octal: 010 is channel 10, not 8.
         EXPECT_EQ(c.bus_id, 7);
         EXPECT_EQ(c.channel_id, 10);
     }},
    {"DeviceAbsentIsCardZeroManager", "[config]\ncpucore=2\n", 0,
     [](const U50ConfigInfo& c) {
         EXPECT_EQ(c.bus_id, 0);
         EXPECT_EQ(c.channel_id, 0);
         EXPECT_EQ(c.enabled_mask.enabled_mask, 0x03);  // manager keys were read
     }},
    {"DeviceWithBracketsInItsComment", "[config]\ndevice = xilinx0:5 # see [notes]\ncpucore=3\n", 0,
     [](const U50ConfigInfo& c) {
         // Brackets behind the # neither start a section nor make the line malformed.
         EXPECT_EQ(c.channel_id, 5);
         EXPECT_EQ(c.cpucore, 3);  // the key after it still belongs to [config]
         EXPECT_EQ(c.enabled_mask.enabled_mask, 0);  // not the manager
     }},
    {"BracketsInAValueStayInIt", "[config]\n[channel2]\ninsts = m[1]\noptions=recv\n", 0,
     [](const U50ConfigInfo& c) {
         // A bracket after the equal sign is part of the value. The same bracket before any equal
         // sign would make the line a malformed header.
         EXPECT_STREQ(c.channelInfo[2].insts.data(), "m[1]");
         EXPECT_TRUE(c.channelInfo[2].options);
     }},
    {"CarriageReturnsEndLinesBeforeTrimming",
     "[config]\r\ndevice = xilinx0:0 \r\ndce_level1 = enabled \r\ndce_level2 = disabled\r\n"
     "[channel0]\r\ninsts = all \r\noptions = recv\t\r\n",
     0,
     [](const U50ConfigInfo& c) {
         // The order matters: the carriage return is dropped first, then the blanks. Trimmed the
         // other way round, "enabled \r" would keep its blank, fail to match the word and switch
         // level 1 off.
         EXPECT_EQ(c.enabled_mask.enabled_mask, 0x01);
         EXPECT_TRUE(c.channelInfo[0].recvall);
         EXPECT_STREQ(c.channelInfo[0].insts.data(), "all");
         EXPECT_TRUE(c.channelInfo[0].options);
     }},
    // The first carriage return of a value goes, a second one stays.
    {"MacWithTwoCarriageReturnsBeforeAComment", "[config]\ndevice=xilinx0:0\nDSTMAC = aa:bb\r\r # x\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_STREQ(c.DSTMAC.data(), "aa:bb\r"); }},
    {"CpucoreEmptyIsZero", "[config]\ndevice=xilinx0:0\ncpucore=\n", 0, [](const U50ConfigInfo& c) { EXPECT_EQ(c.cpucore, 0); }},
    {"CpucoreTextIsZero", "[config]\ndevice=xilinx0:0\ncpucore=abc\n", 0, [](const U50ConfigInfo& c) { EXPECT_EQ(c.cpucore, 0); }},
    {"CpucoreLeadingDigits", "[config]\ndevice=xilinx0:0\ncpucore=12cores\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.cpucore, 12); }},
    {"KeysAreCaseSensitive", "[config]\ndevice=xilinx0:0\nCPUCORE=3\nDCE_LEVEL1=disabled\n", 0,
     [](const U50ConfigInfo& c) {
         // Both lines are unknown keys, so the fields keep their defaults: -1 for the core and on
         // for level 1.
         EXPECT_EQ(c.cpucore, -1);
         EXPECT_TRUE(c.enabled_mask.dcelevel1);
     }},
    {"OtherSectionIsNotConfig", "[config]\ndevice=xilinx0:0\n[Config]\ncpucore=3\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.cpucore, -1); }},
    {"LogLevelAnyMask", "[config]\nlog_level=31\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(static_cast<int32_t>(c.log_level), 31); }},
    {"LogLevelZeroSilences", "[config]\nlog_level=0\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(static_cast<int32_t>(c.log_level), 0); }},
    {"TimeoutWrapsAt16Bits", "[config]\ndevice=xilinx0:0\nwait_snap_timeout=70000\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.wait_snap_timeout, 4464); }},
    // The first carriage return of a value goes, wherever it stands.
    {"TimeoutAfterACarriageReturn", "[config]\ndevice=xilinx0:0\nwait_snap_timeout =\r9\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.wait_snap_timeout, 9); }},
    {"ListWithACarriageReturnInside", "[config]\ndevice=xilinx0:0\n[channel1]\ninsts = m2409\r,a2501\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_STREQ(c.channelInfo[1].insts.data(), "m2409,a2501"); }},
    {"PortsOutOfRangeAreZeroOtherKeysWrap", "[config]\ndevice=xilinx0:0\nDSTPORT=65537\nSRCPORT=-1\nlevel2_netport=65539\n", 0,
     [](const U50ConfigInfo& c) {
         // Ports outside 0 to 65535 become 0, whereas level2_netport keeps the low 16 bits: 65539
         // - 65536 = 3. Treating the keys alike in either direction would break this case.
         EXPECT_EQ(c.DSTPORT, 0);
         EXPECT_EQ(c.SRCPORT, 0);
         EXPECT_EQ(c.level2_netport, 3);
     }},
    {"Level1WordsOtherThanEnabledDisable", "[config]\ndevice=xilinx0:0\ndce_level1=Enabled\n", 0,
     [](const U50ConfigInfo& c) {
         // The word is compared exactly, so a capital letter switches the level off. Level 2 is
         // absent from the file and stays on by default.
         EXPECT_FALSE(c.enabled_mask.dcelevel1);
         EXPECT_TRUE(c.enabled_mask.dcelevel2);
     }},
    {"Level1YesDisables", "[config]\ndevice=xilinx0:0\ndce_level1=yes\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_FALSE(c.enabled_mask.dcelevel1); }},
    {"Level2OneDisables", "[config]\ndevice=xilinx0:0\ndce_level2=1\n", 0,
     [](const U50ConfigInfo& c) {
         EXPECT_TRUE(c.enabled_mask.dcelevel1);
         EXPECT_FALSE(c.enabled_mask.dcelevel2);
     }},
    {"EnabledWithBlanksCounts", "[config]\ndce_level2 = \t enabled \t\nigmpflag =  enabled\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.enabled_mask.enabled_mask, 0x07); }},
    {"EmptyValuesAreNotMissing", "[config]\ndevice=xilinx0:0\ndce_level2=\nDSTPORT=\nmulti_ipport_A=\n", 0,
     [](const U50ConfigInfo& c) {
         // A key with nothing after the equal sign counts as given. Its empty text is taken, so
         // level 2 is off and multi_ipport_A stays empty instead of receiving the default group.
         EXPECT_FALSE(c.enabled_mask.dcelevel2);
         EXPECT_EQ(c.DSTPORT, 0);
         EXPECT_STREQ(c.multi_ipport_A.data(), "");
     }},
    {"SafeOptionOnlyForOne", "[config]\nprice_low_high_safe_l1=1\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_TRUE(c.price_low_high_safe_l1); }},
    {"SafeOptionTwoIsOff", "[config]\nprice_low_high_safe_l1=2\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_FALSE(c.price_low_high_safe_l1); }},
    {"SafeOptionTrueIsOff", "[config]\ndevice=xilinx0:0\nprice_low_high_safe_l1=true\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_FALSE(c.price_low_high_safe_l1); }},
    {"SafeOptionLow16BitsOne", "[config]\ndevice=xilinx0:0\nprice_low_high_safe_l1=65537\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_TRUE(c.price_low_high_safe_l1); }},
    {"NetworkKeysStoredAsWritten",
     "[config]\nlevel2_netport=1\nmulti_ipport_A=239.1.1.1:100\nmulti_ipport_B=not an address\n"
     "DSTMAC=aa:bb:cc:dd:ee:ff\nDSTIP=192.168.0.1\nDSTPORT=7350\nSRCMAC=00:01:02:03:04:05\n"
     "SRCIP=192.168.0.2\nSRCPORT=40000\n",
     0,
     [](const U50ConfigInfo& c) {
         EXPECT_EQ(c.level2_netport, 1);
         EXPECT_STREQ(c.multi_ipport_A.data(), "239.1.1.1:100");
         // The loader stores network texts without judging them; it is no place to rely on for a
         // valid address or MAC.
         EXPECT_STREQ(c.multi_ipport_B.data(), "not an address");
         EXPECT_STREQ(c.DSTMAC.data(), "aa:bb:cc:dd:ee:ff");
         EXPECT_STREQ(c.DSTIP.data(), "192.168.0.1");
         EXPECT_EQ(c.DSTPORT, 7350);
         EXPECT_STREQ(c.SRCMAC.data(), "00:01:02:03:04:05");
         EXPECT_STREQ(c.SRCIP.data(), "192.168.0.2");
         EXPECT_EQ(c.SRCPORT, 40000);
     }},
    {"IgmpKeysIgnoredWhenDisabled",
     "[config]\nigmpflag=disabled\nigmp_local_mac=1\nigmp_local_ip=2\nigmp_router_mac=3\nigmp_router_ip=4\n"
     "igmp_group_ip_a=5\nigmp_source_ip_a=6\nigmp_group_ip_b=7\nigmp_source_ip_b=8\n",
     0,
     [](const U50ConfigInfo& c) {
         // The eight keys are known names, so they draw no warning even when they are not used.
         // That is why this file loads without a device line.
         EXPECT_FALSE(c.enabled_mask.igmpflag);
         ExpectIgmpEmpty(c);
     }},
    {"IgmpKeysReadWhenEnabled",
     "[config]\nigmpflag=enabled\nigmp_local_mac=1\nigmp_local_ip=2\nigmp_router_mac=3\nigmp_router_ip=4\n"
     "igmp_group_ip_a=5\nigmp_source_ip_a=6\nigmp_group_ip_b=7\nigmp_source_ip_b=\n",
     0,
     [](const U50ConfigInfo& c) {
         // Every key has a digit of its own, so two fields filled from each other's key would be
         // noticed.
         EXPECT_STREQ(c.igmp_local_mac.data(), "1");
         EXPECT_STREQ(c.igmp_local_ip.data(), "2");
         EXPECT_STREQ(c.igmp_router_mac.data(), "3");
         EXPECT_STREQ(c.igmp_router_ip.data(), "4");
         EXPECT_STREQ(c.igmp_group_ip_a.data(), "5");
         EXPECT_STREQ(c.igmp_source_ip_a.data(), "6");
         EXPECT_STREQ(c.igmp_group_ip_b.data(), "7");
         // Present but empty: the text stays empty and the default source is not used.
         EXPECT_STREQ(c.igmp_source_ip_b.data(), "");
     }},
    {"IgmpFlagOtherWordIsOff", "[config]\ndevice=xilinx0:0\nigmpflag=on\nigmp_local_ip=2\n", 0,
     [](const U50ConfigInfo& c) {
         EXPECT_FALSE(c.enabled_mask.igmpflag);
         ExpectIgmpEmpty(c);
     }},
    {"ChannelSectionsFillTheirElement",
     "[config]\ndevice=xilinx0:0\n[channel0]\ninsts=all\noptions=recv\nsp_spc=recv\n"
     "[channel7]\ninsts=m,y,c\noptions=norecv\nsp_spc=Recv\n"
     "[channel15]\ninsts=i\noptions=recv\n",
     0,
     [](const U50ConfigInfo& c) {
         // "all" is kept as the list's text and also sets recvall; one does not replace the other.
         EXPECT_STREQ(c.channelInfo[0].insts.data(), "all");
         EXPECT_TRUE(c.channelInfo[0].recvall);
         EXPECT_TRUE(c.channelInfo[0].options);
         EXPECT_TRUE(c.channelInfo[0].recvsp);
         EXPECT_STREQ(c.channelInfo[7].insts.data(), "m,y,c");
         EXPECT_FALSE(c.channelInfo[7].recvall);
         EXPECT_FALSE(c.channelInfo[7].options);
         // "Recv" with a capital is not the word recv, so the switch is off. In channel 15 the key
         // is absent, with the same result.
         EXPECT_FALSE(c.channelInfo[7].recvsp);
         EXPECT_STREQ(c.channelInfo[15].insts.data(), "i");
         EXPECT_TRUE(c.channelInfo[15].options);
         EXPECT_FALSE(c.channelInfo[15].recvsp);
         // A channel without a section stays empty even though sections before and after it are
         // filled.
         EXPECT_STREQ(c.channelInfo[1].insts.data(), "");
     }},
    {"OnlyExactAllTakesEverything",
     "[config]\n[channel1]\ninsts=ALL\n[channel2]\ninsts=all,\n[channel3]\ninsts=all\n", 0,
     [](const U50ConfigInfo& c) {
         // recvall needs exactly "all". "ALL" and "all," are kept as ordinary lists and do not
         // select everything.
         EXPECT_FALSE(c.channelInfo[1].recvall);
         EXPECT_STREQ(c.channelInfo[1].insts.data(), "ALL");
         EXPECT_FALSE(c.channelInfo[2].recvall);
         EXPECT_STREQ(c.channelInfo[2].insts.data(), "all,");
         EXPECT_TRUE(c.channelInfo[3].recvall);
     }},
    {"OtherSectionNamesAreNeverRead", "[config]\ndevice=xilinx0:0\n[Channel0]\ninsts=a\n[channel00]\ninsts=b\n[channel16]\ninsts=c\n", 0,
     [](const U50ConfigInfo& c) { ExpectChannelsEmpty(c); }},
    {"LaterKeyReplacesEarlier", "[config]\ndevice=xilinx0:0\ncpucore=1\ncpucore=2\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.cpucore, 2); }},
    {"Level2OnlyIsEnough", "[config]\ndce_level1=disabled\n", 0,
     [](const U50ConfigInfo& c) { EXPECT_EQ(c.enabled_mask.enabled_mask, 0x02); }},
    {"NeitherLevelFails", "[config]\ndce_level1=off\ndce_level2=\n[channel4]\ninsts=a\n", -1,
     [](const U50ConfigInfo& c) {
         // "off" and an empty value are both other words than enabled, so no level remains and the
         // load fails.
         EXPECT_EQ(c.enabled_mask.enabled_mask, 0);
         EXPECT_STREQ(c.channelInfo[4].insts.data(), "a");  // read before the check
     }},
    {"CommentsAndCarriageReturns", "# card 0\r\n[config]\r\ncpucore=4 # pinned\r\nDSTIP=10.0.0.1\r\n", 0,
     [](const U50ConfigInfo& c) {
         // The comment after the value is cut at the # and the blank before it is trimmed, in a
         // file whose lines end in a carriage return and a newline.
         EXPECT_EQ(c.cpucore, 4);
         EXPECT_STREQ(c.DSTIP.data(), "10.0.0.1");
     }},
};

void PrintTo(const ConfigCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ReadConfigCase : public ReadConfigFixture, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ReadConfigCase, StoresTheRecord) {
    const ConfigCase& refCase = GetParam();
    // An unexpected result ends the case here, so the check never runs on a record that was filled
    // in another way than assumed.
    ASSERT_EQ(Load(refCase.ini), refCase.result);
    // Also runs for the case with result -1: that failure comes after reading, and the record
    // still holds the values.
    refCase.check(Config());
}

INSTANTIATE_TEST_SUITE_P(Keys, ReadConfigCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& refInfo) { return refInfo.param.name; });


// ---- files refused for one line or for a missing [config]: the start must
// fail before the card is touched, so the record stays as constructed

struct RefusedFileCase {
    const char* name;
    // A std::string and not a char pointer, because one case has a NUL byte in its text and a
    // pointer would end there.
    std::string text;
    std::string reason;                  // the error line after "ReadConfig <path> failed", after the path
    std::vector<std::string> warnings;  // the loader's warnings before it
};

void PrintTo(const RefusedFileCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ReadConfigRefusesFile : public ReadConfigFixture, public ::testing::WithParamInterface<RefusedFileCase> {};

// These refusals concern the file as a whole and come before any value is stored. That sets them
// apart from the check of the two levels, which fails with a filled record.
TEST_P(ReadConfigRefusesFile, FailsWithTwoErrorLinesAndLeavesTheRecord) {
    const RefusedFileCase& refCase = GetParam();
    const std::string path = WriteIni(refCase.text);
    ASSERT_EQ(Access::ReadConfig(*m_lpApi, path), -1);
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{"ReadConfig " + path + " failed",
                                                     "ReadConfig " + path + " " + refCase.reason}));
    // Warnings found before the refusal are still written and must match in text and order; for
    // most cases the list is empty.
    EXPECT_EQ(Lines('W'), refCase.warnings);
    // The loader writes a debug line for the values it takes, so an empty list shows that it took
    // none.
    EXPECT_TRUE(Lines('D').empty());
    EXPECT_EQ(Config().cpucore, 1);  // the constructor's value: nothing was taken
    EXPECT_EQ(Config().channel_id, 0);
}

using namespace config_test;

// Inserts the name as it is, so a caller that expects control bytes has to pass them already
// escaped, for example "\\x7f".
std::string UnknownSection(int line, const std::string& refName) {
    return "ReadConfig line " + std::to_string(line) + ": section [" + refName +
           "] is not read, only [config] and [channel0] to [channel15] are (names are case-sensitive)";
}

// Line numbers count newlines, so a carriage return alone does not start a new line and shows up
// as \x0d in the quoted text; the one at the very end is not shown. The NUL is added as a separate
// character because a literal would end there, and "\05" would be read as one octal escape.
// LongLineIsCut has 1 + 100 + 3 = 104 bytes, of which the first 80 are shown: the bracket and 79
// letters. Equal device lines only warn; two different values are a clash, and the line named
// first is the latest one before it.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadConfigRefusesFile,
    ::testing::Values(
        RefusedFileCase{"TextAfterTheHeader", "[config]\ndevice = xilinx0:5\n[channel3]x\ninsts = m\n",
                        "line 3 " + kBadHeader + "[channel3]x", {}},
        RefusedFileCase{"UnclosedHeader", "[config\ndevice = xilinx0:5\n", "line 1 " + kBadHeader + "[config", {}},
        RefusedFileCase{"SemicolonComment", "[config] ; channel 5\r\ndevice = xilinx0:5\r\n",
                        "line 1 " + kBadHeader + "[config] ; channel 5", {}},
        // Lines that end in a carriage return alone, whatever the first line.
        RefusedFileCase{"CarriageReturnsOnly", "[config]\rdevice = xilinx0:5\rlog_level = 15\r",
                        kCrOnly + "[config]\\x0ddevice = xilinx0:5\\x0dlog_level = 15", {}},
        RefusedFileCase{"CarriageReturnsOnlyWithAComment", "[config]\r# channel 5\rdevice = xilinx0:5\r",
                        kCrOnly + "[config]\\x0d# channel 5\\x0ddevice = xilinx0:5", {}},
        RefusedFileCase{"CarriageReturnsOnlyFirstAComment", "# channel 5\r[config]\rdevice = xilinx0:5\r",
                        kCrOnly + "# channel 5\\x0d[config]\\x0ddevice = xilinx0:5", {}},
        RefusedFileCase{"CarriageReturnsOnlyFirstAKey", "cpucore = 0\r[config]\rdevice = xilinx0:5\r\n",
                        kCrOnly + "cpucore = 0\\x0d[config]\\x0ddevice = xilinx0:5", {}},
        // A line break inside a comment would hide the text after it.
        RefusedFileCase{"CarriageReturnInACommentLine",
                        "[config]\n# card 0, channel 5\rdevice = xilinx0:5\ncpucore = 0\n",
                        "line 2" + kCommentCr + "# card 0, channel 5\\x0ddevice = xilinx0:5", {}},
        RefusedFileCase{"CarriageReturnInAKeysComment", "[config]\ncpucore = 0 # pinned\rdevice = xilinx0:5\n",
                        "line 2" + kCommentCr + "cpucore = 0 # pinned\\x0ddevice = xilinx0:5", {}},
        RefusedFileCase{"CarriageReturnInACommentOfACrLfFile",
                        "[config]\r\n# card 0, channel 5\rdevice = xilinx0:5\r\ncpucore = 0\r\n",
                        "line 2" + kCommentCr + "# card 0, channel 5\\x0ddevice = xilinx0:5", {}},
        RefusedFileCase{"VerticalTabInAComment",
                        "[config]\n# card 0, channel 5\vdevice = xilinx0:5\ncpucore = 0\n",
                        "line 2" + kCommentVt + "# card 0, channel 5\\x0bdevice = xilinx0:5", {}},
        RefusedFileCase{"FormFeedInAComment", "[config]\n# card 0, channel 5\fdevice = xilinx0:5\ncpucore = 0\n",
                        "line 2" + kCommentFf + "# card 0, channel 5\\x0cdevice = xilinx0:5", {}},
        RefusedFileCase{"ManagerHeaderInAComment",
                        "[config]\ndevice = xilinx0:0\n[channel0]\ninsts = m2409\n# ---- channel 1 ----\r[channel1]\n"
                        "insts = y2409\n",
                        "line 5" + kCommentCr + "# ---- channel 1 ----\\x0d[channel1]", {}},
        RefusedFileCase{"ManagerSectionInAKeysComment",
                        "[config]\ndevice = xilinx0:0\n[channel0]\ninsts = m2409 # futures\r[channel1]\r"
                        "insts = y2409\n",
                        "line 4" + kCommentCr + "insts = m2409 # futures\\x0d[channel1]\\x0dinsts = y2409", {}},
        RefusedFileCase{"ManagerKeyInAComment", "[config]\ndevice = xilinx0:0\n# verbose\rwait_snap_timeout = 9\n",
                        "line 3" + kCommentCr + "# verbose\\x0dwait_snap_timeout = 9", {}},
        RefusedFileCase{"NulByte", std::string("[config]\ndevice = xilinx0:5\nlog_level = 1") + '\0' + "5\n",
                        "line 3 holds a NUL byte: log_level = 1\\x005", {}},
        RefusedFileCase{"LongLineIsCut", "[config]\n[" + std::string(100, 'c') + "] x\n",
                        "line 2 " + kBadHeader + "[" + std::string(79, 'c') + "... (104 bytes)", {}},
        // A header behind a stray byte would move the keys below it into
        // the section above.
        RefusedFileCase{"ByteOrderMarkBeforeALaterHeader",
                        "\xEF\xBB\xBF[config]\ndevice = xilinx0:5\n[channel0]\ninsts = a\n\xEF\xBB\xBF[channel1]\n"
                        "insts = m\n",
                        "line 5 " + kNotHeader + "\\xef\\xbb\\xbf[channel1]", {}},
        RefusedFileCase{"FormFeedBeforeAHeader", "[config]\ndevice = xilinx0:5\n\f[channel1]\ninsts = m\n",
                        "line 3 " + kNotHeader + "\\x0c[channel1]", {}},
        RefusedFileCase{"NoBreakSpaceBeforeAHeader", "[config]\ndevice = xilinx0:5\n\xC2\xA0[channel1]\n",
                        "line 3 " + kNotHeader + "\\xc2\\xa0[channel1]", {}},
        RefusedFileCase{"TextBeforeAHeader", "[config]\ndevice = xilinx0:5\nx[channel1]\n",
                        "line 3 " + kNotHeader + "x[channel1]", {}},
        RefusedFileCase{"EscapeSequenceLine", "[config]\ndevice = xilinx0:5\n\x1b[31m\n",
                        "line 3 " + kNotHeader + "\\x1b[31m", {}},
        // Two devices: a channel's file with the manager's appended, or a
        // second [config]. Whichever won, one process would take the wrong one.
        RefusedFileCase{"ManagerFileAppended",
                        "[config]\ndevice = xilinx0:5\ncpucore = 0\n[config]\ndevice = xilinx0:0\ncpucore = 0\n",
                        "names two devices: line 2 device[xilinx0:5] and line 5 device[xilinx0:0] (one file, one device)",
                        {"ReadConfig line 6 sets [config] cpucore again after line 3, the later value is taken: "
                         "cpucore = 0"}},
        // Three devices: the first clash is named.
        RefusedFileCase{"ThreeDevices", "[config]\ndevice = xilinx0:5\ndevice = xilinx0:0\ndevice = xilinx0:7\n",
                        "names two devices: line 2 device[xilinx0:5] and line 3 device[xilinx0:0] (one file, one "
                        "device)",
                        {}},
        RefusedFileCase{"SecondDeviceLine", "[config]\ndevice = xilinx0:5\ndevice = xilinx0:5\ndevice=\x1b[0m\n",
                        "names two devices: line 3 device[xilinx0:5] and line 4 device[\\x1b[0m] (one file, one "
                        "device)",
                        {"ReadConfig line 3 sets [config] device again after line 2, the later value is taken: "
                         "device = xilinx0:5"}},
        RefusedFileCase{"Empty", "", kNoConfig, {}},
        RefusedFileCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", kNoConfig, {}},
        RefusedFileCase{"CommentsOnly", "# device = xilinx0:5\n\n", kNoConfig, {}},
        RefusedFileCase{"CapitalC", "[Config]\ndevice = xilinx0:5\n", kNoConfig, {UnknownSection(1, "Config")}},
        RefusedFileCase{"BlanksInTheBrackets", "[ config ]\ndevice = xilinx0:5\n", kNoConfig,
                        {UnknownSection(1, " config ")}},
        RefusedFileCase{"DoubleBrackets", "[[config]]\ndevice = xilinx0:5\n", kNoConfig,
                        {UnknownSection(1, "[config]")}},
        RefusedFileCase{"KeysWithoutHeader", "device = xilinx0:5\n[channel5]\ninsts = m\n", kNoConfig,
                        {"ReadConfig line 1 stands before the first [section] header, ignored: device = xilinx0:5"}},
        RefusedFileCase{"ChannelSectionsOnly", "[channel0]\ninsts = all\n", kNoConfig, {}}),
    [](const ::testing::TestParamInfo<RefusedFileCase>& refInfo) { return std::string(refInfo.param.name); });

// ---- lines, sections and keys that are read past: one warning each

struct WarningCase {
    // A file that loads in spite of its odd lines, with the warnings it must produce in the order
    // they are logged.
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
};

void PrintTo(const WarningCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ReadConfigWarns : public ReadConfigFixture, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ReadConfigWarns, NamesWhatItReadsPast) {
    const WarningCase& refCase = GetParam();
    // Each of these files names a device. Without one, the first warning would already turn the
    // result into -1.
    ASSERT_EQ(Load(refCase.text), 0);
    EXPECT_EQ(Lines('W'), refCase.warnings);
    EXPECT_TRUE(Lines('E').empty());
}

// As with section names, the key is expected in its escaped form, and the section without
// brackets.
std::string UnknownKey(int line, const std::string& refKey, const std::string& refSection) {
    return "ReadConfig line " + std::to_string(line) + ": key " + refKey + " in [" + refSection +
           "] is not read (names are case-sensitive)";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadConfigWarns,
    ::testing::Values(
        WarningCase{"NothingToSay",
                    "\xEF\xBB\xBF# channel 5\r\n[config]\r\r\ndevice = xilinx0:5 # see [notes]\r\n\r\n"
                    "cpucore = 3\r\n  # [x]\r\n",
                    {}},
        WarningCase{"LinesThatAreNoKeyLines",
                    "[config]\ndevice = xilinx0:5\ncpucore 3\n=5\nlog_level\t# = 7\n\x1b]0;x\x07\n",
                    {"ReadConfig line 3 is no header, comment or key = value line, ignored: cpucore 3",
                     "ReadConfig line 4 is no header, comment or key = value line, ignored: =5",
                     "ReadConfig line 5 is no header, comment or key = value line, ignored: log_level\\x09# = 7",
                     "ReadConfig line 6 is no header, comment or key = value line, ignored: \\x1b]0;x\\x07"}},
        WarningCase{"KeyBeforeTheFirstHeader", "cpucore = 3\r\n[config]\r\ndevice = xilinx0:5\r\n",
                    {"ReadConfig line 1 stands before the first [section] header, ignored: cpucore = 3"}},
        WarningCase{"RepeatedKey", "[config]\ndevice = xilinx0:5\ncpucore = 1\ncpucore = 2\n[config]\ncpucore=3\n",
                    {"ReadConfig line 4 sets [config] cpucore again after line 3, the later value is taken: "
                     "cpucore = 2",
                     "ReadConfig line 6 sets [config] cpucore again after line 4, the later value is taken: "
                     "cpucore=3"}},
        WarningCase{"UnknownSections",
                    "[config]\ndevice = xilinx0:5\n[channel 2]\ninsts = m\n[channel16]\n[Channel0]\n[channel00]\n"
                    "[channel 2]\n[]\n[\x7f]\n",
                    {UnknownSection(3, "channel 2"), UnknownSection(5, "channel16"), UnknownSection(6, "Channel0"),
                     UnknownSection(7, "channel00"), UnknownSection(9, ""), UnknownSection(10, "\\x7f")}},
        WarningCase{"UnknownKeys",
                    "[config]\ndevice = xilinx0:5\nCPUCORE = 3\nlog_level = 15\ninsts = m\n[channel2]\nInsts = m\n"
                    "inst = a\noptions = recv\ncpucore = 1\n",
                    {UnknownKey(3, "CPUCORE", "config"), UnknownKey(5, "insts", "config"),
                     UnknownKey(7, "Insts", "channel2"), UnknownKey(8, "inst", "channel2"),
                     UnknownKey(10, "cpucore", "channel2")}},
        WarningCase{"NamesAreShownEscaped",
                    "[config]\ndevice = xilinx0:5\ncpucore\xC2\xA0= 2\n[\x1b[2Jx]\n",
                    {UnknownKey(3, "cpucore\\xc2\\xa0", "config"), UnknownSection(4, "\\x1b[2Jx")}},
        // A channel process that shares the manager's file: no word for the
        // manager's keys it does not use.
        WarningCase{"ChannelProcessWithTheManagersKeys",
                    "[config]\ndevice = xilinx0:7\nlevel2_netport = 1\nmulti_ipport_A = 239.1.1.1:1\n"
                    "multi_ipport_B = 239.1.1.2:1\ndce_level1 = enabled\ndce_level2 = disabled\nDSTMAC = 1\n"
                    "DSTIP = 1\nDSTPORT = 1\nSRCMAC = 1\nSRCIP = 1\nSRCPORT = 1\nprice_low_high_safe_l1 = 0\n"
                    "igmpflag = disabled\nigmp_local_mac = 1\nigmp_local_ip = 1\nigmp_router_mac = 1\n"
                    "igmp_router_ip = 1\nigmp_group_ip_a = 1\nigmp_source_ip_a = 1\nigmp_group_ip_b = 1\n"
                    "igmp_source_ip_b = 1\ncpucore = 2\nlog_level = 15\nwait_snap_timeout = 30\n"
                    "[channel0]\ninsts = all\noptions = recv\nsp_spc = norecv\n[channel15]\ninsts = m\n",
                    {}},
        // A section that is not read warns once, its keys not at all.
        WarningCase{"KeysOfAnUnknownSection", "[config]\ndevice = xilinx0:5\n[notes]\nanything = x\nmore = y\n",
                    {UnknownSection(3, "notes")}},
        WarningCase{"InFileOrderReaderLinesFirst",
                    "[config]\ndevice = xilinx0:5\n[extra]\njunk\n",
                    {"ReadConfig line 4 is no header, comment or key = value line, ignored: junk",
                     UnknownSection(3, "extra")}}),
    [](const ::testing::TestParamInfo<WarningCase>& refInfo) { return std::string(refInfo.param.name); });

// ---- number keys: atoi's value, and a warning for a text atoi reads only in
// part or a number the field cannot hold

struct NumberCase {
    const char* name;
    const char* key;
    std::string text;
    // 64 bits wide so that one column can hold both INT32_MIN and the unsigned value 65535 without
    // a conversion.
    int64_t taken;
    const char* warning;  // nullptr: none; else the end of the line after "<key>[<shown text>] "
    const char* shown;    // nullptr: the text as written
};

void PrintTo(const NumberCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ReadConfigNumber : public ReadConfigFixture, public ::testing::WithParamInterface<NumberCase> {};

// Any key not named above ends at the last return, so a new number key needs a line of its own
// here. The option is stored as a switch: it is 1 when the number's low 16 bits are 1, and 0 for
// everything else, 2 included.
int64_t NumberField(const U50ConfigInfo& refConfig, const std::string& refKey) {
    if (refKey == "cpucore") return refConfig.cpucore;
    if (refKey == "log_level") return static_cast<int32_t>(refConfig.log_level);
    if (refKey == "wait_snap_timeout") return refConfig.wait_snap_timeout;
    if (refKey == "level2_netport") return refConfig.level2_netport;
    return refConfig.price_low_high_safe_l1 ? 1 : 0;
}

TEST_P(ReadConfigNumber, TakesAtoisValueAndWarnsWhenItIsNotTheText) {
    const NumberCase& refCase = GetParam();
    // The device is written on its own line first, so a warning about the number does not refuse
    // the file.
    ASSERT_EQ(Load("[config]\ndevice = xilinx0:0\n" + std::string(refCase.key) + " = " + refCase.text + "\n"), 0);
    EXPECT_EQ(NumberField(Config(), refCase.key), refCase.taken);
    std::vector<std::string> expected;
    if (refCase.warning != nullptr) {
        expected.push_back("ReadConfig [config] " + std::string(refCase.key) + "[" +
                           (refCase.shown != nullptr ? refCase.shown : refCase.text) + "] " + refCase.warning);
    }
    EXPECT_EQ(Lines('W'), expected);
}


// log_level keeps the low 32 bits as a signed number: 999999999999 - 232 * 4294967296 =
// 3567587327, and minus 4294967296 that is -727379969. The other range is 16 bits: -5 becomes
// 65536 - 5 = 65531 and 70000 becomes 4464. NetportHuge ends at 65535, the low 16 bits of the
// largest 64-bit signed number. A sign alone is no reason to warn: "+3" and "-0" pass. Text after
// the digits is reported as not decimal, with the digits kept.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReadConfigNumber,
    ::testing::Values(
        NumberCase{"CpucoreText", "cpucore", "x", 0, "is not a decimal number, taken as 0", nullptr},
        NumberCase{"CpucoreEmpty", "cpucore", "", 0, "is not a decimal number, taken as 0", nullptr},
        NumberCase{"CpucoreLeadingDigits", "cpucore", "12cores", 12, "is not a decimal number, taken as 12", nullptr},
        NumberCase{"CpucoreMinusOne", "cpucore", "-1", -1, nullptr, nullptr},
        NumberCase{"CpucorePlus", "cpucore", "+3", 3, nullptr, nullptr},
        NumberCase{"CpucoreControlByte", "cpucore", "\v3", 3, "is not a decimal number, taken as 3", "\\x0b3"},
        NumberCase{"LogLevelTooLarge", "log_level", "999999999999", -727379969,
                   "does not fit a 32-bit signed number, taken as -727379969", nullptr},
        NumberCase{"LogLevelJustAbove", "log_level", "2147483648", INT32_MIN,
                   "does not fit a 32-bit signed number, taken as -2147483648", nullptr},
        NumberCase{"LogLevelLargest", "log_level", "2147483647", INT32_MAX, nullptr, nullptr},
        NumberCase{"LogLevelSmallest", "log_level", "-2147483648", INT32_MIN, nullptr, nullptr},
        NumberCase{"LogLevelJustBelow", "log_level", "-2147483649", INT32_MAX,
                   "does not fit a 32-bit signed number, taken as 2147483647", nullptr},
        NumberCase{"LogLevelHex", "log_level", "0x1f", 0, "is not a decimal number, taken as 0", nullptr},
        NumberCase{"TimeoutNegative", "wait_snap_timeout", "-5", 65531, "is not a number 0-65535, taken as 65531",
                   nullptr},
        NumberCase{"TimeoutAbove", "wait_snap_timeout", "70000", 4464, "is not a number 0-65535, taken as 4464",
                   nullptr},
        NumberCase{"TimeoutHighest", "wait_snap_timeout", "65535", 65535, nullptr, nullptr},
        NumberCase{"TimeoutJustAbove", "wait_snap_timeout", "65536", 0, "is not a number 0-65535, taken as 0", nullptr},
        NumberCase{"TimeoutMinusZero", "wait_snap_timeout", "-0", 0, nullptr, nullptr},
        NumberCase{"TimeoutWithUnit", "wait_snap_timeout", "30s", 30, "is not a decimal number, taken as 30", nullptr},
        NumberCase{"NetportAbove", "level2_netport", "65537", 1, "is not a number 0-65535, taken as 1", nullptr},
        NumberCase{"NetportHuge", "level2_netport", "99999999999999999999999", 65535,
                   "is not a number 0-65535, taken as 65535", nullptr},
        NumberCase{"NetportLeadingZeros", "level2_netport", "0001", 1, nullptr, nullptr},
        NumberCase{"NetportJustAbove", "level2_netport", "65536", 0, "is not a number 0-65535, taken as 0", nullptr},
        NumberCase{"SafeOptionTrue", "price_low_high_safe_l1", "true", 0, "is not a decimal number, taken as 0",
                   nullptr},
        NumberCase{"SafeOptionLow16BitsOne", "price_low_high_safe_l1", "65537", 1,
                   "is not a number 0-65535, taken as 1", nullptr},
        NumberCase{"SafeOptionTwo", "price_low_high_safe_l1", "2", 0, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<NumberCase>& refInfo) { return std::string(refInfo.param.name); });

// The file has four doubtful values, but channel 3 reads only two of the keys. Nothing is said
// about level2_netport and dce_level1, since they have no effect in this process. -1 is taken as
// 65535, the low 16 bits.
TEST_F(ReadConfigFixture, ChannelProcessWarnsOnlyAboutTheNumbersItReads) {
    ASSERT_EQ(Load("[config]\ndevice = xilinx0:3\ncpucore = two\nlevel2_netport = 65537\nwait_snap_timeout = -1\n"
                   "dce_level1 = on\n"),
              0);
    EXPECT_EQ(Lines('W'), (std::vector<std::string>{
                              "ReadConfig [config] cpucore[two] is not a decimal number, taken as 0",
                              "ReadConfig [config] wait_snap_timeout[-1] is not a number 0-65535, taken as 65535"}));
}

// ---- switch keys: the word, its opposite, or a warning naming the meaning

struct WordCase {
    // One switch key with its section, since the words differ: enabled or disabled in [config],
    // recv or norecv in a channel. taken is the state of the switch after loading.
    const char* name;
    const char* section;
    const char* key;
    std::string text;
    bool taken;
    const char* warning;  // nullptr: none; else the end after "<key>[<shown text>] "
    const char* shown;
};

void PrintTo(const WordCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ReadConfigWord : public ReadConfigFixture, public ::testing::WithParamInterface<WordCase> {};

// Channel 4 is fixed here because the test writes its channel keys into [channel4]. Keys not named
// above are read as recvsp, the field behind sp_spc.
bool WordField(const U50ConfigInfo& refConfig, const std::string& refKey) {
    if (refKey == "dce_level1") return refConfig.enabled_mask.dcelevel1 != 0;
    if (refKey == "dce_level2") return refConfig.enabled_mask.dcelevel2 != 0;
    if (refKey == "igmpflag") return refConfig.enabled_mask.igmpflag != 0;
    if (refKey == "options") return refConfig.channelInfo[4].options;
    return refConfig.channelInfo[4].recvsp;
}

TEST_P(ReadConfigWord, TakesTheWordAndWarnsAboutAnyOther) {
    const WordCase& refCase = GetParam();
    const std::string section = refCase.section;
    const std::string line = std::string(refCase.key) + " = " + refCase.text + "\n";
    // The other level stays on, so that no value fails the load.
    const std::string other = std::string(refCase.key) == "dce_level1" ? "dce_level2 = enabled\n" : "";
    // The line is put into the section the case names, and the other section is written without
    // it. The [channel4] header is there in both cases and has no effect of its own.
    ASSERT_EQ(Load("[config]\ndevice = xilinx0:0\n" + other + (section == "config" ? line : "") + "[channel4]\n" +
                   (section == "channel4" ? line : "")),
              0);
    EXPECT_EQ(WordField(Config(), refCase.key), refCase.taken);
    std::vector<std::string> expected;
    // The two proper words pass in silence, on or off. Any other text counts as off and is
    // reported, so a mistyped "on" word cannot go unnoticed.
    if (refCase.warning != nullptr) {
        expected.push_back("ReadConfig [" + section + "] " + refCase.key + "[" +
                           (refCase.shown != nullptr ? refCase.shown : refCase.text) + "] " + refCase.warning);
    }
    EXPECT_EQ(Lines('W'), expected);
}

// The ends of the two warnings. Both state the meaning that was taken, so the user learns the
// effect and not only that the word is unknown.
const char kLevelWarning[] = "is neither enabled nor disabled, taken as disabled";
const char kRecvWarning[] = "is neither recv nor norecv, taken as norecv";

// Case, a number, an empty value or a control byte at the end all make a word different. The words
// of one section do not work in the other: sp_spc = enabled is off and warned about.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReadConfigWord,
    ::testing::Values(
        WordCase{"Level1Enabled", "config", "dce_level1", "enabled", true, nullptr, nullptr},
        WordCase{"Level1Disabled", "config", "dce_level1", "disabled", false, nullptr, nullptr},
        WordCase{"Level1Capital", "config", "dce_level1", "Enabled", false, kLevelWarning, nullptr},
        WordCase{"Level1Yes", "config", "dce_level1", "yes", false, kLevelWarning, nullptr},
        WordCase{"Level2One", "config", "dce_level2", "1", false, kLevelWarning, nullptr},
        WordCase{"Level2Empty", "config", "dce_level2", "", false, kLevelWarning, nullptr},
        WordCase{"Level2ControlByte", "config", "dce_level2", "enabled\x01", false, kLevelWarning, "enabled\\x01"},
        WordCase{"IgmpOn", "config", "igmpflag", "on", false, kLevelWarning, nullptr},
        WordCase{"IgmpEnabled", "config", "igmpflag", "enabled", true, nullptr, nullptr},
        WordCase{"OptionsRecv", "channel4", "options", "recv", true, nullptr, nullptr},
        WordCase{"OptionsNorecv", "channel4", "options", "norecv", false, nullptr, nullptr},
        WordCase{"OptionsCapital", "channel4", "options", "Recv", false, kRecvWarning, nullptr},
        WordCase{"OptionsYes", "channel4", "options", "yes", false, kRecvWarning, nullptr},
        WordCase{"SpSpcEnabled", "channel4", "sp_spc", "enabled", false, kRecvWarning, nullptr},
        WordCase{"SpSpcRecv", "channel4", "sp_spc", "recv", true, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<WordCase>& refInfo) { return std::string(refInfo.param.name); });

}  // namespace
