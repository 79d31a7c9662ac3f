// The register driver against the simulated card. The driver is a process
// singleton; every test case runs in a process of its own.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "public/log/CommonLog.h"
#include "public/reg/DriveRegEnyx.h"
#include "sim/SimCard.h"
#include "support/SimCardSupport.h"

namespace {

using enyx_sim::Call;
using enyx_sim::Handle;
using Quil_U50::CCommonLog;
using Quil_U50::CDrvRegEnyx;

// Hands back the same object on every call, so the kept accelerator, the open core and a lock left
// held all carry over from one line of a test to the next. Tests lean on this when they call it
// repeatedly instead of holding a reference.
CDrvRegEnyx& Driver()
{
    return CDrvRegEnyx::GetInstance();
}

using Line = quil_test::DriverLine;
using quil_test::ErrText;
using quil_test::ExpectNoTransientHandles;
using quil_test::ReadDriverLines;

// ---- opening the core --------------------------------------------------------

TEST(RegDriverInit, OpensAcceleratorSpaceTreeAndCore)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // The order carries the rules. Each lookup builds a filter, uses it and destroys it;
    // descriptors are freed only after a handle has been made from them; and the root core is
    // reset before the search for the decoding core. The whole list is compared, so one extra,
    // missing or swapped vendor call fails the test.
    const std::vector<std::string> expected = {
        "enyx_hw_filter_create", "enyx_hw_filter_set_index", "enyx_hw_enumerate_accelerators",
        "enyx_hw_filter_destroy", "enyx_hw_accelerator_get", "enyx_hw_free_accelerator_descriptors",
        "enyx_hw_filter_create", "enyx_hw_filter_set_index", "enyx_hw_accelerator_enumerate_mmios",
        "enyx_hw_filter_destroy", "enyx_hw_mmio_create", "enyx_hw_free_mmio_descriptors",
        "enyx_hw_enumerate_cores", "enyx_hw_core_tree_get_root", "enyx_hw_core_reset", "enyx_hw_core_enumerate"};
    EXPECT_EQ(enyx_sim::CallNames(), expected);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Accelerator), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Mmio), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::CoreTree), 1);
    EXPECT_EQ(enyx_sim::CoreResetCount(), 1u);
    EXPECT_TRUE(ReadDriverLines().empty());
    ExpectNoTransientHandles();
}

// One failing step of the open: the injected fault (or a card that makes the
// step fail), the lines in order, and what stays open.
struct InitFailure {
    // Becomes the suffix of the test name through the generator lambda, so it must be unique in
    // the table and hold only letters and digits.
    const char* name;
    // Call::Count stands for "inject nothing": such a case fails because of its busId or coreId,
    // as with card 3 or core id 999.
    Call call;
    enyx_sim::Fault fault;
    uint16_t busId;
    uint16_t coreId;
    // Innermost function first: the step that failed, then each caller that passes the failure on,
    // ending with Init.
    std::vector<Line> lines;
    // Either 0 or 1. A 1 also tells the test body that the accelerator lookup succeeded and that
    // its own two releases come before those in releaseOrder.
    int64_t accelerators;  // kept by the driver
    std::vector<std::string> releaseOrder;  // calls after the failing one, in order
};

// The case name, not the bytes of the case, in test names and failure messages.
void PrintTo(const InitFailure& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }


// Builds a fault by field name. skip lets that many calls through first: Fault(ENOMEM, 1) spares
// the accelerator's filter and hits the one for the register space. count and fillSlot shape what
// an enumeration reports, so Fault(EEXIST, 0, 2, true) gives two matches and a descriptor that
// still has to be freed. How many calls fail is left at the struct's default, so tests that need
// two failures in a row fill the struct directly.
enyx_sim::Fault Fault(int err, uint32_t skip = 0, ssize_t count = -1, bool fillSlot = false)
{
    enyx_sim::Fault fault;
    fault.errnoValue = err;
    fault.skip = skip;
    fault.count = count;
    fault.fillSlot = fillSlot;
    return fault;
}

// Last line of every case in the table, since Init logs it whichever step below it failed.
const Line kGetCoreNull{'E', "Init", "_GetCore is nullptr!"};
// Logged only when the accelerator lookup fails. Cases that fail later, with the accelerator
// already kept, go straight from the step's own line to the one from Init.
const Line kGetAccFailed{'E', "_GetCore", "Get accelerator Failed"};

// Cases follow the order of the open. The first six fail while looking for the accelerator: three
// log lines and nothing kept. The other nine fail after it: two lines and one accelerator kept.
// Cleanup grows with progress, from nothing when no filter was made, to filter, descriptors, tree
// and space for the last steps. The tree is released before the space it was enumerated from. A
// new step in the open needs a case here and may lengthen the release lists of the later ones.
std::vector<InitFailure> InitFailures()
{
    return {
        {"AcceleratorFilterCreate", Call::FilterCreate, Fault(ENOMEM), 0, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not create filter for DMA." + ErrText(ENOMEM)}, kGetAccFailed,
          kGetCoreNull},
         0, {}},
        {"AcceleratorFilterIndex", Call::FilterSetIndex, Fault(EINVAL), 0, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not set filter id." + ErrText(EINVAL)}, kGetAccFailed, kGetCoreNull},
         0, {"enyx_hw_filter_destroy"}},
        {"AcceleratorEnumerationError", Call::EnumerateAccelerators, Fault(EIO), 0, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not find accelerator." + ErrText(EIO)}, kGetAccFailed, kGetCoreNull},
         0, {"enyx_hw_filter_destroy"}},
        {"TwoAcceleratorsMatch", Call::EnumerateAccelerators, Fault(EEXIST, 0, 2, true), 0, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not find accelerator." + ErrText(EEXIST)}, kGetAccFailed, kGetCoreNull},
         0, {"enyx_hw_filter_destroy", "enyx_hw_free_accelerator_descriptors"}},
        {"NoCardOfThatIndex", Call::Count, Fault(0), 3, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not find accelerator." + ErrText(ENOENT)}, kGetAccFailed, kGetCoreNull},
         0, {"enyx_hw_filter_destroy"}},
        {"AcceleratorGet", Call::AcceleratorGet, Fault(ENODEV), 0, 474,
         {{'E', "_DrvEnyxCoreGetAcc", "Could not get accelerator." + ErrText(ENODEV)}, kGetAccFailed, kGetCoreNull},
         0, {"enyx_hw_filter_destroy", "enyx_hw_free_accelerator_descriptors"}},
        {"SpaceFilterCreate", Call::FilterCreate, Fault(ENOMEM, 1), 0, 474,
         {{'E', "_GetCore", "enyx_hw_filter_create failed." + ErrText(ENOMEM)}, kGetCoreNull}, 1, {}},
        {"SpaceFilterIndex", Call::FilterSetIndex, Fault(EINVAL, 1), 0, 474,
         {{'E', "_GetCore", "enyx_hw_filter_set_index failed." + ErrText(EINVAL)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy"}},
        {"SpaceEnumerationError", Call::AcceleratorEnumerateMmios, Fault(EIO), 0, 474,
         {{'E', "_GetCore", "enyx_hw_accelerator_enumerate_mmios failed." + ErrText(EIO)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy"}},
        {"TwoSpacesMatch", Call::AcceleratorEnumerateMmios, Fault(EEXIST, 0, 2, true), 0, 474,
         {{'E', "_GetCore", "enyx_hw_accelerator_enumerate_mmios failed." + ErrText(EEXIST)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors"}},
        {"SpaceCreate", Call::MmioCreate, Fault(ENOMEM), 0, 474,
         {{'E', "_GetCore", "enyx_hw_mmio_create failed." + ErrText(ENOMEM)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors"}},
        {"CoreTree", Call::EnumerateCores, Fault(EIO), 0, 474,
         {{'E', "_GetCore", "enyx_hw_enumerate_cores failed." + ErrText(EIO)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors", "enyx_hw_mmio_destroy"}},
        {"RootCore", Call::CoreTreeGetRoot, Fault(EIO), 0, 474,
         {{'E', "_GetCore", "enyx_hw_core_tree_get_root failed." + ErrText(EIO)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors", "enyx_hw_destroy_tree", "enyx_hw_mmio_destroy"}},
        {"CoreEnumerationError", Call::CoreEnumerate, Fault(EIO), 0, 474,
         {{'E', "_GetCore", "enyx_hw_core_enumerate failed." + ErrText(EIO)}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors", "enyx_hw_destroy_tree", "enyx_hw_mmio_destroy"}},
        {"NoCoreWithThatId", Call::Count, Fault(0), 0, 999,
         {{'E', "_GetCore", "no core with hardware id 999 on card 0"}, kGetCoreNull}, 1,
         {"enyx_hw_filter_destroy", "enyx_hw_free_mmio_descriptors", "enyx_hw_destroy_tree", "enyx_hw_mmio_destroy"}},
    };
}

// Carries only the parameter type. There is no set-up or tear-down, so each test body opens the
// driver and arms the simulated card itself.
class RegDriverInitFailure : public ::testing::TestWithParam<InitFailure> {};

// Runs one row of the table: arm the fault, expect Init to fail, then check the log, the order of
// releases, the live handles and finally that the driver still behaves as if never opened.
TEST_P(RegDriverInitFailure, LogsEachLevelReturnsMinusOneAndReleasesEverythingOnce)
{
    const InitFailure& c = GetParam();
    // Call::Count is no real vendor call, so arming it is skipped and the row relies on its ids
    // alone.
    if (c.call != Call::Count) {
        enyx_sim::FailCall(c.call, c.fault);
    }
    EXPECT_EQ(Driver().Init(c.busId, c.coreId), -1);
    EXPECT_EQ(ReadDriverLines(), c.lines);

    // What the failing call made is released exactly once, in this order.
    const std::vector<std::string> calls = enyx_sim::CallNames();
    // Picks out releases by name: "destroy" matches the filter, tree and space, "free_" the two
    // kinds of descriptors. A release listed twice would show up as an extra entry, which is how a
    // double release is caught.
    std::vector<std::string> releases;
    for (const std::string& call : calls) {
        if (call.find("destroy") != std::string::npos || call.find("free_") != std::string::npos) {
            releases.push_back(call);
        }
    }
    // Releases of the successful accelerator lookup come before the failure.
    if (c.accelerators == 1) {
        // Drops the filter and descriptor releases of the accelerator lookup. For
        // SpaceFilterCreate these two are the only releases, so the list becomes empty and matches
        // the empty releaseOrder.
        releases.erase(releases.begin(), releases.begin() + 2);
    }
    EXPECT_EQ(releases, c.releaseOrder);
    // A kept accelerator survives the failed Init on purpose: a later Init reuses it. Space and
    // tree, in contrast, must be gone in every case.
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Accelerator), c.accelerators);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Mmio), 0);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::CoreTree), 0);
    ExpectNoTransientHandles();

    // Nothing usable was kept: accesses still fail without a vendor call.
    enyx_sim::ClearCallLog();
    // The log was cleared just before, so an empty log afterwards proves that the write was turned
    // away by the driver itself and not by the card.
    EXPECT_EQ(Driver().WriteRegister(1, 1), -1);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
}

// Without the generator the cases would be numbered, and a failure would not say which step it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Steps, RegDriverInitFailure, ::testing::ValuesIn(InitFailures()),
                         [](const ::testing::TestParamInfo<InitFailure>& param) { return param.param.name; });

TEST(RegDriverInit, FailedAcceleratorLookupKeepsNothingAndSearchesAgain)
{
    // The default fault hits a single call, so the first lookup fails and the second goes through.
    // A count of 2 enumerations shows that the failure was not remembered.
    enyx_sim::FailCall(Call::EnumerateAccelerators);
    EXPECT_EQ(Driver().GetHwAccelerator(0), nullptr);
    enyx_hw_accelerator* accelerator = Driver().GetHwAccelerator(0);
    EXPECT_NE(accelerator, nullptr);
    EXPECT_EQ(enyx_sim::CallCount(Call::EnumerateAccelerators), 2u);
    ExpectNoTransientHandles();
}

TEST(RegDriverInit, FirstAcceleratorIsKeptWhateverIndexFollows)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_hw_accelerator* kept = Driver().GetHwAccelerator(0);
    enyx_sim::ClearCallLog();
    // The index matters only for the lookup that finds the accelerator. Afterwards the kept
    // pointer comes back for index 5 too, without an error, so a caller cannot tell from this
    // method that it got another card; only Init compares the index.
    EXPECT_EQ(Driver().GetHwAccelerator(5), kept);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Accelerator), 1);
}

// ---- one process drives one card --------------------------------------------

const Line kOtherCard{'E', "Init", "card 1 requested, but card 0 is the card this process drives"};
const Line kNotOtherCard{'E', "Init", "card 0 requested, but card 1 is the card this process drives"};

// Two cards on the host, so that index 1 names a card the driver could open.
void ConfigureTwoCards()
{
    // Has to run before the first driver call of a test, because the accelerator found by the
    // first successful lookup stays for the life of the process.
    enyx_sim::Configure({enyx_sim::DefaultAccelerator(0), enyx_sim::DefaultAccelerator(1)});
}

// The driver's lines after the first `nSkip` of the log.
std::vector<Line> LinesAfter(size_t nSkip)
{
    std::vector<Line> lines = ReadDriverLines();
    // The skip is capped at the number of lines present, since moving an iterator past the end is
    // undefined. With 2 lines and a skip of 5 the result is empty instead.
    const size_t skipped = nSkip < lines.size() ? nSkip : lines.size();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skipped));
    return lines;
}

TEST(RegDriverCard, InitWithAnotherIndexIsRefusedWithoutAnyVendorCall)
{
    ConfigureTwoCards();
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Leaves the value 4 in register 3 of card 0 as a marker, so the read after the refused Init
    // can show which card still answers.
    ASSERT_EQ(Driver().WriteRegister(3, 4), 0);
    enyx_sim::ClearCallLog();
    const size_t before = ReadDriverLines().size();

    EXPECT_EQ(Driver().Init(1, 474), -1);
    EXPECT_EQ(LinesAfter(before), std::vector<Line>{kOtherCard});
    // No core lookup: the first card's cores were not reset again.
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    // Each successful open resets the cores once, so a count still at 1 means that the refusal
    // came before the core lookup and did not disturb a running card.
    EXPECT_EQ(enyx_sim::CoreResetCount(), 1u);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Accelerator), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Mmio), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::CoreTree), 1);

    // The first card's core stays in use, and its own index still opens it.
    uint32_t value = 0;
    EXPECT_EQ(Driver().ReadRegister(3, value), 0);
    EXPECT_EQ(value, 4u);
    // The second argument picks the card. Card 1 still holds 0 in register 3, so neither the write
    // nor the read went there.
    EXPECT_EQ(enyx_sim::RegisterValue(3, 1), 0u);
    EXPECT_EQ(Driver().Init(0, 474), 0);
    EXPECT_EQ(enyx_sim::CoreResetCount(), 2u);
    // The accelerator is still handed out whatever index asks for it.
    EXPECT_NE(Driver().GetHwAccelerator(1), nullptr);
    // Counted since the log was cleared, so it covers the second Init(0, 474) as well: it looked
    // up the core again but reused the kept accelerator.
    EXPECT_EQ(enyx_sim::CallCount(Call::EnumerateAccelerators), 0u);
    ExpectNoTransientHandles();
}

// The index is that of the lookup that kept the accelerator, whoever made it.
TEST(RegDriverCard, AcceleratorKeptByTheDmaLookupFixesTheCard)
{
    ConfigureTwoCards();
    // No Init has run yet. This lookup alone keeps card 1, which is why the following Init for
    // card 0 is refused with no reset made.
    ASSERT_NE(Driver().GetHwAccelerator(1), nullptr);
    enyx_sim::ClearCallLog();
    EXPECT_EQ(Driver().Init(0, 474), -1);
    EXPECT_EQ(ReadDriverLines(),
              std::vector<Line>{kNotOtherCard});
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(enyx_sim::CoreResetCount(), 0u);
    EXPECT_EQ(Driver().Init(1, 474), 0);
    EXPECT_EQ(Driver().WriteRegister(5, 6), 0);
    // Register 5 holds 6 on card 1 and 0 on card 0, so the core that Init opened belongs to the
    // card fixed by the earlier lookup.
    EXPECT_EQ(enyx_sim::RegisterValue(5, 1), 6u);
    EXPECT_EQ(enyx_sim::RegisterValue(5, 0), 0u);
    ExpectNoTransientHandles();
}

// A lookup that found no card kept none: the next Init may name any card.
TEST(RegDriverCard, FailedFirstLookupFixesNoCard)
{
    ConfigureTwoCards();
    // Only cards 0 and 1 are configured, so index 3 finds nothing. Its error lines are in the log
    // already, hence the line count taken next to look only at what follows.
    EXPECT_EQ(Driver().Init(3, 474), -1);
    const size_t before = ReadDriverLines().size();
    EXPECT_EQ(Driver().Init(1, 474), 0);
    EXPECT_TRUE(LinesAfter(before).empty());
    EXPECT_EQ(Driver().Init(0, 474), -1);
    EXPECT_EQ(LinesAfter(before),
              std::vector<Line>{kNotOtherCard});
    ExpectNoTransientHandles();
}

// A failed core lookup after the accelerator was kept still fixes the card.
TEST(RegDriverCard, CardIsFixedEvenWhenTheFirstCoreLookupFails)
{
    ConfigureTwoCards();
    // Core id 999 does not exist, but the accelerator of card 0 was found and kept before that
    // search failed. So card 1 is refused afterwards, while card 0 with a valid core id opens.
    EXPECT_EQ(Driver().Init(0, 999), -1);
    const size_t before = ReadDriverLines().size();
    EXPECT_EQ(Driver().Init(1, 474), -1);
    EXPECT_EQ(LinesAfter(before), std::vector<Line>{kOtherCard});
    EXPECT_EQ(Driver().Init(0, 474), 0);
    ExpectNoTransientHandles();
}

TEST(RegDriverInit, SecondInitResetsAgainAndReleasesTheReplacedTreeThenSpace)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Preset after the first open and read back at the end, so a reset that wiped the card's
    // registers would be noticed.
    enyx_sim::PresetRegister(0x20, 0xABCD);
    enyx_sim::ClearCallLog();
    ASSERT_EQ(Driver().Init(0, 474), 0);
    EXPECT_EQ(enyx_sim::CoreResetCount(), 2u);
    const std::vector<std::string> calls = enyx_sim::CallNames();
    ASSERT_GE(calls.size(), 2u);
    // The old tree and space go at the very end, after the new core has been found. This order is
    // what lets a failing later Init fall back on the earlier core; releasing first would leave
    // the driver with none.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"enyx_hw_destroy_tree", "enyx_hw_mmio_destroy"}));
    EXPECT_EQ(enyx_sim::CreatedHandles(Handle::Mmio), 2u);
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::Mmio), 1u);
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::CoreTree), 1u);
    // The new core serves the accesses (the old one is refused by the card),
    // and the reset left the card's registers alone.
    uint32_t value = 0;
    EXPECT_EQ(Driver().ReadRegister(0x20, value), 0);
    EXPECT_EQ(value, 0xABCDu);
    ExpectNoTransientHandles();
}

TEST(RegDriverInit, FailedLaterInitKeepsTheEarlierCore)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Fails the last step of the second open, when a new space and tree already exist. The live
    // counts of 1 below show that the new pair was released and the old pair kept.
    enyx_sim::FailCall(Call::CoreEnumerate);
    EXPECT_EQ(Driver().Init(0, 474), -1);
    EXPECT_EQ(Driver().WriteRegister(3, 4), 0);
    EXPECT_EQ(enyx_sim::RegisterValue(3), 4u);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Mmio), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::CoreTree), 1);
    ExpectNoTransientHandles();
}

// Init replaces the handles while other threads access registers: no access
// may use a tree that Init is releasing.
TEST(RegDriverInit, ConcurrentInitAndAccessesNeverUseReleasedHandles)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Replaces the core 50 times while the main thread makes 1000 accesses. Every one must return
    // 0, so an access must not meet a half-replaced core, nor may Init fail because of a running
    // access.
    std::thread initialiser([] {
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(Driver().Init(0, 474), 0);
        }
    });
    for (uint32_t i = 0; i < 500; ++i) {
        EXPECT_EQ(Driver().WriteRegister(i % 16, i), 0);
        uint32_t value = 0;
        EXPECT_EQ(Driver().ReadRegister(i % 16, value), 0);
    }
    // The handles are counted only once the thread has ended; before that, a replacement in
    // progress could have two spaces and two trees alive.
    initialiser.join();
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Mmio), 1);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::CoreTree), 1);
    ExpectNoTransientHandles();
}

// ---- register access ---------------------------------------------------------

TEST(RegDriverAccess, BeforeInitFailsWithoutVendorCall)
{
    const Line noCoreWrite{'E', "WriteRegister",
                           "m_lpHwCore is nullptr, please check if the CDrvRegEnyx has been initialized"};
    const Line noCoreRead{'E', "ReadRegister",
                          "m_lpHwCore is nullptr, please check if the CDrvRegEnyx has been initialized"};
    EXPECT_EQ(Driver().WriteRegister(1, 2), -1);
    // The two read overloads treat the caller's variable differently on this path: the 32-bit one
    // sets it to 0, the 64-bit one leaves it alone, so 77 survives. Callers must go by the return
    // value, not by the variable.
    uint32_t narrow = 0xFFFFFFFF;
    EXPECT_EQ(Driver().ReadRegister(1, narrow), -1);
    EXPECT_EQ(narrow, 0u);
    uint64_t wide = 77;
    EXPECT_EQ(Driver().ReadRegister(1, wide), -1);
    EXPECT_EQ(wide, 77u);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{noCoreWrite, noCoreRead, noCoreRead}));
}

TEST(RegDriverAccess, TraceLinesOnlyWithTheirMaskBit)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    EXPECT_EQ(Driver().WriteRegister(0x386, 1), 0);  // mask 15: no trace
    // Mask 15 has the four lowest bits set; 31 adds the fifth, worth 16, which lets the 'X' lines
    // through. The write made before this call therefore leaves no line.
    CCommonLog::GetInstance().SetLogLevel(static_cast<Quil_U50::ELOGLEVEL>(31));
    EXPECT_EQ(Driver().WriteRegister(0x386, 0x12), 0);
    EXPECT_EQ(Driver().WriteRegister(0x110384, 0xDEADBEEF), 0);
    uint32_t value = 0;
    EXPECT_EQ(Driver().ReadRegister(0x386, value), 0);
    EXPECT_EQ(value, 0x12u);
    // The index is padded to at least four hex digits, so 0x386 prints as 0x0386 while 0x110384
    // keeps its six. The value has eight hex digits, then decimal: 0x12 is 18.
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'X', "WriteRegister", "0x0386: wrote 0x00000012 (18)"},
                                          {'X', "WriteRegister", "0x110384: wrote 0xdeadbeef (3735928559)"},
                                          {'X', "ReadRegister", "0x0386: read 0x00000012 (18)"}}));
}

TEST(RegDriverAccess, EachAccessIsOneLockedVendorCallOnTheWordsByteOffset)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::ClearCallLog();
    enyx_sim::ClearRegisterLog();
    EXPECT_EQ(Driver().WriteRegister(0x386, 5), 0);
    uint32_t value = 0;
    EXPECT_EQ(Driver().ReadRegister(0x386, value), 0);
    // The lock spans one access and not the pair, so a write followed by a read is not one atomic
    // step for the caller.
    EXPECT_EQ(enyx_sim::CallNames(),
              (std::vector<std::string>{"enyx_hw_core_lock", "enyx_hw_write", "enyx_hw_core_unlock",
                                        "enyx_hw_core_lock", "enyx_hw_read", "enyx_hw_core_unlock"}));
    EXPECT_EQ(enyx_sim::RegisterLog(),
              (std::vector<enyx_sim::RegisterAccess>{{0x386, 5, true}, {0x386, 5, false}}));
    ExpectNoTransientHandles();
}

TEST(RegDriverAccess, ByteOffsetIsComputedInSixtyFourBits)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Chosen around the point where index * 4 leaves 32 bits: 0x3FFFFFFF gives 0xFFFFFFFC, the
    // last that fits, and 0x40000000 gives 2^32, which would wrap to 0. The highest index is
    // included as well.
    const uint32_t indexes[] = {0, 0x386, 0x3FFFFFFF, 0x40000000, 0x40000001, 0xFFFFFFFF};
    for (uint32_t index : indexes) {
        enyx_sim::ClearRegisterLog();
        // The XOR gives each index a value of its own, so a write that landed on another word
        // could not pass for the right one.
        EXPECT_EQ(Driver().WriteRegister(index, index ^ 0x5A5A5A5A), 0);
        ASSERT_EQ(enyx_sim::RegisterLog().size(), 1u);
        EXPECT_EQ(enyx_sim::RegisterLog()[0].index, index) << std::hex << index;
    }
    // 0x40000001 * 4 would wrap to byte 4 (word 1) in 32 bits.
    EXPECT_EQ(enyx_sim::RegisterValue(1), 0u);
    EXPECT_EQ(enyx_sim::RegisterValue(0x40000001), 0x40000001u ^ 0x5A5A5A5Au);
}

TEST(RegDriverAccess, UpperBitsOfTheWordAreDroppedByTheNarrowRead)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::PresetRegister(7, 0x1234567890ABCDEFull);
    CCommonLog::GetInstance().SetLogLevel(static_cast<Quil_U50::ELOGLEVEL>(31));
    uint32_t narrow = 0;
    EXPECT_EQ(Driver().ReadRegister(7, narrow), 0);
    EXPECT_EQ(narrow, 0x90ABCDEFu);
    uint64_t wide = 0;
    EXPECT_EQ(Driver().ReadRegister(7, wide), 0);
    EXPECT_EQ(wide, 0x1234567890ABCDEFull);
    // Both overloads log the same line. The trace shows only the low 32 bits even for the 64-bit
    // read, so the upper half, 0x12345678, cannot be found in the log.
    const Line trace{'X', "ReadRegister", "0x0007: read 0x90abcdef (2427178479)"};
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{trace, trace}));
}

TEST(RegDriverAccess, FailedWriteLogsUnderTheLockThenUnlocks)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::FailCall(Call::Write);
    enyx_sim::ClearCallLog();
    EXPECT_EQ(Driver().WriteRegister(2, 3), -1);
    // The unlock must follow although the write failed; otherwise the core would stay locked. The
    // next write succeeding confirms it.
    EXPECT_EQ(enyx_sim::CallNames(),
              (std::vector<std::string>{"enyx_hw_core_lock", "enyx_hw_write", "enyx_hw_core_unlock"}));
    EXPECT_EQ(ReadDriverLines(),
              (std::vector<Line>{{'E', "WriteRegister", "enyx_hw_write failed 0x0002" + ErrText(EIO)}}));
    EXPECT_EQ(Driver().WriteRegister(2, 3), 0);
    EXPECT_EQ(enyx_sim::RegisterValue(2), 3u);
    ExpectNoTransientHandles();
}

TEST(RegDriverAccess, FailedReadLeavesZeroInTheNarrowVariable)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::PresetRegister(4, 0x55);
    // The last field makes two reads in a row fail, one for each overload; the third read below
    // goes through and returns 0x55.
    enyx_sim::FailCall(Call::Read, enyx_sim::Fault{ENXIO, -1, false, 0, 2});
    uint32_t narrow = 0x1111;
    EXPECT_EQ(Driver().ReadRegister(4, narrow), -1);
    EXPECT_EQ(narrow, 0u);
    uint64_t wide = 0;
    EXPECT_EQ(Driver().ReadRegister(0x110801, wide), -1);
    // The 64-bit overload does not clean up after a failed read, so the caller's variable holds
    // whatever the card put there. The 32-bit overload hides this by returning 0.
    EXPECT_EQ(wide, enyx_sim::kFailedReadPoison);  // as the card left it
    EXPECT_EQ(ReadDriverLines(),
              (std::vector<Line>{{'E', "ReadRegister", "enyx_hw_read failed 0x0004" + ErrText(ENXIO)},
                                 {'E', "ReadRegister", "enyx_hw_read failed 0x110801" + ErrText(ENXIO)}}));
    EXPECT_EQ(Driver().ReadRegister(4, narrow), 0);
    EXPECT_EQ(narrow, 0x55u);
    ExpectNoTransientHandles();
}

TEST(RegDriverAccess, FailedCoreLockMeansNoAccessAndNoUnlock)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::PresetRegister(6, 0x66);
    enyx_sim::FailCall(Call::CoreLock, enyx_sim::Fault{EBUSY, -1, false, 0, 2});
    enyx_sim::ClearCallLog();
    EXPECT_EQ(Driver().WriteRegister(6, 1), -1);
    uint32_t value = 0x1234;
    EXPECT_EQ(Driver().ReadRegister(6, value), -1);
    EXPECT_EQ(value, 0u);
    // Two lock attempts and nothing else: with no lock taken, neither an access nor an unlock may
    // follow. Register 6 keeping 0x66 confirms that the write never reached the card.
    EXPECT_EQ(enyx_sim::CallNames(), (std::vector<std::string>{"enyx_hw_core_lock", "enyx_hw_core_lock"}));
    EXPECT_EQ(enyx_sim::RegisterValue(6), 0x66u);
    const std::string text = "enyx_hw_core_lock failed." + ErrText(EBUSY);
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'E', "WriteRegister", text}, {'E', "ReadRegister", text}}));
    ExpectNoTransientHandles();
}

// ---- a core reset that fails -------------------------------------------------

// The start goes on: the decoding core is still looked up and used.
TEST(RegDriverInit, FailedCoreResetIsLoggedAndTheCoreStillOpens)
{
    // Unlike the steps in InitFailures, a failed reset does not end the open: Init returns 0 and
    // the error line is the only sign of it.
    enyx_sim::FailCall(Call::CoreReset, Fault(EBUSY));
    ASSERT_EQ(Driver().Init(0, 474), 0);
    EXPECT_EQ(ReadDriverLines(), (std::vector<Line>{{'E', "_GetCore", "enyx_hw_core_reset failed." + ErrText(EBUSY)}}));
    EXPECT_EQ(enyx_sim::CoreResetCount(), 0u);
    EXPECT_EQ(Driver().WriteRegister(3, 4), 0);
    EXPECT_EQ(enyx_sim::RegisterValue(3), 4u);
    ExpectNoTransientHandles();
}

// ---- an unlock that fails ----------------------------------------------------

// The simulated card, like a lock that refused to be released, leaves the
// core locked by the thread: the access fails, and the same thread's next
// access releases the lock before it takes it again.
struct UnlockFailure {
    const char* name;
    // A value of 1 hits only the unlock after the first access; 2 also hits the release that the
    // next access tries before taking the lock.
    uint32_t failedUnlocks;  // in a row, from the first access on
    bool isRead;             // the first access reads register 2, else writes it
    std::vector<Line> lines;
    // Three return codes, indexed by position: results[1] belongs to register 4 and also decides
    // whether that register should hold 5 or still 0.
    std::vector<int32_t> results;          // of the accesses to registers 2, 4, 6, in order
    std::vector<std::string> secondCalls;  // vendor calls of the access to register 4
};

void PrintTo(const UnlockFailure& refCase, std::ostream* lpOut) { *lpOut << refCase.name; }

const Line kUnlockAfter2{'E', "WriteRegister", "enyx_hw_core_unlock failed after 0x0002" + ErrText(EIO)};
// The warning names the register about to be accessed, not the one whose unlock failed, and it is
// logged only once the release has worked.
const Line kFreeBefore4{'W', "WriteRegister", "core lock left held by a failed unlock is free again before 0x0004"};

std::vector<UnlockFailure> UnlockFailures()
{
    // The first unlock gives back the lock left over from the access to register 2; the other
    // three calls are the normal access to register 4.
    const std::vector<std::string> releaseThenAccess = {"enyx_hw_core_unlock", "enyx_hw_core_lock", "enyx_hw_write",
                                                        "enyx_hw_core_unlock"};
    // Trace of TwiceInARow: register 2 is written but its unlock fails, so -1. The access to
    // register 4 tries the release, which fails as well, so it stops after that single call with
    // -1. The access to register 6 releases the lock, logs the warning and writes, so 0.
    return {
        {"OnceAfterAWrite", 1, false, {kUnlockAfter2, kFreeBefore4}, {-1, 0, 0}, releaseThenAccess},
        {"OnceAfterARead",
         1,
         true,
         {{'E', "ReadRegister", "enyx_hw_core_unlock failed after 0x0002" + ErrText(EIO)}, kFreeBefore4},
         {-1, 0, 0},
         releaseThenAccess},
        // The release fails too: register 4 is not touched, register 6 is.
        {"TwiceInARow",
         2,
         false,
         {kUnlockAfter2,
          {'E', "WriteRegister",
           "enyx_hw_core_unlock of the lock left held failed, 0x0004 not accessed." + ErrText(EIO)},
          {'W', "WriteRegister", "core lock left held by a failed unlock is free again before 0x0006"}},
         {-1, -1, 0},
         {"enyx_hw_core_unlock"}},
    };
}

class RegDriverUnlockFailure : public ::testing::TestWithParam<UnlockFailure> {};

TEST_P(RegDriverUnlockFailure, FailsTheAccessAndTheNextAccessOfTheThreadReleasesTheLock)
{
    const UnlockFailure& c = GetParam();
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::PresetRegister(2, 0x22);
    // Armed after Init so that the first unlock to fail is the one that ends the access to
    // register 2.
    enyx_sim::FailCall(Call::CoreUnlock, enyx_sim::Fault{EIO, -1, false, 0, c.failedUnlocks});
    uint32_t value = 0x1234;
    EXPECT_EQ(c.isRead ? Driver().ReadRegister(2, value) : Driver().WriteRegister(2, 3), c.results[0]);
    // The access itself was made: the card's value, or the write in place.
    EXPECT_EQ(value, c.isRead ? 0u : 0x1234u);
    // A -1 from a write therefore does not mean that nothing was written: register 2 already holds
    // 3. Repeating such a write is a second write on the card.
    EXPECT_EQ(enyx_sim::RegisterValue(2), c.isRead ? 0x22u : 3u);
    EXPECT_EQ(enyx_sim::HeldCoreLocks(), 1u);

    enyx_sim::ClearCallLog();
    EXPECT_EQ(Driver().WriteRegister(4, 5), c.results[1]);
    EXPECT_EQ(enyx_sim::CallNames(), c.secondCalls);
    EXPECT_EQ(Driver().WriteRegister(6, 7), c.results[2]);
    EXPECT_EQ(enyx_sim::RegisterValue(4), c.results[1] == 0 ? 5u : 0u);
    EXPECT_EQ(enyx_sim::RegisterValue(6), 7u);
    EXPECT_EQ(ReadDriverLines(), c.lines);
    ExpectNoTransientHandles();
}

INSTANTIATE_TEST_SUITE_P(Cases, RegDriverUnlockFailure, ::testing::ValuesIn(UnlockFailures()),
                         [](const ::testing::TestParamInfo<UnlockFailure>& param) { return param.param.name; });

// Another thread's access is refused rather than left waiting on the lock
// until the thread that holds it comes back.
TEST(RegDriverUnlock, LockLeftHeldRefusesOtherThreadsUntilItsThreadReleasesIt)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::FailCall(Call::CoreUnlock, Fault(EIO));
    ASSERT_EQ(Driver().WriteRegister(2, 3), -1);
    // Starts at 0, the success code, so the check passes only if the thread really got -1. The
    // variable after starts at -1 for the same reason.
    int32_t refused = 0;
    std::thread([&refused] { refused = Driver().WriteRegister(8, 9); }).join();
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(enyx_sim::RegisterValue(8), 0u);
    // Made on the thread that holds the lock, so it can release it first. From then on the other
    // thread's write to register 8 is accepted.
    EXPECT_EQ(Driver().WriteRegister(4, 5), 0);
    int32_t after = -1;
    std::thread([&after] { after = Driver().WriteRegister(8, 9); }).join();
    EXPECT_EQ(after, 0);
    EXPECT_EQ(enyx_sim::RegisterValue(8), 9u);
    EXPECT_EQ(ReadDriverLines(),
              (std::vector<Line>{
                  kUnlockAfter2,
                  {'E', "WriteRegister", "core lock left held by another thread's failed unlock, 0x0008 not accessed"},
                  kFreeBefore4}));
    ExpectNoTransientHandles();
}

// A new core replaces the one whose lock was left held: the lock goes first,
// so the old tree is never released while locked.
TEST(RegDriverUnlock, InitReleasesTheLockLeftHeldBeforeItReplacesTheCore)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    enyx_sim::FailCall(Call::CoreUnlock, Fault(EIO));
    ASSERT_EQ(Driver().WriteRegister(2, 3), -1);
    enyx_sim::ClearCallLog();
    ASSERT_EQ(Driver().Init(0, 474), 0);
    const std::vector<std::string> calls = enyx_sim::CallNames();
    ASSERT_GE(calls.size(), 3u);
    // The release has to come before every other vendor call of Init, since the lock belongs to
    // the old core, whose tree is destroyed at the end.
    EXPECT_EQ(calls.front(), "enyx_hw_core_unlock");
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"enyx_hw_destroy_tree", "enyx_hw_mmio_destroy"}));
    enyx_sim::ClearCallLog();
    EXPECT_EQ(Driver().WriteRegister(4, 5), 0);
    // No extra unlock at the front: Init also cleared the driver's note of a held lock, so the new
    // core starts with a plain access.
    EXPECT_EQ(enyx_sim::CallNames(),
              (std::vector<std::string>{"enyx_hw_core_lock", "enyx_hw_write", "enyx_hw_core_unlock"}));
    EXPECT_EQ(ReadDriverLines(),
              (std::vector<Line>{kUnlockAfter2,
                                 {'W', "Init", "core lock left held by a failed unlock is free again"}}));
    ExpectNoTransientHandles();
}

// A release that fails again keeps the core: replacing it would release a
// tree whose core is locked.
TEST(RegDriverUnlock, InitRefusesWhileTheLockLeftHeldCannotBeReleased)
{
    ASSERT_EQ(Driver().Init(0, 474), 0);
    // Two failures: the unlock after the write, then the release that Init tries.
    enyx_sim::FailCall(Call::CoreUnlock, enyx_sim::Fault{EIO, -1, false, 0, 2});
    ASSERT_EQ(Driver().WriteRegister(2, 3), -1);
    EXPECT_EQ(Driver().Init(0, 474), -1);
    // Still 1, so Init gave up before it looked up or reset a core.
    EXPECT_EQ(enyx_sim::CoreResetCount(), 1u);
    EXPECT_EQ(ReadDriverLines(),
              (std::vector<Line>{kUnlockAfter2,
                                 {'E', "Init",
                                  "enyx_hw_core_unlock of the lock left held failed, the core is not replaced." +
                                      ErrText(EIO)}}));
    // The third unlock attempt works, so this write frees the lock and the following Init can
    // replace the core. The refusal is thus temporary and the driver stays usable.
    EXPECT_EQ(Driver().WriteRegister(4, 5), 0);
    EXPECT_EQ(Driver().Init(0, 474), 0);
    ExpectNoTransientHandles();
}

}  // namespace
