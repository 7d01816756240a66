#include "config/IniFile.h"

#include "common/Gbk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

struct Line {
    std::string raw;   // the line's bytes as in the file, without its end
    bool ended;        // followed by a line end in the file
};

struct Document {
    std::vector<Line> lines;
    std::string eol = "\r\n";
    bool bom = false;   // the file starts with a UTF-8 byte-order mark
    bool utf8 = false;  // its text is UTF-8, not GBK

    std::string Decode(const std::string& raw) const { return utf8 ? raw : GbkToUtf8(raw); }
    std::string Encode(std::string_view text) const { return utf8 ? std::string(text) : Utf8ToGbk(text); }
};

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

Document Parse(std::string_view bytes, IniFile::Encoding encoding)
{
    Document doc;
    // Editors often write a byte-order mark; it is not part of the first line.
    if (bytes.starts_with(Utf8Bom)) {
        doc.bom = true;
        doc.utf8 = encoding == IniFile::Encoding::Utf8WhenMarked;
        bytes.remove_prefix(Utf8Bom.size());
    }
    if (bytes.find("\r\n") == std::string::npos && bytes.find('\n') != std::string::npos)
        doc.eol = "\n";
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) {
            doc.lines.push_back({std::string(bytes.substr(start)), false});
            break;
        }
        std::size_t end = nl;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        doc.lines.push_back({std::string(bytes.substr(start, end - start)), true});
        start = nl + 1;
    }
    return doc;
}

// The section name of a "[name]" line, or nothing.
std::optional<std::string> SectionOf(const Document& doc, const Line& line)
{
    const std::string text = doc.Decode(line.raw);
    const std::string_view t = Trim(text);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(Trim(t.substr(1, close - 1)));
}

struct Entry {
    std::string key;    // as the file spells it
    std::string value;  // trimmed, quotes kept; empty for a line without '='
};

// The key and value of a "key=value" line, or of a line holding only a key,
// in UTF-8.
std::optional<Entry> EntryOf(const Document& doc, const Line& line)
{
    const std::string text = doc.Decode(line.raw);
    const std::size_t eq = text.find('=');
    const std::string_view key = Trim(std::string_view(text).substr(0, eq));
    if (key.empty() || key.front() == ';' || key.front() == '[')
        return std::nullopt;
    if (eq == std::string::npos)
        return Entry{std::string(key), {}};
    return Entry{std::string(key), std::string(Trim(std::string_view(text).substr(eq + 1)))};
}

struct Position {
    std::optional<std::size_t> sectionLine;  // the "[section]" line
    std::size_t sectionEnd = 0;              // one past its last non-blank line
    std::optional<std::size_t> keyLine;
};

Position Find(const Document& doc, std::string_view section, std::string_view key)
{
    Position pos;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const auto name = SectionOf(doc, doc.lines[i]);
        if (name) {
            if (pos.sectionLine)
                break;
            if (EqualsNoCase(*name, section)) {
                pos.sectionLine = i;
                pos.sectionEnd = i + 1;
            }
            continue;
        }
        if (!pos.sectionLine)
            continue;
        if (!Trim(doc.lines[i].raw).empty())
            pos.sectionEnd = i + 1;
        const auto entry = EntryOf(doc, doc.lines[i]);
        if (entry && !pos.keyLine && EqualsNoCase(entry->key, key))
            pos.keyLine = i;
    }
    return pos;
}

std::string Unquote(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool HasWriteBits(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) != 0;
}

// Writes bytes to a new file beside path and renames it over path.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    // A read-only file or folder refuses the write, as it would on Windows,
    // also for a user whom the permissions would not stop.
    if ((existed && !HasWriteBits(path)) || !HasWriteBits(folder))
        return false;

    // A hidden temporary file in the same folder, so the rename is atomic.
    std::vector<char> tmpl(folder.native().size() + path.filename().native().size() + 16);
    std::snprintf(tmpl.data(), tmpl.size(), "%s/.%s.XXXXXX", folder.c_str(), path.filename().c_str());
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // A new file keeps mkstemp's owner-only mode (0600 under the umask): the
    // settings hold password hashes and protected passwords.
    ok = ok && (!existed || ::fchmod(fd, old.st_mode & 07777) == 0);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.data());
        return false;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty())
        return defaultValue;
    if (base == 16) {
        // Up to eight hex digits, taken as the 32 bits of the value.
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        if (ec != std::errc() || end != text.data() + text.size())
            return defaultValue;
        return static_cast<std::int32_t>(value);
    }
    if (text[0] == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return defaultValue;
    return value;
}

std::optional<std::string> IniFile::ReadValue(std::string_view section, std::string_view key) const
{
    const auto bytes = ReadFileBytes(fileName_);
    if (!bytes)
        return std::nullopt;
    const Document doc = Parse(*bytes, encoding_);
    const Position pos = Find(doc, section, key);
    if (!pos.keyLine)
        return std::nullopt;
    return Unquote(EntryOf(doc, doc.lines[*pos.keyLine])->value);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    const auto bytes = ReadFileBytes(fileName_);
    if (!bytes)
        return entries;
    const Document doc = Parse(*bytes, encoding_);
    bool inside = false;
    for (const Line& line : doc.lines) {
        if (const auto name = SectionOf(doc, line)) {
            // Only the first section of the name counts, as for ReadValue.
            if (inside)
                break;
            inside = EqualsNoCase(*name, section);
            continue;
        }
        if (!inside)
            continue;
        if (auto entry = EntryOf(doc, line))
            entries.emplace_back(std::move(entry->key), Unquote(std::move(entry->value)));
    }
    return entries;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    return ReadValue(section, key).value_or(std::string(defaultValue));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    return StrToIntDef(ReadString(section, key, ""), defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Document doc = Parse(ReadFileBytes(fileName_).value_or(std::string()), encoding_);
    const Position pos = Find(doc, section, key);
    if (pos.keyLine) {
        // Like the Windows functions: the file's spelling of the key stays,
        // and a value that is already there is not written again.
        const Entry existing = *EntryOf(doc, doc.lines[*pos.keyLine]);
        if (existing.value == value && doc.lines[*pos.keyLine].raw.find('=') != std::string::npos)
            return;
        doc.lines[*pos.keyLine].raw = doc.Encode(existing.key) + "=" + doc.Encode(value);
    } else if (pos.sectionLine) {
        const std::string entry = doc.Encode(key) + "=" + doc.Encode(value);
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(pos.sectionEnd), Line{entry, true});
    } else {
        const std::string entry = doc.Encode(key) + "=" + doc.Encode(value);
        std::string header = doc.Encode(section);
        header.insert(header.begin(), '[');
        header.push_back(']');
        doc.lines.push_back({std::move(header), true});
        doc.lines.push_back({entry, true});
    }
    std::string bytes(doc.bom ? Utf8Bom : std::string_view());
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        bytes += doc.lines[i].raw;
        // A line gains an end when something now follows it.
        if (doc.lines[i].ended || i + 1 < doc.lines.size())
            bytes += doc.eol;
    }
    if (!ReplaceFile(fileName_, bytes))
        throw IniWriteError("Unable to write to " + fileName_.string());
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}
