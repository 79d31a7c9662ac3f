#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace Quil_U50 {

// Reads one INI file into sections of keys. Lookups never fail: a missing
// section or key, or a null name, gives the caller's default.
class CIniReader {
public:
    CIniReader() = default;
    ~CIniReader() = default;

    // False only when the file cannot be opened; the reader is emptied first.
    bool ReadConfig(const std::string& filename) {
        m_configMap.clear();
        std::ifstream file(filename.c_str());
        if (!file.is_open()) return false;
        std::string current;
        bool hasSection = false;
        std::string line;
        while (std::getline(file, line)) {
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
        if (line.empty()) return false;
        const size_t hash = line.find('#');
        if (hash == 0) return false;
        const std::string content = hash == std::string::npos ? line : line.substr(0, hash);

        // Brackets anywhere on the line, trailing comment included, make it a header.
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open != std::string::npos && close != std::string::npos) {
            section = open < close ? line.substr(open + 1, close - open - 1) : std::string();
            return true;
        }

        const size_t equal = content.find('=');
        if (equal == std::string::npos) return false;
        std::string name = content.substr(0, equal);
        std::string text = content.substr(equal + 1);
        Trim(name);
        Trim(text);
        if (name.empty()) return false;
        // Drops the carriage return of a CRLF line end (the first one only).
        const size_t cr = text.find('\r');
        if (cr != std::string::npos) text.erase(cr, 1);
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
};

}  // namespace Quil_U50
