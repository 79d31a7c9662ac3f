#pragma once

// Private to the simulated card: only sim/*.cpp include this header; tests,
// tools and the drivers use sim/SimCard.h and public/vendor/enyx_hw.h.
// It holds the card's state and its handle registry: the objects behind the
// vendor's opaque handles, the in-memory model they point into, the creation
// and lookup of live handles, and what else the files of sim/ share.
// Namespace sim_private has hidden visibility, so none of it is exported.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "public/vendor/enyx_hw.h"
#include "sim/SimCard.h"

namespace sim_private __attribute__((visibility("hidden"))) {

using enyx_sim::Call;
using enyx_sim::Handle;

// Cores belong to their tree and are not counted; they get a kind of their own.
constexpr uint32_t kCoreKind = static_cast<uint32_t>(Handle::Count);
constexpr size_t kNoCard = static_cast<size_t>(-1);

}  // namespace sim_private

// Every handle the card hands out. Objects are never freed while the process
// runs, so a released handle stays recognisable and its address is never
// given to a new object. The types complete the vendor header's opaque ones,
// so they live in the global namespace.
struct SimObject {
    virtual ~SimObject() = default;
    uint32_t kind = 0;
    bool alive = true;
    uint64_t generation = 0;
};

struct enyx_hw_filter : SimObject {
    bool hasIndex = false;
    uint32_t index = 0;
    bool hasName = false;
    std::string name;
};
struct enyx_hw_accelerator_descriptor : SimObject {
    size_t card = sim_private::kNoCard;
};
struct enyx_hw_accelerator : SimObject {
    size_t card = sim_private::kNoCard;
};
struct enyx_hw_mmio_descriptor : SimObject {
    size_t card = sim_private::kNoCard;
};
struct enyx_hw_mmio : SimObject {
    size_t card = sim_private::kNoCard;
    uint32_t liveTrees = 0;
};
struct enyx_hw_core_tree : SimObject {
    enyx_hw_mmio* mmio = nullptr;
    enyx_hw_core* root = nullptr;
    std::vector<enyx_hw_core*> cores;
};
struct enyx_hw_core : SimObject {
    enyx_hw_core_tree* tree = nullptr;
    uint16_t hardwareId = 0;
    std::vector<enyx_hw_core*> children;
    std::mutex lock;  // the real per-core lock
    bool locked = false;
    std::thread::id owner;
};
struct enyx_hw_a2c_stream_descriptor : SimObject {
    size_t card = sim_private::kNoCard;
    size_t stream = 0;
};
struct enyx_hw_c2a_stream_descriptor : SimObject {
    size_t card = sim_private::kNoCard;
    size_t stream = 0;
};
struct enyx_hw_a2c_stream : SimObject {
    size_t card = sim_private::kNoCard;
    size_t stream = 0;
    // The last poll's message buffers, overwritten once delivered and freed at
    // the next poll; used by the polling thread only.
    std::vector<std::unique_ptr<uint8_t[]>> delivered;
};
struct enyx_hw_c2a_stream : SimObject {
    size_t card = sim_private::kNoCard;
    size_t stream = 0;
};

namespace sim_private __attribute__((visibility("hidden"))) {

using Message = std::vector<uint8_t>;
using Batch = std::vector<Message>;

struct SimStream {
    enyx_sim::StreamConfig config;
    std::deque<Batch> pending;
    std::vector<Message> sent;
    bool open = false;
};

struct SimCardState {
    enyx_sim::AcceleratorConfig config;
    std::map<uint64_t, uint64_t> registers;  // by byte offset
    std::vector<SimStream> a2c;
    std::vector<SimStream> c2a;
};

struct FaultState {
    enyx_sim::Fault fault;
    uint32_t skipLeft = 0;
    uint32_t timesLeft = 0;
};

constexpr size_t kCallCount = static_cast<size_t>(Call::Count);
constexpr size_t kHandleCount = static_cast<size_t>(Handle::Count);

struct State {
    std::mutex mu;
    uint64_t generation = 1;
    std::vector<SimCardState> cards;
    bool resetClearsCard = false;
    uint32_t resetCount = 0;
    std::map<Call, FaultState> faults;
    std::deque<Call> calls;  // the latest enyx_sim::kCallLogCapacity calls
    size_t callCounts[kCallCount] = {};
    std::vector<enyx_sim::RegisterAccess> registerLog;
    uint64_t created[kHandleCount] = {};
    uint64_t released[kHandleCount] = {};
    uint32_t heldLocks = 0;
    std::vector<std::string> misuses;
    std::unordered_map<const void*, SimObject*> objects;
    std::vector<std::unique_ptr<SimObject>> store;
};

// ---- the state and the handle registry (SimCardState.cpp)

// The card is healthy from the first vendor call on, without a Reset().
State& Card();
void ResetLocked(State& s);
const char* KindName(uint32_t kind);
void Misuse(State& s, Call call, const std::string& text);
// Looks a handle up; refuses (errno EBADF, misuse recorded) anything that is
// not a live handle of this kind from the current card set.
SimObject* FindObject(State& s, Call call, const void* handle, uint32_t kind, bool releasing);

template <typename T>
T* Find(State& s, Call call, const T* handle, Handle kind)
{
    return static_cast<T*>(FindObject(s, call, handle, static_cast<uint32_t>(kind), false));
}

// A core is usable while its tree and the register space under it are.
enyx_hw_core* FindCore(State& s, Call call, const enyx_hw_core* handle);

template <typename T>
T* Release(State& s, Call call, const T* handle, Handle kind)
{
    auto* object = static_cast<T*>(FindObject(s, call, handle, static_cast<uint32_t>(kind), true));
    if (object != nullptr) {
        object->alive = false;
        ++s.released[static_cast<size_t>(kind)];
    }
    return object;
}

template <typename T>
T* Make(State& s, uint32_t kind)
{
    auto owned = std::make_unique<T>();
    T* object = owned.get();
    object->kind = kind;
    object->generation = s.generation;
    s.objects[object] = object;
    s.store.push_back(std::move(owned));
    if (kind < kHandleCount) {
        ++s.created[kind];
    }
    return object;
}

template <typename T>
T* Make(State& s, Handle kind)
{
    return Make<T>(s, static_cast<uint32_t>(kind));
}

// ---- the call log and faults (SimCardCallLog.cpp)

// The vendor function's name of each call.
extern const char* const kCallNames[kCallCount];
// Records the call (the ordered log keeps the latest ones; the counts all).
void Enter(State& s, Call call);
// Records the call and reports whether an injected fault hits it.
bool Enter(State& s, Call call, enyx_sim::Fault& fault);
void ClearCallsLocked(State& s);

// ---- the model of cards, core trees, registers and streams (SimCardModel.cpp)

SimCardState* CardOf(State& s, size_t card);
void ConfigureLocked(State& s, const std::vector<enyx_sim::AcceleratorConfig>& accelerators);
void CollectCores(enyx_hw_core* core, uint16_t hardwareId, std::vector<enyx_hw_core*>& found);
enyx_hw_core* BuildCore(State& s, enyx_hw_core_tree* tree, const enyx_sim::CoreConfig& config);
// Register descriptions we model: a bit field inside the 64-bit word at a
// 4-byte aligned offset.
bool ValidDescription(const enyx_hw_register_description* reg);
bool HoldsCoreLock(const enyx_hw_core* core);
SimStream* StreamOf(State& s, size_t card, size_t stream, bool a2c);
SimStream* StreamByName(State& s, const std::string& name, size_t card, bool a2c);

}  // namespace sim_private
