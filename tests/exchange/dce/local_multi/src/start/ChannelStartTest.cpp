// Start-up and receive loop of the objects of channels 1 to 15, start-up
// failures, misuse of the lifecycle and CPU binding, through the simulated card.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "StartSupport.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"
#include "support/TestDir.h"

namespace {

using namespace start_test;
using quil_test::CountLogLines;
using quil_test::CountLogLinesContaining;
using quil_test::HasLogLine;

// All seven record slots, an event and a type without a record, in one poll.
std::vector<Bytes> MixedBatch() {
    // Nine messages: one level 1, the six level 2 types, then the two that produce no record.
    // Callers rely on that pair and subtract 2 from the size, so a message added here without a
    // record slot changes their arithmetic.
    std::vector<Bytes> batch;
    batch.push_back(Level1Message(7));
    for (size_t i = 0; i < 6; ++i) {
        // The second argument runs from 100 to 105 and the level 1 message takes 7, so no two
        // messages are built from the same number.
        batch.push_back(sessiongen::BuildLevel2Message(kLevel2Types[i], static_cast<uint32_t>(100 + i)));
    }
    batch.push_back(sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2));
    batch.push_back(sessiongen::BuildTypedMessage(sessiongen::kDmaL2Unassigned, 16));
    return batch;
}

// Derives the expected deliveries from the batch itself: the first two bytes of each message,
// little endian, give its type, and a type with a negative slot is expected to go unseen. For
// MixedBatch nine messages shrink to seven deliveries, compared in the order they were queued.
void ExpectDelivered(const std::vector<Bytes>& batch, const std::vector<Delivery>& deliveries) {
    std::vector<Delivery> expected;
    for (const Bytes& message : batch) {
        const int32_t slot = SlotOf(sessiongen::GetLe16(message.data()));
        if (slot >= 0) expected.push_back(Delivery{slot, RecordOf(message)});
    }
    // A fatal check, because the loop below indexes both vectors with one counter. It leaves this
    // helper only; the calling test goes on.
    ASSERT_EQ(expected.size(), deliveries.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].slot, deliveries[i].slot) << "delivery " << i;
        EXPECT_EQ(expected[i].record, deliveries[i].record) << "delivery " << i;
    }
}

class ChannelStart : public ::testing::TestWithParam<int32_t> {};

// Takes one channel through its whole life: a start, a poll with a mixed batch, an empty poll and
// a poll with only an event. The return value of QuilRecv separates them: 1 when records went out,
// 0 when the object is healthy but had none to deliver.
TEST_P(ChannelStart, StartsWithoutCardProgrammingAndDeliversEveryRecord) {
    const int32_t channel = GetParam();
    const std::string path = WriteConfigFile("channel.ini", ConfigText(channel));
    RecordingSpi spi;
    ApiHolder api;

    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_TRUE(HasLogLine("FPGA COMPILE_DATE[20240315] COMPILE_VER[00010203]"));
    EXPECT_TRUE(HasLogLine("DMA[CUSTOM_CHAN" + std::to_string(channel) + "_DATA] Init successful"));
    // Programming the card is the manager's part, so a start on these channels has to leave the
    // simulated registers untouched and the set-up line out of the log.
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
    EXPECT_EQ(0u, CountLogLinesContaining("FPGA Init......begin"));

    const std::vector<Bytes> batch = MixedBatch();
    ASSERT_TRUE(QueueBatch(channel, batch));
    EXPECT_EQ(1, api->QuilRecv());
    ExpectDelivered(batch, spi.Deliveries());
    // The event is consumed by the poll and leaves one log line instead of a callback. The count
    // is taken before the second event is queued below, which is why it is exactly one.
    EXPECT_EQ(1u, CountLogLines("channel" + std::to_string(channel) + " receive DMA_EVENT"));

    // Nothing pending, then only an event: no record went out.
    EXPECT_EQ(0, api->QuilRecv());
    ASSERT_TRUE(QueueBatch(channel, {sessiongen::BuildTypedMessage(sessiongen::kDmaEvent, 2)}));
    EXPECT_EQ(0, api->QuilRecv());
    // Still 9 - 2 = 7, the count of the first poll, which shows that the two later polls called
    // back for nothing.
    EXPECT_EQ(batch.size() - 2, spi.RecordCount());
    // The receive loop never runs the set-up off the manager channel.
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
}

// Range excludes its end, so this gives 1 to 15. Channel 0 is left out because its object is the
// manager and would program the card.
INSTANTIATE_TEST_SUITE_P(Channels1To15, ChannelStart, ::testing::Range(1, 16));

// Runs in a child since the signal and the exit flag concern the whole process: once raised, the
// flag also makes a later QuilRecv return -1, which would spoil other tests. Each exit code from
// 10 to 15 belongs to one failed check.
TEST(QuilRecvStart, LoopsUntilTheExitFlagIsRaised) {
    const quil_test::ChildResult result = quil_test::RunInChild([] {
        const std::string path = WriteConfigFile("channel3.ini", ConfigText(3));
        RecordingSpi spi;
        // Raises the signal from inside a callback, in the middle of the second batch, so the test
        // needs no second thread or timer. std::raise returns only after the handler has run,
        // hence the flag is already up when delivery continues.
        spi.onRecord = [&spi](int32_t) {
            if (spi.RecordCount() == 3) std::raise(SIGINT);
        };
        ApiHolder api;
        const std::vector<Bytes> first = {sessiongen::BuildLevel2Message(kLevel2Types[0], 1),
                                          sessiongen::BuildLevel2Message(kLevel2Types[1], 2)};
        const std::vector<Bytes> second = {sessiongen::BuildLevel2Message(kLevel2Types[2], 3), Level1Message(4)};
        // Three batches of two records are queued before the loop starts. Ending after the second
        // leaves 2 + 2 = 4 records delivered and one batch still pending, the two numbers checked
        // below.
        if (!QueueBatch(3, first) || !QueueBatch(3, second) || !QueueBatch(3, first)) return 10;
        if (api->QuilRecvStart(spi, path.c_str()) != 0) return 11;
        // The poll that raised the flag finishes its batch; the next turn ends the loop.
        if (spi.RecordCount() != 4) return 12;
        if (enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(3)) != 1) return 13;
        // The flag outlives the loop: a batch is still waiting, yet a direct poll is refused.
        if (api->QuilRecv() != -1) return 14;
        if (CountLogLinesContaining("received signal 2") != 1) return 15;
        return 0;
    });
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// QuilStart tells the two cases apart, -1 for a null path and -2 for a file that cannot be read,
// while QuilRecvStart returns -1 for both. The poll count of zero proves that the loop was not
// entered.
TEST(QuilRecvStart, FoldsBothStartFailuresIntoMinusOneWithoutPolling) {
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-1, api->QuilRecvStart(spi, nullptr));
    EXPECT_EQ(-1, api->QuilRecvStart(spi, (quil_test::TestDirectory() + "/missing.ini").c_str()));
    EXPECT_EQ(0u, enyx_sim::CallCount(enyx_sim::Call::A2cStreamPollOnce));
}

TEST(QuilRecv, RefusesAnObjectThatWasNeverStartedAndSaysSoOnce) {
    ApiHolder api;
    ApiHolder other;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-1, api->QuilRecv());
    }
    EXPECT_EQ(-1, other->QuilRecv());
    // Four refused calls on two objects give two lines: the message is limited per object, not per
    // call and not per process.
    EXPECT_EQ(2u, CountLogLines("QuilStart has not succeeded, QuilRecv refused"));
    EXPECT_TRUE(enyx_sim::CallLog().empty());
}

TEST(QuilRecv, RefusesAManagerWhoseStartFailedWithoutSetUpOrPoll) {
    // Channel 0's streams are missing: the register driver is up, the set-up
    // could run, but the start failed.
    enyx_sim::AcceleratorConfig card = enyx_sim::DefaultAccelerator(0);
    // Erasing the first entry removes channel 0 only as long as the default card lists its streams
    // in channel order.
    card.a2cStreams.erase(card.a2cStreams.begin());
    card.c2aStreams.erase(card.c2aStreams.begin());
    enyx_sim::Configure({card});
    const std::string path = WriteConfigFile("manager.ini", ConfigText(0, "dce_level1=disabled"));
    RecordingSpi spi;
    ApiHolder api;
    // Fatal, since the refusals below mean something only after a failed start.
    ASSERT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(-1, api->QuilRecv());
    EXPECT_EQ(-1, api->QuilRecv());
    // A manager's receive call can run the card set-up, so the refusal has to come before both the
    // set-up and the poll. One log line for two calls shows the same once-per-object rule as for
    // an object that was never started.
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
    EXPECT_EQ(0u, enyx_sim::CallCount(enyx_sim::Call::A2cStreamPollOnce));
    EXPECT_EQ(1u, CountLogLines("QuilStart has not succeeded, QuilRecv refused"));
}

TEST(QuilStart, RefusesASecondStartAfterASuccessfulOne) {
    const std::string path = WriteConfigFile("channel2.ini", ConfigText(2));
    RecordingSpi first;
    RecordingSpi second;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(first, path.c_str()));
    EXPECT_EQ(-2, api->QuilStart(second, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("already started, QuilStart refused"));
    // The version line and the stream creation each still count one, so the second call was turned
    // away before it did any start-up work.
    EXPECT_EQ(1u, CountLogLinesContaining("QUIL_U50_VERSION["));
    EXPECT_EQ(1u, enyx_sim::CallCount(enyx_sim::Call::A2cStreamCreate));

    // The first callback object stays in charge.
    ASSERT_TRUE(QueueBatch(2, {sessiongen::BuildLevel2Message(kLevel2Types[3], 9)}));
    EXPECT_EQ(1, api->QuilRecv());
    EXPECT_EQ(1u, first.RecordCount());
    EXPECT_EQ(0u, second.RecordCount());
}

// Follows the stream handles through a failed start, a retry on the same object and destruction.
// The receive stream opened by the failed attempt stays with the object, and the retry must end
// with one of each kind rather than open a second receive stream.
TEST(QuilStart, MayRunAgainAfterAFailedStartAndKeepsOneStreamPair) {
    const std::string path = WriteConfigFile("channel6.ini", ConfigText(6));
    // The injected failure hits one call: the first start fails on it and the second one gets its
    // stream.
    enyx_sim::FailCall(enyx_sim::Call::C2aStreamCreate);
    RecordingSpi spi;
    {
        // The inner block ends the holder's life before the handle counts are read. The callback
        // object is declared outside it and so outlives the API object that refers to it.
        ApiHolder api;
        ASSERT_EQ(-2, api->QuilStart(spi, path.c_str()));
        // The receive stream is created before the send stream, so it is already open when the
        // failure strikes.
        EXPECT_EQ(1, enyx_sim::LiveHandles(enyx_sim::Handle::A2cStream));
        ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
        EXPECT_EQ(1, enyx_sim::LiveHandles(enyx_sim::Handle::A2cStream));
        EXPECT_EQ(1, enyx_sim::LiveHandles(enyx_sim::Handle::C2aStream));
        ASSERT_TRUE(QueueBatch(6, {Level1Message(1)}));
        EXPECT_EQ(1, api->QuilRecv());
    }
    EXPECT_EQ(0, enyx_sim::LiveHandles(enyx_sim::Handle::A2cStream));
    EXPECT_EQ(0, enyx_sim::LiveHandles(enyx_sim::Handle::C2aStream));
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

TEST(QuilStart, NullPathChangesNothing) {
    const std::string path = WriteConfigFile("channel1.ini", ConfigText(1));
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-1, api->QuilStart(spi, nullptr));
    EXPECT_EQ(1u, CountLogLines("lpConfig is nullptr"));
    // The null check comes before any call to the card library, and the object stays as if
    // untouched: the start below with a proper path succeeds.
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(0, api->QuilStart(spi, path.c_str()));
}

TEST(QuilStart, RefusesAPathOf256CharactersBeforeAnythingElse) {
    const std::string good = WriteConfigFile("channel5.ini", ConfigText(5));
    // A longer path whose first 255 characters name the good file: cutting
    // it would silently open that file.
    const std::string tooLong = good + std::string(256 - good.size(), '/');
    ASSERT_EQ(256u, tooLong.size());
    RecordingSpi spi;
    ApiHolder api;
    EXPECT_EQ(-2, api->QuilStart(spi, tooLong.c_str()));
    EXPECT_EQ(1u, CountLogLines("lpConfig is longer than the limit of 255 characters"));
    // No version line and no library call: the length is checked ahead of the rest of the
    // start-up.
    EXPECT_EQ(0u, CountLogLinesContaining("QUIL_U50_VERSION["));
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(-2, api->QuilStart(spi, (good + std::string(5000, '/')).c_str()));

    // 255 characters are taken as they are.
    const std::string longest = quil_test::TestDirectory() + "/" +
                                std::string(255 - quil_test::TestDirectory().size() - 1, 'x');
    ASSERT_EQ(255u, longest.size());
    EXPECT_EQ(-2, api->QuilStart(spi, longest.c_str()));
    // The log shows it cut like any text of the file.
    EXPECT_EQ(1u, CountLogLines("ReadConfig " + longest.substr(0, 80) + "... (255 bytes) failed"));

    // After three refused starts the same object still starts with the short path, so a refusal
    // leaves nothing behind that blocks it.
    EXPECT_EQ(0, api->QuilStart(spi, good.c_str()));
}

// One start-up failure: how the card is set up, the lines the start writes.
struct StartFailureCase {
    const char* name;
    int32_t channel;
    // The four flags are filled by position in the list of cases, so their order here must not
    // change without changing every case. With all of them false the card would be complete and
    // the start would succeed.
    bool missingFile;
    bool noCard;
    bool dropA2c;
    bool dropC2a;
    // Each line must appear exactly once, compared as a whole line.
    std::vector<std::string> lines;
    bool opensDma;  // the DMA driver was asked to open the streams
};

// GoogleTest finds this overload through the type's namespace and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const StartFailureCase& param, std::ostream* lpOut) { *lpOut << param.name; }

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

// Removes the stream by name, not by position, so it works for any channel. The return right after
// erase matters: the iterator is no longer valid for the loop's increment. A name that is not
// found leaves the list as it was.
void DropStream(std::vector<enyx_sim::StreamConfig>& streams, int32_t channel) {
    const std::string name = enyx_sim::ChannelStreamName(static_cast<uint32_t>(channel));
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        if (it->name == name) {
            streams.erase(it);
            return;
        }
    }
}

// Breaks one thing per case, then checks three stages: the log of the failed start, the refused
// poll, and after the holder's block that no handle is left open and no register was written.
TEST_P(StartFailure, ReturnsMinusTwoWithItsLinesAndDestructionReleasesWhatWasOpened) {
    const StartFailureCase& param = GetParam();
    if (param.noCard) {
        // An empty list stands for a machine without a card. In the other branch the card exists
        // and lacks at most the two streams of the channel under test.
        enyx_sim::Configure({});
    } else {
        enyx_sim::AcceleratorConfig card = enyx_sim::DefaultAccelerator(0);
        if (param.dropA2c) DropStream(card.a2cStreams, param.channel);
        if (param.dropC2a) DropStream(card.c2aStreams, param.channel);
        enyx_sim::Configure({card});
    }
    const std::string path = param.missingFile ? quil_test::TestDirectory() + "/absent.ini"
                                               : WriteConfigFile("start.ini", ConfigText(param.channel));
    RecordingSpi spi;
    {
        ApiHolder api;
        EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
        for (const std::string& line : param.lines) {
            EXPECT_EQ(1u, CountLogLines(line)) << line;
        }
        EXPECT_EQ(1u, CountLogLines("_Init error"));
        EXPECT_EQ(0u, CountLogLinesContaining("FPGA COMPILE_DATE"));
        // Separates failures before the DMA step from those within it: a missing file or card must
        // stop the start before the streams are even listed.
        EXPECT_EQ(param.opensDma ? 1u : 0u, enyx_sim::CallCount(enyx_sim::Call::EnumerateA2cStreams));
        EXPECT_EQ(-1, api->QuilRecv());
    }
    EXPECT_EQ(0, enyx_sim::LiveHandles(enyx_sim::Handle::A2cStream));
    EXPECT_EQ(0, enyx_sim::LiveHandles(enyx_sim::Handle::C2aStream));
    EXPECT_EQ(0, enyx_sim::LiveHandles(enyx_sim::Handle::Filter));
    EXPECT_TRUE(enyx_sim::Misuses().empty());
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
}

// OnlyReceiveStream is the case with something to release, since its receive stream exists and
// only the send stream is absent. ManagerWithoutStream shows that even channel 0 writes no
// register when its start fails.
INSTANTIATE_TEST_SUITE_P(
    Codes, StartFailure,
    ::testing::Values(
        StartFailureCase{"MissingFile", 1, true, false, false, false, {"_ReadConfig failed"}, false},
        StartFailureCase{"NoCard", 1, false, true, false, false, {"Reg Init failed"}, false},
        StartFailureCase{"NoStream", 4, false, false, true, true, {"Reg Init successful", "DMA Init failed"}, true},
        StartFailureCase{"OnlyReceiveStream", 9, false, false, false, true, {"DMA Init failed"}, true},
        StartFailureCase{"ManagerWithoutStream", 0, false, false, true, true, {"DMA Init failed"}, true}),
    [](const ::testing::TestParamInfo<StartFailureCase>& caseInfo) { return std::string(caseInfo.param.name); });

// The card library's lines name no key of the file: one more line names the
// `device` value, its line and the index that could not be opened.
TEST(StartFailureLines, CardIndexThatCannotBeOpenedNamesTheDeviceLine) {
    enyx_sim::Configure({enyx_sim::DefaultAccelerator(0)});
    RecordingSpi spi;
    ApiHolder api;
    // The device key stands on the third line of this text, which is where the number in the
    // expected message comes from. Only card 0 is configured, so index 3 cannot be opened.
    const std::string path = WriteConfigFile("card3.ini", "[config]\nlog_level = 15\ndevice = xilinx3:5\n");
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("Reg Init failed"));
    EXPECT_EQ(1u, CountLogLines("card index 3 of device[xilinx3:5] (" + path + " line 3) could not be opened"));
    EXPECT_TRUE(enyx_sim::RegisterWrites().empty());
}

TEST(StartFailureLines, CardIndexOfTheDefaultDeviceSaysThatNoneIsSet) {
    enyx_sim::Configure({});
    RecordingSpi spi;
    ApiHolder api;
    // Without a device key the default xilinx0:0 applies. There is no line to point at, so the
    // message names the file and the default instead.
    const std::string path = WriteConfigFile("manager.ini", "[config]\ndce_level1 = disabled\n");
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("card index 0 could not be opened: " + path + " sets no device, xilinx0:0 is the "
                                "default"));
}

// The path in these lines is the user's text, shown escaped.
TEST(StartFailureLines, CardIndexLinesShowThePathEscaped) {
    enyx_sim::Configure({});
    // The folder is expected unchanged in the log, which holds only if its own name needs no
    // escaping.
    const std::string shownFolder = quil_test::TestDirectory();
    const std::string withDevice = WriteConfigFile("\x1b[2Jcard3.ini", "[config]\ndevice = xilinx3:5\n");
    const std::string withoutDevice = WriteConfigFile("\x1b[2Jmanager.ini", "[config]\ndce_level1 = disabled\n");
    RecordingSpi spi;
    ApiHolder first;
    EXPECT_EQ(-2, first->QuilStart(spi, withDevice.c_str()));
    ApiHolder second;
    EXPECT_EQ(-2, second->QuilStart(spi, withoutDevice.c_str()));
    EXPECT_EQ(1u, CountLogLines("card index 3 of device[xilinx3:5] (" + shownFolder +
                                "/\\x1b[2Jcard3.ini line 2) could not be opened"));
    EXPECT_EQ(1u, CountLogLines("card index 0 could not be opened: " + shownFolder +
                                "/\\x1b[2Jmanager.ini sets no device, xilinx0:0 is the default"));
    // Searches the raw log for the control sequence itself, so a line other than the two expected
    // ones cannot carry it through either.
    EXPECT_EQ(std::string::npos, quil_test::ReadLogBytes().find("\x1b[2J"));
}

TEST(StartFailureLines, MissingFileNamesThePathAndLeavesTheCardAlone) {
    RecordingSpi spi;
    ApiHolder api;
    const std::string path = quil_test::TestDirectory() + "/absent.ini";
    EXPECT_EQ(-2, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines("ReadConfig " + path + " failed"));
    EXPECT_TRUE(enyx_sim::CallLog().empty());
}

// A configuration the loader refuses: the start fails before the card is
// touched. Each in a child with a deadline, since a start that waited on a
// FIFO would hold the process-wide start lock for good.
enum class RefusedPath { Folder, Fifo, Named, Oversize, Device, Loop };

// text and reason may be null, depending on kind: Named and Device need text, and every kind
// except Device needs reason. The test uses them without a check, so a new case has to follow
// this.
struct RefusedConfigCase {
    const char* name;
    RefusedPath kind;
    const char* text;    // the path for Named, the value of `device` for Device
    const char* reason;  // the loader's line after "ReadConfig <path> failed"
};

void PrintTo(const RefusedConfigCase& param, std::ostream* lpOut) { *lpOut << param.name; }

class StartRefusesConfig : public ::testing::TestWithParam<RefusedConfigCase> {};

// Builds the refused path inside the child, starts once and reports through the exit code: 10 for
// a failed preparation, 11 to 17 for the check that did not hold. The deadline of 30 turns a start
// that hangs into a failed test.
TEST_P(StartRefusesConfig, ReturnsMinusTwoWithoutAnyVendorCall) {
    const RefusedConfigCase& param = GetParam();
    const quil_test::ChildResult result = quil_test::RunInChild(
        [&param] {
            std::string path;
            switch (param.kind) {
                case RefusedPath::Folder:
                    path = quil_test::TestDirectory();
                    break;
                case RefusedPath::Fifo:
                    path = quil_test::TestDirectory() + "/fifo.ini";
                    // Opening a FIFO for reading normally blocks until a writer appears, and none
                    // does here.
                    if (mkfifo(path.c_str(), 0600) != 0) return 10;
                    break;
                case RefusedPath::Named:
                    path = param.text;
                    break;
                case RefusedPath::Oversize:
                    // A valid configuration followed by one long comment line. The filler alone
                    // equals the limit of 1048576 bytes, so the file is over it whatever the
                    // length of the text in front, and size is the only ground for refusal.
                    path = WriteConfigFile("big.ini", ConfigText(3) + "#" + std::string(1048576, 'x') + "\n");
                    break;
                case RefusedPath::Device:
                    path = WriteConfigFile("refused.ini", std::string("[config]\ndevice=") + param.text + "\n");
                    break;
                case RefusedPath::Loop:
                    path = quil_test::TestDirectory() + "/loop.ini";
                    // The relative target resolves in the link's own directory, so the link points
                    // to itself and opening it fails with ELOOP.
                    if (symlink("loop.ini", path.c_str()) != 0) return 10;
                    break;
            }
            RecordingSpi spi;
            ApiHolder api;
            if (api->QuilStart(spi, path.c_str()) != -2) return 11;
            if (CountLogLines("ReadConfig " + path + " failed") != 1) return 13;
            // A bad device value is reported with its line number and the rejected text, so the
            // expected line is assembled here. The other kinds fail at the file itself and take
            // their wording from the case.
            if (param.kind == RefusedPath::Device) {
                const std::string line = "ReadConfig " + path + " line 2: device[" + param.text +
                                         "] is not xilinx<card>:<channel> with card 0-65535 and channel 0-15";
                if (CountLogLines(line) != 1) return 12;
            } else if (CountLogLines("ReadConfig " + path + " " + param.reason) != 1) {
                return 14;
            }
            if (CountLogLines("_ReadConfig failed") != 1 || CountLogLines("_Init error") != 1) return 15;
            if (!enyx_sim::CallLog().empty()) return 16;
            if (api->QuilRecv() != -1) return 17;
            return 0;
        },
        30);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// The reasons after "cannot be opened" are the system's own error texts. /dev/null/x.ini gives
// "Not a directory" because a path component is a device, and 65536 is the first card number above
// the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Files, StartRefusesConfig,
    ::testing::Values(
        RefusedConfigCase{"Directory", RefusedPath::Folder, nullptr, "is not a regular file"},
        RefusedConfigCase{"Fifo", RefusedPath::Fifo, nullptr, "is not a regular file"},
        RefusedConfigCase{"DevZero", RefusedPath::Named, "/dev/zero", "is not a regular file"},
        RefusedConfigCase{"DevNull", RefusedPath::Named, "/dev/null", "is not a regular file"},
        RefusedConfigCase{"OverTheSizeLimit", RefusedPath::Oversize, nullptr, "is larger than 1048576 bytes"},
        RefusedConfigCase{"Missing", RefusedPath::Named, "no-such.ini", "cannot be opened: No such file or directory"},
        RefusedConfigCase{"UnderAFile", RefusedPath::Named, "/dev/null/x.ini", "cannot be opened: Not a directory"},
        RefusedConfigCase{"SymbolicLinkLoop", RefusedPath::Loop, nullptr,
                          "cannot be opened: Too many levels of symbolic links"},
        RefusedConfigCase{"DeviceWithTrailingText", RefusedPath::Device, "xilinx0:5x", nullptr},
        RefusedConfigCase{"DeviceCardAbove65535", RefusedPath::Device, "xilinx65536:1", nullptr},
        RefusedConfigCase{"DeviceWithoutChannel", RefusedPath::Device, "xilinx1", nullptr}),
    [](const ::testing::TestParamInfo<RefusedConfigCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Brackets in a comment and CRLF line ends: still channel 5's file, so the
// object neither becomes the manager nor programs the card. In a child: a
// manager would wait for a snapshot that never comes.
TEST(StartConfigSyntax, BracketsInACommentAndCarriageReturnsKeepTheChannel) {
    const quil_test::ChildResult result = quil_test::RunInChild(
        [] {
            // The text mixes three traps: a bracket pair inside a comment on the device line, CR
            // before each LF, and a blank after the number 15. Reading the brackets as a new
            // section or keeping the CR in a value would change the outcome.
            const std::string path =
                WriteConfigFile("channel5.ini", "[config]\r\ndevice = xilinx0:5 # see [notes]\r\n"
                                                "log_level = 15 \r\nwait_snap_timeout = 1\r\n");
            RecordingSpi spi;
            ApiHolder api;
            if (api->QuilStart(spi, path.c_str()) != 0) return 10;
            // The parsed result itself is checked first. Had the device value been lost, the
            // default xilinx0:0 would apply and the object would be channel 0, the manager.
            if (CountLogLines("bus_id[0] channel_id[5]") != 1) return 11;
            if (CountLogLines("DMA[CUSTOM_CHAN5_DATA] Init successful") != 1) return 12;
            if (!enyx_sim::RegisterWrites().empty()) return 13;
            if (CountLogLinesContaining("FPGA Init......begin") != 0) return 14;
            return 0;
        },
        30);
    EXPECT_TRUE(result.Succeeded()) << quil_test::Describe(result);
}

// ---- one process drives one card: a start-up on a second card index is
// refused before it touches the card the process already drives.
struct SecondCardCase {
    const char* name;
    int32_t firstChannel;  // on card 0
    int32_t secondChannel;  // on card 1
};

void PrintTo(const SecondCardCase& param, std::ostream* lpOut) { *lpOut << param.name; }

class SecondCard : public ::testing::TestWithParam<SecondCardCase> {};

// Starts one object on card 0, tries another on card 1, and compares the simulator's counters
// around the second attempt. It ends with a delivery to the first object, to show that its streams
// survived.
TEST_P(SecondCard, StartOnAnotherCardIndexFailsAndLeavesTheFirstCardAlone) {
    const SecondCardCase& param = GetParam();
    // Both cards exist in the simulator, so the second start cannot fail for want of hardware.
    enyx_sim::Configure({enyx_sim::DefaultAccelerator(0), enyx_sim::DefaultAccelerator(1)});
    // A manager among them programs its card: level 2 only, so no snapshot wait.
    const std::string firstPath =
        WriteConfigFile("first.ini", ConfigText(param.firstChannel, "dce_level1=disabled"));
    const std::string secondPath =
        WriteConfigFile("second.ini", "[config]\ndevice = xilinx1:" + std::to_string(param.secondChannel) +
                                          "\nlog_level=15\ndce_level1=disabled\n");
    RecordingSpi firstSpi;
    RecordingSpi secondSpi;
    ApiHolder first;
    ApiHolder second;
    ASSERT_EQ(0, first->QuilStart(firstSpi, firstPath.c_str()));

    // Baselines are taken after the first start because a manager resets and writes to its own
    // card. Only growth from here on would belong to the refused start; comparing with zero would
    // fail for the manager cases.
    const uint32_t resets = enyx_sim::CoreResetCount();
    const size_t writes = enyx_sim::RegisterWrites().size();
    const size_t streamLookups = enyx_sim::CallCount(enyx_sim::Call::EnumerateA2cStreams);
    EXPECT_EQ(-2, second->QuilStart(secondSpi, secondPath.c_str()));
    EXPECT_EQ(1u, CountLogLines("card 1 requested, but card 0 is the card this process drives"));
    EXPECT_EQ(1u, CountLogLines("Reg Init failed"));
    EXPECT_EQ(0u, CountLogLinesContaining("could not be opened"));  // the card library's line says it all
    EXPECT_EQ(1u, CountLogLines("_Init error"));
    EXPECT_EQ(resets, enyx_sim::CoreResetCount());
    EXPECT_EQ(writes, enyx_sim::RegisterWrites().size());
    EXPECT_EQ(streamLookups, enyx_sim::CallCount(enyx_sim::Call::EnumerateA2cStreams));
    EXPECT_EQ(-1, second->QuilRecv());

    // The first object goes on receiving from its card.
    ASSERT_TRUE(QueueBatch(param.firstChannel, {sessiongen::BuildLevel2Message(kLevel2Types[0], 5)}));
    EXPECT_EQ(1, first->QuilRecv());
    EXPECT_EQ(1u, firstSpi.RecordCount());
    EXPECT_EQ(0u, secondSpi.RecordCount());
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

// The pairs cover manager and plain channel in both roles. ManagerThenManager uses channel 0
// twice, so the two files ask for the same channel and differ in the card index.
INSTANTIATE_TEST_SUITE_P(
    Objects, SecondCard,
    ::testing::Values(SecondCardCase{"ManagerThenManager", 0, 0}, SecondCardCase{"ManagerThenChannel", 0, 4},
                      SecondCardCase{"ChannelThenManager", 3, 0}, SecondCardCase{"ChannelThenChannel", 3, 7}),
    [](const ::testing::TestParamInfo<SecondCardCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Reads the affinity mask of the calling thread, which is what pid 0 means. The result is in
// ascending order, and an empty list stands for a failed call.
std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

TEST(BindCpu, PinsTheStartingThreadToTheConfiguredCpu) {
    const std::vector<int> before = AllowedCpus();
    ASSERT_FALSE(before.empty());
    // Picks a CPU from the current mask, the highest one, because a fixed number might not be
    // available where the test runs, for example in a restricted container.
    const int cpu = before.back();
    const std::string path = WriteConfigFile("cpu.ini", ConfigText(8, "cpucore=" + std::to_string(cpu)));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    // The start runs on this thread, so reading the thread's own mask again shows the binding: one
    // CPU is left.
    EXPECT_EQ(std::vector<int>{cpu}, AllowedCpus());
    EXPECT_EQ(1u, CountLogLines("set CPU[" + std::to_string(cpu) + "] affinity successful."));
}

struct NoBindingCase {
    const char* name;
    const char* key;
    // The complete log line, not a fragment, since it is matched as a whole.
    const char* warning;
};

void PrintTo(const NoBindingCase& param, std::ostream* lpOut) { *lpOut << param.name; }

class BindCpuRefused : public ::testing::TestWithParam<NoBindingCase> {};

// A CPU that cannot be set is no reason to fail the start: it returns 0, writes one warning and
// leaves the thread's mask exactly as it was before.
TEST_P(BindCpuRefused, WarnsAndStartsUnpinned) {
    const std::vector<int> before = AllowedCpus();
    const std::string path = WriteConfigFile("cpu.ini", ConfigText(8, GetParam().key));
    RecordingSpi spi;
    ApiHolder api;
    ASSERT_EQ(0, api->QuilStart(spi, path.c_str()));
    EXPECT_EQ(1u, CountLogLines(GetParam().warning));
    EXPECT_EQ(0u, CountLogLinesContaining("affinity successful"));
    EXPECT_EQ(before, AllowedCpus());
}

// An absent key shows up as CPU -1 and has its own wording, distinct from a configured value that
// is refused. 1024 is the first number past a cpu_set_t, which holds 0 to 1023, and -2 checks a
// negative value that differs from the -1 of an absent key.
INSTANTIATE_TEST_SUITE_P(
    Values, BindCpuRefused,
    ::testing::Values(NoBindingCase{"Absent", "", "could not set CPU[-1] affinity"},
                      NoBindingCase{"Beyond1023", "cpucore=1024", "set CPU[1024] affinity failed."},
                      NoBindingCase{"Negative", "cpucore=-2", "set CPU[-2] affinity failed."}),
    [](const ::testing::TestParamInfo<NoBindingCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
