#pragma once

// Shared by the tests that drive the simulated card through the two drivers:
// the drivers' log lines as level, function and message, and the check that
// an operation left nothing of its own behind on the card. Header-only, so
// that only tests that link the simulated card depend on it.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/SimCard.h"
#include "support/LogCapture.h"

namespace quil_test {

// A "[function] [line] message" line without its line number, which is free.
struct DriverLine {
    char level;
    std::string function;
    std::string message;
    bool operator==(const DriverLine& other) const
    {
        return level == other.level && function == other.function && message == other.message;
    }
};

inline void PrintTo(const DriverLine& line, std::ostream* os)
{
    *os << line.level << " [" << line.function << "] " << line.message;
}

inline std::vector<DriverLine> ReadDriverLines()
{
    std::vector<DriverLine> lines;
    for (const LogLine& line : ReadLogLines()) {
        lines.push_back(DriverLine{line.level, line.function, line.message});
    }
    return lines;
}

// The " err:<text>" end of a line after a failed vendor call.
inline std::string ErrText(int value)
{
    return std::string(" err:") + std::strerror(value);
}

// Filters and descriptor arrays live only inside one driver operation, a core
// lock only around one access; none may outlast it, and the card refused no
// call (double release, use after release, wrong release order ...).
inline void ExpectNoTransientHandles()
{
    using enyx_sim::Handle;
    for (Handle handle : {Handle::Filter, Handle::AcceleratorDescriptor, Handle::MmioDescriptor,
                          Handle::A2cDescriptor, Handle::C2aDescriptor}) {
        EXPECT_EQ(enyx_sim::LiveHandles(handle), 0) << enyx_sim::HandleName(handle);
    }
    EXPECT_EQ(enyx_sim::HeldCoreLocks(), 0u);
    EXPECT_EQ(enyx_sim::Misuses(), std::vector<std::string>{});
}

}  // namespace quil_test
