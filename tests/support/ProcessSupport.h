#pragma once

#include <functional>
#include <string>

namespace quil_test {

// How a child process ended.
struct ChildResult {
    bool exited = false;    // ended through exit; exitCode is valid
    int exitCode = -1;
    bool signaled = false;  // ended by a signal; signal is valid
    int signal = 0;
    bool timedOut = false;  // the watchdog killed it (signaled is then true too)
    bool forkFailed = false;

    bool Succeeded() const { return exited && exitCode == 0 && !timedOut; }
};

// A time limit of a test in seconds, stretched by the build's
// QUIL_TIMEOUT_SCALE: sanitizer builds run several times slower.
int ScaledSeconds(int seconds);

// Runs fn in a forked child and waits for it; the child exits with fn's
// result (standard streams flushed). A child still running after
// ScaledSeconds(timeoutSeconds) is killed with SIGKILL. GoogleTest assertions
// inside fn do not reach the parent: report through the result.
ChildResult RunInChild(const std::function<int()>& fn, int timeoutSeconds = 60);

// "exit 3", "signal 11", "timed out" ... for assertion messages.
std::string Describe(const ChildResult& result);

}  // namespace quil_test
