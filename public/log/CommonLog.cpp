#include "public/log/CommonLog.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "public/signal/SignalProcess.h"

namespace Quil_U50 {

namespace {

const char* LevelTag(ELOGLEVEL logLevel) {
    switch (logLevel) {
        case LOG_ERROR:
            return "\033[31;1m [E]";
        case LOG_WARNING:
            return "\033[33;1m [W]";
        case LOG_INFO:
            return "\033[32;1m [I]";
        case LOG_DEBUG:
            return "\033[37;1m [D]";
        case LOG_DEBUG_EX:
            return "\033[34;1m [X]";
        default:
            return "\033[34;1m [N]";
    }
}

// Ends every line: colour reset, a blank, the line feed.
const char LINE_SUFFIX[] = "\033[0m \n";

__attribute__((format(printf, 3, 0))) void WriteLine(FILE* lpStream, const char* lpPrefix, const char* fmt,
                                                     va_list args) {
    std::fputs(lpPrefix, lpStream);
    std::vfprintf(lpStream, fmt, args);
    std::fputs(LINE_SUFFIX, lpStream);
}

}  // namespace

CCommonLog::CCommonLog() : m_logLevel(15), m_logHandler(nullptr) {}

CCommonLog& CCommonLog::GetInstance() {
    static CCommonLog single;
    return single;
}

void CCommonLog::SetLogLevel(ELOGLEVEL logLevel) {
    std::lock_guard<std::mutex> lock(m_mutexLog);
    m_logLevel.store(static_cast<int32_t>(logLevel));
}

// Append mode: a second process that writes its first line in the same second
// in the same folder gets the same name and must not truncate the first one's
// log. A symbolic link planted under that name is not followed.
bool CCommonLog::_OpenLogFile(const char* lpFileName) {
    const int fd = ::open(lpFileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    FILE* lpFile = ::fdopen(fd, "a");
    if (lpFile == nullptr) {
        ::close(fd);
        return false;
    }
    m_logHandler = lpFile;
    return true;
}

void CCommonLog::WriteLog(ELOGLEVEL logLevel, const char* fmt, ...) {
    // Lines of signals received since the last call come first; the handler
    // itself cannot take the lock.
    CSignalProcess::ReportPendingSignals();

    if ((m_logLevel.load() & static_cast<int32_t>(logLevel)) == 0) return;

    const time_t now = std::time(nullptr);
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    localtime_r(&now, &local);

    // The prefix is formatted on its own and the caller's format is written
    // after it with its arguments: the caller's format is never spliced into
    // another format, and no line is cut whatever its length.
    char prefix[128];
    std::snprintf(prefix, sizeof(prefix), "%s [%04d%02d%02d][%02d:%02d:%02d][%lu] ", LevelTag(logLevel),
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<unsigned long>(pthread_self()));

    std::lock_guard<std::mutex> lock(m_mutexLog);
    va_list args;
    if (m_logHandler == nullptr) {
        char fileName[256];
        std::snprintf(fileName, sizeof(fileName), "quil_u50_%04d%02d%02d_%02d%02d%02d.log", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (!_OpenLogFile(fileName)) {
            std::printf("fopen: %s failed\n", fileName);
            // The line still reaches standard output.
            va_start(args, fmt);
            WriteLine(stdout, prefix, fmt, args);
            va_end(args);
            std::fflush(stdout);
            return;
        }
    }
    va_start(args, fmt);
    WriteLine(stdout, prefix, fmt, args);
    va_end(args);
    va_start(args, fmt);
    WriteLine(m_logHandler, prefix, fmt, args);
    va_end(args);
    std::fflush(stdout);
    std::fflush(m_logHandler);
}

}  // namespace Quil_U50
