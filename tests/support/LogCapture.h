#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quil_test {

// One line of this process's log file, split after the logger's prefix
// (level tag, date and time, thread id).
struct LogLine {
    char level = '?';      // letter of the tag: E, W, I, D, X or N
    std::string text;      // everything after the thread id, without the colour reset
    std::string message;   // text without a leading "[file:line] [function] " or
                           // "[function] [line] ", else the same as text
    std::string function;  // the function field of that prefix, if any
    bool complete = false; // the line ended with the colour reset, a blank and a line feed
};

// Names of the "quil_u50_*.log" files in the working folder, sorted.
std::vector<std::string> LogFileNames();

// Raw bytes of all log files of the working folder, in name order.
std::string ReadLogBytes();

// Every line of the log files of the working folder.
std::vector<LogLine> ReadLogLines();

// Lines whose text or message equals the given text exactly.
std::size_t CountLogLines(const std::string& text);
bool HasLogLine(const std::string& text);

// Lines whose text contains the given part.
std::size_t CountLogLinesContaining(const std::string& part);
bool HasLogLineContaining(const std::string& part);

// Redirects file descriptor 1 (standard output) into a file of the working
// folder for the lifetime of the object; Text() reads what was written so far.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text() const;

private:
    int m_savedFd = -1;
    std::string m_path;
};

}  // namespace quil_test
