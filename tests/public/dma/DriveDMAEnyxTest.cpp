// The DMA stream driver against the simulated card.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "include/DateType.h"
#include "public/dma/DriveDMAEnyx.h"
#include "public/reg/DriveRegEnyx.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"
#include "support/SimCardSupport.h"

namespace {

using enyx_sim::Call;
using enyx_sim::Handle;
using Quil_U50::CDrvDMAEnyx;
using Quil_U50::CFPGADMANameType;

using Line = quil_test::DriverLine;
using quil_test::ErrText;
using quil_test::ExpectNoTransientHandles;
using quil_test::ReadDriverLines;

// UnSafeCopyFrom takes the text from c_str(), so the string has to live only until the copy
// returns. The names passed in this way are at most 18 characters long, as in CUSTOM_CHAN16_DATA.
CFPGADMANameType Name(const std::string& text)
{
    CFPGADMANameType name;
    name.UnSafeCopyFrom(text.c_str());
    return name;
}

// The start-up opens the register driver first; the DMA driver then finds
// the accelerator already held.
void OpenCard()
{
    // ASSERT_EQ returns from the enclosing function, which is why this helper is void. The
    // register driver is reached through GetInstance(), so the test holds no object for it.
    ASSERT_EQ(Quil_U50::CDrvRegEnyx::GetInstance().Init(0, 474), 0);
    // The calls that opened the register driver are dropped here, so a test that compares the
    // whole call list sees just what the DMA driver did.
    enyx_sim::ClearCallLog();
}

// Both counts are exact, so a leaked stream and one closed too early fail alike. The a2c stream is
// the receiving side, polled by RecvOnce; the c2a stream is the sending side, used by Send.
void ExpectOnlyStreamsLive(int64_t a2c, int64_t c2a)
{
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::A2cStream), a2c);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::C2aStream), c2a);
    ExpectNoTransientHandles();
}

// What the handler saw, one entry per call in both vectors: messages[i] and contexts[i] belong to
// the same call.
struct Received {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<void*> contexts;
};

// Handler given to RecvOnce. It copies the bytes, so the test can compare them after the poll has
// returned. The param is the Received object itself, and storing that pointer lets a test check
// that the driver hands it through unchanged.
void Collect(const uint8_t* data, uint32_t size, void* param)
{
    auto* received = static_cast<Received*>(param);
    received->messages.emplace_back(data, data + size);
    received->contexts.push_back(param);
}

// The cast to void* drops the function type, so the compiler cannot check Collect against the way
// the driver calls it. If the handler's parameters change, Collect must be changed by hand.
void* Handler()
{
    return reinterpret_cast<void*>(&Collect);
}

// ---- opening -----------------------------------------------------------------

TEST(DmaDriverInit, OpensTheNamedPairAndReadsBothMtus)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN3_DATA")), 0);
    // The order shows the resources at work: one filter serves both enumerations and goes away
    // after the second, and each descriptor list is freed once its stream has been created. The
    // MTUs are read last because they need the open streams. No accelerator lookup appears, since
    // the register driver already holds the card.
    const std::vector<std::string> expected = {
        "enyx_hw_filter_create", "enyx_hw_filter_set_name", "enyx_hw_accelerator_enumerate_a2c_streams",
        "enyx_hw_a2c_stream_create", "enyx_hw_free_a2c_stream_descriptors",
        "enyx_hw_accelerator_enumerate_c2a_streams", "enyx_hw_c2a_stream_create",
        "enyx_hw_free_c2a_stream_descriptors", "enyx_hw_filter_destroy", "enyx_hw_a2c_stream_get_mtu",
        "enyx_hw_c2a_stream_get_mtu"};
    EXPECT_EQ(enyx_sim::CallNames(), expected);
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'I', "Init", "Init DMA success! DMAName:CUSTOM_CHAN3_DATA"}}));
    ExpectOnlyStreamsLive(1, 1);

    // The send MTU bounds Send: exactly the MTU goes out, one byte more does not.
    std::vector<uint8_t> message(enyx_sim::kDefaultC2aMtu, 0x42);
    EXPECT_EQ(driver.Send(message.data(), enyx_sim::kDefaultC2aMtu), 0);
    enyx_sim::ClearCallLog();
    // The buffer grows along with the size, so the call below never claims more bytes than the
    // vector holds.
    message.push_back(0x43);
    EXPECT_EQ(driver.Send(message.data(), enyx_sim::kDefaultC2aMtu + 1), -1);
    // The size test comes before the vendor call: 4097 is above 4096, so the card is not reached.
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(ReadDriverLines().back(), (Line{'E', "Send", "send error, exceed c2amtu, sendsize:4097, mtu:4096"}));
    // Still one message, the one of 4096 bytes. This is an ASSERT because the next line indexes
    // the first element.
    ASSERT_EQ(enyx_sim::SentMessages("CUSTOM_CHAN3_DATA").size(), 1u);
    EXPECT_EQ(enyx_sim::SentMessages("CUSTOM_CHAN3_DATA")[0].size(), enyx_sim::kDefaultC2aMtu);
}

TEST(DmaDriverInit, EveryChannelNameOpens)
{
    OpenCard();
    for (uint32_t channel = 0; channel < 16; ++channel) {
        CFPGADMANameType name("CUSTOM_CHAN");
        name.Append(static_cast<int32_t>(channel)).Append("_DATA");
        // CUSTOM_CHAN has 11 characters and _DATA has 5, so a one-digit channel gives 17 and a
        // two-digit channel 18. This shows that the number went in as decimal digits.
        EXPECT_EQ(name.Length(), channel < 10 ? 17u : 18u);
        // The driver lives for one turn of the loop, so its pair is closed before the next channel
        // opens and nothing is live at the end.
        CDrvDMAEnyx driver;
        EXPECT_EQ(driver.Init(0, name), 0) << name.data();
    }
    ExpectOnlyStreamsLive(0, 0);
}

TEST(DmaDriverInit, WithoutARegisterDriverItLooksTheAcceleratorUpItself)
{
    // OpenCard is left out on purpose: with no register driver holding the card, Init has to find
    // the accelerator by itself, and one accelerator handle is live afterwards.
    CDrvDMAEnyx driver;
    EXPECT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Accelerator), 1);
    ExpectOnlyStreamsLive(1, 1);
}

TEST(DmaDriverInit, FailedAcceleratorLookup)
{
    enyx_sim::FailCall(Call::EnumerateAccelerators, enyx_sim::Fault{EIO});
    {
        CDrvDMAEnyx driver;
        EXPECT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), -1);
        // Two lines for one failure: the lookup logs the cause with its errno text, then Init logs
        // that it gave up.
        EXPECT_EQ(ReadDriverLines(),
                  (std::vector<Line>{{'E', "_DrvEnyxCoreGetAcc", "Could not find accelerator." + ErrText(EIO)},
                                     {'E', "Init", "GetHwAccelerator failed!"}}));
        EXPECT_EQ(enyx_sim::CallCount(Call::EnumerateA2cStreams), 0u);
    }
    ExpectOnlyStreamsLive(0, 0);
}

// One way for Init to fail, with what must be logged and what must still be held afterwards. For
// example, C2aCreate fails with the a2c stream already open, so it expects a2cOpen 1, c2aOpen 0
// and one descriptor of each kind.
struct InitFailure {
    const char* name;
    Call call;  // Call::Count: the card itself makes the step fail
    enyx_sim::Fault fault;
    std::string channel;
    // Text of the line logged by _InitDma; the closing line from Init is the same in all cases.
    std::string line;
    // Streams still open after the failed Init. They stay with the driver until its destructor
    // runs.
    int64_t a2cOpen;
    int64_t c2aOpen;
    uint64_t a2cDescriptors;  // descriptors the card made (each released once)
    uint64_t c2aDescriptors;
};

// The case name, not the bytes of the case, in test names and failure messages.
void PrintTo(const InitFailure& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }


// The defaults describe a plain error return of -1. With a count of 2 and fillSlot set, an
// enumeration reports two matches and still hands out a descriptor, so the TwoA2cStreams and
// TwoC2aStreams cases expect that descriptor to be counted.
enyx_sim::Fault Fault(int err, ssize_t count = -1, bool fillSlot = false)
{
    enyx_sim::Fault fault;
    fault.errnoValue = err;
    fault.count = count;
    fault.fillSlot = fillSlot;
    return fault;
}

// The rows follow the order of the steps inside Init, so the four numbers at the end climb from
// all 0 for the filter steps to all 1 for the MTU steps. A new step belongs at its place in that
// order.
std::vector<InitFailure> InitFailures()
{
    const std::string chan = "CUSTOM_CHAN0_DATA";
    return {
        {"FilterCreate", Call::FilterCreate, Fault(ENOMEM), chan, "Could not create dma filter." + ErrText(ENOMEM), 0,
         0, 0, 0},
        {"FilterName", Call::FilterSetName, Fault(EINVAL), chan,
         "Could not set dma filter name: CUSTOM_CHAN0_DATA." + ErrText(EINVAL), 0, 0, 0, 0},
        {"NoSuchName", Call::Count, Fault(0), "CUSTOM_CHAN16_DATA", "Could not find a2c stream." + ErrText(ENOENT), 0,
         0, 0, 0},
        {"A2cEnumerationError", Call::EnumerateA2cStreams, Fault(EIO), chan,
         "Could not find a2c stream." + ErrText(EIO), 0, 0, 0, 0},
        {"TwoA2cStreams", Call::EnumerateA2cStreams, Fault(EEXIST, 2, true), chan,
         "Could not find a2c stream." + ErrText(EEXIST), 0, 0, 1, 0},
        {"A2cCreate", Call::A2cStreamCreate, Fault(ENOMEM), chan, "Could not create a2c stream." + ErrText(ENOMEM), 0,
         0, 1, 0},
        {"OnlyA2cCarriesTheName", Call::Count, Fault(0), "ONLY_A2C", "Could not find c2a stream." + ErrText(ENOENT), 1,
         0, 1, 0},
        {"C2aEnumerationError", Call::EnumerateC2aStreams, Fault(EIO), chan,
         "Could not find c2a stream." + ErrText(EIO), 1, 0, 1, 0},
        {"TwoC2aStreams", Call::EnumerateC2aStreams, Fault(EEXIST, 2, true), chan,
         "Could not find c2a stream." + ErrText(EEXIST), 1, 0, 1, 1},
        {"C2aCreate", Call::C2aStreamCreate, Fault(ENOMEM), chan, "Could not create c2a stream." + ErrText(ENOMEM), 1,
         0, 1, 1},
        {"A2cMtu", Call::A2cStreamGetMtu, Fault(EIO), chan, "Could not get a2c mtu." + ErrText(EIO), 1, 1, 1, 1},
        {"C2aMtu", Call::C2aStreamGetMtu, Fault(EIO), chan, "Could not get c2a mtu." + ErrText(EIO), 1, 1, 1, 1},
    };
}

class DmaDriverInitFailure : public ::testing::TestWithParam<InitFailure> {};

TEST_P(DmaDriverInitFailure, LogsTheStepAndInitAndReleasesTheRest)
{
    const InitFailure& c = GetParam();
    enyx_sim::AcceleratorConfig card = enyx_sim::DefaultAccelerator(0);
    // This name exists on the receiving side alone: the a2c stream opens, then the c2a enumeration
    // finds nothing and ends with ENOENT.
    card.a2cStreams.push_back({"ONLY_A2C", 256});
    enyx_sim::Configure({card});
    // The card is configured before this call, so the accelerator opened here already has the
    // extra stream. The fault is armed after it, so that the register driver's own start-up cannot
    // use it up.
    OpenCard();
    // Baseline for the check below, which then counts just the filters this Init creates.
    const uint64_t filtersBefore = enyx_sim::CreatedHandles(Handle::Filter);
    if (c.call != Call::Count) {
        enyx_sim::FailCall(c.call, c.fault);
    }
    {
        CDrvDMAEnyx driver;
        EXPECT_EQ(driver.Init(0, Name(c.channel)), -1);
        EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'E', "_InitDma", c.line}, {'E', "Init", "Init DMA failed!"}}));
        ExpectOnlyStreamsLive(c.a2cOpen, c.c2aOpen);
        // One filter is made in each case except the one where creating it fails, so the same
        // filter is used for both directions even when the second one fails.
        EXPECT_EQ(enyx_sim::CreatedHandles(Handle::Filter) - filtersBefore, c.call == Call::FilterCreate ? 0u : 1u);
        EXPECT_EQ(enyx_sim::CreatedHandles(Handle::A2cDescriptor), c.a2cDescriptors);
        EXPECT_EQ(enyx_sim::CreatedHandles(Handle::C2aDescriptor), c.c2aDescriptors);
        // From here on the log can hold nothing but the calls of the destructor, which runs at the
        // closing brace.
        enyx_sim::ClearCallLog();
    }
    // The destructor destroys what exists, receive stream first.
    std::vector<std::string> destroys;
    // The expected calls follow from the open counts: A2cMtu gives both destroys, C2aCreate just
    // the a2c one, and FilterCreate none.
    if (c.a2cOpen != 0) {
        destroys.emplace_back("enyx_hw_a2c_stream_destroy");
    }
    if (c.c2aOpen != 0) {
        destroys.emplace_back("enyx_hw_c2a_stream_destroy");
    }
    EXPECT_EQ(enyx_sim::CallNames(), destroys);
    ExpectOnlyStreamsLive(0, 0);
}

// GoogleTest builds the test names from this string, so the names in the table must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Steps, DmaDriverInitFailure, ::testing::ValuesIn(InitFailures()),
                         [](const ::testing::TestParamInfo<InitFailure>& param) { return param.param.name; });

TEST(DmaDriverInit, SecondInitDestroysTheHeldPairFirst)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    enyx_sim::ClearCallLog();
    // The same name again: the card lets one owner open a stream.
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    const std::vector<std::string> calls = enyx_sim::CallNames();
    // Guards the begin() + 3 below, which would run past the end of a shorter list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"enyx_hw_a2c_stream_destroy", "enyx_hw_c2a_stream_destroy",
                                        "enyx_hw_filter_create"}));
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN1_DATA")), 0);
    // Three a2c streams were created in all, CHAN0 twice and CHAN1 once, while one pair is live at
    // the end.
    EXPECT_EQ(enyx_sim::CreatedHandles(Handle::A2cStream), 3u);
    ExpectOnlyStreamsLive(1, 1);
}

TEST(DmaDriverInit, FailedSecondInitLeavesNoStaleMtu)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    // The held pair is closed before the new name is looked up, so this failure leaves the driver
    // with no streams at all, not with the old pair.
    EXPECT_EQ(driver.Init(0, Name("CUSTOM_CHAN99_DATA")), -1);
    enyx_sim::ClearCallLog();
    const uint8_t byte = 1;
    // With the MTU back at 0 even one byte is too much. A value of 4096 left from the first Init
    // would let this send pass the size test.
    EXPECT_EQ(driver.Send(&byte, 1), -1);
    EXPECT_EQ(ReadDriverLines().back(), (Line{'E', "Send", "send error, exceed c2amtu, sendsize:1, mtu:0"}));
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    ExpectOnlyStreamsLive(0, 0);
}

// ---- destruction -------------------------------------------------------------

TEST(DmaDriverDestroy, ReceiveStreamThenSendStream)
{
    OpenCard();
    {
        CDrvDMAEnyx driver;
        ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN5_DATA")), 0);
        enyx_sim::ClearCallLog();
    }
    EXPECT_EQ(enyx_sim::CallNames(),
              (std::vector<std::string>{"enyx_hw_a2c_stream_destroy", "enyx_hw_c2a_stream_destroy"}));
    ExpectOnlyStreamsLive(0, 0);
    // Released counts show one release per stream; the live counts alone would not say how the
    // handles ended.
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::A2cStream), 1u);
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::C2aStream), 1u);
}

TEST(DmaDriverDestroy, NeverOpenedMakesNoVendorCall)
{
    {
        CDrvDMAEnyx driver;
    }
    EXPECT_TRUE(enyx_sim::CallLog().empty());
}

// ---- receiving ---------------------------------------------------------------

TEST(DmaDriverRecv, OnePollDeliversEveryMessageOfTheBatchWithTheParam)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    ASSERT_TRUE(enyx_sim::QueueMessages("CUSTOM_CHAN0_DATA", {{0x00, 0x02, 1}, {0x00, 0x07, 2, 3}, {0x01, 0x00}}));
    Received received;
    // The result is the number of messages delivered: three queued messages of 3, 4 and 2 bytes
    // give 3 and three handler calls.
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), 3);
    EXPECT_EQ(received.messages,
              (std::vector<std::vector<uint8_t>>{{0x00, 0x02, 1}, {0x00, 0x07, 2, 3}, {0x01, 0x00}}));
    EXPECT_EQ(received.contexts, (std::vector<void*>(3, &received)));
    // Nothing pending: returns at once without a handler call.
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), 0);
    EXPECT_EQ(received.messages.size(), 3u);
}

TEST(DmaDriverRecv, MessagesQueuedByAnotherThreadArriveInOrder)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN0_DATA")), 0);
    constexpr uint32_t kMessages = 200;
    std::thread card([] {
        for (uint32_t i = 0; i < kMessages; ++i) {
            // The payload is the counter's own four bytes, read back below in the same byte order.
            enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", &i, sizeof(i));
        }
    });
    Received received;
    // A poll that returns 0 just means that the thread has not queued the next message yet, so the
    // loop counts messages received, not polls.
    while (received.messages.size() < kMessages) {
        ASSERT_GE(driver.RecvOnce(Handler(), &received), 0);
    }
    card.join();
    for (uint32_t i = 0; i < kMessages; ++i) {
        uint32_t value = 0;
        // The bytes are copied out because a uint8_t buffer may not be read through a uint32_t
        // pointer.
        std::memcpy(&value, received.messages[i].data(), sizeof(value));
        ASSERT_EQ(value, i);
    }
}

TEST(DmaDriverRecv, WithoutStreamRefusesAndReportsOnce)
{
    CDrvDMAEnyx driver;
    Received received;
    // All three polls are refused with -1, but a single line is logged, so a caller that polls in
    // a loop does not flood the log.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(driver.RecvOnce(Handler(), &received), -1);
    }
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_TRUE(received.messages.empty());
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'E', "RecvOnce",
                                           "a2c stream is nullptr, please check if the CDrvDMAEnyx has been "
                                           "initialized"}}));
}

TEST(DmaDriverRecv, AfterAFailedOpenRefusesWithoutVendorCall)
{
    OpenCard();
    CDrvDMAEnyx driver;
    EXPECT_EQ(driver.Init(0, Name("CUSTOM_CHAN77_DATA")), -1);
    enyx_sim::ClearCallLog();
    Received received;
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), -1);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
}

// The callers poll in tight loops: a streak of failures is one line when it
// begins and one when a poll works again; each streak has its own pair.
TEST(DmaDriverRecv, FailingPollsAreOneLineAndTheirEndAnother)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN3_DATA")), 0);
    // Init has already logged its success line; the count taken here lets the test cut off
    // everything older than the polls.
    const size_t before = ReadDriverLines().size();
    // The last two numbers let one poll through and then fail the next five, as the results below
    // show.
    enyx_sim::FailCall(Call::A2cStreamPollOnce, enyx_sim::Fault{EIO, -1, false, 1, 5});
    Received received;
    std::vector<int32_t> results{driver.RecvOnce(Handler(), &received)};
    ASSERT_TRUE(enyx_sim::QueueMessages("CUSTOM_CHAN3_DATA", {{0x00, 0x02, 1}}));
    // With the poll above this makes eight: a 0 with nothing queued, five failures, the waiting
    // message as 1, then 0 again.
    for (int i = 0; i < 7; ++i) {
        results.push_back(driver.RecvOnce(Handler(), &received));
    }
    // The card's results pass unchanged; the batch waits out the streak.
    EXPECT_EQ(results, (std::vector<int32_t>{0, -1, -1, -1, -1, -1, 1, 0}));
    EXPECT_EQ(received.messages, (std::vector<std::vector<uint8_t>>{{0x00, 0x02, 1}}));

    enyx_sim::FailCall(Call::A2cStreamPollOnce, enyx_sim::Fault{ENODEV, -1, false, 0, 1});
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), -1);
    // A poll that returns 0 counts as working too, so it ends this streak of one failure although
    // no message arrived.
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), 0);

    std::vector<Line> lines = ReadDriverLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string failed =
        "enyx_hw_a2c_stream_poll_once failed on CUSTOM_CHAN3_DATA, no further failure is "
        "logged until a poll works.";
    EXPECT_EQ(
        lines,
        (std::vector<Line>{
            {'E', "RecvOnce", failed + ErrText(EIO)},
            {'E', "RecvOnce", "enyx_hw_a2c_stream_poll_once works again on CUSTOM_CHAN3_DATA after 5 failed polls"},
            {'E', "RecvOnce", failed + ErrText(ENODEV)},
            {'E', "RecvOnce", "enyx_hw_a2c_stream_poll_once works again on CUSTOM_CHAN3_DATA after 1 failed polls"}}));
}

// A reopened pair starts without the streak of the one it replaces.
TEST(DmaDriverRecv, SecondInitForgetsTheStreak)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN3_DATA")), 0);
    enyx_sim::FailCall(Call::A2cStreamPollOnce, enyx_sim::Fault{EIO, -1, false, 0, 1});
    Received received;
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), -1);
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN4_DATA")), 0);
    // This poll works right after a failed one, yet it belongs to a new pair, so no line about
    // CHAN4 working again may appear.
    EXPECT_EQ(driver.RecvOnce(Handler(), &received), 0);
    EXPECT_EQ(quil_test::CountLogLinesContaining("works again"), 0u);
}

// ---- sending -----------------------------------------------------------------

TEST(DmaDriverSend, WithoutStreamTheMtuTestComesFirst)
{
    CDrvDMAEnyx driver;
    const uint8_t byte = 7;
    // Without Init the MTU is 0. One byte exceeds it and is logged at each call, while a size of 0
    // passes that test and reaches the check for the missing stream, which is logged once. Four
    // calls therefore give three lines.
    EXPECT_EQ(driver.Send(&byte, 1), -1);
    EXPECT_EQ(driver.Send(&byte, 1), -1);
    EXPECT_EQ(driver.Send(&byte, 0), -1);
    EXPECT_EQ(driver.Send(&byte, 0), -1);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    const Line exceed{'E', "Send", "send error, exceed c2amtu, sendsize:1, mtu:0"};
    const Line missing{'E', "Send", "c2a stream is nullptr, please check if the CDrvDMAEnyx has been initialized"};
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{exceed, exceed, missing}));
}

TEST(DmaDriverSend, CardRefusalIsReported)
{
    OpenCard();
    CDrvDMAEnyx driver;
    ASSERT_EQ(driver.Init(0, Name("CUSTOM_CHAN2_DATA")), 0);
    // No fault is given, and the default fails one send: the first call below is refused and the
    // second goes through.
    enyx_sim::FailCall(Call::C2aStreamSend);
    const uint8_t bytes[10] = {};
    EXPECT_EQ(driver.Send(bytes, sizeof(bytes)), -1);
    EXPECT_EQ(ReadDriverLines().back(),
              (Line{'E', "Send", "send error, enyx_hw_c2a_stream_send failed, sendsize:10, mtu:4096"}));
    EXPECT_TRUE(enyx_sim::SentMessages("CUSTOM_CHAN2_DATA").empty());
    // A refused send leaves the stream open, so the same driver can send again without a new Init.
    EXPECT_EQ(driver.Send(bytes, sizeof(bytes)), 0);
    EXPECT_EQ(enyx_sim::SentMessages("CUSTOM_CHAN2_DATA").size(), 1u);
}

}  // namespace
