/*
 * Makes InitSignal fail at SIGINT, SIGTERM and SIGPIPE in turn and checks which dispositions are
 * left behind and what is logged. The local sigaction refuses to install the signal held in
 * g_failingSignal and forwards other calls to the real function. Each round first puts a marker
 * handler on all three signals, so a signal that was never reached can be told from one that was
 * set up.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>

#include "public/signal/SignalProcess.h"
#include "support/LogCapture.h"

namespace {

// Zero lets every installation through, since no signal has that number.
int g_failingSignal = 0;

void Ignore(int, siginfo_t*, void*) {}

struct Signals : CSignalProcess {
    using CSignalProcess::InitSignal;
    using CSignalProcess::SignalHandler;
};

}  // namespace

// Stands in for the C library's sigaction so that one installation can fail.
extern "C" int sigaction(int sigNo, const struct sigaction* lpAction, struct sigaction* lpOld) {
    using Real = int (*)(int, const struct sigaction*, struct sigaction*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    // A null lpAction only queries, so reading a disposition works even for the failing signal.
    if (lpAction != nullptr && sigNo == g_failingSignal) {
        errno = EINVAL;
        return -1;
    }
    return real(sigNo, lpAction, lpOld);
}

namespace {

void* HandlerOf(int sigNo) {
    struct sigaction current;
    sigaction(sigNo, nullptr, &current);
    // The flag tells which of the two handler fields is valid; SIG_IGN set without SA_SIGINFO is
    // read from sa_handler.
    return (current.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(current.sa_sigaction)
                                                : reinterpret_cast<void*>(current.sa_handler);
}

void SetEarlierDispositions() {
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = Ignore;
    for (int sigNo : {SIGINT, SIGTERM, SIGPIPE}) sigaction(sigNo, &action, nullptr);
}

TEST(SignalInstall, FailingStepStopsTheSetUp) {
    struct Case {
        int failing;
        const char* line;
        int installed;  // signals set up before the failing one
    };
    const Case cases[] = {
        {SIGINT, "Failed to install SIGINT handle!", 0},
        {SIGTERM, "Failed to install SIGTERM handle!", 1},
        {SIGPIPE, "Failed to install SIGPIPE handle!", 2},
    };
    for (const Case& c : cases) {
        g_failingSignal = 0;
        // Must run while g_failingSignal is zero, or the marker could not be installed for the
        // signal under test.
        SetEarlierDispositions();
        g_failingSignal = c.failing;
        EXPECT_EQ(Signals::InitSignal(), -1);
        g_failingSignal = 0;
        const int order[] = {SIGINT, SIGTERM, SIGPIPE};
        void* const expected[] = {reinterpret_cast<void*>(&Signals::SignalHandler),
                                  reinterpret_cast<void*>(&Signals::SignalHandler),
                                  reinterpret_cast<void*>(SIG_IGN)};
        for (int i = 0; i < 3; ++i) {
            // With SIGTERM failing, installed is 1: SIGINT has SignalHandler, while SIGTERM and
            // SIGPIPE still have Ignore.
            void* const want = i < c.installed ? expected[i] : reinterpret_cast<void*>(&Ignore);
            EXPECT_EQ(HandlerOf(order[i]), want) << c.line << " signal " << order[i];
        }
        EXPECT_EQ(quil_test::CountLogLines(c.line), 1U) << c.line;
    }
    for (const auto& line : quil_test::ReadLogLines()) {
        EXPECT_EQ(line.function, "InitSignal");
        EXPECT_EQ(line.level, 'E');
    }
}

}  // namespace
