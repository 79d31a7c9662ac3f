/*
 * Runs a function in a forked child and reports how that child ended. The parent polls without
 * blocking until the child is gone or the deadline passes, then kills and reaps it; FillFromStatus
 * decodes the wait status on both paths.
 */
#include "support/ProcessSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace quil_test {

namespace {

void FillFromStatus(int status, ChildResult& result) {
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

int ScaledSeconds(int seconds) { return seconds * QUIL_TIMEOUT_SCALE; }

ChildResult RunInChild(const std::function<int()>& fn, int timeoutSeconds) {
    ChildResult result;
    // Empties the stdio buffers first; the child would otherwise inherit pending output and print
    // it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        result.forkFailed = true;
        return result;
    }
    if (pid == 0) {
        const int code = fn();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, hence
        // the explicit flush before it.
        _exit(code);
    }
    // Watchdog: poll for the child's end, kill it at the deadline.
    const int limit = ScaledSeconds(timeoutSeconds);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            FillFromStatus(status, result);
            return result;
        }
        // Leaves every flag false, which Describe words as "unknown end".
        if (done < 0 && errno != EINTR) return result;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= limit) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            FillFromStatus(status, result);
            result.timedOut = true;
            return result;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

std::string Describe(const ChildResult& result) {
    if (result.forkFailed) return "fork failed";
    // Tested before the signal, because a child killed at the deadline normally has signaled set
    // too.
    if (result.timedOut) return "timed out";
    if (result.exited) return "exit " + std::to_string(result.exitCode);
    if (result.signaled) return "signal " + std::to_string(result.signal);
    return "unknown end";
}

}  // namespace quil_test
