#pragma once

#include <regex>
#include <string>
#include <vector>

// A daily log's entries (its text as UTF-8), without their time stamps. An
// entry may hold line breaks of its own: each is written as CR LF and the
// next line indented by two blanks, which are taken off here.
inline std::vector<std::string> LogEntries(const std::string& text)
{
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (std::regex_search(line, stamp) || entries.empty())
            entries.push_back(line.size() >= 20 ? line.substr(20) : line);
        else
            entries.back() += "\r\n" + (line.starts_with("  ") ? line.substr(2) : line);
        start = end + 2;
    }
    return entries;
}
