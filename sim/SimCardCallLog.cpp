// The simulated card's call log and fault injection: every vendor call enters
// here, is logged and counted, and learns whether an injected fault hits it.

#include "sim/SimCardState.h"

#include <algorithm>

namespace sim_private __attribute__((visibility("hidden"))) {

// Indexed by the numeric value of Call, so the order must match that enum exactly. A new call
// needs its entry at the same position: a missing one would leave a null pointer at the end, which
// Misuse would turn into a std::string.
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

// Expects the caller to hold the state's mutex. The oldest entry goes before the new one is added,
// so the log never exceeds its capacity, while the counter keeps rising.
void Enter(State& s, Call call)
{
    if (s.calls.size() == enyx_sim::kCallLogCapacity) {
        s.calls.pop_front();
    }
    s.calls.push_back(call);
    ++s.callCounts[static_cast<size_t>(call)];
}

// Logs first, so a call that is about to fail is still recorded. The output fault is written only
// when the result is true.
bool Enter(State& s, Call call, enyx_sim::Fault& fault)
{
    Enter(s, call);
    auto it = s.faults.find(call);
    if (it == s.faults.end()) {
        return false;
    }
    FaultState& state = it->second;
    // Skipped calls leave timesLeft alone; failures start only once skipLeft has reached 0.
    if (state.skipLeft > 0) {
        --state.skipLeft;
        return false;
    }
    // Copied out before the possible erase below, which destroys the entry that state refers to.
    fault = state.fault;
    // The kAlways test comes first and short-circuits the decrement, so a permanent fault never
    // counts down. With timesLeft 2, the first hit leaves 1 and the second removes the entry.
    if (state.timesLeft != enyx_sim::kAlways && --state.timesLeft == 0) {
        s.faults.erase(it);
    }
    return true;
}

void ClearCallsLocked(State& s)
{
    s.calls.clear();
    std::fill(std::begin(s.callCounts), std::end(s.callCounts), 0);
}

}  // namespace sim_private
