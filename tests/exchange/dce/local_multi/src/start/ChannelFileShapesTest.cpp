// Channel 5's configuration file in the shapes that editors, copies and typos
// give it: each either starts the object as channel 5, without touching the
// card, or is refused before the card is touched. None may make the object
// the manager of card 0, which would reset the card under every other
// channel. The manager's own file in the shapes that would lose a line is
// refused the same way.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../config/RefusalTexts.h"
#include "StartSupport.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"

namespace {

using namespace start_test;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;

struct ShapeCase {
    const char* name;
    std::string text;
    std::string refusal;  // empty: starts as channel 5; else the reason after "ReadConfig <path> "
};

void PrintTo(const ShapeCase& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

class ChannelFileShape : public ::testing::TestWithParam<ShapeCase> {};

// Exit codes name the failed check. In a child with a deadline: an object
// taken for the manager would wait for a snapshot that never comes.
int StartChannelFive(const ShapeCase& refCase) {
    const std::string path = WriteConfigFile("channel5.ini", refCase.text);
    RecordingSpi spi;
    ApiHolder api;
    const int32_t result = api->QuilStart(spi, path.c_str());
    if (CountLogLinesContaining("FPGA Init......begin") != 0) return 10;
    if (!enyx_sim::RegisterWrites().empty()) return 11;
    if (refCase.refusal.empty()) {
        if (result != 0) return 20;
        if (CountLogLines("bus_id[0] channel_id[5]") != 1) return 21;
        if (CountLogLines("DMA[CUSTOM_CHAN5_DATA] Init successful") != 1) return 22;
        if (CountLogLinesContaining("is the manager of card 0") != 0) return 23;
        return 0;
    }
    if (result != -2) return 30;
    if (!enyx_sim::CallLog().empty()) return 31;  // not even the card's lookup
    if (CountLogLines("ReadConfig " + path + " failed") != 1) return 32;
    if (CountLogLines("ReadConfig " + path + " " + refCase.refusal) != 1) return 33;
    if (CountLogLines("_ReadConfig failed") != 1 || CountLogLines("_Init error") != 1) return 34;
    if (api->QuilRecv() != -1) return 35;
    return 0;
}

TEST_P(ChannelFileShape, StartsAsChannelFiveOrIsRefusedBeforeTheCard) {
    const ShapeCase& refCase = GetParam();
    const quil_test::ChildResult result = quil_test::RunInChild([&refCase] { return StartChannelFive(refCase); }, 30);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kNul(1, '\0');
using namespace config_test;

// The channel's file as an operator writes it, with `device` where the
// caller's line stands.
std::string Base(const std::string& refDeviceLine) {
    return "[config]\ncpucore = 0\nlog_level = 7\n" + refDeviceLine;
}

// The manager's file: refused before the card, like any other.
std::string Manager(const std::string& refRest) { return "[config]\ndevice = xilinx0:0\ncpucore = 0\n" + refRest; }

std::string NoDevice(int warnings) {
    return "has no device in [config], so this object would have become the manager of card 0 (xilinx0:0) and reset "
           "it; refused for the " +
           std::to_string(warnings) + " warning(s) above (a mistyped or misplaced device line?)";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChannelFileShape,
    ::testing::Values(
        ShapeCase{"Plain", "[config]\ndevice = xilinx0:5\n", ""},
        ShapeCase{"ByteOrderMark", kBom + "[config]\ndevice = xilinx0:5\n", ""},
        ShapeCase{"ByteOrderMarkAndCrLf", kBom + "[config]\r\ndevice = xilinx0:5\r\n", ""},
        ShapeCase{"CrLf", "[config]\r\ndevice = xilinx0:5\r\nlog_level = 15\r\n", ""},
        ShapeCase{"CrCrLf", "[config]\r\r\ndevice = xilinx0:5\r\r\nlog_level = 15\r\r\n", ""},
        ShapeCase{"HeaderCrThenComment", "[config]\r # channel 5\ndevice = xilinx0:5\n", ""},
        ShapeCase{"DeviceCrThenComment", "[config]\ndevice = xilinx0:5\r # channel 5\n", ""},
        ShapeCase{"BlanksAndTrailingComments", "  [config]\t# card 0\n\tdevice =\txilinx0:5  # five \n", ""},
        ShapeCase{"BracketsInAComment", "[config]\ndevice = xilinx0:5 # see [notes]\n", ""},
        ShapeCase{"NoFinalLineFeed", "[config]\ndevice = xilinx0:5", ""},
        ShapeCase{"KeyBeforeHeaderAndRepeatedDevice",
                  "log_level = 1\n[config]\ndevice = xilinx0:5\ndevice = xilinx0:5\n", ""},
        ShapeCase{"OtherSectionsAfter", "[config]\ndevice = xilinx0:5\n[Channel5]\n[channel 5]\ninsts = m\n",
                  ""},
        ShapeCase{"SemicolonComment", "[config] ; channel 5\ndevice = xilinx0:5\n",
                  "line 1 begins with [ but is not one [section] header, a # comment after it at most: "
                  "[config] ; channel 5"},
        ShapeCase{"TextAfterTheHeader", "[config]x\ndevice = xilinx0:5\n",
                  "line 1 begins with [ but is not one [section] header, a # comment after it at most: [config]x"},
        ShapeCase{"TextAfterALaterHeader", "[config]\ndevice = xilinx0:5\n[channel3]x\ninsts = m\n",
                  "line 3 begins with [ but is not one [section] header, a # comment after it at most: "
                  "[channel3]x"},
        ShapeCase{"UnclosedHeader", "[config\ndevice = xilinx0:5\n",
                  "line 1 begins with [ but is not one [section] header, a # comment after it at most: [config"},
        ShapeCase{"CarriageReturnsOnly", "[config]\rdevice = xilinx0:5\rlog_level = 15\r",
                  kCrOnly + "[config]\\x0ddevice = xilinx0:5\\x0dlog_level = 15"},
        ShapeCase{"CarriageReturnsOnlyWithAComment", "[config]\r# channel 5\rdevice = xilinx0:5\r",
                  kCrOnly + "[config]\\x0d# channel 5\\x0ddevice = xilinx0:5"},
        ShapeCase{"CarriageReturnsOnlyFirstAComment", "# card 0, channel 5\r[config]\rdevice = xilinx0:5\r",
                  kCrOnly + "# card 0, channel 5\\x0d[config]\\x0ddevice = xilinx0:5"},
        ShapeCase{"CarriageReturnsOnlyFirstAKey", "cpucore = 0\r[config]\rdevice = xilinx0:5\r",
                  kCrOnly + "cpucore = 0\\x0d[config]\\x0ddevice = xilinx0:5"},
        // A line break inside a comment: the text after it looks like a
        // line of its own and would be read as comment.
        ShapeCase{"DeviceAfterACarriageReturnInAComment",
                  "[config]\n# card 0, channel 5\rdevice = xilinx0:5\ncpucore = 0\n",
                  "line 2" + kCommentCr + "# card 0, channel 5\\x0ddevice = xilinx0:5"},
        ShapeCase{"DeviceAfterACarriageReturnInAKeysComment", "[config]\ncpucore = 0 # pinned\rdevice = xilinx0:5\n",
                  "line 2" + kCommentCr + "cpucore = 0 # pinned\\x0ddevice = xilinx0:5"},
        ShapeCase{"DeviceAfterACarriageReturnInACommentOfACrLfFile",
                  "[config]\r\n# card 0, channel 5\rdevice = xilinx0:5\r\ncpucore = 0\r\n",
                  "line 2" + kCommentCr + "# card 0, channel 5\\x0ddevice = xilinx0:5"},
        ShapeCase{"DeviceAfterAVerticalTabInAComment",
                  "[config]\n# card 0, channel 5\vdevice = xilinx0:5\ncpucore = 0\n",
                  "line 2" + kCommentVt + "# card 0, channel 5\\x0bdevice = xilinx0:5"},
        ShapeCase{"DeviceAfterAFormFeedInAComment",
                  "[config]\n# card 0, channel 5\fdevice = xilinx0:5\ncpucore = 0\n",
                  "line 2" + kCommentFf + "# card 0, channel 5\\x0cdevice = xilinx0:5"},
        ShapeCase{"DeviceAfterACarriageReturnInAHeadersComment",
                  "# card 0\n[config] # channel 5\rdevice = xilinx0:5\ncpucore = 0\n",
                  "line 2" + kCommentCr + "[config] # channel 5\\x0ddevice = xilinx0:5"},
        ShapeCase{"ManagerHeaderAfterACarriageReturnInAComment",
                  Manager("[channel0]\ninsts = m2409\n# ---- channel 1 ----\r[channel1]\ninsts = y2409\n"),
                  "line 6" + kCommentCr + "# ---- channel 1 ----\\x0d[channel1]"},
        ShapeCase{"ManagerSectionAfterACarriageReturnInAKeysComment",
                  Manager("[channel0]\ninsts = m2409 # futures\r[channel1]\rinsts = y2409\n"),
                  "line 5" + kCommentCr + "insts = m2409 # futures\\x0d[channel1]\\x0dinsts = y2409"},
        ShapeCase{"ManagerKeyAfterACarriageReturnInAComment", Manager("# verbose\rwait_snap_timeout = 9\n"),
                  "line 4" + kCommentCr + "# verbose\\x0dwait_snap_timeout = 9"},
        // Line breaks that hide nothing, and characters whose bytes only
        // look like line breaks in another encoding.
        ShapeCase{"CommentEndingInBlanksAndCarriageReturns",
                  "[config]\r\n# channel 5\r \t\r\r\ndevice = xilinx0:5 # five\r \r\n", ""},
        ShapeCase{"FormFeedAlone", "[config]\n\f\ndevice = xilinx0:5\n# page\f\n", ""},
        ShapeCase{"Utf8AndGbkComments",
                  "# \xE9\x80\x9A\xE9\x81\x93 5\n[config] # \xC2\x85\xE2\x80\xA8\n"
                  "device = xilinx0:5 # \xCD\xA8\xB5\xC0\n",
                  ""},
        ShapeCase{"NulByte", "[config]\ndevice = xilinx0:5" + kNul + "\n",
                  "line 2 holds a NUL byte: device = xilinx0:5\\x00"},
        ShapeCase{"Empty", "", kNoConfig},
        ShapeCase{"NoHeader", "device = xilinx0:5\n", kNoConfig},
        ShapeCase{"ChannelSectionOnly", "[channel5]\ndevice = xilinx0:5\n", kNoConfig},
        ShapeCase{"BlanksInTheBrackets", "[ config ]\ndevice = xilinx0:5\n", kNoConfig},
        ShapeCase{"CapitalC", "[Config]\ndevice = xilinx0:5\n", kNoConfig},
        ShapeCase{"DoubleBrackets", "[[config]]\ndevice = xilinx0:5\n", kNoConfig},
        ShapeCase{"ByteOrderMarkTwice", kBom + kBom + "[config]\ndevice = xilinx0:5\n",
                  "line 1 " + kNotHeader + "\\xef\\xbb\\xbf[config]"},
        // Near misses of the device line: without it the object would be the
        // manager of card 0, so a file with any other warning is refused.
        ShapeCase{"CapitalD", Base("Device = xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"Plural", Base("devices = xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"SemicolonBefore", Base(";device = xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"NoEqualSign", Base("device xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"ColonForEqualSign", Base("device: xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"UnderTheChannelSection", Base("") + "[channel5]\ndevice = xilinx0:5\n", NoDevice(1)},
        ShapeCase{"AboveTheHeader", "device = xilinx0:5\n" + Base(""), NoDevice(1)},
        ShapeCase{"NoBreakSpaceBeforeTheEqualSign", Base("device\xC2\xA0= xilinx0:5\n"), NoDevice(1)},
        ShapeCase{"JoinedByACarriageReturn", "[config]\ncpucore = 0\nlog_level = 7\rdevice = xilinx0:5\n",
                  NoDevice(1)},
        ShapeCase{"SeveralNearMisses", Base("Device = xilinx0:5\ndevice xilinx0:5\n"), NoDevice(2)},
        // Two devices in one file.
        ShapeCase{"ManagerFileAppended",
                  Base("device = xilinx0:5\n") + "[config]\ndevice = xilinx0:0\ncpucore = 0\nlog_level = 7\n",
                  "names two devices: line 4 device[xilinx0:5] and line 6 device[xilinx0:0] (one file, one device)"},
        ShapeCase{"SecondConfigSection", Base("device = xilinx0:5\n") + "[config]\ndevice = xilinx0:0\n",
                  "names two devices: line 4 device[xilinx0:5] and line 6 device[xilinx0:0] (one file, one device)"},
        // A header behind a stray byte would move the keys below it into the
        // section above.
        ShapeCase{"ByteOrderMarkBeforeALaterHeader",
                  Base("device = xilinx0:5\n") + "[channel0]\ninsts = a\n" + kBom + "[channel1]\ninsts = m\n",
                  "line 7 " + kNotHeader + "\\xef\\xbb\\xbf[channel1]"},
        ShapeCase{"FormFeedBeforeAHeader", Base("device = xilinx0:5\n") + "\f[channel1]\ninsts = m\n",
                  "line 5 " + kNotHeader + "\\x0c[channel1]"},
        ShapeCase{"NoBreakSpaceBeforeAHeader", Base("device = xilinx0:5\n") + "\xC2\xA0[channel1]\ninsts = m\n",
                  "line 5 " + kNotHeader + "\\xc2\\xa0[channel1]"},
        ShapeCase{"TextBeforeAHeader", Base("device = xilinx0:5\n") + "x[channel1]\ninsts = m\n",
                  "line 5 " + kNotHeader + "x[channel1]"}),
    [](const ::testing::TestParamInfo<ShapeCase>& refInfo) { return std::string(refInfo.param.name); });

// The warnings say what was read past, so that a file that still starts is
// not silently different from what was meant.
TEST(ChannelFileShapeWarnings, ReadPastLinesAreNamedWithTheirNumbers) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        const std::string path = WriteConfigFile(
            "channel5.ini", "log_level = 1\n[config]\ndevice = xilinx0:5\ndevice = xilinx0:5\n[channel 5]\n");
        RecordingSpi spi;
        ApiHolder api;
        if (api->QuilStart(spi, path.c_str()) != 0) return 10;
        if (CountLogLines("ReadConfig line 1 stands before the first [section] header, ignored: log_level = 1") != 1) {
            return 11;
        }
        if (CountLogLines("ReadConfig line 4 sets [config] device again after line 3, the later value is taken: "
                          "device = xilinx0:5") != 1) {
            return 12;
        }
        if (CountLogLines("ReadConfig line 5: section [channel 5] is not read, only [config] and [channel0] to "
                          "[channel15] are (names are case-sensitive)") != 1) {
            return 13;
        }
        return 0;
    }, 30);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// Without `device` the object is the manager of card 0, as it always was,
// from a clean file: a device line commented out is no mistake. The start
// says so before it programs the card.
class CleanManagerFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CleanManagerFile, StartsAsTheManagerWithOneWarning) {
    const char* lpText = GetParam();
    const quil_test::ChildResult result = quil_test::RunInChild([lpText] {
        const std::string path = WriteConfigFile("manager.ini", lpText);
        RecordingSpi spi;
        ApiHolder api;
        if (api->QuilStart(spi, path.c_str()) != 0) return 10;
        if (CountLogLines("ReadConfig [config] has no device: this object is the manager of card 0 (xilinx0:0) and "
                          "will reset and program it") != 1) {
            return 11;
        }
        if (CountLogLines("bus_id[0] channel_id[0]") != 1) return 12;
        if (enyx_sim::RegisterWrites().empty()) return 13;  // the manager did program the card
        return 0;
    }, 30);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Files, CleanManagerFile,
                         ::testing::Values("[config]\ndce_level1 = disabled\n",
                                           "[config]\n# device = xilinx0:5\ndce_level1 = disabled # device = xilinx0:5\n"),
                         [](const ::testing::TestParamInfo<const char*>& refInfo) {
                             return refInfo.index == 0 ? std::string("NoDeviceLine") : std::string("DeviceCommentedOut");
                         });

}  // namespace
