/*
 * Lets tests read back what the program logged and printed. Log files in the working directory are
 * joined in name order, cut at newlines and parsed into level, text, function and message; the
 * count and has queries work on those lines. Nothing is cached: each query reads the files again
 * and so sees what has reached them by then. Standard output is captured separately, by pointing
 * its descriptor at a file for the lifetime of an object.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quil_test {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "[a] [b] rest" -> fields a and b and the rest; false if the text does not
// start with two bracketed fields separated by one blank.
bool SplitTwoFields(const std::string& text, std::string& first, std::string& second, std::string& rest) {
    if (text.size() < 2 || text[0] != '[') return false;
    const size_t end1 = text.find("] [", 1);
    if (end1 == std::string::npos) return false;
    const size_t end2 = text.find("] ", end1 + 3);
    if (end2 == std::string::npos) return false;
    // For "[a.cpp:12] [Run] hi" end1 is 9 and end2 is 15, which gives "a.cpp:12", "Run" and "hi".
    // The outputs are written only once both ends are found.
    first = text.substr(1, end1 - 1);
    second = text.substr(end1 + 3, end2 - end1 - 3);
    rest = text.substr(end2 + 2);
    return true;
}

bool IsNumber(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Separates a source prefix from the message. A text without a recognised prefix stays whole as
// the message, even if it starts with two bracketed fields.
void SplitSourcePrefix(LogLine& line) {
    std::string first;
    std::string second;
    std::string rest;
    line.message = line.text;
    if (!SplitTwoFields(line.text, first, second, rest)) return;
    // The last colon counts: "ns::Run" leaves "Run", which is not a number, so such a field is not
    // taken for file and line.
    const size_t colon = first.rfind(':');
    if (colon != std::string::npos && IsNumber(first.substr(colon + 1))) {
        line.function = second;  // "[file:line] [function] "
        line.message = rest;
    } else if (IsNumber(second)) {
        line.function = first;  // "[function] [line] "
        line.message = rest;
    }
}

// "\033[31;1m [E] [YYYYMMDD][hh:mm:ss][tid] text\033[0m "
LogLine ParseLine(const std::string& raw) {
    LogLine line;
    std::string body = raw;
    const std::string suffix = "\033[0m ";
    if (body.size() >= suffix.size() && body.compare(body.size() - suffix.size(), suffix.size(), suffix) == 0) {
        body.erase(body.size() - suffix.size());
        line.complete = true;
    }
    // Tag: ESC [ d d ; 1 m blank [ L ]
    if (body.size() >= 11 && body[0] == '\033' && body[8] == '[' && body[10] == ']') {
        // In "\033[31;1m [E]" the escape sequence takes bytes 0 to 6 and the blank byte 7, which
        // puts the level letter at 9.
        line.level = body[9];
        // Then " [date][time][tid] ".
        const size_t tidEnd = body.find("] ", 11);
        // Date and time are each followed directly by '[', so the first "] " after the tag closes
        // the tid.
        line.text = tidEnd == std::string::npos ? std::string() : body.substr(tidEnd + 2);
    } else {
        line.text = body;
    }
    SplitSourcePrefix(line);
    return line;
}

}  // namespace

std::vector<std::string> LogFileNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("quil_u50_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir gives no fixed order; sorting keeps the joined lines in the same order on each read.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadLogBytes() {
    std::string bytes;
    for (const std::string& name : LogFileNames()) bytes += ReadFile(name);
    return bytes;
}

std::vector<LogLine> ReadLogLines() {
    std::vector<LogLine> lines;
    const std::string bytes = ReadLogBytes();
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = bytes.size();
        LogLine line = ParseLine(bytes.substr(start, end - start));
        // Without a newline the line may still be in the middle of being written, so it is not
        // complete even if the colour reset is there.
        if (last) line.complete = false;
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Counts exact matches, with or without the source prefix; a line matching both ways counts once.
std::size_t CountLogLines(const std::string& text) {
    const auto lines = ReadLogLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.text == text || line.message == text;
    }));
}

bool HasLogLine(const std::string& text) { return CountLogLines(text) != 0; }

std::size_t CountLogLinesContaining(const std::string& part) {
    const auto lines = ReadLogLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.text.find(part) != std::string::npos;
    }));
}

bool HasLogLineContaining(const std::string& part) { return CountLogLinesContaining(part) != 0; }

StdoutCapture::StdoutCapture() {
    static int counter = 0;
    // The process id and the counter keep captures apart, both between processes and within one.
    m_path = "stdout_capture_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".txt";
    // Output buffered earlier must go to the old target before the descriptor is switched.
    std::fflush(stdout);
    m_savedFd = dup(STDOUT_FILENO);
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

StdoutCapture::~StdoutCapture() {
    // Flushed before the switch back, or buffered text would escape to the restored output.
    std::fflush(stdout);
    if (m_savedFd >= 0) {
        dup2(m_savedFd, STDOUT_FILENO);
        close(m_savedFd);
    }
}

std::string StdoutCapture::Text() const {
    // Output to a file is normally fully buffered, so without this flush recent text would be
    // missing.
    std::fflush(stdout);
    return ReadFile(m_path);
}

}  // namespace quil_test
