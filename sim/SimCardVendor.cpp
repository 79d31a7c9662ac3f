// The simulated card's face to the drivers: the vendor's hardware-access calls
// of public/vendor/enyx_hw.h, in the header's order, over the card's model.

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "public/vendor/enyx_hw.h"
#include "sim/SimCardState.h"

using namespace sim_private;

namespace {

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
    if (faulted) {
        if (fault.fillSlot && capacity > 0) {
            descriptors[0] = Make<T>(s, kind);
            fill(descriptors[0], matches.empty() ? kNoCard : matches.front());
        }
        errno = fault.errnoValue;
        return fault.count;
    }
    for (size_t i = 0; i < matches.size() && i < capacity; ++i) {
        descriptors[i] = Make<T>(s, kind);
        fill(descriptors[i], matches[i]);
    }
    if (matches.empty()) {
        errno = ENOENT;
    }
    return static_cast<ssize_t>(matches.size());
}

template <typename Desc>
ssize_t EnumerateStreams(Call call, enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                         Desc** descriptors, size_t capacity, Handle kind, bool a2c)
{
    State& s = Card();
    std::lock_guard<std::mutex> lock(s.mu);
    enyx_sim::Fault fault;
    const bool faulted = Enter(s, call, fault);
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
    return FillDescriptors(s, faulted, fault, matches, descriptors, capacity, kind, [cardIndex](Desc* d, size_t m) {
        d->card = m == kNoCard ? kNoCard : cardIndex;
        d->stream = m == kNoCard ? 0 : m;
    });
}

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
    if (stream != nullptr) {
        if (SimStream* state = StreamOf(s, stream->card, stream->stream, a2c)) {
            state->open = false;
        }
    }
}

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
    if (descriptors == nullptr && capacity > 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<size_t> matches;
    for (size_t i = 0; i < s.cards.size(); ++i) {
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
    if (released != nullptr && released->liveTrees > 0) {
        // Its cores still map this space.
        Misuse(s, Call::MmioDestroy, "mmio released before its core tree");
    }
}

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
    for (enyx_hw_core* core : released->cores) {
        if (core->locked) {
            Misuse(s, Call::DestroyTree, "core tree released while a core is locked");
        }
        core->alive = false;
    }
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
    ++s.resetCount;
    SimCardState* card = CardOf(s, found->tree->mmio->card);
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
    CollectCores(from, hardware_id, found);
    if (faulted) {
        if (fault.fillSlot && capacity > 0) {
            cores[0] = found.empty() ? from : found.front();
        }
        errno = fault.errnoValue;
        return fault.count;
    }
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
        if (HoldsCoreLock(found)) {
            Misuse(s, Call::CoreLock, "core lock taken twice by one thread");
            errno = EDEADLK;
            return -1;
        }
    }
    // Block outside the card's own mutex, like a real lock.
    found->lock.lock();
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
    auto* found = static_cast<enyx_hw_core*>(FindObject(s, Call::CoreUnlock, core, kCoreKind, false));
    if (found == nullptr) {
        return -1;
    }
    if (!HoldsCoreLock(found)) {
        Misuse(s, Call::CoreUnlock, "unlock of a core lock this thread does not hold");
        errno = EPERM;
        return -1;
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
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
    if (!HoldsCoreLock(found)) {
        Misuse(s, Call::Write, "register write without the core lock");
    }
    if (faulted) {
        errno = fault.errnoValue;
        return -1;
    }
    SimCardState* card = CardOf(s, found->tree->mmio->card);
    if (card == nullptr) {
        errno = ENODEV;
        return -1;
    }
    const uint64_t mask = reg->bit_width == 64 ? ~0ull : ((1ull << reg->bit_width) - 1);
    uint64_t& word = card->registers[reg->byte_offset];
    word = (word & ~(mask << reg->bit_offset)) | ((value & mask) << reg->bit_offset);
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
    auto it = card->registers.find(reg->byte_offset);
    // The whole stored word, so that a caller's truncation to 32 bits shows.
    const uint64_t word = it == card->registers.end() ? 0 : it->second;
    *value = word >> reg->bit_offset;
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
    if (size > state->config.mtu) {
        errno = EMSGSIZE;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    state->sent.emplace_back(bytes, bytes + size);
    return 0;
}

}  // extern "C"
