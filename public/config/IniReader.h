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
#include <vector>

namespace Quil_U50 {

// Reads one INI file into sections of keys. Lookups never fail: a missing
// section or key, or a null name, gives the caller's default. The reader
// writes no log line: refused files and the lines it read past are handed to
// the caller (LastError, ErrorLine, ReportedLines).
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
        READ_BAD_HEADER,   // a line begins with '[' but is not one header (ErrorLine)
        READ_HEADER_CR,    // a header line holds a carriage return inside it (ErrorLine)
        READ_NUL_BYTE,     // a line holds a NUL byte (ErrorLine)
        READ_NOT_HEADER,   // a '[' before the first '=', or without one, on no header line (ErrorLine)
        READ_CR_ONLY,      // the lines end in a carriage return alone (ErrorLine 1: the whole file)
        READ_COMMENT_CR,   // a comment holds a carriage return with text after it (ErrorLine)
        READ_COMMENT_VT,   // the same with a vertical tab (ErrorLine)
        READ_COMMENT_FF,   // the same with a form feed (ErrorLine)
    };

    // Lines that the reader reads past; the caller decides how to tell.
    enum ELineReport : int32_t {
        LINE_NOT_KEY,        // neither blank, comment, header nor key line
        LINE_BEFORE_HEADER,  // a key line before the first header: stored nowhere
        LINE_REPEATED_KEY,   // a key set again in its section: the later value wins
    };

    struct SReportedLine {
        ELineReport kind;
        size_t line;          // 1 for the first line of the file
        std::string text;     // the line as read, without its line end
        // LINE_REPEATED_KEY: the section and the key, the line that set the
        // key before, the value it set then and the value set now.
        std::string section;
        std::string key;
        size_t previousLine;
        std::string previousValue;
        std::string value;
    };

    // A section header or a key line, at the first line that names it.
    struct SNameLine {
        std::string section;
        std::string key;  // empty for a header
        size_t line;
    };

    // Text of the file for a log message: the first MAX_SHOWN_BYTES bytes,
    // control bytes, bytes from 0x80 up and the backslash as \xHH, so that
    // no escape sequence reaches a terminal raw and a no-break space shows;
    // a longer text ends in "... (<n> bytes)".
    static constexpr size_t MAX_SHOWN_BYTES = 80;
    static std::string Escape(const std::string& text) { return EscapeBytes(text, MAX_SHOWN_BYTES); }

    // The same, however long the text is.
    static std::string EscapeAll(const std::string& text) { return EscapeBytes(text, text.size()); }

    // False when the file cannot be opened, is not a regular file, holds
    // more than MAX_FILE_SIZE bytes or holds a refused line (LastError tells
    // which, ErrorLine and ErrorText which line); the reader is emptied
    // first, and a refused file leaves it empty.
    bool ReadConfig(const std::string& filename) {
        m_configMap.clear();
        m_reportedLines.clear();
        m_nameLines.clear();
        m_errorLine = 0;
        m_errorText.clear();
        m_errorNumber = 0;
        m_beginsAsUtf16 = false;
        std::string content;
        m_lastError = ReadFile(filename, content, m_errorNumber);
        if (m_lastError != READ_OK) return false;
        m_lastError = ReadContent(content);
        if (m_lastError != READ_OK) {
            m_beginsAsUtf16 = m_lastError == READ_NUL_BYTE &&
                              (content.compare(0, 2, "\xFF\xFE") == 0 || content.compare(0, 2, "\xFE\xFF") == 0);
            m_configMap.clear();
            m_reportedLines.clear();
            m_nameLines.clear();
            return false;
        }
        return true;
    }

    EReadError LastError() const { return m_lastError; }
    size_t ErrorLine() const { return m_errorLine; }
    const std::string& ErrorText() const { return m_errorText; }
    // READ_OPEN_FAILED: the errno of the failed call.
    int ErrorNumber() const { return m_errorNumber; }
    // READ_NUL_BYTE: the file begins with a UTF-16 byte-order mark.
    bool BeginsAsUtf16() const { return m_beginsAsUtf16; }

    // In file order, from the last ReadConfig that returned true.
    const std::vector<SReportedLine>& ReportedLines() const { return m_reportedLines; }
    const std::vector<SNameLine>& NameLines() const { return m_nameLines; }

    bool HasSection(const char* section) const {
        return section != nullptr && m_configMap.find(section) != m_configMap.end();
    }

    bool HasKey(const char* section, const char* item) const {
        std::string value;
        return ReadCommon(section, item, value);
    }

    // The line whose value a lookup returns (the last that set the key), 0
    // for a key the file does not set.
    size_t KeyLine(const char* section, const char* item) const {
        if (!HasKey(section, item)) return 0;
        for (auto it = m_reportedLines.rbegin(); it != m_reportedLines.rend(); ++it) {
            if (it->kind == LINE_REPEATED_KEY && it->section == section && it->key == item) return it->line;
        }
        for (const SNameLine& refName : m_nameLines) {
            if (refName.section == section && refName.key == item) return refName.line;
        }
        return 0;
    }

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
    static std::string EscapeBytes(const std::string& text, size_t nMaxShown) {
        static const char kHex[] = "0123456789abcdef";
        std::string shown;
        const size_t count = text.size() < nMaxShown ? text.size() : nMaxShown;
        shown.reserve(count * 4 + 24);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if (b < 0x20 || b >= 0x7F || b == '\\') {
                shown += "\\x";
                shown += kHex[b >> 4];
                shown += kHex[b & 0x0F];
            } else {
                shown += static_cast<char>(b);
            }
        }
        if (text.size() > count) {
            shown += "... (";
            shown += std::to_string(text.size());
            shown += " bytes)";
        }
        return shown;
    }

    // Non-blocking open, so that a FIFO without a writer or a device cannot
    // stall the start (nor a terminal become the controlling one); the type
    // and size are checked on the opened file, and the read itself is
    // bounded, since the file may grow after the check.
    static EReadError ReadFile(const std::string& filename, std::string& refContent, int& refErrno) {
        const int fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            refErrno = errno;
            return READ_OPEN_FAILED;
        }
        const EReadError result = ReadOpenFile(fd, refContent, refErrno);
        (void)::close(fd);
        if (result != READ_OK) refContent.clear();
        return result;
    }

    static EReadError ReadOpenFile(int fd, std::string& refContent, int& refErrno) {
        struct stat status;
        if (::fstat(fd, &status) != 0) {
            refErrno = errno;
            return READ_OPEN_FAILED;
        }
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

    enum ELineClass {
        CLASS_IGNORED,     // empty, blank or a comment
        CLASS_HEADER,      // writes section only
        CLASS_KEY,         // writes key and value only
        CLASS_NOT_KEY,     // no '=' before the comment, or an empty key
        CLASS_BAD_HEADER,  // begins with '[' but is not one header
        CLASS_HEADER_CR,   // a header line with a carriage return inside it
        CLASS_NUL,         // holds a NUL byte
        CLASS_NOT_HEADER,  // a '[' before the first '=' (or without one), not at the start
        CLASS_COMMENT_CR,  // a comment with a line break inside it: CR, VT or FF with text after it
        CLASS_COMMENT_VT,
        CLASS_COMMENT_FF,
    };

    EReadError ReadContent(const std::string& content) {
        // Some editors write a UTF-8 byte-order mark before the first line.
        size_t begin = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        if (EndsLinesInCrAlone(content, begin)) {
            size_t length = content.size() - begin;
            while (length > 0 && (content[begin + length - 1] == '\r' || content[begin + length - 1] == '\n')) {
                --length;
            }
            return Refuse(READ_CR_ONLY, 1, content.substr(begin, length));
        }
        std::map<std::string, std::map<std::string, size_t>> keyLines;
        std::string current;
        bool hasSection = false;
        size_t lineNumber = 0;
        while (begin < content.size()) {
            size_t end = content.find('\n', begin);
            if (end == std::string::npos) end = content.size();
            // Every carriage return before the line feed ends the line with
            // it, so CR CR LF is one line end; the same at the end of the file.
            size_t length = end - begin;
            while (length > 0 && content[begin + length - 1] == '\r') --length;
            const std::string line = content.substr(begin, length);
            begin = end + 1;
            ++lineNumber;
            std::string section;
            std::string key;
            std::string value;
            switch (AnalyseLine(line, section, key, value)) {
                case CLASS_IGNORED:
                    break;
                case CLASS_NUL:
                    return Refuse(READ_NUL_BYTE, lineNumber, line);
                case CLASS_BAD_HEADER:
                    return Refuse(READ_BAD_HEADER, lineNumber, line);
                case CLASS_HEADER_CR:
                    return Refuse(READ_HEADER_CR, lineNumber, line);
                case CLASS_NOT_HEADER:
                    return Refuse(READ_NOT_HEADER, lineNumber, line);
                case CLASS_COMMENT_CR:
                    return Refuse(READ_COMMENT_CR, lineNumber, line);
                case CLASS_COMMENT_VT:
                    return Refuse(READ_COMMENT_VT, lineNumber, line);
                case CLASS_COMMENT_FF:
                    return Refuse(READ_COMMENT_FF, lineNumber, line);
                case CLASS_NOT_KEY:
                    m_reportedLines.push_back(SReportedLine{LINE_NOT_KEY, lineNumber, line, "", "", 0, "", ""});
                    break;
                case CLASS_HEADER:
                    current = section;
                    hasSection = true;
                    // A header alone creates its section; a repeated one
                    // keeps the keys read under the earlier one.
                    if (m_configMap.emplace(current, std::map<std::string, std::string>()).second) {
                        m_nameLines.push_back(SNameLine{current, "", lineNumber});
                    }
                    break;
                case CLASS_KEY: {
                    if (!hasSection) {
                        m_reportedLines.push_back(SReportedLine{LINE_BEFORE_HEADER, lineNumber, line, "", "", 0, "", ""});
                        break;
                    }
                    std::map<std::string, size_t>& refLines = keyLines[current];
                    const auto found = refLines.find(key);
                    if (found == refLines.end()) {
                        refLines.emplace(key, lineNumber);
                        m_nameLines.push_back(SNameLine{current, key, lineNumber});
                    } else {
                        m_reportedLines.push_back(SReportedLine{LINE_REPEATED_KEY, lineNumber, line, current, key,
                                                                found->second, m_configMap[current][key], value});
                        found->second = lineNumber;
                    }
                    m_configMap[current][key] = value;
                    break;
                }
            }
        }
        return READ_OK;
    }

    // A file with carriage returns between its lines and no line feed but
    // at most a last one reads as one line, whose first comment would hide
    // the rest. Carriage returns with nothing but blanks, tabs and more
    // carriage returns after them end that one line, as in any file. A NUL
    // byte is left to its own refusal, which tells a UTF-16 file.
    static bool EndsLinesInCrAlone(const std::string& content, size_t begin) {
        const size_t lf = content.find('\n', begin);
        if (lf != std::string::npos && lf + 1 != content.size()) return false;
        const size_t end = lf == std::string::npos ? content.size() : lf;
        const size_t cr = content.find('\r', begin);
        if (cr == std::string::npos || cr >= end) return false;
        if (content.find('\0', begin) != std::string::npos) return false;
        for (size_t i = cr + 1; i < end; ++i) {
            if (!IsBlankOrCr(content[i])) return true;
        }
        return false;
    }

    // The comment that begins at `hash`: a carriage return, vertical tab or
    // form feed in it with text after it on the same line breaks the line
    // in an editor or a terminal, and the text after it, which looks like a
    // line of its own, would be read as comment.
    static ELineClass CommentBreak(const std::string& line, size_t hash) {
        size_t lastText = line.size();
        while (lastText > hash && IsBlankOrCr(line[lastText - 1])) --lastText;
        for (size_t i = hash + 1; i + 1 < lastText; ++i) {
            switch (line[i]) {
                case '\r':
                    return CLASS_COMMENT_CR;
                case '\v':
                    return CLASS_COMMENT_VT;
                case '\f':
                    return CLASS_COMMENT_FF;
                default:
                    break;
            }
        }
        return CLASS_IGNORED;
    }

    EReadError Refuse(EReadError error, size_t lineNumber, const std::string& line) {
        m_errorLine = lineNumber;
        m_errorText = line;
        return error;
    }

    static ELineClass AnalyseLine(const std::string& line, std::string& section, std::string& key,
                                  std::string& value) {
        if (line.find('\0') != std::string::npos) return CLASS_NUL;
        if (line.empty()) return CLASS_IGNORED;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            const ELineClass commentBreak = CommentBreak(line, hash);
            if (commentBreak != CLASS_IGNORED) return commentBreak;
        }
        if (hash == 0) return CLASS_IGNORED;
        const std::string content = line.substr(0, hash);

        // The header test looks at the content without blanks, tabs and
        // carriage returns at its ends: `[config]<CR> # note` is a header.
        size_t first = 0;
        size_t last = content.size();
        while (first < last && IsBlankOrCr(content[first])) ++first;
        while (last > first && IsBlankOrCr(content[last - 1])) --last;
        if (first == last) return CLASS_IGNORED;
        if (content[first] == '[') {
            // A line that begins with '[' is a header or refuses the file:
            // read as a key line or skipped, it would move the keys after
            // it into the section before. A carriage return inside it, its
            // comment included, most likely ends a line of a file with mixed
            // line ends, so the header is refused rather than guessed.
            for (size_t i = first; i < line.size(); ++i) {
                if (line[i] == '\r' && (i < last || i >= content.size())) return CLASS_HEADER_CR;
            }
            if (last - first < 2 || content[last - 1] != ']') return CLASS_BAD_HEADER;
            section = content.substr(first + 1, last - first - 2);
            return CLASS_HEADER;
        }

        // A header behind a stray byte (a byte-order mark, a form feed, a
        // no-break space, a typo) is no header either; skipped as a key
        // line it would move the keys after it into the section before.
        const size_t equal = content.find('=');
        if (content.find('[') < equal) return CLASS_NOT_HEADER;
        if (equal == std::string::npos) return CLASS_NOT_KEY;
        std::string name = content.substr(0, equal);
        std::string text = content.substr(equal + 1);
        Trim(name);
        Trim(text);
        if (name.empty()) return CLASS_NOT_KEY;
        // The first carriage return of the value goes, wherever it stands
        // (`enabled<CR> # x` is `enabled`, `=<CR>9` is `9`).
        const size_t cr = text.find('\r');
        if (cr != std::string::npos) text.erase(cr, 1);
        key = name;
        value = text;
        return CLASS_KEY;
    }

    static void Trim(std::string& str) {
        size_t begin = 0;
        while (begin < str.size() && IsSpace(str[begin])) ++begin;
        size_t end = str.size();
        while (end > begin && IsSpace(str[end - 1])) --end;
        str = str.substr(begin, end - begin);
    }

    static bool IsSpace(char c) { return c == ' ' || c == '\t'; }

    // Bytes that show nothing at the end of a line: blanks, tabs and the
    // carriage returns of a line end.
    static bool IsBlankOrCr(char c) { return IsSpace(c) || c == '\r'; }

    std::map<std::string, std::map<std::string, std::string>> m_configMap;
    EReadError m_lastError = READ_OK;
    size_t m_errorLine = 0;
    std::string m_errorText;
    int m_errorNumber = 0;
    bool m_beginsAsUtf16 = false;
    std::vector<SReportedLine> m_reportedLines;
    std::vector<SNameLine> m_nameLines;
};

}  // namespace Quil_U50
