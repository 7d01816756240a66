#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Raised when a key cannot be written: "Unable to write to <path>".
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI profile that behaves like the Windows profile functions: sections
// and keys match without regard to letter case, values are trimmed (and
// lose one pair of surrounding quotes), a missing file or key gives the
// caller's default. Every write reads the file afresh, changes one key in
// place (or adds it, creating the section and the file), leaves every other
// line byte for byte as it was, keeps the file's line endings, and replaces
// the file whole on disk so that a crash never leaves half a file.
//
// The file is GBK; the interface speaks UTF-8. A UTF-8 byte-order mark at
// the file's start is skipped (and kept on writing); with
// Utf8WhenMarked the file is then read and written as UTF-8 instead.
class IniFile {
public:
    enum class Encoding { Gbk, Utf8WhenMarked };

    explicit IniFile(std::filesystem::path fileName, Encoding encoding = Encoding::Gbk)
        : fileName_(std::move(fileName)), encoding_(encoding)
    {
    }

    const std::filesystem::path& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The value as ReadString gives it, or nothing when the key is missing.
    std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Every "key=value" line of the section, in file order, keys as the
    // file spells them and values as ReadString gives them; empty when the
    // section is missing.
    std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::filesystem::path fileName_;
    Encoding encoding_;
};

// Integer text as the settings read it: decimal, or hexadecimal after "$" or
// after "0x"/"0X" (when more than two characters); anything else gives the
// default.
std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue);
