#pragma once

#include <cstdint>

namespace sessiongen {

// SplitMix64: the same sequence on every compiler and standard library, so a
// seed names one session everywhere (the standard distributions do not).
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}

    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); 0 when n is 0.
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }

    // Uniform in [lo, hi]; lo when hi < lo.
    uint64_t Between(uint64_t lo, uint64_t hi) { return hi <= lo ? lo : lo + Below(hi - lo + 1); }

    // True with a probability of perMille / 1000.
    bool PerMille(uint32_t perMille) { return Below(1000) < perMille; }

private:
    uint64_t m_state;
};

}  // namespace sessiongen
