#pragma once

// Control interface of the simulated card (library enyx_hw_sim), which
// implements public/vendor/enyx_hw.h in place of the vendor's library.
// For tests and the sample program only; the library never calls it.
// Every function is thread-safe: a test thread may queue messages while the
// library polls on another thread.
//
// Model: a set of accelerators (cards), each with one register space (index 0),
// a core tree, a register file addressed by byte offset (reads give 0 unless
// written or preset), and named a2c/c2a streams. Handles are real objects,
// counted when created and released; a double release, a use after release or
// an unlock without lock is refused (errno EBADF/EPERM) and recorded as a misuse.
// Register writes store the value masked to the description's bit width; reads
// return the whole stored word, so a caller's own truncation shows. A register
// access without the core lock, or a register space released before its core
// tree, is recorded as a misuse too. One thread polls a stream handle at a time.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace enyx_sim {

// Every vendor call, in the order of the header.
enum class Call : uint32_t {
    FilterCreate,
    FilterSetIndex,
    FilterSetName,
    FilterDestroy,
    EnumerateAccelerators,
    FreeAcceleratorDescriptors,
    AcceleratorGet,
    AcceleratorEnumerateMmios,
    FreeMmioDescriptors,
    MmioCreate,
    MmioDestroy,
    EnumerateCores,
    DestroyTree,
    CoreTreeGetRoot,
    CoreReset,
    CoreEnumerate,
    CoreLock,
    CoreUnlock,
    Write,
    Read,
    EnumerateA2cStreams,
    FreeA2cStreamDescriptors,
    A2cStreamCreate,
    A2cStreamDestroy,
    A2cStreamGetMtu,
    A2cStreamPollOnce,
    EnumerateC2aStreams,
    FreeC2aStreamDescriptors,
    C2aStreamCreate,
    C2aStreamDestroy,
    C2aStreamGetMtu,
    C2aStreamSend,
    Count
};

// Kinds of counted handles.
enum class Handle : uint32_t {
    Filter,
    AcceleratorDescriptor,
    Accelerator,
    MmioDescriptor,
    Mmio,
    CoreTree,
    A2cDescriptor,
    C2aDescriptor,
    A2cStream,
    C2aStream,
    Count
};

// The vendor function's name of a call, e.g. "enyx_hw_filter_create".
const char* CallName(Call call);
// A short name of a handle kind, e.g. "filter".
const char* HandleName(Handle handle);

struct StreamConfig {
    std::string name;
    uint32_t mtu = 0;
};

// A core of the tree; the root is the tree's first core.
struct CoreConfig {
    uint16_t hardwareId = 0;
    std::vector<CoreConfig> children;
};

struct AcceleratorConfig {
    uint32_t index = 0;  // what a filter index selects
    CoreConfig rootCore;
    std::vector<StreamConfig> a2cStreams;  // card to host
    std::vector<StreamConfig> c2aStreams;  // host to card
    std::map<uint64_t, uint64_t> registers;  // preset values by word index; all others read 0
};

// A failure to inject. Enumerations return `count` (-1: an error) and, when
// `fillSlot`, still put a real descriptor into the first slot. Other calls
// fail with their failure result (-1 or null). Calls that return nothing
// (destroy, free) cannot fail. `skip` matching calls pass first, then `times`
// calls fail (kAlways: every later call).
struct Fault {
    int errnoValue = EIO;
    ssize_t count = -1;
    bool fillSlot = false;
    uint32_t skip = 0;
    uint32_t times = 1;
};
constexpr uint32_t kAlways = 0xFFFFFFFFu;

// One register access as the card saw it: word index (byte offset / 4).
struct RegisterAccess {
    uint64_t index = 0;
    uint64_t value = 0;
    bool isWrite = false;
    bool operator==(const RegisterAccess& other) const
    {
        return index == other.index && value == other.value && isWrite == other.isWrite;
    }
};

constexpr uint16_t kRootCoreId = 1;          // hardware id of the default tree's root
constexpr uint16_t kMarketDataCoreId = 474;  // the feed-decoding core
constexpr uint32_t kDefaultA2cMtu = 8192;    // room for a full Ethernet frame behind the message header
constexpr uint32_t kDefaultC2aMtu = 4096;
constexpr uint64_t kBuildDateRegister = 0x110002;
constexpr uint64_t kVersionRegister = 0x110001;
constexpr uint64_t kDefaultBuildDate = 0x20240315;
constexpr uint64_t kDefaultVersion = 0x00010203;
constexpr uint64_t kFailedReadPoison = 0xDEADBEEFDEADBEEFull;  // what a failed read leaves in the output
constexpr uint8_t kExpiredByte = 0xA5;  // message bytes are overwritten with this after the handler returns
// The ordered call log keeps the latest calls only: a program that polls in a
// busy loop makes millions of calls a second. CallCount counts every call.
constexpr size_t kCallLogCapacity = 1u << 16;

// ---- card set-up
// Back to one healthy card: DefaultAccelerator(0), no faults, empty logs,
// zero counts. Handles from before a reset are refused afterwards.
void Reset();
// "CUSTOM_CHAN<channel>_DATA".
std::string ChannelStreamName(uint32_t channel);
// Index `index`, root core kRootCoreId with one child core 474, the build
// date and version registers preset, the 16 channel stream pairs.
AcceleratorConfig DefaultAccelerator(uint32_t index = 0);
// Replaces the card set (registers start from their presets, streams empty);
// `accelerator` arguments below are positions in this list.
void Configure(const std::vector<AcceleratorConfig>& accelerators);
// When set, enyx_hw_core_reset also clears the card's registers and pending
// messages (default: a reset leaves them as they are).
void SetCoreResetClearsCard(bool clears);
// Number of enyx_hw_core_reset calls that succeeded.
uint32_t CoreResetCount();

// ---- failures
// Makes later calls of `call` fail as `fault` says (replaces an earlier fault of that call).
void FailCall(Call call, const Fault& fault = Fault{});
// Removes every pending fault.
void ClearFaults();

// ---- registers
// Sets a register (word index) without logging an access.
void PresetRegister(uint64_t index, uint64_t value, size_t accelerator = 0);
// The register's current value, without logging an access.
uint64_t RegisterValue(uint64_t index, size_t accelerator = 0);
// Every successful enyx_hw_read/enyx_hw_write, in order, all accelerators.
std::vector<RegisterAccess> RegisterLog();
// Only the writes of RegisterLog().
std::vector<RegisterAccess> RegisterWrites();
void ClearRegisterLog();

// ---- streams
// Queues one batch on the named receive stream; one poll delivers one whole
// batch. False when no such stream exists or a message exceeds its MTU.
bool QueueMessages(const std::string& name, const std::vector<std::vector<uint8_t>>& batch,
                   size_t accelerator = 0);
// Queues a batch of one message.
bool QueueMessage(const std::string& name, const void* data, size_t size, size_t accelerator = 0);
// Batches still waiting on the named receive stream.
size_t PendingBatches(const std::string& name, size_t accelerator = 0);
// Messages taken by the named send stream, in order.
std::vector<std::vector<uint8_t>> SentMessages(const std::string& name, size_t accelerator = 0);

// ---- observation
// Every vendor call, in order (failed and refused ones included); the latest
// kCallLogCapacity of them when more were made since the last clear.
std::vector<Call> CallLog();
// The same as function names.
std::vector<std::string> CallNames();
// How many times `call` was made since the last clear.
size_t CallCount(Call call);
void ClearCallLog();
// Handles created and not yet released, and the totals.
int64_t LiveHandles(Handle handle);
uint64_t CreatedHandles(Handle handle);
uint64_t ReleasedHandles(Handle handle);
// Core locks currently held.
uint32_t HeldCoreLocks();
// Refused misuses (double release, use after release, ...), one text each.
std::vector<std::string> Misuses();

}  // namespace enyx_sim
