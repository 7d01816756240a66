// IniFile on an arbitrary existing file, read as GBK or as UTF-8 when the
// file is so marked: a written key reads back as the written value
// (trimmed, one pair of quotes removed, and in a GBK file what GBK cannot
// hold as '?'), and a different key reads the same before and after the
// write.
#include "fuzz/PropertyCheck.h"
#include "support/TempDir.h"

#include "common/Gbk.h"
#include "config/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Section and key names as the programs use them: letters, digits, '_'.
std::string Name(FuzzedDataProvider& input)
{
    static constexpr char Letters[] = "abcAB_0";
    std::string name = input.ConsumeRandomLengthString(8);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            c = Letters[static_cast<unsigned char>(c) % (sizeof Letters - 1)];
    return name.empty() ? "a" : name;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What reading gives for a written value.
std::string ReadForm(const std::string& value, bool utf8)
{
    std::string read(Trim(utf8 ? value : GbkToUtf8(Utf8ToGbk(value))));
    if (read.size() >= 2 && (read.front() == '"' || read.front() == '\'') && read.back() == read.front())
        read = read.substr(1, read.size() - 2);
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TempDir dir;
    const std::filesystem::path file = dir / "Option.ini";

    FuzzedDataProvider input(data, size);
    const std::string section = Name(input), key = Name(input);
    const std::string otherSection = Name(input), otherKey = Name(input);
    const std::string value = input.ConsumeRandomLengthString(64);
    const bool utf8WhenMarked = input.ConsumeBool();
    const std::string existing = input.ConsumeRemainingBytesAsString();
    // A value is one line of text.
    if (!IsValidUtf8(value) || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return 0;

    WriteBytes(file, existing);
    IniFile ini(file, utf8WhenMarked ? IniFile::Encoding::Utf8WhenMarked : IniFile::Encoding::Gbk);
    const bool utf8 = utf8WhenMarked && existing.starts_with("\xEF\xBB\xBF");
    const std::string otherBefore = ini.ReadString(otherSection, otherKey, "<none>");
    ini.WriteString(section, key, value);

    const std::string detail = "[" + section + "] " + key + "=" + value + "\nfile before:\n" + existing;
    if (ini.ReadString(section, key, "<none>") != ReadForm(value, utf8))
        Fail("a written key reads back", detail + "\nfile after:\n" + ReadBytes(file));
    const bool sameKey = SameName(section, otherSection) && SameName(key, otherKey);
    if (!sameKey && ini.ReadString(otherSection, otherKey, "<none>") != otherBefore)
        Fail("other keys keep their values", detail + "\nfile after:\n" + ReadBytes(file) + "\nother: [" +
                                                 otherSection + "] " + otherKey);
    return 0;
}
