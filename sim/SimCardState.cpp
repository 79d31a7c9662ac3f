// The simulated card's state and its handle registry: the one process-wide
// state, its reset to one healthy card, and the lookups that refuse (and
// record as misuse) every handle that is not live.

#include "sim/SimCardState.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace sim_private __attribute__((visibility("hidden"))) {

namespace {

State& S()
{
    // Never destroyed: handles may be released by static destructors of users.
    static State* state = new State;
    return *state;
}

// Follows the order of Handle, with one extra entry at the end for cores, whose kind is
// Handle::Count.
const char* const kHandleNames[kHandleCount + 1] = {
    "filter", "accelerator descriptor", "accelerator", "mmio descriptor", "mmio", "core tree",
    "a2c descriptor", "c2a descriptor", "a2c stream", "c2a stream", "core",
};

// Goes through S() rather than Card(), because Card() is still initialising its static when this
// runs and must not be re-entered.
bool InitDefaultCard()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
    return true;
}

}  // namespace

// The comparison is <= because the table has kHandleCount + 1 entries.
const char* KindName(uint32_t kind)
{
    return kind <= kHandleCount ? kHandleNames[kind] : "unknown";
}

// Expects the mutex to be held, as it appends to shared state. The line also goes to stderr, so a
// misuse shows up even in a program that never asks for the list.
void Misuse(State& s, Call call, const std::string& text)
{
    std::string line = std::string(kCallNames[static_cast<size_t>(call)]) + ": " + text;
    std::fprintf(stderr, "enyx_hw_sim misuse: %s\n", line.c_str());
    s.misuses.push_back(line);
}

SimObject* FindObject(State& s, Call call, const void* handle, uint32_t kind, bool releasing)
{
    if (handle == nullptr) {
        Misuse(s, call, std::string("null ") + KindName(kind));
        // Set after Misuse in each branch, since the printing there may itself change errno.
        errno = EINVAL;
        return nullptr;
    }
    // The pointer is only used as a key and never dereferenced, so an arbitrary address can be
    // refused without touching its memory.
    auto it = s.objects.find(handle);
    if (it == s.objects.end() || it->second->kind != kind) {
        Misuse(s, call, std::string("not a ") + KindName(kind) + " handle");
        errno = EBADF;
        return nullptr;
    }
    SimObject* object = it->second;
    // Tested before alive, so a handle that was both released and left over from an earlier
    // generation is reported as from before the reset.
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

enyx_hw_core* FindCore(State& s, Call call, const enyx_hw_core* handle)
{
    auto* core = static_cast<enyx_hw_core*>(FindObject(s, call, handle, kCoreKind, false));
    // The core's own flag does not show that the register space beneath it was released, so that
    // is checked separately through the tree.
    if (core != nullptr && !core->tree->mmio->alive) {
        Misuse(s, call, "core of a released mmio");
        errno = EBADF;
        return nullptr;
    }
    return core;
}

// Needs the mutex held. The object registry is deliberately left alone and the generation only
// grows, so old handles are still recognised and refused. Their late releases therefore cannot
// disturb the zeroed counts.
void ResetLocked(State& s)
{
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

State& Card()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the default card is ready.
    static const bool initialised = InitDefaultCard();
    (void)initialised;
    return S();
}

}  // namespace sim_private
