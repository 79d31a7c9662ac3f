// The simulated card's in-memory model: the card set with each card's
// register words and streams, the core trees built from a card's
// configuration, the register descriptions the card takes, and who holds a
// core lock.

#include "sim/SimCardState.h"

namespace sim_private __attribute__((visibility("hidden"))) {

namespace {

// Copies the configuration and builds fresh runtime state from it: no pending or sent messages,
// and every stream closed.
SimCardState MakeCard(const enyx_sim::AcceleratorConfig& config)
{
    SimCardState card;
    card.config = config;
    for (const auto& preset : config.registers) {
        // Configuration keys are word indices while the live map is keyed by byte offset, hence
        // the factor 4.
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

}  // namespace

// The pointer is valid only under the state's mutex and until the next ConfigureLocked, which
// rebuilds the vector. kNoCard is the largest size_t, so it gives null.
SimCardState* CardOf(State& s, size_t card)
{
    return card < s.cards.size() ? &s.cards[card] : nullptr;
}

// Handles refer to cards by position, so an old one could otherwise reach an unrelated new card.
// Raising the generation makes FindObject refuse them all.
void ConfigureLocked(State& s, const std::vector<enyx_sim::AcceleratorConfig>& accelerators)
{
    ++s.generation;
    s.cards.clear();
    for (const auto& config : accelerators) {
        s.cards.push_back(MakeCard(config));
    }
}

// Walks depth first, parent before children, and carries on below a match, so nested cores with
// the same id are all found. Results are appended; the caller supplies an empty list if it wants
// only these.
void CollectCores(enyx_hw_core* core, uint16_t hardwareId, std::vector<enyx_hw_core*>& found)
{
    if (core->hardwareId == hardwareId) {
        found.push_back(core);
    }
    for (enyx_hw_core* child : core->children) {
        CollectCores(child, hardwareId, found);
    }
}

// Each core is registered as a handle but not counted, since kCoreKind lies outside the counted
// range. It joins tree->cores before its children are built, so the list starts with the root.
// Setting tree->root is left to the caller.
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

// The field must end within the word: offset 32 with width 32 reaches 64 and passes, offset 60
// with width 8 reaches 68 and is refused. Byte offset 6 fails the alignment test.
bool ValidDescription(const enyx_hw_register_description* reg)
{
    return reg != nullptr && reg->byte_offset % 4 == 0 && reg->bit_width >= 1 && reg->bit_width <= 64 &&
           reg->bit_offset + reg->bit_width <= 64;
}

// True only for the thread that took the lock; a core locked by another thread counts as not held.
// The owner matters only while locked is set.
bool HoldsCoreLock(const enyx_hw_core* core)
{
    return core->locked && core->owner == std::this_thread::get_id();
}

SimStream* StreamOf(State& s, size_t card, size_t stream, bool a2c)
{
    SimCardState* state = CardOf(s, card);
    if (state == nullptr) {
        return nullptr;
    }
    std::vector<SimStream>& streams = a2c ? state->a2c : state->c2a;
    return stream < streams.size() ? &streams[stream] : nullptr;
}

// Compares names exactly and returns the first match, so with duplicate names the later stream can
// be reached only by position, through StreamOf.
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

}  // namespace sim_private
