// The snapshot wait over the simulated card's stream: completion, the timeout
// event, a missing callback object and the exit flag. Each case runs in a
// child process with a watchdog, since a wait that does not end would
// otherwise hang the suite; the child reports through its exit code.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

#include "tests/exchange/dce/local_multi/src/snapshot/SnapshotFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessSupport.h"
#include "tests/support/TestDir.h"

namespace {

using namespace snaptest;
using namespace sessiongen;

// This has to be the name Access::OpenCard opens, otherwise the queued batches would sit on a
// stream that the wait does not poll.
const char* const kStream = "CUSTOM_CHAN0_DATA";

// A failing stat for whatever reason counts as absent, so a wrong folder looks the same as a file
// that was not written.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A reordered session with a few level-2 records, in batches of five.
std::vector<std::vector<Bytes>> SessionBatches(uint32_t* lpLevel2 = nullptr) {
    // The seed is fixed, so repeated calls give the same session. The event noise matters too: the
    // completion test looks for the warning those events log.
    SessionKnobs knobs;
    knobs.seed = 99;
    knobs.segMin = 50;
    knobs.segMax = 600;
    knobs.impairments.reorderWindow = 5;
    knobs.noise.perMille = 100;
    knobs.noise.kinds = kNoiseLevel2 | kNoiseEvent;
    const Session s = GenerateSession({MakeStream(20).bytes}, knobs);
    // The generator's own count of the level-2 records it mixed in, which a test can hold against
    // what the callback object received.
    if (lpLevel2 != nullptr) *lpLevel2 = s.stats.level2Total;
    std::vector<std::vector<Bytes>> batches;
    // The end of each slice is clamped to the message count, so 12 messages give batches of 5, 5
    // and 2.
    for (size_t i = 0; i < s.messages.size(); i += 5) {
        batches.emplace_back(s.messages.begin() + static_cast<std::ptrdiff_t>(i),
                             s.messages.begin() + static_cast<std::ptrdiff_t>(std::min(s.messages.size(), i + 5)));
    }
    return batches;
}

// Stops at the first batch the simulator refuses; the batches before it stay queued.
bool QueueAll(const std::vector<std::vector<Bytes>>& batches) {
    for (const auto& b : batches) {
        if (!enyx_sim::QueueMessages(kStream, b)) return false;
    }
    return true;
}

// Card, object and index-file folder of a child.
struct Child {
    // The simulator is reset before the card is opened, so the open works on fresh state. Folder()
    // is a reference to a plain pointer: only the pointer is stored, and the string behind it has
    // to stay alive while file names are built.
    Child() {
        enyx_sim::Reset();
        impl = Access::Make();
        isOpen = Access::OpenCard(*impl);
        Access::Folder() = quil_test::TestDirectory().c_str();
    }
    std::unique_ptr<CQuilDceMdApiImpl> impl;
    RecordingSpi spi;
    bool isOpen = false;
};

// Returns the code from the enclosing lambda, which becomes the child's result, so each check in a
// case has its own number and 0 is left for success. The do/while form makes it one statement,
// usable as the body of a for without braces.
#define CHILD_CHECK(cond, code) \
    do {                        \
        if (!(cond)) return (code); \
    } while (0)

// The whole session is queued before the wait starts, so the wait only has to drain it. The log
// lines are checked in the parent, after the child has ended.
TEST(SnapWait, CompletesWritesTheIndexFileAndReturnsZero) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetSpi(*c.impl, c.spi);
        uint32_t level2 = 0;
        CHILD_CHECK(QueueAll(SessionBatches(&level2)), 11);
        CHILD_CHECK(Access::SnapInit(*c.impl) == 0, 12);
        CHILD_CHECK(Access::TcpInitFinished(*c.impl), 13);
        // The second condition keeps the comparison from passing as 0 == 0 if the generator mixed
        // in no level-2 record.
        CHILD_CHECK(c.spi.level2Total == level2 && level2 > 0, 14);
        CHILD_CHECK(c.spi.events.empty(), 15);
        CHILD_CHECK(FileExists(Access::FileNameNow()), 16);
        // SessionBatches builds its stream from MakeStream(20), so the highest contract number is
        // 20.
        CHILD_CHECK(Access::MaxContractNo(*c.impl) == 20, 17);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    EXPECT_TRUE(quil_test::HasLogLine("listening tcp basement data"));
    EXPECT_TRUE(quil_test::HasLogLine("tcp init finished, start listening udp data"));
    EXPECT_GT(quil_test::CountLogLines("Repeat lost event DMA Data Type[256]"), 0u);
}

// The stream is empty when the wait begins and only the event hook fills it. A return of 0
// therefore proves that the wait polled on after raising the event.
TEST(SnapWait, TimeoutRaisesTheEventAndTheWaitGoesOn) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetSpi(*c.impl, c.spi);
        Access::SetWaitTimeout(*c.impl, 0);
        // The snapshot arrives only after the first event.
        c.spi.onEvent = [] { QueueAll(SessionBatches()); };
        // The hook runs inside this call and once per event, so a second event would queue the
        // session again.
        CHILD_CHECK(Access::SnapInit(*c.impl) == 0, 11);
        CHILD_CHECK(!c.spi.events.empty(), 12);
        // The number of events depends on timing, so only their kind is checked.
        for (QuilEventType e : c.spi.events) CHILD_CHECK(e == LEVEL1_TCP_TIME_OUT, 13);
        CHILD_CHECK(FileExists(Access::FileNameNow()), 14);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    EXPECT_TRUE(quil_test::HasLogLineContaining(
        "listening tcp basement data timeout 1 seconds, Please check whether the fiber optic wiring is normal."));
}

// A monotonic clock that the test drives: every reading is one step later
// than the one before. The wall clock meanwhile moves by milliseconds only.
struct SteppedClock {
    static constexpr std::chrono::milliseconds kStep{1};
    static std::chrono::steady_clock::time_point Now() {
        s_last += kStep;
        return std::chrono::steady_clock::time_point(s_last);
    }
    static std::chrono::steady_clock::duration s_last;
};
std::chrono::steady_clock::duration SteppedClock::s_last{std::chrono::hours(24)};

// With a timeout of 2 the wait raises its event once 3 whole seconds have
// passed since the period began, the period restarting after each event (one
// reading, one step, later): events 3 s and a step apart, each telling 3
// seconds, on the wait's own clock alone.
TEST(SnapWait, EventsFollowTheMonotonicClockEveryTimeoutPlusOneSecond) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetSpi(*c.impl, c.spi);
        Access::SetWaitTimeout(*c.impl, 2);
        Access::SnapClock() = &SteppedClock::Now;
        std::vector<std::chrono::steady_clock::duration> at;
        c.spi.onEvent = [&at] {
            at.push_back(SteppedClock::s_last);
            if (at.size() == 4) Access::SetExit(true);
        };
        CHILD_CHECK(Access::SnapInit(*c.impl) == -1, 11);
        CHILD_CHECK(at.size() == 4, 12);
        for (size_t i = 1; i < at.size(); ++i) {
            CHILD_CHECK(at[i] - at[i - 1] == std::chrono::seconds(3) + SteppedClock::kStep, 13);
        }
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    EXPECT_EQ(quil_test::CountLogLinesContaining("listening tcp basement data timeout"), 4u);
    EXPECT_EQ(quil_test::CountLogLines("listening tcp basement data timeout 3 seconds, Please check whether the fiber "
                                       "optic wiring is normal."),
              4u);
}

// Whole seconds, cut towards zero; an interval beyond 32 bits of seconds
// stays at the largest.
TEST(SnapWait, ElapsedSecondsOfThePeriod) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const struct {
        std::chrono::steady_clock::duration elapsed;
        int32_t seconds;
    } cases[] = {
        {milliseconds(0), 0},
        {milliseconds(999), 0},
        {milliseconds(1000), 1},
        {milliseconds(2999), 2},
        {seconds(3), 3},
        {seconds(86403), 86403},
        {seconds(int64_t{INT32_MAX}), INT32_MAX},
        {seconds(int64_t{INT32_MAX} + 1), INT32_MAX},
        {std::chrono::hours(24 * 365 * 200), INT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Access::SnapElapsed(c.elapsed), c.seconds) << c.elapsed.count();
    }
}

// No SetSpi here: with nobody to tell about the timeout, the wait gives up with -1 and writes no
// index file.
TEST(SnapWait, TimeoutWithoutCallbackObjectEndsTheWait) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetWaitTimeout(*c.impl, 0);
        CHILD_CHECK(Access::SnapInit(*c.impl) == -1, 11);
        CHILD_CHECK(!FileExists(Access::FileNameNow()), 12);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    const std::vector<quil_test::LogLine> lines = quil_test::ReadLogLines();
    // Must be an ASSERT: with fewer than two lines, the unsigned size() - 2 below would wrap round
    // and index far outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].message.find("listening tcp basement data timeout"), std::string::npos);
    EXPECT_EQ(lines.back().message, "refMdSpi is nullptr");
    EXPECT_EQ(lines.back().level, 'E');
}

// A complete session is waiting on the stream, so -1 with no poll shows that the flag is looked at
// before the first poll, not after it.
TEST(SnapWait, ExitFlagBeforeTheWaitPollsNothing) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetSpi(*c.impl, c.spi);
        CHILD_CHECK(QueueAll(SessionBatches()), 11);
        // The flag is a static member and stays set for the rest of the process, which the child
        // keeps away from the other cases.
        Access::SetExit(true);
        // Clears what opening and queueing recorded, so the count below covers SnapInit alone.
        enyx_sim::ClearCallLog();
        CHILD_CHECK(Access::SnapInit(*c.impl) == -1, 12);
        CHILD_CHECK(enyx_sim::CallCount(enyx_sim::Call::A2cStreamPollOnce) == 0, 13);
        CHILD_CHECK(!FileExists(Access::FileNameNow()), 14);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    // The opening line is logged even so, which places it ahead of the flag check.
    EXPECT_TRUE(quil_test::HasLogLine("listening tcp basement data"));
    EXPECT_FALSE(quil_test::HasLogLine("tcp init finished, start listening udp data"));
}

TEST(SnapWait, SignalDuringTheWaitEndsIt) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        // Without the installed handler, SIGTERM's default action would kill the child before it
        // could report a code.
        CHILD_CHECK(Access::InstallSignals() == 0, 11);
        Access::SetSpi(*c.impl, c.spi);
        // std::raise returns only after the handler has run, so the signal takes effect within the
        // callback, at a known point of the wait.
        c.spi.onLevel2 = [] { std::raise(SIGTERM); };
        // Three batches of a type the handler ignores come first, so the wait must get through
        // them before the fourth batch raises the signal.
        for (int i = 0; i < 3; ++i) CHILD_CHECK(enyx_sim::QueueMessages(kStream, {BuildTypedMessage(0x1234, 8)}), 12);
        CHILD_CHECK(enyx_sim::QueueMessages(kStream, {BuildLevel2Message(kDmaL2DeepQuote, 1)}), 13);
        CHILD_CHECK(Access::SnapInit(*c.impl) == -1, 14);
        // All four batches were taken: the wait ended because of the signal, not earlier.
        CHILD_CHECK(enyx_sim::PendingBatches(kStream) == 0, 15);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
    EXPECT_TRUE(quil_test::HasLogLineContaining("received signal 15"));
}

// When both conditions hold after one pass, the exit flag wins: the snapshot counts as finished,
// yet the result is -1 and no file appears.
TEST(SnapWait, CompletionAndExitInTheSamePassWriteNoFile) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetSpi(*c.impl, c.spi);
        // The whole session and then a level-2 record that sets the flag.
        std::vector<Bytes> batch;
        // All messages go into a single batch, so that no check between two batches can separate
        // completion from the flag.
        for (const auto& b : SessionBatches()) batch.insert(batch.end(), b.begin(), b.end());
        batch.push_back(BuildLevel2Message(kDmaL2DeepQuote, 1));
        // The level-2 noise inside the session triggers this hook as well, so the flag may be up
        // before the last record. The batch is still handled to its end, as check 13 requires.
        c.spi.onLevel2 = [] { Access::SetExit(true); };
        CHILD_CHECK(enyx_sim::QueueMessages(kStream, batch), 11);
        CHILD_CHECK(Access::SnapInit(*c.impl) == -1, 12);
        CHILD_CHECK(Access::TcpInitFinished(*c.impl), 13);
        CHILD_CHECK(!FileExists(Access::FileNameNow()), 14);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
}

// With completion already set, neither queued data nor a callback object is needed; the wait goes
// straight to writing the file.
TEST(SnapWait, AlreadyCompleteWritesTheFileWithoutPolling) {
    const quil_test::ChildResult r = quil_test::RunInChild([] {
        Child c;
        CHILD_CHECK(c.isOpen, 10);
        Access::SetTcpInitFinished(*c.impl, true);
        Access::SetMaxContractNo(*c.impl, 3);
        enyx_sim::ClearCallLog();
        CHILD_CHECK(Access::SnapInit(*c.impl) == 0, 11);
        CHILD_CHECK(enyx_sim::CallCount(enyx_sim::Call::A2cStreamPollOnce) == 0, 12);
        CHILD_CHECK(FileExists(Access::FileNameNow()), 13);
        return 0;
    });
    ASSERT_TRUE(r.Succeeded()) << quil_test::Describe(r);
}

}  // namespace
