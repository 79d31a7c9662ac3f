// The simulated card's control interface (sim/SimCard.h), for tests and the
// sample program: card set-up, faults to inject, register and stream access
// past the vendor calls, and what the card observed.

#include "sim/SimCard.h"

#include <mutex>

#include "sim/SimCardState.h"

using namespace sim_private;

namespace enyx_sim {

// Bounds-checked because the table holds exactly kCallCount entries: Call::Count itself, or any
// larger value cast to Call, yields "unknown" instead of a read past the end.
const char* CallName(Call call)
{
    const auto index = static_cast<size_t>(call);
    return index < kCallCount ? kCallNames[index] : "unknown";
}

// The bounds check sits in KindName, which also accepts the value equal to Handle::Count; that
// slot names the uncounted core kind, so HandleName(Handle::Count) gives "core".
const char* HandleName(Handle handle)
{
    return KindName(static_cast<uint32_t>(handle));
}

// Card() comes before the lock here and throughout this file: its first use takes the same
// non-recursive mutex to build the default card, so calling it with the mutex held would deadlock.
void Reset()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
}

// The name is the lookup key for StreamByName, which compares it exactly; channel 3 gives
// "CUSTOM_CHAN3_DATA", with no zero padding.
std::string ChannelStreamName(uint32_t channel)
{
    return "CUSTOM_CHAN" + std::to_string(channel) + "_DATA";
}

AcceleratorConfig DefaultAccelerator(uint32_t index)
{
    AcceleratorConfig config;
    config.index = index;
    config.rootCore.hardwareId = kRootCoreId;
    config.rootCore.children.push_back(CoreConfig{kMarketDataCoreId, {}});
    // Both directions of a channel share one name, so a lookup by name has to say which direction
    // it wants. Channels run from 0 to 15.
    for (uint32_t channel = 0; channel < 16; ++channel) {
        config.a2cStreams.push_back(StreamConfig{ChannelStreamName(channel), kDefaultA2cMtu});
        config.c2aStreams.push_back(StreamConfig{ChannelStreamName(channel), kDefaultC2aMtu});
    }
    // Keys here are word indices; MakeCard turns them into byte offsets when the configuration is
    // installed, so 0x110002 ends up at offset 0x440008.
    config.registers[kBuildDateRegister] = kDefaultBuildDate;
    config.registers[kVersionRegister] = kDefaultVersion;
    return config;
}

// Existing handles stop working because ConfigureLocked starts a new generation. Faults, logs,
// counts and the reset-clears-card setting survive; only Reset puts those back.
void Configure(const std::vector<AcceleratorConfig>& accelerators)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    ConfigureLocked(s, accelerators);
}

void SetCoreResetClearsCard(bool clears)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    s.resetClearsCard = clears;
}

uint32_t CoreResetCount()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.resetCount;
}

// Nothing fails here: the fault is stored with its own countdowns, which Enter consumes as
// matching calls arrive. With skip 2 and times 1, the first two calls pass, the third fails and
// the entry then disappears.
void FailCall(Call call, const Fault& fault)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    FaultState state;
    state.fault = fault;
    state.skipLeft = fault.skip;
    state.timesLeft = fault.times;
    // Zero failures means removing the fault. Storing it would be harmful, since Enter decrements
    // before testing for zero and the unsigned count would wrap round to kAlways.
    if (fault.times == 0) {
        s.faults.erase(call);
        return;
    }
    s.faults[call] = state;
}

void ClearFaults()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    s.faults.clear();
}

// Stores the whole 64-bit value with no masking, overwriting any earlier one. A position outside
// the card list is ignored silently.
void PresetRegister(uint64_t index, uint64_t value, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    if (SimCardState* card = CardOf(s, accelerator)) {
        card->registers[index * 4] = value;
    }
}

uint64_t RegisterValue(uint64_t index, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimCardState* card = CardOf(s, accelerator);
    if (card == nullptr) {
        return 0;
    }
    // Uses find rather than operator[] so that looking at an unwritten register does not add an
    // entry to the map.
    auto it = card->registers.find(index * 4);
    return it == card->registers.end() ? 0 : it->second;
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on using
// the card.
std::vector<RegisterAccess> RegisterLog()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.registerLog;
}

std::vector<RegisterAccess> RegisterWrites()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    std::vector<RegisterAccess> writes;
    for (const RegisterAccess& access : s.registerLog) {
        if (access.isWrite) {
            writes.push_back(access);
        }
    }
    return writes;
}

void ClearRegisterLog()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    s.registerLog.clear();
}

bool QueueMessages(const std::string& name, const std::vector<std::vector<uint8_t>>& batch, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    // The pointer leads into the card's vectors, which Configure replaces, so it may be used only
    // while the lock is held.
    SimStream* stream = StreamByName(s, name, accelerator, true);
    if (stream == nullptr) {
        return false;
    }
    // Every message is checked before anything is queued, so a refused batch leaves the stream
    // unchanged. A message of exactly the MTU passes, and an empty batch is queued as a batch of
    // its own.
    for (const Message& message : batch) {
        if (message.size() > stream->config.mtu) {
            return false;
        }
    }
    stream->pending.push_back(batch);
    return true;
}

bool QueueMessage(const std::string& name, const void* data, size_t size, size_t accelerator)
{
    // A null pointer is accepted only with size 0, which queues one empty message.
    if (data == nullptr && size > 0) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    Message message;
    if (size > 0) {
        message.assign(bytes, bytes + size);
    }
    // QueueMessages takes the mutex itself, so this function must not hold it.
    return QueueMessages(name, {message}, accelerator);
}

// Counts batches, not messages: one QueueMessages call with five messages adds 1. An unknown
// stream also gives 0.
size_t PendingBatches(const std::string& name, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimStream* stream = StreamByName(s, name, accelerator, true);
    return stream == nullptr ? 0 : stream->pending.size();
}

// Looks among the host-to-card streams, unlike the queueing functions. An unknown name gives an
// empty list, the same result as a stream that has sent nothing.
std::vector<std::vector<uint8_t>> SentMessages(const std::string& name, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimStream* stream = StreamByName(s, name, accelerator, false);
    return stream == nullptr ? std::vector<std::vector<uint8_t>>{} : stream->sent;
}

std::vector<Call> CallLog()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return std::vector<Call>(s.calls.begin(), s.calls.end());
}

// Takes no lock of its own because CallLog locks and returns a copy, and the name table is
// constant.
std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    for (Call call : CallLog()) {
        names.emplace_back(CallName(call));
    }
    return names;
}

// Reads the separate counter rather than the log, so the number stays exact after old log entries
// have been dropped.
size_t CallCount(Call call)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto index = static_cast<size_t>(call);
    return index < kCallCount ? s.callCounts[index] : 0;
}

void ClearCallLog()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    ClearCallsLocked(s);
}

// Both totals are unsigned, so each is cast before subtracting to keep the arithmetic signed.
// Cores are not covered: their kind equals kHandleCount, which gives 0 here.
int64_t LiveHandles(Handle handle)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto index = static_cast<size_t>(handle);
    return index < kHandleCount ? static_cast<int64_t>(s.created[index]) - static_cast<int64_t>(s.released[index])
                                : 0;
}

uint64_t CreatedHandles(Handle handle)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto index = static_cast<size_t>(handle);
    return index < kHandleCount ? s.created[index] : 0;
}

uint64_t ReleasedHandles(Handle handle)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto index = static_cast<size_t>(handle);
    return index < kHandleCount ? s.released[index] : 0;
}

uint32_t HeldCoreLocks()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.heldLocks;
}

std::vector<std::string> Misuses()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.misuses;
}

}  // namespace enyx_sim
