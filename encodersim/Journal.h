#pragma once

#include "common/FileDescriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every library call, one UTF-8 line each, in a file beside the state file.
// A line is appended with one write to a descriptor kept open, so a call
// that changes nothing on the device needs no write transaction of the
// state file, and the lines of several processes never interleave. Lines
// hold no line end of their own (the library escapes control characters).
class Journal {
public:
    static constexpr const char* FileName = "encodersim.journal";

    // ownerFile: when the journal is created by root, it gets that file's
    // owner, so that the service that loads the library can append to it.
    Journal(std::filesystem::path file, std::filesystem::path ownerFile);

    // Throws std::runtime_error when the line cannot be written.
    void Append(std::string_view line);
    // Empty while there is no journal file.
    std::vector<std::string> Lines() const;
    // Empties the file; every process appends at its new end.
    void Clear();

private:
    int Descriptor();

    const std::filesystem::path file_;
    const std::filesystem::path ownerFile_;
    std::optional<FileDescriptor> fd_;  // opened with the first line
};
