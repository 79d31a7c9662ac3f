// The simulated card as a stand-in for the vendor library: default card,
// counted handles, refused misuse, injected failures, registers, streams.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "public/vendor/enyx_hw.h"
#include "sim/SimCard.h"

namespace {

using enyx_sim::Call;
using enyx_sim::Handle;

// Filters by index, enumerates into a single slot and turns the descriptor into a handle. Returns
// null unless exactly one card matches; two cards sharing an index also give null, since the count
// reports matches, not filled slots.
enyx_hw_accelerator* OpenAccelerator(uint32_t index)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    // EXPECT rather than ASSERT, because gtest's fatal macros return without a value and so only
    // compile in functions returning void.
    EXPECT_NE(filter, nullptr);
    EXPECT_EQ(enyx_hw_filter_set_index(filter, index), 0);
    enyx_hw_accelerator_descriptor* descs[1] = {nullptr};
    const ssize_t count = enyx_hw_enumerate_accelerators(filter, descs, 1);
    enyx_hw_filter_destroy(filter);
    if (count != 1) {
        return nullptr;
    }
    enyx_hw_accelerator* accelerator = enyx_hw_accelerator_get(descs[0]);
    // The descriptor is needed only to get the handle, which stays usable after this.
    enyx_hw_free_accelerator_descriptors(descs, 1);
    return accelerator;
}

// Only mmio and tree are released by their holder. The root and core handles belong to the tree
// and end with it; core stays null when the hardware id is not found.
struct OpenedCore {
    enyx_hw_mmio* mmio = nullptr;
    enyx_hw_core_tree* tree = nullptr;
    enyx_hw_core* root = nullptr;
    enyx_hw_core* core = nullptr;
};

// Goes from the card's register space to its core tree, then searches from the root for the
// hardware id. The tree is built on the register space, so both must stay open while the cores are
// in use.
OpenedCore OpenCore(enyx_hw_accelerator* accelerator, uint16_t hardwareId)
{
    OpenedCore opened;
    enyx_hw_filter* filter = enyx_hw_filter_create();
    EXPECT_EQ(enyx_hw_filter_set_index(filter, 0), 0);
    enyx_hw_mmio_descriptor* descs[1] = {nullptr};
    EXPECT_EQ(enyx_hw_accelerator_enumerate_mmios(accelerator, filter, descs, 1), 1);
    enyx_hw_filter_destroy(filter);
    opened.mmio = enyx_hw_mmio_create(descs[0]);
    enyx_hw_free_mmio_descriptors(descs, 1);
    opened.tree = enyx_hw_enumerate_cores(opened.mmio);
    opened.root = enyx_hw_core_tree_get_root(opened.tree);
    enyx_hw_core* cores[1] = {nullptr};
    // The result is the number of matches and may exceed the one slot: with two cores of the same
    // id it is 2, and the first one is taken.
    if (enyx_hw_core_enumerate(opened.root, hardwareId, cores, 1) >= 1) {
        opened.core = cores[0];
    }
    return opened;
}

// The tree must go first. Releasing the register space before its tree is recorded as a misuse and
// would break the tests that expect an empty misuse list.
void CloseCore(const OpenedCore& opened)
{
    enyx_hw_destroy_tree(opened.tree);
    enyx_hw_mmio_destroy(opened.mmio);
}

// Turns a word index into a description of that 32-bit register: index 0x386 becomes byte offset
// 0xE18. The index is 64 bits wide so that large indexes survive the multiplication by 4.
enyx_hw_register_description Word(uint64_t index)
{
    enyx_hw_register_description description{};
    description.byte_offset = index * 4;
    description.bit_offset = 0;
    description.bit_width = 32;
    return description;
}

// Looks the stream up by name and opens it. Null means either that no single stream has this name
// or that opening was refused, for example because it is already open.
enyx_hw_a2c_stream* OpenA2c(enyx_hw_accelerator* accelerator, const char* name)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    EXPECT_EQ(enyx_hw_filter_set_name(filter, name), 0);
    enyx_hw_a2c_stream_descriptor* descs[1] = {nullptr};
    const ssize_t count = enyx_hw_accelerator_enumerate_a2c_streams(accelerator, filter, descs, 1);
    enyx_hw_filter_destroy(filter);
    if (count != 1) {
        return nullptr;
    }
    enyx_hw_a2c_stream* stream = enyx_hw_a2c_stream_create(descs[0], nullptr);
    // Callers check errno after a refused open, so freeing the descriptor must leave errno as the
    // refusal set it.
    enyx_hw_free_a2c_stream_descriptors(descs, 1);
    return stream;
}

// Same steps for the other direction. The two directions are looked up separately, so a name that
// exists only as an a2c stream gives null here.
enyx_hw_c2a_stream* OpenC2a(enyx_hw_accelerator* accelerator, const char* name)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    EXPECT_EQ(enyx_hw_filter_set_name(filter, name), 0);
    enyx_hw_c2a_stream_descriptor* descs[1] = {nullptr};
    const ssize_t count = enyx_hw_accelerator_enumerate_c2a_streams(accelerator, filter, descs, 1);
    enyx_hw_filter_destroy(filter);
    if (count != 1) {
        return nullptr;
    }
    enyx_hw_c2a_stream* stream = enyx_hw_c2a_stream_create(descs[0], nullptr);
    enyx_hw_free_c2a_stream_descriptors(descs, 1);
    return stream;
}

// What a poll handed over: copies of the bytes, the addresses they were delivered at, and the
// context pointer of each call. The addresses serve to check what becomes of the buffer after the
// handler returns.
struct Received {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<const uint8_t*> addresses;
    std::vector<void*> contexts;
};

// Handler given to the poll call, with a Received as its context. It runs once for each message,
// so the three vectors grow together and share an index.
void Collect(const uint8_t* data, uint32_t size, void* opaque)
{
    auto* received = static_cast<Received*>(opaque);
    // The bytes must be copied here, as they are valid only until the handler returns.
    received->messages.emplace_back(data, data + size);
    received->addresses.push_back(data);
    received->contexts.push_back(opaque);
}

// ---- default card ------------------------------------------------------------

TEST(SimCardDefault, OneAcceleratorOfIndexZero)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    ASSERT_NE(filter, nullptr);
    enyx_hw_accelerator_descriptor* descs[1] = {nullptr};
    ASSERT_EQ(enyx_hw_filter_set_index(filter, 1), 0);
    // No card has index 1, so the count is 0 and the slot stays null. The same filter is then set
    // to 0 and used again.
    EXPECT_EQ(enyx_hw_enumerate_accelerators(filter, descs, 1), 0);
    EXPECT_EQ(descs[0], nullptr);
    ASSERT_EQ(enyx_hw_filter_set_index(filter, 0), 0);
    EXPECT_EQ(enyx_hw_enumerate_accelerators(filter, descs, 1), 1);
    EXPECT_NE(descs[0], nullptr);
    enyx_hw_free_accelerator_descriptors(descs, 1);
    enyx_hw_filter_destroy(filter);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

TEST(SimCardDefault, CoreTreeHoldsTheMarketDataCoreAndPresetRegisters)
{
    enyx_hw_accelerator* accelerator = OpenAccelerator(0);
    ASSERT_NE(accelerator, nullptr);
    OpenedCore opened = OpenCore(accelerator, 474);
    ASSERT_NE(opened.core, nullptr);
    enyx_hw_core* cores[1] = {nullptr};
    EXPECT_EQ(enyx_hw_core_enumerate(opened.root, 475, cores, 1), 0);
    // A search from the root includes the root itself, not only the cores below it.
    EXPECT_EQ(enyx_hw_core_enumerate(opened.root, enyx_sim::kRootCoreId, cores, 1), 1);
    EXPECT_EQ(cores[0], opened.root);

    uint64_t value = 1;
    // Register access is expected under the core lock; reading without it would add a misuse and
    // fail the last check.
    ASSERT_EQ(enyx_hw_core_lock(opened.core), 0);
    auto date = Word(0x110002);
    auto version = Word(0x110001);
    auto other = Word(0x386);
    EXPECT_EQ(enyx_hw_read(opened.core, &date, &value), 0);
    EXPECT_EQ(value, enyx_sim::kDefaultBuildDate);
    EXPECT_EQ(enyx_hw_read(opened.core, &version, &value), 0);
    EXPECT_EQ(value, enyx_sim::kDefaultVersion);
    EXPECT_EQ(enyx_hw_read(opened.core, &other, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(enyx_hw_core_unlock(opened.core), 0);
    CloseCore(opened);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

TEST(SimCardDefault, SixteenChannelStreamPairsWithTheirMtus)
{
    enyx_hw_accelerator* accelerator = OpenAccelerator(0);
    // Both directions of a channel share one name and are open at the same time here, so holding
    // one does not block the other.
    for (uint32_t channel = 0; channel < 16; ++channel) {
        const std::string name = enyx_sim::ChannelStreamName(channel);
        enyx_hw_a2c_stream* a2c = OpenA2c(accelerator, name.c_str());
        enyx_hw_c2a_stream* c2a = OpenC2a(accelerator, name.c_str());
        ASSERT_NE(a2c, nullptr) << name;
        ASSERT_NE(c2a, nullptr) << name;
        uint32_t mtu = 0;
        EXPECT_EQ(enyx_hw_a2c_stream_get_mtu(a2c, &mtu), 0);
        EXPECT_EQ(mtu, enyx_sim::kDefaultA2cMtu);
        EXPECT_EQ(enyx_hw_c2a_stream_get_mtu(c2a, &mtu), 0);
        EXPECT_EQ(mtu, enyx_sim::kDefaultC2aMtu);
        enyx_hw_a2c_stream_destroy(a2c);
        enyx_hw_c2a_stream_destroy(c2a);
    }
    // Channels run from 0 to 15, so 16 is the first name past the end.
    EXPECT_EQ(OpenA2c(accelerator, "CUSTOM_CHAN16_DATA"), nullptr);
    EXPECT_EQ(enyx_sim::ChannelStreamName(15), "CUSTOM_CHAN15_DATA");
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::A2cStream), 0);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::C2aStream), 0);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

// ---- handles -----------------------------------------------------------------

TEST(SimCardHandles, CountedWhenCreatedAndReleased)
{
    // Created and released are running totals and live is their difference: two created and one
    // released leaves 1. The exact numbers require that no filter was made before on this card
    // state.
    enyx_hw_filter* first = enyx_hw_filter_create();
    enyx_hw_filter* second = enyx_hw_filter_create();
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Filter), 2);
    enyx_hw_filter_destroy(first);
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Filter), 1);
    enyx_hw_filter_destroy(second);
    EXPECT_EQ(enyx_sim::CreatedHandles(Handle::Filter), 2u);
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::Filter), 2u);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

TEST(SimCardHandles, DoubleReleaseIsReportedAndNotCounted)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    enyx_hw_filter_destroy(filter);
    // The released handle is still recognised, so the second call is reported by name while the
    // release total stays at 1.
    enyx_hw_filter_destroy(filter);
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::Filter), 1u);
    ASSERT_EQ(enyx_sim::Misuses().size(), 1u);
    EXPECT_NE(enyx_sim::Misuses()[0].find("double release"), std::string::npos);
}

TEST(SimCardHandles, UseAfterReleaseIsRefusedWithEbadf)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    enyx_hw_filter_destroy(filter);
    // Cleared first, so that EBADF can only come from the call below.
    errno = 0;
    EXPECT_EQ(enyx_hw_filter_set_index(filter, 0), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(enyx_sim::Misuses().size(), 1u);
    EXPECT_NE(enyx_sim::Misuses()[0].find("use after release"), std::string::npos);
}

TEST(SimCardHandles, CoreOfAReleasedTreeIsRefused)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    // Destroying the tree ends its cores too, although the core handle itself was never released.
    enyx_hw_destroy_tree(opened.tree);
    errno = 0;
    EXPECT_EQ(enyx_hw_core_lock(opened.core), -1);
    EXPECT_EQ(errno, EBADF);
    enyx_hw_mmio_destroy(opened.mmio);
    // Just the lock attempt is a misuse; releasing the register space after its tree is the right
    // order and adds nothing.
    EXPECT_EQ(enyx_sim::Misuses().size(), 1u);
}

TEST(SimCardHandles, RegisterSpaceReleasedBeforeItsTreeIsReported)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    // Deliberately the reverse of CloseCore. Both releases go through, and the wrong order is
    // reported once.
    enyx_hw_mmio_destroy(opened.mmio);
    enyx_hw_destroy_tree(opened.tree);
    ASSERT_EQ(enyx_sim::Misuses().size(), 1u);
    EXPECT_NE(enyx_sim::Misuses()[0].find("before its core tree"), std::string::npos);
}

TEST(SimCardHandles, FreeingDescriptorsSkipsEmptySlots)
{
    // Null slots are skipped and not counted, so a caller can free its array without checking
    // whether the enumeration filled it.
    enyx_hw_mmio_descriptor* descs[1] = {nullptr};
    enyx_hw_free_mmio_descriptors(descs, 1);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
    EXPECT_EQ(enyx_sim::ReleasedHandles(Handle::MmioDescriptor), 0u);
}

TEST(SimCardHandles, HandlesFromBeforeAResetAreRefused)
{
    enyx_hw_filter* filter = enyx_hw_filter_create();
    // A reset zeroes the counts but does not make old handles valid again: using one is refused,
    // and the misuse lands in the list started by the reset.
    enyx_sim::Reset();
    EXPECT_EQ(enyx_sim::LiveHandles(Handle::Filter), 0);
    EXPECT_EQ(enyx_hw_filter_set_index(filter, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(enyx_sim::Misuses().size(), 1u);
}

TEST(SimCardHandles, StreamHasOneOwnerAtATime)
{
    enyx_hw_accelerator* accelerator = OpenAccelerator(0);
    enyx_hw_a2c_stream* first = OpenA2c(accelerator, "CUSTOM_CHAN0_DATA");
    ASSERT_NE(first, nullptr);
    errno = 0;
    // A second open of a held stream fails with EBUSY. Destroying the first handle frees the name
    // for a new open.
    EXPECT_EQ(OpenA2c(accelerator, "CUSTOM_CHAN0_DATA"), nullptr);
    EXPECT_EQ(errno, EBUSY);
    enyx_hw_a2c_stream_destroy(first);
    enyx_hw_a2c_stream* again = OpenA2c(accelerator, "CUSTOM_CHAN0_DATA");
    EXPECT_NE(again, nullptr);
    enyx_hw_a2c_stream_destroy(again);
}

// ---- injected failures -------------------------------------------------------

TEST(SimCardFaults, FailedCallSetsErrnoAndResult)
{
    // Without further settings a fault hits one call: the first create fails with ENOMEM, the next
    // succeeds. The failed one is not counted as created.
    enyx_sim::FailCall(Call::FilterCreate, enyx_sim::Fault{ENOMEM});
    errno = 0;
    EXPECT_EQ(enyx_hw_filter_create(), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    enyx_hw_filter* filter = enyx_hw_filter_create();
    EXPECT_NE(filter, nullptr);
    enyx_hw_filter_destroy(filter);
    EXPECT_EQ(enyx_sim::CreatedHandles(Handle::Filter), 1u);
}

TEST(SimCardFaults, EnumerationReturnsTheCountAndFillsTheSlotOnRequest)
{
    struct Case {
        ssize_t count;
        bool fillSlot;
    };
    // Count and slot are set independently. The case of -1 with a filled slot stands for a call
    // that fails yet leaves a descriptor behind, which still has to be freed.
    for (const Case& c : {Case{-1, false}, Case{0, false}, Case{2, true}, Case{-1, true}}) {
        // Must come before the filter is created, since a reset invalidates existing handles. It
        // also gives each case fresh counts.
        enyx_sim::Reset();
        enyx_hw_filter* filter = enyx_hw_filter_create();
        enyx_sim::Fault fault;
        fault.errnoValue = ENODEV;
        fault.count = c.count;
        fault.fillSlot = c.fillSlot;
        enyx_sim::FailCall(Call::EnumerateAccelerators, fault);
        enyx_hw_accelerator_descriptor* descs[1] = {nullptr};
        errno = 0;
        EXPECT_EQ(enyx_hw_enumerate_accelerators(filter, descs, 1), c.count);
        // An injected fault sets errno even when the count it returns is 0 or 2, so errno alone
        // does not tell a caller that the enumeration failed.
        EXPECT_EQ(errno, ENODEV);
        EXPECT_EQ(descs[0] != nullptr, c.fillSlot);
        EXPECT_EQ(enyx_sim::LiveHandles(Handle::AcceleratorDescriptor), c.fillSlot ? 1 : 0);
        enyx_hw_free_accelerator_descriptors(descs, 1);
        enyx_hw_filter_destroy(filter);
        EXPECT_EQ(enyx_sim::LiveHandles(Handle::AcceleratorDescriptor), 0);
    }
}

TEST(SimCardFaults, SkipAndTimesSelectTheFailingCalls)
{
    enyx_sim::Fault fault;
    // Skip lets the first call through, times then fails the next two, and the fourth works again:
    // true, false, false, true.
    fault.skip = 1;
    fault.times = 2;
    enyx_sim::FailCall(Call::FilterCreate, fault);
    std::vector<bool> created;
    for (int i = 0; i < 4; ++i) {
        enyx_hw_filter* filter = enyx_hw_filter_create();
        created.push_back(filter != nullptr);
        if (filter != nullptr) {
            enyx_hw_filter_destroy(filter);
        }
    }
    EXPECT_EQ(created, (std::vector<bool>{true, false, false, true}));
}

TEST(SimCardFaults, FailedReadLeavesThePoisonValue)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    enyx_sim::FailCall(Call::Read);
    auto reg = Word(3);
    uint64_t value = 0;
    ASSERT_EQ(enyx_hw_core_lock(opened.core), 0);
    EXPECT_EQ(enyx_hw_read(opened.core, &reg, &value), -1);
    // A failed read overwrites the output with a marker, so code that ignores the result does not
    // go on with its own old value.
    EXPECT_EQ(value, enyx_sim::kFailedReadPoison);
    EXPECT_EQ(enyx_hw_core_unlock(opened.core), 0);
    // Only accesses that succeed are logged, so the failed read leaves no entry.
    EXPECT_TRUE(enyx_sim::RegisterLog().empty());
    CloseCore(opened);
}

// ---- registers and locks -----------------------------------------------------

TEST(SimCardRegisters, AddressedByByteOffsetAndLoggedInOrder)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    // The expected log below is compared whole, so it has to start empty.
    enyx_sim::ClearRegisterLog();
    ASSERT_EQ(enyx_hw_core_lock(opened.core), 0);
    auto a = Word(0x386);
    // The byte offset is 0x100000004, which does not fit 32 bits. Cut to 32 bits it would be 4,
    // that is word 1, and the check that word 1 still reads 0 would fail.
    auto wide = Word(0x40000001ull);
    EXPECT_EQ(enyx_hw_write(opened.core, &a, 0x1122334455667788ull), 0);
    EXPECT_EQ(enyx_hw_write(opened.core, &wide, 7), 0);
    uint64_t value = 0;
    EXPECT_EQ(enyx_hw_read(opened.core, &a, &value), 0);
    EXPECT_EQ(value, 0x55667788u);  // a 32-bit field keeps the low word
    EXPECT_EQ(enyx_hw_core_unlock(opened.core), 0);

    // Each entry holds the word index, the value as stored and a flag that is true for writes. The
    // first value is already cut to 32 bits, although 64 were passed.
    const std::vector<enyx_sim::RegisterAccess> expected = {
        {0x386, 0x55667788, true}, {0x40000001ull, 7, true}, {0x386, 0x55667788, false}};
    EXPECT_EQ(enyx_sim::RegisterLog(), expected);
    EXPECT_EQ(enyx_sim::RegisterWrites().size(), 2u);
    EXPECT_EQ(enyx_sim::RegisterValue(0x40000001ull), 7u);
    EXPECT_EQ(enyx_sim::RegisterValue(1), 0u);
    CloseCore(opened);
    EXPECT_TRUE(enyx_sim::Misuses().empty());
}

TEST(SimCardRegisters, PresetWordIsReadWhole)
{
    // A preset keeps all 64 bits and the read returns them unmasked despite the 32-bit
    // description. Writes differ: they cut the value to the field's width.
    enyx_sim::PresetRegister(9, 0xAABBCCDD00112233ull);
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    auto reg = Word(9);
    uint64_t value = 0;
    ASSERT_EQ(enyx_hw_core_lock(opened.core), 0);
    EXPECT_EQ(enyx_hw_read(opened.core, &reg, &value), 0);
    EXPECT_EQ(enyx_hw_core_unlock(opened.core), 0);
    EXPECT_EQ(value, 0xAABBCCDD00112233ull);
    CloseCore(opened);
}

TEST(SimCardRegisters, CoreResetKeepsRegistersUnlessToldToClear)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    enyx_sim::PresetRegister(5, 42);
    ASSERT_TRUE(enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", "x", 1));
    // By default a reset is only counted; registers and queued messages survive it. After the
    // switch below, the same call clears both.
    EXPECT_EQ(enyx_hw_core_reset(opened.root), 0);
    EXPECT_EQ(enyx_sim::RegisterValue(5), 42u);
    EXPECT_EQ(enyx_sim::PendingBatches("CUSTOM_CHAN0_DATA"), 1u);
    enyx_sim::SetCoreResetClearsCard(true);
    EXPECT_EQ(enyx_hw_core_reset(opened.root), 0);
    EXPECT_EQ(enyx_sim::RegisterValue(5), 0u);
    EXPECT_EQ(enyx_sim::PendingBatches("CUSTOM_CHAN0_DATA"), 0u);
    EXPECT_EQ(enyx_sim::CoreResetCount(), 2u);
    CloseCore(opened);
}

TEST(SimCardRegisters, AccessWithoutTheCoreLockIsReported)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    auto reg = Word(1);
    // The write still returns 0: a missing lock is recorded as a misuse but does not make the
    // access fail.
    EXPECT_EQ(enyx_hw_write(opened.core, &reg, 1), 0);
    EXPECT_EQ(enyx_sim::Misuses().size(), 1u);
    CloseCore(opened);
}

TEST(SimCardRegisters, UnlockWithoutLockIsRefused)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    // Unlike unlocked access, an unlock without a lock does fail, with EPERM, besides being
    // recorded.
    errno = 0;
    EXPECT_EQ(enyx_hw_core_unlock(opened.core), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(enyx_sim::Misuses().size(), 1u);
    CloseCore(opened);
}

TEST(SimCardRegisters, CoreLockExcludesOtherThreads)
{
    OpenedCore opened = OpenCore(OpenAccelerator(0), 474);
    constexpr int kRounds = 2000;
    int counter = 0;  // guarded only by the core lock
    // Runs on both threads at once. The counter is a plain int, so if the lock let both in,
    // updates could be lost and the total could fall short of 4000.
    auto work = [&]() {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(enyx_hw_core_lock(opened.core), 0);
            ++counter;
            ASSERT_EQ(enyx_hw_core_unlock(opened.core), 0);
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(counter, 2 * kRounds);
    // Every lock was matched by an unlock, so none is left held.
    EXPECT_EQ(enyx_sim::HeldCoreLocks(), 0u);
    CloseCore(opened);
}

// ---- streams -----------------------------------------------------------------

TEST(SimCardStreams, OnePollDeliversOneWholeBatchInOrder)
{
    enyx_hw_a2c_stream* stream = OpenA2c(OpenAccelerator(0), "CUSTOM_CHAN2_DATA");
    ASSERT_NE(stream, nullptr);
    // One queue call makes one batch, and one poll delivers one batch. The polls therefore return
    // 3, then 1, then 0 once the queue is empty.
    ASSERT_TRUE(enyx_sim::QueueMessages("CUSTOM_CHAN2_DATA", {{1, 2}, {3}, {4, 5, 6}}));
    ASSERT_TRUE(enyx_sim::QueueMessages("CUSTOM_CHAN2_DATA", {{7}}));
    Received received;
    EXPECT_EQ(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 3);
    EXPECT_EQ(received.messages, (std::vector<std::vector<uint8_t>>{{1, 2}, {3}, {4, 5, 6}}));
    for (void* context : received.contexts) {
        EXPECT_EQ(context, &received);
    }
    EXPECT_EQ(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 1);
    EXPECT_EQ(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 0);
    // Three plus one: the poll on the empty queue did not call the handler.
    EXPECT_EQ(received.messages.size(), 4u);
    enyx_hw_a2c_stream_destroy(stream);
}

TEST(SimCardStreams, MessageBytesAreOverwrittenOnceTheHandlerReturns)
{
    enyx_hw_a2c_stream* stream = OpenA2c(OpenAccelerator(0), "CUSTOM_CHAN0_DATA");
    ASSERT_TRUE(enyx_sim::QueueMessages("CUSTOM_CHAN0_DATA", {{0x11, 0x22, 0x33}}));
    Received received;
    ASSERT_EQ(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 1);
    EXPECT_EQ(received.messages[0], (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // The address stays readable after the poll, but its bytes have been replaced. This exposes
    // handlers that keep the pointer instead of copying, while the copy checked above is intact.
    const uint8_t* kept = received.addresses[0];
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kept[i], enyx_sim::kExpiredByte);
    }
    enyx_hw_a2c_stream_destroy(stream);
}

TEST(SimCardStreams, QueueRefusesUnknownStreamsAndOversizeMessages)
{
    EXPECT_FALSE(enyx_sim::QueueMessage("CUSTOM_CHAN99_DATA", "x", 1));
    // One byte over the limit is refused; after the pop_back the message has exactly the MTU and
    // is accepted.
    std::vector<uint8_t> big(enyx_sim::kDefaultA2cMtu + 1);
    EXPECT_FALSE(enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", big.data(), big.size()));
    big.pop_back();
    EXPECT_TRUE(enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", big.data(), big.size()));
}

TEST(SimCardStreams, HandlerMayUseTheControlInterface)
{
    enyx_hw_a2c_stream* stream = OpenA2c(OpenAccelerator(0), "CUSTOM_CHAN0_DATA");
    ASSERT_TRUE(enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", "a", 1));
    // Queues from inside a poll, which would hang if the poll held a non-recursive lock on the
    // card during the handler. The new message forms its own batch and waits: this poll returns 1
    // and one batch stays pending.
    auto requeue = [](const uint8_t*, uint32_t, void*) { enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", "b", 1); };
    EXPECT_EQ(enyx_hw_a2c_stream_poll_once(stream, requeue, nullptr), 1);
    EXPECT_EQ(enyx_sim::PendingBatches("CUSTOM_CHAN0_DATA"), 1u);
    enyx_hw_a2c_stream_destroy(stream);
}

TEST(SimCardStreams, QueueFromAnotherThreadWhilePolling)
{
    enyx_hw_a2c_stream* stream = OpenA2c(OpenAccelerator(0), "CUSTOM_CHAN0_DATA");
    constexpr uint32_t kMessages = 300;
    std::thread producer([] {
        for (uint32_t i = 0; i < kMessages; ++i) {
            enyx_sim::QueueMessage("CUSTOM_CHAN0_DATA", &i, sizeof(i));
        }
    });
    Received received;
    // A poll may return 0 while the producer is behind, so the loop goes by the number of messages
    // received and not by a poll result.
    while (received.messages.size() < kMessages) {
        ASSERT_GE(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 0);
    }
    producer.join();
    for (uint32_t i = 0; i < kMessages; ++i) {
        uint32_t value = 0;
        // Each message is the 4 bytes of its sequence number, so value equal to i proves that
        // nothing was lost, doubled or reordered. memcpy avoids reading a byte buffer through a
        // misaligned uint32_t pointer.
        std::memcpy(&value, received.messages[i].data(), sizeof(value));
        EXPECT_EQ(value, i);
    }
    enyx_hw_a2c_stream_destroy(stream);
}

TEST(SimCardStreams, SendRecordsWithinTheMtuOnly)
{
    enyx_hw_c2a_stream* stream = OpenC2a(OpenAccelerator(0), "CUSTOM_CHAN1_DATA");
    ASSERT_NE(stream, nullptr);
    const uint8_t bytes[] = {9, 8, 7};
    EXPECT_EQ(enyx_hw_c2a_stream_send(stream, bytes, sizeof(bytes)), 0);
    std::vector<uint8_t> big(enyx_sim::kDefaultC2aMtu + 1);
    errno = 0;
    EXPECT_EQ(enyx_hw_c2a_stream_send(stream, big.data(), static_cast<uint32_t>(big.size())), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // The oversize message was refused whole, so only the three bytes sent first are on record.
    EXPECT_EQ(enyx_sim::SentMessages("CUSTOM_CHAN1_DATA"), (std::vector<std::vector<uint8_t>>{{9, 8, 7}}));
    enyx_hw_c2a_stream_destroy(stream);
}

// ---- configuration and the call log ------------------------------------------

TEST(SimCardConfig, ConfiguredCardsAndTheCallLog)
{
    enyx_sim::AcceleratorConfig card;
    card.index = 3;
    card.rootCore.hardwareId = 7;
    card.rootCore.children = {{474, {}}, {474, {}}};
    card.a2cStreams = {{"ONLY_A2C", 64}};
    // The same card twice, so index 3 matches two accelerators and the enumeration below returns 2
    // with one slot filled. OpenAccelerator would return null here, which is why the steps are
    // written out.
    enyx_sim::Configure({card, card});
    // The names are compared from the start of the log, so it must begin with the filter created
    // next.
    enyx_sim::ClearCallLog();

    enyx_hw_filter* filter = enyx_hw_filter_create();
    ASSERT_EQ(enyx_hw_filter_set_index(filter, 3), 0);
    enyx_hw_accelerator_descriptor* descs[1] = {nullptr};
    EXPECT_EQ(enyx_hw_enumerate_accelerators(filter, descs, 1), 2);
    enyx_hw_accelerator* accelerator = enyx_hw_accelerator_get(descs[0]);
    enyx_hw_free_accelerator_descriptors(descs, 1);
    enyx_hw_filter_destroy(filter);
    OpenedCore opened = OpenCore(accelerator, 474);
    enyx_hw_core* cores[2] = {nullptr, nullptr};
    EXPECT_EQ(enyx_hw_core_enumerate(opened.root, 474, cores, 2), 2);
    EXPECT_NE(cores[0], cores[1]);
    EXPECT_NE(OpenA2c(accelerator, "ONLY_A2C"), nullptr);
    EXPECT_EQ(OpenC2a(accelerator, "ONLY_A2C"), nullptr);

    const std::vector<std::string> head = {"enyx_hw_filter_create", "enyx_hw_filter_set_index",
                                           "enyx_hw_enumerate_accelerators", "enyx_hw_accelerator_get",
                                           "enyx_hw_free_accelerator_descriptors", "enyx_hw_filter_destroy"};
    const std::vector<std::string> names = enyx_sim::CallNames();
    ASSERT_GE(names.size(), head.size());
    // Only the first six names are compared; the size check above keeps begin() + 6 within the
    // list.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), head);
    // One filter is made directly above and one each inside OpenCore, OpenA2c and OpenC2a.
    EXPECT_EQ(enyx_sim::CallCount(Call::FilterCreate), 4u);
    EXPECT_STREQ(enyx_sim::CallName(Call::C2aStreamSend), "enyx_hw_c2a_stream_send");
    EXPECT_STREQ(enyx_sim::HandleName(Handle::CoreTree), "core tree");
    // A card configured without presets reads 0 everywhere.
    EXPECT_EQ(enyx_sim::RegisterValue(enyx_sim::kVersionRegister), 0u);
}

TEST(SimCardConfig, ConfiguredDefaultCardsCarryTheirPresets)
{
    enyx_sim::AcceleratorConfig second = enyx_sim::DefaultAccelerator(1);
    // Set on the second card only. The card argument of RegisterValue is the position in the
    // configured list, and the last two checks show that cards do not share registers.
    second.registers[0x20] = 0x77;
    enyx_sim::Configure({enyx_sim::DefaultAccelerator(0), second});
    for (size_t card = 0; card < 2; ++card) {
        EXPECT_EQ(enyx_sim::RegisterValue(enyx_sim::kBuildDateRegister, card), enyx_sim::kDefaultBuildDate);
        EXPECT_EQ(enyx_sim::RegisterValue(enyx_sim::kVersionRegister, card), enyx_sim::kDefaultVersion);
    }
    EXPECT_EQ(enyx_sim::RegisterValue(0x20, 1), 0x77u);
    EXPECT_EQ(enyx_sim::RegisterValue(0x20, 0), 0u);
}

// A receive loop polls without pause: the ordered log keeps the latest calls
// only, so a long-running program does not grow without bound, while the
// counts stay exact.
TEST(SimCardConfig, CallLogKeepsTheLatestCallsAndCountsEveryCall)
{
    enyx_hw_a2c_stream* stream = OpenA2c(OpenAccelerator(0), "CUSTOM_CHAN0_DATA");
    ASSERT_NE(stream, nullptr);
    enyx_sim::ClearCallLog();
    enyx_hw_filter* filter = enyx_hw_filter_create();
    Received received;
    // With the filter's create and destroy the log sees capacity + 12 calls, so the oldest 12 drop
    // out: the create and the first 11 polls. The front is then a poll and the back is the
    // destroy.
    const size_t polls = enyx_sim::kCallLogCapacity + 10;
    for (size_t i = 0; i < polls; ++i) {
        ASSERT_EQ(enyx_hw_a2c_stream_poll_once(stream, Collect, &received), 0);
    }
    enyx_hw_filter_destroy(filter);
    const std::vector<Call> calls = enyx_sim::CallLog();
    ASSERT_EQ(calls.size(), enyx_sim::kCallLogCapacity);
    EXPECT_EQ(calls.front(), Call::A2cStreamPollOnce);
    EXPECT_EQ(calls.back(), Call::FilterDestroy);
    EXPECT_EQ(enyx_sim::CallCount(Call::A2cStreamPollOnce), polls);
    // The create has left the log but is still counted. The filter made inside OpenA2c is not,
    // because the log was cleared after it.
    EXPECT_EQ(enyx_sim::CallCount(Call::FilterCreate), 1u);
    // Clearing drops the counts along with the ordered log.
    enyx_sim::ClearCallLog();
    EXPECT_EQ(enyx_sim::CallCount(Call::A2cStreamPollOnce), 0u);
    EXPECT_TRUE(enyx_sim::CallLog().empty());
    enyx_hw_a2c_stream_destroy(stream);
}

}  // namespace
