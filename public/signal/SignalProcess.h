#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "public/log/CommonLog.h"

// SIGINT and SIGTERM raise the process-wide exit flag; SIGPIPE is ignored.
//
// The handler may interrupt a thread that holds the logger's mutex, so it only
// raises the flag and queues the signal in lock-free storage. The line
// "received signal" is written by the next logger call, by the loops that
// test the flag, by the destruction of an interface object, or at the
// process's normal exit, through ReportPendingSignals.
class CSignalProcess {
public:
    // Writes one line per signal received since the last call, in arrival
    // order. Not for use inside a signal handler. A thread that finds another
    // one writing them returns at once; that one re-checks when it is done.
    static void ReportPendingSignals() {
        while (m_readSeq.load() != m_writeSeq.load()) {
            if (m_isReporting.test_and_set()) return;
            const uint64_t written = m_writeSeq.load();
            uint64_t next = m_readSeq.load();
            for (; next < written; ++next) {
                const uint64_t entry = m_pendingSignals[next % PENDING_SIGNAL_SLOTS].load();
                const uint64_t stamp = entry >> 8;
                // Its handler has taken the number but not yet stored the
                // entry (it runs on another thread): a later call writes it.
                if (stamp < next + 1) break;
                // A stamp above means the ring was overrun and this entry is
                // gone; only the entry stored under its own number is written.
                if (stamp == next + 1) {
                    ::Quil_U50::CCommonLog::GetInstance().WriteLog(
                        ::Quil_U50::LOG_ERROR, "[%s] [%d] [%d]received signal %d", "SignalHandler", __LINE__,
                        static_cast<int>(getpid()), static_cast<int>(entry & 0xFFU));
                }
            }
            m_readSeq.store(next);
            m_isReporting.clear();
            if (next < written) return;
        }
    }

protected:
    static int32_t InitSignal() {
        // A signal with no log line after it still gets its line at exit.
        if (!m_isExitReportRegistered.exchange(true) && std::atexit(_ReportPendingSignalsAtExit) != 0) {
            m_isExitReportRegistered.store(false);
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = SignalHandler;
        if (sigaction(SIGINT, &action, nullptr) < 0) {
            QUIL_FN_LOG(::Quil_U50::LOG_ERROR, "Failed to install SIGINT handle!");
            return -1;
        }
        std::memset(&action, 0, sizeof(action));
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = SignalHandler;
        if (sigaction(SIGTERM, &action, nullptr) < 0) {
            QUIL_FN_LOG(::Quil_U50::LOG_ERROR, "Failed to install SIGTERM handle!");
            return -1;
        }
        std::memset(&action, 0, sizeof(action));
        action.sa_flags = SA_SIGINFO;
        action.sa_handler = SIG_IGN;
        if (sigaction(SIGPIPE, &action, nullptr) < 0) {
            QUIL_FN_LOG(::Quil_U50::LOG_ERROR, "Failed to install SIGPIPE handle!");
            return -1;
        }
        return 0;
    }

    // Async-signal-safe: the flag first, then the signal is queued with
    // lock-free atomics only; no lock, no call into the logger.
    static void SignalHandler(int sigNo, siginfo_t* siginfo, void* context) {
        (void)siginfo;
        (void)context;
        m_isExit.store(true);
        const uint64_t seq = m_writeSeq.fetch_add(1);
        m_pendingSignals[seq % PENDING_SIGNAL_SLOTS].store(((seq + 1) << 8) |
                                                          (static_cast<uint64_t>(sigNo) & 0xFFU));
    }

    inline static std::atomic<bool> m_isExit{false};

private:
    static void _ReportPendingSignalsAtExit() { ReportPendingSignals(); }

    inline static std::atomic<bool> m_isExitReportRegistered{false};

    // Signals received between two reports; far more than ever arrive.
    static constexpr uint64_t PENDING_SIGNAL_SLOTS = 256;

    static_assert(std::atomic<bool>::is_always_lock_free, "the exit flag is raised inside a signal handler");
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "signals are queued inside a signal handler");

    // Entry: (sequence number + 1) << 8 | signal number.
    inline static std::atomic<uint64_t> m_pendingSignals[PENDING_SIGNAL_SLOTS] = {};
    inline static std::atomic<uint64_t> m_writeSeq{0};
    inline static std::atomic<uint64_t> m_readSeq{0};
    inline static std::atomic_flag m_isReporting = ATOMIC_FLAG_INIT;
};
