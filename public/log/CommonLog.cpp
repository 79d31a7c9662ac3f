#include "public/log/CommonLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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
const size_t LINE_SUFFIX_SIZE = sizeof(LINE_SUFFIX) - 1;

// Ordinary lines are formatted here, on the stack; only a longer one takes a
// heap block.
const size_t LINE_STACK_SIZE = 4096;

// Room for the prefix with any tag, time and thread handle; the rest of the
// stack buffer is the caller's text.
const size_t PREFIX_SIZE = 128;

struct FormattedLine {
    const char* lpData;
    size_t nSize;
    char* lpHeap;  // to free, or null
};

// The whole line (prefix, caller's text, suffix) in one buffer, so that each
// output gets it in one write. lpStack (LINE_STACK_SIZE bytes) begins with
// the prefix.
__attribute__((format(printf, 3, 0))) FormattedLine FormatLine(char* lpStack, size_t nPrefixSize, const char* fmt,
                                                               va_list args) {
    const size_t nRoom = LINE_STACK_SIZE - nPrefixSize;
    va_list again;
    va_copy(again, args);
    int textSize = std::vsnprintf(lpStack + nPrefixSize, nRoom, fmt, args);
    if (textSize < 0) textSize = 0;  // unformattable text: the bare prefix
    const size_t nTextSize = static_cast<size_t>(textSize);
    FormattedLine line = {lpStack, 0, nullptr};
    if (nTextSize + LINE_SUFFIX_SIZE < nRoom) {
        std::memcpy(lpStack + nPrefixSize + nTextSize, LINE_SUFFIX, LINE_SUFFIX_SIZE);
        line.nSize = nPrefixSize + nTextSize + LINE_SUFFIX_SIZE;
    } else {
        char* lpHeap = static_cast<char*>(std::malloc(nPrefixSize + nTextSize + LINE_SUFFIX_SIZE + 1));
        if (lpHeap != nullptr) {
            std::memcpy(lpHeap, lpStack, nPrefixSize);
            (void)std::vsnprintf(lpHeap + nPrefixSize, nTextSize + 1, fmt, again);
            std::memcpy(lpHeap + nPrefixSize + nTextSize, LINE_SUFFIX, LINE_SUFFIX_SIZE);
            line.lpData = lpHeap;
            line.lpHeap = lpHeap;
            line.nSize = nPrefixSize + nTextSize + LINE_SUFFIX_SIZE;
        } else {
            // No memory: the text cut to the stack buffer, the line still ended.
            const size_t nCut = nRoom - LINE_SUFFIX_SIZE - 1;
            std::memcpy(lpStack + nPrefixSize + nCut, LINE_SUFFIX, LINE_SUFFIX_SIZE);
            line.nSize = nPrefixSize + nCut + LINE_SUFFIX_SIZE;
        }
    }
    va_end(again);
    return line;
}

// One write when the kernel takes the line whole. Signals interrupt system
// calls here (their handlers are installed without SA_RESTART), so EINTR is
// retried and a partial write goes on with the rest; any other error gives up
// this output's line. The caller's errno is left as it was.
void WriteWhole(int fd, const char* lpData, size_t nSize) {
    const int savedErrno = errno;
    while (nSize > 0) {
        const ssize_t written = ::write(fd, lpData, nSize);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (written == 0) break;
        lpData += written;
        nSize -= static_cast<size_t>(written);
    }
    errno = savedErrno;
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

namespace {

// Flags of every open of the log file. Append mode: a second process that
// writes its first line in the same second in the same folder gets the same
// name and must not truncate the first one's log. A symbolic link planted
// under that name is not followed. The open does not block (a FIFO without a
// reader would hang it), and a terminal there never becomes the controlling
// one.
constexpr int LOG_OPEN_FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// An earlier process's file could be removed between the two opens: a few
// rounds, then the name counts as unusable.
constexpr int LOG_OPEN_ROUNDS = 3;

// A file this process has just made is ours whatever owner the file system
// reports (NFS squashing root, vfat or CIFS mounted with uid=). A file that
// was there already is taken only when it is a regular file of our
// effective user: a FIFO, a device, a directory or another user's file under
// that name is refused. refIsCreated tells which of the two the descriptor is.
int OpenLogName(const char* lpFileName, bool& refIsCreated) {
    for (int round = 0; round < LOG_OPEN_ROUNDS; ++round) {
        int fd = ::open(lpFileName, LOG_OPEN_FLAGS | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            refIsCreated = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = ::open(lpFileName, LOG_OPEN_FLAGS);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return -1;
        }
        struct stat fileStat;
        if (::fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_uid != ::geteuid()) {
            ::close(fd);
            return -1;
        }
        refIsCreated = false;
        return fd;
    }
    return -1;
}

// Takes back a file this process made but could not use, unless the name
// has meanwhile been given to another file.
void RemoveCreatedFile(const char* lpFileName, int fd) {
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) == 0 && ::lstat(lpFileName, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        ::unlink(lpFileName);
    }
}

}  // namespace

bool CCommonLog::_OpenLogFile(const char* lpFileName) {
    bool isCreated = false;
    const int fd = OpenLogName(lpFileName, isCreated);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    FILE* lpFile = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "a") : nullptr;
    if (lpFile == nullptr) {
        // A refused name leaves no empty file behind.
        if (isCreated) RemoveCreatedFile(lpFileName, fd);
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

    // The prefix holds no directive: the caller's format is never spliced
    // into another format, and no line is cut whatever its length.
    char stackLine[LINE_STACK_SIZE];
    int prefixSize = std::snprintf(stackLine, PREFIX_SIZE, "%s [%04d%02d%02d][%02d:%02d:%02d][%lu] ", LevelTag(logLevel),
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                   local.tm_sec, static_cast<unsigned long>(pthread_self()));
    if (prefixSize < 0) prefixSize = 0;
    if (static_cast<size_t>(prefixSize) >= PREFIX_SIZE) prefixSize = static_cast<int>(PREFIX_SIZE - 1);

    va_list args;
    va_start(args, fmt);
    const FormattedLine line = FormatLine(stackLine, static_cast<size_t>(prefixSize), fmt, args);
    va_end(args);

    {
        std::lock_guard<std::mutex> lock(m_mutexLog);
        if (m_logHandler == nullptr) {
            char fileName[256];
            std::snprintf(fileName, sizeof(fileName), "quil_u50_%04d%02d%02d_%02d%02d%02d.log", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            if (!_OpenLogFile(fileName)) std::printf("fopen: %s failed\n", fileName);
        }
        // What the program printed before comes first on standard output.
        std::fflush(stdout);
        WriteWhole(STDOUT_FILENO, line.lpData, line.nSize);
        // The stream is never written through, so its buffer stays empty.
        if (m_logHandler != nullptr) WriteWhole(::fileno(m_logHandler), line.lpData, line.nSize);
    }
    std::free(line.lpHeap);
}

}  // namespace Quil_U50
