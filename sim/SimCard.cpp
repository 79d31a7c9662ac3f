// The simulated card: the vendor's hardware-access calls of
// public/vendor/enyx_hw.h over an in-memory model, and its control interface.

#include "sim/SimCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "public/vendor/enyx_hw.h"

namespace {

using enyx_sim::Call;
using enyx_sim::Handle;

// Cores belong to their tree and are not counted; they get a kind of their own.
constexpr uint32_t kCoreKind = static_cast<uint32_t>(Handle::Count);
// The largest size_t value, so it is never below the number of cards and CardOf() turns it into a
// null pointer. An accelerator or stream descriptor that carries it makes the following get or
// create call fail with ENODEV.
constexpr size_t kNoCard = static_cast<size_t>(-1);

}  // namespace

// Every handle the card hands out. Objects are never freed while the process
// runs, so a released handle stays recognisable and its address is never
// given to a new object.
struct SimObject {
    // The store owns objects of different types through SimObject pointers, so deletion has to go
    // through a virtual destructor.
    virtual ~SimObject() = default;
    // A Handle value, or kCoreKind for cores. FindObject() compares it before anything is
    // downcast, so it must match the object's real type.
    uint32_t kind = 0;
    // Cleared on release while the memory stays, which is how a second release or a late use is
    // told apart from an unknown pointer.
    bool alive = true;
    // The value of State::generation when the object was made. A card reset or new configuration
    // raises the state's value, so older objects stop matching.
    uint64_t generation = 0;
};

// A criterion that is not set matches everything. Enumerating accelerators and mmios looks at the
// index only, enumerating streams at the name only; the other criterion is ignored there.
struct enyx_hw_filter : SimObject {
    bool hasIndex = false;
    uint32_t index = 0;
    bool hasName = false;
    std::string name;
};
struct enyx_hw_accelerator_descriptor : SimObject {
    size_t card = kNoCard;
};
struct enyx_hw_accelerator : SimObject {
    size_t card = kNoCard;
};
struct enyx_hw_mmio_descriptor : SimObject {
    size_t card = kNoCard;
};
struct enyx_hw_mmio : SimObject {
    size_t card = kNoCard;
    // Raised by enyx_hw_enumerate_cores() and lowered by enyx_hw_destroy_tree(). A value above
    // zero when the mmio is released is recorded as misuse.
    uint32_t liveTrees = 0;
};
// `cores` is a flat list of the whole tree including the root, so that destroying the tree can
// mark each core dead without walking the children.
struct enyx_hw_core_tree : SimObject {
    enyx_hw_mmio* mmio = nullptr;
    enyx_hw_core* root = nullptr;
    std::vector<enyx_hw_core*> cores;
};
// Made together with its tree and marked dead with it; there is no call to release a single core.
// Enumeration hands out these same objects and makes no new ones.
struct enyx_hw_core : SimObject {
    enyx_hw_core_tree* tree = nullptr;
    uint16_t hardwareId = 0;
    std::vector<enyx_hw_core*> children;
    std::mutex lock;  // the real per-core lock
    // `locked` and `owner` mirror `lock`, because a std::mutex cannot be asked who holds it. Both
    // are read and written under State::mu only.
    bool locked = false;
    std::thread::id owner;
};
// `card` is a position in State::cards and `stream` a position in that card's a2c list. Such
// positions mean something within one generation only, which FindObject() checks before they are
// used.
struct enyx_hw_a2c_stream_descriptor : SimObject {
    size_t card = kNoCard;
    size_t stream = 0;
};
struct enyx_hw_c2a_stream_descriptor : SimObject {
    size_t card = kNoCard;
    size_t stream = 0;
};
struct enyx_hw_a2c_stream : SimObject {
    size_t card = kNoCard;
    size_t stream = 0;
    // The last poll's message buffers, overwritten once delivered and freed at
    // the next poll; used by the polling thread only.
    std::vector<std::unique_ptr<uint8_t[]>> delivered;
};
struct enyx_hw_c2a_stream : SimObject {
    size_t card = kNoCard;
    size_t stream = 0;
};

namespace {

using Message = std::vector<uint8_t>;
using Batch = std::vector<Message>;

// One type serves both directions: a2c streams use `pending`, filled by QueueMessages() and
// drained by polling, while c2a streams use `sent`, filled by the send call.
struct SimStream {
    enyx_sim::StreamConfig config;
    // Each poll takes one whole batch from the front, so the grouping chosen when queueing decides
    // how many handler calls a poll makes.
    std::deque<Batch> pending;
    std::vector<Message> sent;
    // True while a stream handle owns this stream; a second create then fails with EBUSY.
    bool open = false;
};

struct SimCardState {
    enyx_sim::AcceleratorConfig config;
    std::map<uint64_t, uint64_t> registers;  // by byte offset
    std::vector<SimStream> a2c;
    std::vector<SimStream> c2a;
};

// A planned failure with its countdowns. With skip 2 and times 1, the first two calls pass, the
// third fails, and the plan is then removed.
struct FaultState {
    enyx_sim::Fault fault;
    uint32_t skipLeft = 0;
    uint32_t timesLeft = 0;
};

constexpr size_t kCallCount = static_cast<size_t>(Call::Count);
constexpr size_t kHandleCount = static_cast<size_t>(Handle::Count);

// Everything the simulation knows, guarded by `mu`. Helpers that take a State& expect the caller
// to hold `mu` already; it is not recursive, so they must not call the control interface functions
// that lock it.
struct State {
    std::mutex mu;
    // Raised each time the cards are replaced. Objects start from 0 and are stamped by Make(), so
    // an unstamped object could never match.
    uint64_t generation = 1;
    std::vector<SimCardState> cards;
    bool resetClearsCard = false;
    uint32_t resetCount = 0;
    // At most one plan for each call; a new FailCall() for the same call replaces the old plan and
    // its countdowns.
    std::map<Call, FaultState> faults;
    std::deque<Call> calls;  // the latest enyx_sim::kCallLogCapacity calls
    size_t callCounts[kCallCount] = {};
    // Successful register accesses in order. It grows until ClearRegisterLog() or Reset() empties
    // it.
    std::vector<enyx_sim::RegisterAccess> registerLog;
    // `created` and `released` are indexed by Handle. Cores have no slot here, since their kind
    // lies just past the end.
    uint64_t created[kHandleCount] = {};
    uint64_t released[kHandleCount] = {};
    uint32_t heldLocks = 0;
    std::vector<std::string> misuses;
    // Maps addresses to objects. A handle from a caller is used as a key here and dereferenced
    // only after it was found, so a stray pointer is reported instead of followed.
    std::unordered_map<const void*, SimObject*> objects;
    // Owns the objects. It is not emptied by a reset, because handles from before the reset must
    // still be found to be reported as such.
    std::vector<std::unique_ptr<SimObject>> store;
};

State& S()
{
    // Never destroyed: handles may be released by static destructors of users.
    static State* state = new State;
    return *state;
}

// Indexed by the numeric value of Call, so the order must follow that enum; a call added in the
// middle has to be added at the same place here.
const char* const kCallNames[kCallCount] = {
    "enyx_hw_filter_create",
    "enyx_hw_filter_set_index",
    "enyx_hw_filter_set_name",
    "enyx_hw_filter_destroy",
    "enyx_hw_enumerate_accelerators",
    "enyx_hw_free_accelerator_descriptors",
    "enyx_hw_accelerator_get",
    "enyx_hw_accelerator_enumerate_mmios",
    "enyx_hw_free_mmio_descriptors",
    "enyx_hw_mmio_create",
    "enyx_hw_mmio_destroy",
    "enyx_hw_enumerate_cores",
    "enyx_hw_destroy_tree",
    "enyx_hw_core_tree_get_root",
    "enyx_hw_core_reset",
    "enyx_hw_core_enumerate",
    "enyx_hw_core_lock",
    "enyx_hw_core_unlock",
    "enyx_hw_write",
    "enyx_hw_read",
    "enyx_hw_accelerator_enumerate_a2c_streams",
    "enyx_hw_free_a2c_stream_descriptors",
    "enyx_hw_a2c_stream_create",
    "enyx_hw_a2c_stream_destroy",
    "enyx_hw_a2c_stream_get_mtu",
    "enyx_hw_a2c_stream_poll_once",
    "enyx_hw_accelerator_enumerate_c2a_streams",
    "enyx_hw_free_c2a_stream_descriptors",
    "enyx_hw_c2a_stream_create",
    "enyx_hw_c2a_stream_destroy",
    "enyx_hw_c2a_stream_get_mtu",
    "enyx_hw_c2a_stream_send",
};

// Indexed by the numeric value of Handle. The one extra entry at the end, at index kHandleCount,
// names kCoreKind.
const char* const kHandleNames[kHandleCount + 1] = {
    "filter", "accelerator descriptor", "accelerator", "mmio descriptor", "mmio", "core tree",
    "a2c descriptor", "c2a descriptor", "a2c stream", "c2a stream", "core",
};

// `<=` is intended: index kHandleCount is the entry for cores.
const char* KindName(uint32_t kind)
{
    return kind <= kHandleCount ? kHandleNames[kind] : "unknown";
}

// Prints the misuse at once and also keeps it for Misuses(). It does not touch errno or stop the
// call; what happens next is up to the caller.
void Misuse(State& s, Call call, const std::string& text)
{
    std::string line = std::string(kCallNames[static_cast<size_t>(call)]) + ": " + text;
    std::fprintf(stderr, "enyx_hw_sim misuse: %s\n", line.c_str());
    s.misuses.push_back(line);
}

// Looks a handle up; refuses (errno EBADF, misuse recorded) anything that is
// not a live handle of this kind from the current card set.
SimObject* FindObject(State& s, Call call, const void* handle, uint32_t kind, bool releasing)
{
    // Null gets EINVAL, unlike the other refusals below, which give EBADF.
    if (handle == nullptr) {
        Misuse(s, call, std::string("null ") + KindName(kind));
        errno = EINVAL;
        return nullptr;
    }
    auto it = s.objects.find(handle);
    if (it == s.objects.end() || it->second->kind != kind) {
        Misuse(s, call, std::string("not a ") + KindName(kind) + " handle");
        errno = EBADF;
        return nullptr;
    }
    SimObject* object = it->second;
    // Checked before `alive`, so a handle that is both released and older than the last reset is
    // reported as stale, not as a double release.
    if (object->generation != s.generation) {
        Misuse(s, call, std::string(KindName(kind)) + " from before a card reset");
        errno = EBADF;
        return nullptr;
    }
    if (!object->alive) {
        Misuse(s, call, std::string(releasing ? "double release of " : "use after release of ") + KindName(kind));
        errno = EBADF;
        return nullptr;
    }
    return object;
}

// Takes a const handle but returns the mutable object from the map, so callers need no const_cast.
// The downcast relies on the kind check in FindObject().
template <typename T>
T* Find(State& s, Call call, const T* handle, Handle kind)
{
    return static_cast<T*>(FindObject(s, call, handle, static_cast<uint32_t>(kind), false));
}

// A core is usable while its tree and the register space under it are.
enyx_hw_core* FindCore(State& s, Call call, const enyx_hw_core* handle)
{
    auto* core = static_cast<enyx_hw_core*>(FindObject(s, call, handle, kCoreKind, false));
    // Releasing an mmio does not mark its cores dead, so this has to be checked separately.
    // Reading through `tree` and `mmio` works even after their release because objects are not
    // freed.
    if (core != nullptr && !core->tree->mmio->alive) {
        Misuse(s, call, "core of a released mmio");
        errno = EBADF;
        return nullptr;
    }
    return core;
}

// Marks the object dead and counts it, but frees nothing. A refused handle is not counted, so a
// double release cannot push the live count below zero.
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

// Makes an object, stamps its kind and generation and registers it. The template type and `kind`
// must belong together, since later lookups downcast on the strength of `kind` alone.
template <typename T>
T* Make(State& s, uint32_t kind)
{
    auto owned = std::make_unique<T>();
    T* object = owned.get();
    object->kind = kind;
    object->generation = s.generation;
    s.objects[object] = object;
    // Moving the unique_ptr leaves the object where it is, so the address used as key above stays
    // valid even when the vector grows.
    s.store.push_back(std::move(owned));
    // Cores have kind kHandleCount, which would be one past the end of `created`.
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

// Records the call (the ordered log keeps the latest ones; the counts all).
void Enter(State& s, Call call)
{
    if (s.calls.size() == enyx_sim::kCallLogCapacity) {
        s.calls.pop_front();
    }
    s.calls.push_back(call);
    ++s.callCounts[static_cast<size_t>(call)];
}

// Records the call and reports whether an injected fault hits it.
bool Enter(State& s, Call call, enyx_sim::Fault& fault)
{
    // Recorded before any check, so refused and failed calls appear in the log and the counts as
    // well.
    Enter(s, call);
    auto it = s.faults.find(call);
    if (it == s.faults.end()) {
        return false;
    }
    FaultState& state = it->second;
    // Skipped calls use up `skipLeft` only; `timesLeft` starts to count once the skips are gone.
    if (state.skipLeft > 0) {
        --state.skipLeft;
        return false;
    }
    fault = state.fault;
    // With kAlways the left side is false, so nothing is counted down and the plan stays.
    // Otherwise the last hit removes the plan. `fault` was copied out above, since erasing
    // destroys `state`.
    if (state.timesLeft != enyx_sim::kAlways && --state.timesLeft == 0) {
        s.faults.erase(it);
    }
    return true;
}

// The pointer goes into s.cards and is good only while the caller holds the state's mutex; a new
// configuration replaces the vector's contents.
SimCardState* CardOf(State& s, size_t card)
{
    return card < s.cards.size() ? &s.cards[card] : nullptr;
}

SimCardState MakeCard(const enyx_sim::AcceleratorConfig& config)
{
    SimCardState card;
    card.config = config;
    for (const auto& preset : config.registers) {
        // Presets are keyed by register index, the card by byte offset: index 5 is stored at
        // offset 20.
        card.registers[preset.first * 4] = preset.second;
    }
    for (const auto& stream : config.a2cStreams) {
        card.a2c.push_back(SimStream{stream, {}, {}, false});
    }
    for (const auto& stream : config.c2aStreams) {
        card.c2a.push_back(SimStream{stream, {}, {}, false});
    }
    return card;
}

// Replaces the cards and makes all earlier handles stale. Fault plans, logs and handle counters
// are left as they are; ResetLocked() clears those.
void ConfigureLocked(State& s, const std::vector<enyx_sim::AcceleratorConfig>& accelerators)
{
    ++s.generation;
    s.cards.clear();
    for (const auto& config : accelerators) {
        s.cards.push_back(MakeCard(config));
    }
}

void ClearCallsLocked(State& s)
{
    s.calls.clear();
    std::fill(std::begin(s.callCounts), std::end(s.callCounts), 0);
}

void ResetLocked(State& s)
{
    // Raises the generation first of all, so handles from before the reset can no longer be
    // released. That lets the counters below start from zero without later releases being
    // subtracted from them.
    ConfigureLocked(s, {enyx_sim::DefaultAccelerator(0)});
    s.resetClearsCard = false;
    s.resetCount = 0;
    s.faults.clear();
    ClearCallsLocked(s);
    s.registerLog.clear();
    std::fill(std::begin(s.created), std::end(s.created), 0);
    std::fill(std::begin(s.released), std::end(s.released), 0);
    s.misuses.clear();
}

// Uses S() and not Card(), because it runs while the static in Card() is being initialised and
// must not enter that initialisation again.
bool InitDefaultCard()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
    return true;
}

// The card is healthy from the first vendor call on, without a Reset().
State& Card()
{
    // The language runs this initialiser once, even when several threads make the first call
    // together; the others wait until the default card is ready.
    static const bool initialised = InitDefaultCard();
    (void)initialised;
    return S();
}

// Frees the descriptors an enumeration put into the array; empty slots are skipped.
template <typename T>
void FreeDescriptors(Call call, T** descriptors, size_t count, Handle kind)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    Enter(s, call);
    if (descriptors == nullptr) {
        Misuse(s, call, "null descriptor array");
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // An enumeration may fill fewer slots than the caller's array has, so null entries are
        // normal and not a misuse. The array itself is not changed or freed.
        if (descriptors[i] != nullptr) {
            Release(s, call, descriptors[i], kind);
        }
    }
}

// Shared part of the four enumerations: fill up to `capacity` slots with
// descriptors of `matches`, or apply the fault.
template <typename T, typename Fill>
ssize_t FillDescriptors(State& s, bool faulted, const enyx_sim::Fault& fault, const std::vector<size_t>& matches,
                        T** descriptors, size_t capacity, Handle kind, Fill fill)
{
    // A fault can still fill the first slot. That descriptor is a real, counted handle, so a
    // caller that forgets to free it after an error shows up in LiveHandles(). Without a match it
    // is filled from kNoCard.
    if (faulted) {
        if (fault.fillSlot && capacity > 0) {
            descriptors[0] = Make<T>(s, kind);
            fill(descriptors[0], matches.empty() ? kNoCard : matches.front());
        }
        errno = fault.errnoValue;
        return fault.count;
    }
    // Stops at the capacity but reports the full number: with 16 matches and a capacity of 4, four
    // slots are filled and 16 is returned. A capacity of 0 therefore just counts.
    for (size_t i = 0; i < matches.size() && i < capacity; ++i) {
        descriptors[i] = Make<T>(s, kind);
        fill(descriptors[i], matches[i]);
    }
    // No match is not an error: the return value is 0 and errno only gives the reason.
    if (matches.empty()) {
        errno = ENOENT;
    }
    return static_cast<ssize_t>(matches.size());
}

// Visits a core before its children, so results come parent first, and the starting core is itself
// a candidate.
void CollectCores(enyx_hw_core* core, uint16_t hardwareId, std::vector<enyx_hw_core*>& found)
{
    if (core->hardwareId == hardwareId) {
        found.push_back(core);
    }
    for (enyx_hw_core* child : core->children) {
        CollectCores(child, hardwareId, found);
    }
}

// Builds the core and, by recursion, everything below it. Each core is added to the tree's flat
// list before its children, so the root comes first there.
enyx_hw_core* BuildCore(State& s, enyx_hw_core_tree* tree, const enyx_sim::CoreConfig& config)
{
    auto* core = Make<enyx_hw_core>(s, kCoreKind);
    core->tree = tree;
    core->hardwareId = config.hardwareId;
    tree->cores.push_back(core);
    for (const auto& child : config.children) {
        core->children.push_back(BuildCore(s, tree, child));
    }
    return core;
}

// Register descriptions we model: a bit field inside the 64-bit word at a
// 4-byte aligned offset.
bool ValidDescription(const enyx_hw_register_description* reg)
{
    // The field must end inside the word: offset 32 with width 32 passes (64), offset 40 with
    // width 32 does not (72). Width 64 is possible at offset 0 only.
    return reg != nullptr && reg->byte_offset % 4 == 0 && reg->bit_width >= 1 && reg->bit_width <= 64 &&
           reg->bit_offset + reg->bit_width <= 64;
}

// Call with the state's mutex held, as lock and unlock change both fields under it.
bool HoldsCoreLock(const enyx_hw_core* core)
{
    return core->locked && core->owner == std::this_thread::get_id();
}

// Finds the stream behind a handle by position, null if the card or stream does not exist. The
// pointer is good only while the state's mutex is held.
SimStream* StreamOf(State& s, size_t card, size_t stream, bool a2c)
{
    SimCardState* state = CardOf(s, card);
    if (state == nullptr) {
        return nullptr;
    }
    std::vector<SimStream>& streams = a2c ? state->a2c : state->c2a;
    return stream < streams.size() ? &streams[stream] : nullptr;
}

// The lookup for the control interface, which knows streams by name. The first match wins, and
// `a2c` picks the direction, since the default card uses the same names in both.
SimStream* StreamByName(State& s, const std::string& name, size_t card, bool a2c)
{
    SimCardState* state = CardOf(s, card);
    if (state == nullptr) {
        return nullptr;
    }
    for (SimStream& stream : a2c ? state->a2c : state->c2a) {
        if (stream.config.name == name) {
            return &stream;
        }
    }
    return nullptr;
}

// Does the work for both stream directions; `a2c` chooses the list and must agree with the
// descriptor type and `kind` passed in.
template <typename Desc>
ssize_t EnumerateStreams(Call call, enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                         Desc** descriptors, size_t capacity, Handle kind, bool a2c)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, call, fault);
    // Both handles are looked up before either result is tested, so two bad handles leave two
    // misuse entries from one call.
    auto* acc = Find(s, call, accelerator, Handle::Accelerator);
    auto* flt = Find(s, call, filter, Handle::Filter);
    if (acc == nullptr || flt == nullptr) {
        return -1;
    }
    if (descriptors == nullptr && capacity > 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<size_t> matches;
    SimCardState* card = CardOf(s, acc->card);
    if (card != nullptr) {
        const std::vector<SimStream>& streams = a2c ? card->a2c : card->c2a;
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!flt->hasName || streams[i].config.name == flt->name) {
                matches.push_back(i);
            }
        }
    }
    const size_t cardIndex = acc->card;
    // A match is only a position in the stream list, so the card has to be added here. For a fault
    // without a match both are set so that creating a stream from the descriptor fails with
    // ENODEV.
    return FillDescriptors(s, faulted, fault, matches, descriptors, capacity, kind, [cardIndex](Desc* d, size_t m) {
        d->card = m == kNoCard ? kNoCard : cardIndex;
        d->stream = m == kNoCard ? 0 : m;
    });
}

// Opens the stream a descriptor points to. A bad descriptor takes precedence over an injected
// fault, but the fault has been counted as used by then.
template <typename Stream, typename Desc>
Stream* CreateStream(Call call, const Desc* descriptor, Handle descKind, Handle kind, bool a2c)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, call, fault);
    auto* desc = Find(s, call, descriptor, descKind);
    if (desc == nullptr) {
        return nullptr;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return nullptr;
    }
    SimStream* stream = StreamOf(s, desc->card, desc->stream, a2c);
    if (stream == nullptr) {
        errno = ENODEV;
        return nullptr;
    }
    if (stream->open) {
        // One owner per DMA stream, as on the card.
        errno = EBUSY;
        return nullptr;
    }
    // Set only after the last check, so a create that fails does not leave the stream busy.
    stream->open = true;
    auto* created = Make<Stream>(s, kind);
    created->card = desc->card;
    created->stream = desc->stream;
    return created;
}

template <typename Stream>
void DestroyStream(Call call, Stream* handle, Handle kind, bool a2c)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    Enter(s, call);
    auto* stream = Release(s, call, handle, kind);
    // The open flag is cleared only for an accepted release. Otherwise a double release would free
    // a stream that another handle has opened in the meantime.
    if (stream != nullptr) {
        if (SimStream* state = StreamOf(s, stream->card, stream->stream, a2c)) {
            state->open = false;
        }
    }
}

// Reads the configured mtu for either direction. `*mtu` is written on success only.
template <typename Stream>
int StreamMtu(Call call, const Stream* handle, uint32_t* mtu, Handle kind, bool a2c)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, call, fault);
    auto* stream = Find(s, call, handle, kind);
    if (stream == nullptr) {
        return -1;
    }
    if (mtu == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    SimStream* state = StreamOf(s, stream->card, stream->stream, a2c);
    if (state == nullptr) {
        errno = ENODEV;
        return -1;
    }
    *mtu = state->config.mtu;
    return 0;
}

}  // namespace

// ======================================================================
// Vendor calls
// ======================================================================

extern "C" {

enyx_hw_filter* enyx_hw_filter_create(void)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    if (Enter(s, Call::FilterCreate, fault)) {
        errno = fault.errnoValue;
        return nullptr;
    }
    return Make<enyx_hw_filter>(s, Handle::Filter);
}

int enyx_hw_filter_set_index(enyx_hw_filter* filter, uint32_t index)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::FilterSetIndex, fault);
    // The handle is checked before the fault is applied, a pattern the other calls here share:
    // misuse is reported even when the call was going to fail anyway.
    auto* flt = Find(s, Call::FilterSetIndex, filter, Handle::Filter);
    if (flt == nullptr) {
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    flt->hasIndex = true;
    flt->index = index;
    return 0;
}

int enyx_hw_filter_set_name(enyx_hw_filter* filter, const char* name)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::FilterSetName, fault);
    auto* flt = Find(s, Call::FilterSetName, filter, Handle::Filter);
    if (flt == nullptr) {
        return -1;
    }
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    flt->hasName = true;
    // Copied into the filter, so the caller's string need not outlive this call.
    flt->name = name;
    return 0;
}

void enyx_hw_filter_destroy(enyx_hw_filter* filter)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    Enter(s, Call::FilterDestroy);
    Release(s, Call::FilterDestroy, filter, Handle::Filter);
}

ssize_t enyx_hw_enumerate_accelerators(const enyx_hw_filter* filter, enyx_hw_accelerator_descriptor** descriptors,
                                       size_t capacity)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::EnumerateAccelerators, fault);
    auto* flt = Find(s, Call::EnumerateAccelerators, filter, Handle::Filter);
    if (flt == nullptr) {
        return -1;
    }
    // A null array is accepted together with capacity 0, which is the way to ask for the number of
    // matches alone.
    if (descriptors == nullptr && capacity > 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<size_t> matches;
    for (size_t i = 0; i < s.cards.size(); ++i) {
        // Compares the configured index, which need not equal the card's position `i`. The
        // position is what goes into the descriptor.
        if (!flt->hasIndex || s.cards[i].config.index == flt->index) {
            matches.push_back(i);
        }
    }
    return FillDescriptors(s, faulted, fault, matches, descriptors, capacity, Handle::AcceleratorDescriptor,
                           [](enyx_hw_accelerator_descriptor* d, size_t m) { d->card = m; });
}

void enyx_hw_free_accelerator_descriptors(enyx_hw_accelerator_descriptor** descriptors, size_t count)
{
    FreeDescriptors(Call::FreeAcceleratorDescriptors, descriptors, count, Handle::AcceleratorDescriptor);
}

// The descriptor stays live and must still be freed; the accelerator copies the card position and
// does not depend on it afterwards.
enyx_hw_accelerator* enyx_hw_accelerator_get(const enyx_hw_accelerator_descriptor* descriptor)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::AcceleratorGet, fault);
    auto* desc = Find(s, Call::AcceleratorGet, descriptor, Handle::AcceleratorDescriptor);
    if (desc == nullptr) {
        return nullptr;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return nullptr;
    }
    if (CardOf(s, desc->card) == nullptr) {
        errno = ENODEV;
        return nullptr;
    }
    auto* accelerator = Make<enyx_hw_accelerator>(s, Handle::Accelerator);
    accelerator->card = desc->card;
    return accelerator;
}

ssize_t enyx_hw_accelerator_enumerate_mmios(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                            enyx_hw_mmio_descriptor** descriptors, size_t capacity)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::AcceleratorEnumerateMmios, fault);
    auto* acc = Find(s, Call::AcceleratorEnumerateMmios, accelerator, Handle::Accelerator);
    auto* flt = Find(s, Call::AcceleratorEnumerateMmios, filter, Handle::Filter);
    if (acc == nullptr || flt == nullptr) {
        return -1;
    }
    if (descriptors == nullptr && capacity > 0) {
        errno = EINVAL;
        return -1;
    }
    // One register space per card, index 0.
    std::vector<size_t> matches;
    if (CardOf(s, acc->card) != nullptr && (!flt->hasIndex || flt->index == 0)) {
        matches.push_back(acc->card);
    }
    // Unlike the other enumerations, a descriptor made by a fault without a match still points to
    // the accelerator's card.
    return FillDescriptors(s, faulted, fault, matches, descriptors, capacity, Handle::MmioDescriptor,
                           [&acc](enyx_hw_mmio_descriptor* d, size_t m) { d->card = m == kNoCard ? acc->card : m; });
}

void enyx_hw_free_mmio_descriptors(enyx_hw_mmio_descriptor** descriptors, size_t count)
{
    FreeDescriptors(Call::FreeMmioDescriptors, descriptors, count, Handle::MmioDescriptor);
}

enyx_hw_mmio* enyx_hw_mmio_create(const enyx_hw_mmio_descriptor* descriptor)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::MmioCreate, fault);
    auto* desc = Find(s, Call::MmioCreate, descriptor, Handle::MmioDescriptor);
    if (desc == nullptr) {
        return nullptr;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return nullptr;
    }
    auto* mmio = Make<enyx_hw_mmio>(s, Handle::Mmio);
    mmio->card = desc->card;
    return mmio;
}

void enyx_hw_mmio_destroy(enyx_hw_mmio* mmio)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    Enter(s, Call::MmioDestroy);
    auto* released = Release(s, Call::MmioDestroy, mmio, Handle::Mmio);
    // The release has already taken effect at this point. From now on FindCore() refuses the cores
    // of the remaining trees, but the trees themselves can still be destroyed.
    if (released != nullptr && released->liveTrees > 0) {
        // Its cores still map this space.
        Misuse(s, Call::MmioDestroy, "mmio released before its core tree");
    }
}

// Each call builds a tree of its own, so cores from two trees are separate objects with separate
// locks. The registers belong to the card and are shared by all of them.
enyx_hw_core_tree* enyx_hw_enumerate_cores(enyx_hw_mmio* mmio)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::EnumerateCores, fault);
    auto* space = Find(s, Call::EnumerateCores, mmio, Handle::Mmio);
    if (space == nullptr) {
        return nullptr;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return nullptr;
    }
    SimCardState* card = CardOf(s, space->card);
    if (card == nullptr) {
        errno = ENODEV;
        return nullptr;
    }
    auto* tree = Make<enyx_hw_core_tree>(s, Handle::CoreTree);
    tree->mmio = space;
    tree->root = BuildCore(s, tree, card->config.rootCore);
    ++space->liveTrees;
    return tree;
}

void enyx_hw_destroy_tree(enyx_hw_core_tree* tree)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    Enter(s, Call::DestroyTree);
    auto* released = Release(s, Call::DestroyTree, tree, Handle::CoreTree);
    if (released == nullptr) {
        return;
    }
    // Cores are not counted as handles, so they are marked dead directly instead of going through
    // Release().
    for (enyx_hw_core* core : released->cores) {
        if (core->locked) {
            Misuse(s, Call::DestroyTree, "core tree released while a core is locked");
        }
        core->alive = false;
    }
    // The mmio may have been released before; the object still exists, so the count can be lowered
    // either way.
    --released->mmio->liveTrees;
}

enyx_hw_core* enyx_hw_core_tree_get_root(const enyx_hw_core_tree* tree)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::CoreTreeGetRoot, fault);
    auto* found = Find(s, Call::CoreTreeGetRoot, tree, Handle::CoreTree);
    if (found == nullptr) {
        return nullptr;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return nullptr;
    }
    return found->root;
}

int enyx_hw_core_reset(enyx_hw_core* core)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::CoreReset, fault);
    auto* found = FindCore(s, Call::CoreReset, core);
    if (found == nullptr) {
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    // Only resets that get this far are counted, not refused or failed ones.
    ++s.resetCount;
    SimCardState* card = CardOf(s, found->tree->mmio->card);
    // Registers are emptied, not set back to their presets, so they read 0 afterwards. Queued a2c
    // batches are dropped, while sent messages and open streams stay.
    if (s.resetClearsCard && card != nullptr) {
        card->registers.clear();
        for (SimStream& stream : card->a2c) {
            stream.pending.clear();
        }
    }
    return 0;
}

ssize_t enyx_hw_core_enumerate(const enyx_hw_core* root, uint16_t hardware_id, enyx_hw_core** cores,
                               size_t capacity)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::CoreEnumerate, fault);
    auto* from = FindCore(s, Call::CoreEnumerate, root);
    if (from == nullptr) {
        return -1;
    }
    if (cores == nullptr && capacity > 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<enyx_hw_core*> found;
    // Collected before the fault is looked at, because a fault with fillSlot wants a real match
    // for the first slot and falls back to the starting core.
    CollectCores(from, hardware_id, found);
    if (faulted) {
        if (fault.fillSlot && capacity > 0) {
            cores[0] = found.empty() ? from : found.front();
        }
        errno = fault.errnoValue;
        return fault.count;
    }
    // Cores belong to the tree, so the caller gets plain pointers and has nothing to free. As with
    // descriptors, the return value is the full number even beyond the capacity.
    for (size_t i = 0; i < found.size() && i < capacity; ++i) {
        cores[i] = found[i];
    }
    return static_cast<ssize_t>(found.size());
}

int enyx_hw_core_lock(enyx_hw_core* core)
{
    State& s = Card();
    enyx_hw_core* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        enyx_sim::Fault fault;
        const bool faulted = Enter(s, Call::CoreLock, fault);
        found = FindCore(s, Call::CoreLock, core);
        if (found == nullptr) {
            return -1;
        }
        if (faulted) {
            errno = fault.errnoValue;
            return -1;
        }
        // Locking a std::mutex again from the thread that holds it is undefined, so this case is
        // caught here and answered with EDEADLK.
        if (HoldsCoreLock(found)) {
            Misuse(s, Call::CoreLock, "core lock taken twice by one thread");
            errno = EDEADLK;
            return -1;
        }
    }
    // Block outside the card's own mutex, like a real lock.
    found->lock.lock();
    // The state's mutex was given up while waiting, because the holder needs it to unlock; keeping
    // it would block both threads for good. It is taken again to record the new owner.
    std::lock_guard<std::mutex> lock(s.mu);
    found->locked = true;
    found->owner = std::this_thread::get_id();
    ++s.heldLocks;
    return 0;
}

int enyx_hw_core_unlock(enyx_hw_core* core)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::CoreUnlock, fault);
    // Uses FindObject() and not FindCore(), so a core can still be unlocked after its mmio was
    // released.
    auto* found = static_cast<enyx_hw_core*>(FindObject(s, Call::CoreUnlock, core, kCoreKind, false));
    if (found == nullptr) {
        return -1;
    }
    if (!HoldsCoreLock(found)) {
        Misuse(s, Call::CoreUnlock, "unlock of a core lock this thread does not hold");
        errno = EPERM;
        return -1;
    }
    // A failed unlock changes nothing: the thread still holds the lock, HeldCoreLocks() still
    // counts it, and the call can be repeated.
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    // Cleared before the mutex is given up. A waiting thread that gets the lock next must first
    // take the state's mutex to enter itself as owner, so this cannot overwrite its entry.
    found->locked = false;
    found->owner = std::thread::id();
    --s.heldLocks;
    found->lock.unlock();
    return 0;
}

int enyx_hw_write(enyx_hw_core* core, const enyx_hw_register_description* reg, uint64_t value)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::Write, fault);
    auto* found = FindCore(s, Call::Write, core);
    if (found == nullptr) {
        return -1;
    }
    if (!ValidDescription(reg)) {
        Misuse(s, Call::Write, "invalid register description");
        errno = EINVAL;
        return -1;
    }
    // Recorded, but the write goes on, so a missing lock shows in Misuses() and not in the return
    // value.
    if (!HoldsCoreLock(found)) {
        Misuse(s, Call::Write, "register write without the core lock");
    }
    // A failed write leaves both the register and the register log untouched.
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    SimCardState* card = CardOf(s, found->tree->mmio->card);
    if (card == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // Width 64 has its own case because shifting a 64-bit value by 64 is undefined. Example: width
    // 8 gives the mask 0xFF; writing 0x1AB at bit 8 of 0x11223344 keeps 0xAB and yields
    // 0x1122AB44.
    const uint64_t mask = reg->bit_width == 64 ? ~0ull : ((1ull << reg->bit_width) - 1);
    // A register that was never written is created as 0 here. Words are kept per offset and do not
    // overlap: a 64-bit write at offset 0 does not change what is stored at offset 4.
    uint64_t& word = card->registers[reg->byte_offset];
    word = (word & ~(mask << reg->bit_offset)) | ((value & mask) << reg->bit_offset);
    // Logs the register index, not the byte offset, and only the bits of the field that were
    // really stored.
    s.registerLog.push_back(enyx_sim::RegisterAccess{reg->byte_offset / 4, value & mask, true});
    return 0;
}

int enyx_hw_read(enyx_hw_core* core, const enyx_hw_register_description* reg, uint64_t* value)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::Read, fault);
    auto* found = FindCore(s, Call::Read, core);
    if (found == nullptr) {
        return -1;
    }
    if (!ValidDescription(reg) || value == nullptr) {
        Misuse(s, Call::Read, "invalid register description or output");
        errno = EINVAL;
        return -1;
    }
    if (!HoldsCoreLock(found)) {
        Misuse(s, Call::Read, "register read without the core lock");
    }
    // The output is overwritten on a failure too, so a caller that ignores the return value sees
    // the poison value and not its old content.
    if (faulted) {
        *value = enyx_sim::kFailedReadPoison;
        errno = fault.errnoValue;
        return -1;
    }
    SimCardState* card = CardOf(s, found->tree->mmio->card);
    if (card == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // Uses find() so that reading does not create an entry; an absent register reads as 0. Only
    // the offset is applied, not the width: for 0x1122334455667788, bit offset 32 gives
    // 0x11223344, and offset 0 with width 32 gives all 64 bits.
    auto it = card->registers.find(reg->byte_offset);
    // The whole stored word, so that a caller's truncation to 32 bits shows.
    const uint64_t word = it == card->registers.end() ? 0 : it->second;
    *value = word >> reg->bit_offset;
    // Logs the value as the caller received it, that is, shifted but not cut to the width.
    s.registerLog.push_back(enyx_sim::RegisterAccess{reg->byte_offset / 4, *value, false});
    return 0;
}

ssize_t enyx_hw_accelerator_enumerate_a2c_streams(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                                  enyx_hw_a2c_stream_descriptor** descriptors, size_t capacity)
{
    return EnumerateStreams(Call::EnumerateA2cStreams, accelerator, filter, descriptors, capacity,
                            Handle::A2cDescriptor, true);
}

void enyx_hw_free_a2c_stream_descriptors(enyx_hw_a2c_stream_descriptor** descriptors, size_t count)
{
    FreeDescriptors(Call::FreeA2cStreamDescriptors, descriptors, count, Handle::A2cDescriptor);
}

enyx_hw_a2c_stream* enyx_hw_a2c_stream_create(const enyx_hw_a2c_stream_descriptor* descriptor, const void* options)
{
    (void)options;
    return CreateStream<enyx_hw_a2c_stream>(Call::A2cStreamCreate, descriptor, Handle::A2cDescriptor,
                                            Handle::A2cStream, true);
}

void enyx_hw_a2c_stream_destroy(enyx_hw_a2c_stream* stream)
{
    DestroyStream(Call::A2cStreamDestroy, stream, Handle::A2cStream, true);
}

int enyx_hw_a2c_stream_get_mtu(const enyx_hw_a2c_stream* stream, uint32_t* mtu)
{
    return StreamMtu(Call::A2cStreamGetMtu, stream, mtu, Handle::A2cStream, true);
}

// Delivers at most one batch and never waits. It returns the number of messages handled, 0 when
// nothing is queued and -1 on an error.
int enyx_hw_a2c_stream_poll_once(enyx_hw_a2c_stream* stream, enyx_hw_a2c_stream_handler handler, void* opaque)
{
    State& s = Card();
    Batch batch;
    enyx_hw_a2c_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        enyx_sim::Fault fault;
        const bool faulted = Enter(s, Call::A2cStreamPollOnce, fault);
        found = Find(s, Call::A2cStreamPollOnce, stream, Handle::A2cStream);
        if (found == nullptr) {
            return -1;
        }
        if (handler == nullptr) {
            errno = EINVAL;
            return -1;
        }
        if (faulted) {
            errno = fault.errnoValue;
            return -1;
        }
        SimStream* state = StreamOf(s, found->card, found->stream, true);
        if (state == nullptr || state->pending.empty()) {
            return 0;
        }
        // The batch is taken out of the queue before any handler runs, so messages queued by a
        // handler wait for a later poll and do not extend this one.
        batch = std::move(state->pending.front());
        state->pending.pop_front();
    }
    // Handlers run without the card's mutex, so they (and other threads) may
    // use the control interface. Each message lives in a buffer of its own that
    // is overwritten with kExpiredByte when its handler returns and freed at the
    // next poll: a pointer kept past the handler reads junk.
    found->delivered.clear();
    for (const Message& message : batch) {
        const size_t size = message.size();
        // At least one byte is allocated, so the handler gets a valid pointer even for an empty
        // message, along with size 0.
        found->delivered.emplace_back(new uint8_t[size == 0 ? 1 : size]);
        uint8_t* buffer = found->delivered.back().get();
        if (size > 0) {
            std::memcpy(buffer, message.data(), size);
        }
        handler(buffer, static_cast<uint32_t>(size), opaque);
        std::memset(buffer, enyx_sim::kExpiredByte, size == 0 ? 1 : size);
    }
    return static_cast<int>(batch.size());
}

ssize_t enyx_hw_accelerator_enumerate_c2a_streams(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                                  enyx_hw_c2a_stream_descriptor** descriptors, size_t capacity)
{
    return EnumerateStreams(Call::EnumerateC2aStreams, accelerator, filter, descriptors, capacity,
                            Handle::C2aDescriptor, false);
}

void enyx_hw_free_c2a_stream_descriptors(enyx_hw_c2a_stream_descriptor** descriptors, size_t count)
{
    FreeDescriptors(Call::FreeC2aStreamDescriptors, descriptors, count, Handle::C2aDescriptor);
}

enyx_hw_c2a_stream* enyx_hw_c2a_stream_create(const enyx_hw_c2a_stream_descriptor* descriptor, const void* options)
{
    (void)options;
    return CreateStream<enyx_hw_c2a_stream>(Call::C2aStreamCreate, descriptor, Handle::C2aDescriptor,
                                            Handle::C2aStream, false);
}

void enyx_hw_c2a_stream_destroy(enyx_hw_c2a_stream* stream)
{
    DestroyStream(Call::C2aStreamDestroy, stream, Handle::C2aStream, false);
}

int enyx_hw_c2a_stream_get_mtu(const enyx_hw_c2a_stream* stream, uint32_t* mtu)
{
    return StreamMtu(Call::C2aStreamGetMtu, stream, mtu, Handle::C2aStream, false);
}

// Keeps a copy of the message for SentMessages(), so the caller may reuse its buffer at once. Null
// data is accepted for size 0 and recorded as an empty message.
int enyx_hw_c2a_stream_send(enyx_hw_c2a_stream* stream, const void* data, uint32_t size)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, Call::C2aStreamSend, fault);
    auto* found = Find(s, Call::C2aStreamSend, stream, Handle::C2aStream);
    if (found == nullptr) {
        return -1;
    }
    if (data == nullptr && size > 0) {
        errno = EINVAL;
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    SimStream* state = StreamOf(s, found->card, found->stream, false);
    if (state == nullptr) {
        errno = ENODEV;
        return -1;
    }
    // A message of exactly the mtu still passes. Larger ones are refused whole, not cut or split.
    if (size > state->config.mtu) {
        errno = EMSGSIZE;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    state->sent.emplace_back(bytes, bytes + size);
    return 0;
}

}  // extern "C"

// ======================================================================
// Control interface
// ======================================================================

namespace enyx_sim {

const char* CallName(Call call)
{
    const auto index = static_cast<size_t>(call);
    return index < kCallCount ? kCallNames[index] : "unknown";
}

const char* HandleName(Handle handle)
{
    return KindName(static_cast<uint32_t>(handle));
}

// Brings back the single default card and clears faults, logs and counters. Handles obtained
// earlier are stale from here on.
void Reset()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
}

std::string ChannelStreamName(uint32_t channel)
{
    // Channel 3 gives "CUSTOM_CHAN3_DATA".
    return "CUSTOM_CHAN" + std::to_string(channel) + "_DATA";
}

// Only builds and returns a value and does not touch the state, so ResetLocked() can call it while
// holding the mutex.
AcceleratorConfig DefaultAccelerator(uint32_t index)
{
    AcceleratorConfig config;
    config.index = index;
    config.rootCore.hardwareId = kRootCoreId;
    config.rootCore.children.push_back(CoreConfig{kMarketDataCoreId, {}});
    // Sixteen channels, 0 to 15, each with a stream in both directions under the same name.
    for (uint32_t channel = 0; channel < 16; ++channel) {
        config.a2cStreams.push_back(StreamConfig{ChannelStreamName(channel), kDefaultA2cMtu});
        config.c2aStreams.push_back(StreamConfig{ChannelStreamName(channel), kDefaultC2aMtu});
    }
    config.registers[kBuildDateRegister] = kDefaultBuildDate;
    config.registers[kVersionRegister] = kDefaultVersion;
    return config;
}

// Positions in `accelerators` become the card positions that the `accelerator` parameters below
// refer to, whatever index each configuration carries. Existing handles become stale; faults, logs
// and counters stay.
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

// Plans a failure for a call and replaces an earlier plan for it. Destroy and free calls do not
// look at the plans, so planning a failure for one of those has no effect.
void FailCall(Call call, const Fault& fault)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    FaultState state;
    state.fault = fault;
    state.skipLeft = fault.skip;
    state.timesLeft = fault.times;
    // Zero times removes the plan. It must not be stored, because Enter() lowers the counter
    // before testing it and would wrap around from 0.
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

// Sets the whole 64-bit word without any entry in the register log. An unknown card position is
// ignored.
void PresetRegister(uint64_t index, uint64_t value, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    if (SimCardState* card = CardOf(s, accelerator)) {
        card->registers[index * 4] = value;
    }
}

// Returns the stored word without logging a read. The result is 0 for an unknown card as well as
// for a register never set.
uint64_t RegisterValue(uint64_t index, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimCardState* card = CardOf(s, accelerator);
    if (card == nullptr) {
        return 0;
    }
    auto it = card->registers.find(index * 4);
    return it == card->registers.end() ? 0 : it->second;
}

std::vector<RegisterAccess> RegisterLog()
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.registerLog;
}

// Filters the log down to writes and keeps their order; the log itself is not changed.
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

// Queues the messages as one batch for a single poll. An empty batch is accepted too and makes one
// poll return 0.
bool QueueMessages(const std::string& name, const std::vector<std::vector<uint8_t>>& batch, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimStream* stream = StreamByName(s, name, accelerator, true);
    if (stream == nullptr) {
        return false;
    }
    // All messages are checked before any is queued, so one that exceeds the mtu rejects the whole
    // batch.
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
    if (data == nullptr && size > 0) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    Message message;
    if (size > 0) {
        message.assign(bytes, bytes + size);
    }
    // A batch of one, so each message queued this way needs its own poll. The mutex is taken
    // inside QueueMessages() and must not be held here.
    return QueueMessages(name, {message}, accelerator);
}

size_t PendingBatches(const std::string& name, size_t accelerator)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    SimStream* stream = StreamByName(s, name, accelerator, true);
    return stream == nullptr ? 0 : stream->pending.size();
}

// Looks at the c2a side only and returns a copy; reading does not empty the list.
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

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    // Works on the copy from CallLog(), which takes and releases the mutex itself.
    for (Call call : CallLog()) {
        names.emplace_back(CallName(call));
    }
    return names;
}

// Counts every call since the last clear, also those that have already dropped out of the bounded
// log, so it can exceed what CallLog() shows.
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

// Created minus released, converted to signed before subtracting. Cores are not counted, so asking
// for Handle::Count gives 0.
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

// The number of core locks held by all threads together; a lock whose unlock was refused or made
// to fail is still included.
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
