#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace Quil_U50 {

// Log levels as mask bits. The type also carries whole masks (31, or any
// 32-bit value), hence the fixed underlying type.
enum ELOGLEVEL : int32_t {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 4,
    LOG_DEBUG = 8,
    LOG_DEBUG_EX = 16,
};

// The process's one logger: every written line goes to standard output and to
// "quil_u50_<date>_<time>.log" in the working folder, flushed at once.
class CCommonLog {
public:
    static CCommonLog& GetInstance();

    void SetLogLevel(ELOGLEVEL logLevel);

    void WriteLog(ELOGLEVEL logLevel, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    CCommonLog();
    CCommonLog(const CCommonLog&);
    CCommonLog& operator=(const CCommonLog&);

    bool _OpenLogFile(const char* lpFileName);

    // Read without the lock by every WriteLog.
    std::atomic<int32_t> m_logLevel;
    FILE* m_logHandler;
    std::mutex m_mutexLog;
};

}  // namespace Quil_U50

// Lines of the drivers and utilities begin "[function] [line] ". The prefix is
// joined to the caller's literal at compile time, so the format check sees the
// whole format.
#define QUIL_FN_LOG(level, fmt, ...)                                                                        \
    ::Quil_U50::CCommonLog::GetInstance().WriteLog((level), "[%s] [%d] " fmt, static_cast<const char*>(__FUNCTION__), \
                                                   __LINE__, ##__VA_ARGS__)

// The same through a held reference (m_logServer).
#define QUIL_FN_LOG_TO(logServer, level, fmt, ...) \
    (logServer).WriteLog((level), "[%s] [%d] " fmt, static_cast<const char*>(__FUNCTION__), __LINE__, ##__VA_ARGS__)
