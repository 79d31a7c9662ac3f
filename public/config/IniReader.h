#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace Quil_U50 {

// Reads one INI file into sections of keys. Lookups never fail: a missing
// section or key, or a null name, gives the caller's default.
class CIniReader {
public:
    CIniReader() = default;
    ~CIniReader() = default;

    // Configuration files are a few kilobytes; the limit keeps a wrong path
    // (a log, a core dump) from being held whole.
    static constexpr size_t MAX_FILE_SIZE = 1048576;

    // Why the last ReadConfig returned false.
    enum EReadError : int32_t {
        READ_OK = 0,
        READ_OPEN_FAILED,  // missing, unreadable or an empty path
        READ_NOT_REGULAR,  // a directory, FIFO, device, socket ...
        READ_TOO_LARGE,    // more than MAX_FILE_SIZE bytes
    };

    // False when the file cannot be opened, is not a regular file or holds
    // more than MAX_FILE_SIZE bytes (LastError tells which); the reader is
    // emptied first.
    bool ReadConfig(const std::string& filename) {
        m_configMap.clear();
        std::string content;
        m_lastError = ReadFile(filename, content);
        if (m_lastError != READ_OK) return false;
        std::string current;
        bool hasSection = false;
        size_t begin = 0;
        while (begin < content.size()) {
            size_t end = content.find('\n', begin);
            if (end == std::string::npos) end = content.size();
            const std::string line = content.substr(begin, end - begin);
            begin = end + 1;
            std::string section;
            std::string key;
            std::string value;
            if (!AnalyseLine(line, section, key, value)) continue;
            if (!key.empty()) {
                // Key lines before the first header belong to no section.
                if (hasSection) m_configMap[current][key] = value;
            } else {
                current = section;
                hasSection = true;
                m_configMap[current];  // a header alone creates its section
            }
        }
        return true;
    }

    EReadError LastError() const { return m_lastError; }

    std::string ReadString(const char* section, const char* item, const char* default_value) const {
        std::string value;
        if (ReadCommon(section, item, value)) return value;
        return default_value != nullptr ? std::string(default_value) : std::string();
    }

    int32_t ReadInt32(const char* section, const char* item, int32_t default_value) const {
        std::string value;
        if (!ReadCommon(section, item, value)) return default_value;
        return ToInt32(value);
    }

    uint16_t ReadUInt16(const char* section, const char* item, uint16_t default_value) const {
        std::string value;
        if (!ReadCommon(section, item, value)) return default_value;
        return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(value)) & 0xFFFFU);
    }

private:
    // Non-blocking open, so that a FIFO without a writer or a device cannot
    // stall the start (nor a terminal become the controlling one); the type
    // and size are checked on the opened file, and the read itself is
    // bounded, since the file may grow after the check.
    static EReadError ReadFile(const std::string& filename, std::string& refContent) {
        const int fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return READ_OPEN_FAILED;
        const EReadError result = ReadOpenFile(fd, refContent);
        (void)::close(fd);
        if (result != READ_OK) refContent.clear();
        return result;
    }

    static EReadError ReadOpenFile(int fd, std::string& refContent) {
        struct stat status;
        if (::fstat(fd, &status) != 0) return READ_OPEN_FAILED;
        if (!S_ISREG(status.st_mode)) return READ_NOT_REGULAR;
        if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > MAX_FILE_SIZE) {
            return READ_TOO_LARGE;
        }
        refContent.reserve(static_cast<size_t>(status.st_size));
        char chunk[4096];
        for (;;) {
            const size_t room = MAX_FILE_SIZE - refContent.size();
            // One byte beyond the limit tells a file that grew past it.
            const size_t want = room < sizeof(chunk) ? room + 1 : sizeof(chunk);
            const ssize_t got = ::read(fd, chunk, want);
            if (got < 0) {
                if (errno == EINTR) continue;
                break;  // a read error ends the reading; the lines so far stay
            }
            if (got == 0) break;
            if (static_cast<size_t>(got) > room) return READ_TOO_LARGE;
            refContent.append(chunk, static_cast<size_t>(got));
        }
        return READ_OK;
    }

    // atoi's result for every in-range text; out-of-range texts keep the low
    // 32 bits instead of atoi's undefined behaviour.
    static int32_t ToInt32(const std::string& value) {
        const long number = std::strtol(value.c_str(), nullptr, 10);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(number) & 0xFFFFFFFFUL));
    }

    bool ReadCommon(const char* section, const char* item, std::string& refValue) const {
        if (section == nullptr || item == nullptr) return false;
        const auto sectionIt = m_configMap.find(section);
        if (sectionIt == m_configMap.end()) return false;
        const auto keyIt = sectionIt->second.find(item);
        if (keyIt == sectionIt->second.end()) return false;
        refValue = keyIt->second;
        return true;
    }

    // False for an ignored line; a header writes section only, a key line
    // writes key and value only.
    static bool AnalyseLine(const std::string& line, std::string& section, std::string& key, std::string& value) {
        // The carriage return of a CRLF line end is not part of the line.
        const size_t length = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        if (length == 0) return false;
        const size_t hash = line.find('#');
        if (hash == 0) return false;
        const std::string content = line.substr(0, hash < length ? hash : length);

        // A header is the whole trimmed content in brackets; brackets inside
        // a key line's value or comment do not make it one.
        std::string trimmed = content;
        Trim(trimmed);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = trimmed.substr(1, trimmed.size() - 2);
            return true;
        }

        const size_t equal = content.find('=');
        if (equal == std::string::npos) return false;
        std::string name = content.substr(0, equal);
        std::string text = content.substr(equal + 1);
        Trim(name);
        Trim(text);
        if (name.empty()) return false;
        key = name;
        value = text;
        return true;
    }

    static void Trim(std::string& str) {
        size_t begin = 0;
        while (begin < str.size() && IsSpace(str[begin])) ++begin;
        size_t end = str.size();
        while (end > begin && IsSpace(str[end - 1])) --end;
        str = str.substr(begin, end - begin);
    }

    static bool IsSpace(char c) { return c == ' ' || c == '\t'; }

    std::map<std::string, std::map<std::string, std::string>> m_configMap;
    EReadError m_lastError = READ_OK;
};

}  // namespace Quil_U50
