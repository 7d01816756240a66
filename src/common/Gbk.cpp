/*
 * Converts text between UTF-8 and GBK, with Windows' private use cells on top of what iconv knows.
 * Each conversion returns pure ASCII unchanged; otherwise it walks the text, gathers ordinary
 * characters into a run for the thread's Converter, and writes the special ones itself between the
 * runs. The special cells come from one table, built at first use by asking iconv which cells it
 * cannot decode, and then only read by all threads. Bad input ends up as '?', but an iconv that
 * lacks the encodings makes the first conversion of non-ASCII text throw.
 */
#include "common/Gbk.h"

#include "common/AsciiScan.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t Utf8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The narrower second-byte ranges keep out overlong forms (after 0xE0 and 0xF0),
        // surrogates (after 0xED) and values above U+10FFFF (after 0xF4).
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (text.size() < len || b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return len;
}

// Needs at least one byte. Gives 2 only for a lead byte with a possible trail, otherwise 1, so a
// broken pair costs its lead byte alone and the next byte is looked at afresh.
std::size_t GbkSequenceLength(std::string_view text)
{
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x81 && c <= 0xFE && text.size() >= 2) {
        const auto t = static_cast<unsigned char>(text[1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F)
            return 2;
    }
    return 1;
}

// One iconv descriptor per thread and direction: iconv_t is not thread-safe
// and opening one costs more than a short conversion.
class Converter {
public:
    Converter(const char* to, const char* from, bool fromUtf8)
        : cd_(iconv_open(to, from)), fromUtf8_(fromUtf8)
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    // A copy would close the same iconv descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string Convert(std::string_view input)
    {
        std::string out;
        out.reserve(input.size() * 2 + 8);
        // The descriptor is used again for each call; this puts it back into its initial state.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            // Saved at once, since the append below may allocate memory and change errno.
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            // After success inLeft is 0 and the loop ends. E2BIG only means that the buffer is
            // full: its bytes are already in out, and the next round goes on with an empty one.
            if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ (invalid or unmappable) and EINVAL (cut short): one '?'
            // for the offending character, then carry on after it.
            out += '?';
            const std::string_view rest(in, inLeft);
            std::size_t skip = fromUtf8_ ? Utf8SequenceLength(rest) : GbkSequenceLength(rest);
            // The input ends inside a character, so all that is left becomes the one '?'.
            if (error == EINVAL)
                skip = inLeft;
            else if (skip == 0)
                skip = 1;
            in += skip;
            // At least one byte is skipped in each case, which is what makes the loop end.
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
    bool fromUtf8_;
};

// The cells of Windows code page 936 that glibc's GBK converter does not
// know: the user-defined areas, which Windows maps to the private use area
// U+E000-U+E765 in row order, and the 255 cells GBK leaves empty, which
// Windows maps to U+E766-U+E864 in byte order (glibc's GB18030 decodes most
// of those the same way, but a hundred of them to characters GBK never had).
// Hotels use these cells for rare characters in guests' names.
class Cp936PrivateUse {
public:
    static constexpr char32_t First = 0xE000, Last = 0xE864;

    static const Cp936PrivateUse& Instance()
    {
        // A local static is initialised once even when several threads come here first.
        static const Cp936PrivateUse table;
        return table;
    }

    // The private use character of a two-byte cell, or 0.
    char32_t Decode(unsigned char lead, unsigned char trail) const { return toUnicode_[CellIndex(lead, trail)]; }

    // The two bytes of a private use character, or 0.
    std::uint16_t Encode(char32_t c) const { return c >= First && c <= Last ? fromUnicode_[c - First] : 0; }

private:
    // 126 lead bytes by 191 trail bytes. The column for 0x7F is kept to make the index simple, and
    // its entries stay 0.
    static constexpr int Leads = 0xFE - 0x81 + 1, Trails = 0xFE - 0x40 + 1;
    static std::size_t CellIndex(unsigned char lead, unsigned char trail)
    {
        // Without a range check: the lead must be 0x81 to 0xFE and the trail 0x40 to 0xFE. The
        // pair A1 40 gives 32 * 191 + 0 = 6112.
        return static_cast<std::size_t>(lead - 0x81) * Trails + (trail - 0x40);
    }

    static char32_t UserDefined(unsigned lead, unsigned trail)
    {
        // The three areas follow each other without gaps: 6 rows of 94 cells from U+E000, 7 rows
        // of 94 from U+E234, and 7 rows of 96 from U+E4C6 to U+E765.
        if (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1)
            return 0xE000 + (lead - 0xAA) * 94 + (trail - 0xA1);
        if (lead >= 0xF8 && trail >= 0xA1)
            return 0xE234 + (lead - 0xF8) * 94 + (trail - 0xA1);
        // Trails beyond 0x7F move down by one, as that byte is no trail: A7 A0 gives 0xE4C6 + 576
        // + 96 - 1 = U+E765.
        if (lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0)
            return 0xE4C6 + (lead - 0xA1) * 96 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
        return 0;
    }

    Cp936PrivateUse()
    {
        const iconv_t gbk = iconv_open("UTF-8", "GBK");
        if (gbk == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert from GBK to UTF-8");
        char32_t nextEmpty = 0xE766;
        // The order of the loops is part of the mapping: empty cells get their characters in the
        // order they are met, by lead byte and then by trail.
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                char32_t c = UserDefined(lead, trail);
                // The test against Last keeps c - First inside fromUnicode_, even if iconv reports
                // more empty cells than there are characters for them.
                if (c == 0 && nextEmpty <= Last && !Decodes(gbk, lead, trail))
                    c = nextEmpty++;
                if (c == 0)
                    continue;
                toUnicode_[CellIndex(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail))] = c;
                fromUnicode_[c - First] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
        iconv_close(gbk);
    }

    static bool Decodes(iconv_t cd, unsigned lead, unsigned trail)
    {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        // Larger than one character's UTF-8, so a failure comes from the cell and not from a lack
        // of room.
        char out[8];
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = sizeof in, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    }

    std::array<char32_t, Leads * Trails> toUnicode_{};
    std::array<std::uint16_t, Last - First + 1> fromUnicode_{};
};

constexpr char32_t WindowsFfCharacter = 0xF8F5;  // what Windows makes of the byte 0xFF

// Writes three or four bytes, so c must be at least U+0800; the callers pass only private use
// characters. U+E000 becomes EE 80 80.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// The sequence must be well formed and three or four bytes long; Utf8ToGbk skips shorter ones
// before it calls this.
char32_t DecodeUtf8(std::string_view sequence)
{
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    if (sequence.size() == 3)
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

bool IsAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

// Characters that iconv's GBK converter gets wrong are done here; runs of
// everything else go through iconv.
std::string Utf8ToGbk(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    thread_local Converter converter("GBK", "UTF-8", true);
    const Cp936PrivateUse& privateUse = Cp936PrivateUse::Instance();
    std::string out;
    out.reserve(utf8.size());
    std::size_t runStart = 0;
    // The bytes from runStart up to end are still unconverted. They must go out before a special
    // character is appended, or the text would change its order.
    auto flushRunUpTo = [&](std::size_t end) {
        if (end > runStart)
            out += converter.Convert(utf8.substr(runStart, end - runStart));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = Utf8SequenceLength(utf8.substr(i));
        // The characters treated specially start at U+E000 and take three bytes or more. Shorter
        // ones and invalid bytes stay in the run, where Convert deals with them.
        if (length < 3) {
            i += length == 0 ? 1 : length;
            continue;
        }
        const char32_t c = DecodeUtf8(utf8.substr(i, length));
        std::string special;
        if (const std::uint16_t cell = privateUse.Encode(c)) {
            special = {static_cast<char>(cell >> 8), static_cast<char>(cell & 0xFF)};
        } else if (c == WindowsFfCharacter) {
            special = "\xFF";
        } else if (c >= 0xE0000 && c <= 0xE007F) {
            special = "?";  // tag characters, which iconv drops without a trace
        }
        // For "A", U+E000, "B" this converts "A", appends the bytes AA A1 and sets runStart to 4;
        // the flush after the loop adds "B".
        if (!special.empty()) {
            flushRunUpTo(i);
            out += special;
            runStart = i + length;
        }
        i += length;
    }
    flushRunUpTo(utf8.size());
    return out;
}

std::string GbkToUtf8(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::string(gbk);
    thread_local Converter converter("UTF-8", "GBK", false);
    const Cp936PrivateUse& privateUse = Cp936PrivateUse::Instance();
    std::string out;
    // A pair of GBK bytes mostly becomes three bytes of UTF-8.
    out.reserve(gbk.size() * 3 / 2);
    std::size_t runStart = 0;
    // Converts the run before position at, lets append write the replacement, and starts the next
    // run behind the replaced bytes.
    auto replace = [&](std::size_t at, std::size_t length, auto&& append) {
        if (at > runStart)
            out += converter.Convert(gbk.substr(runStart, at - runStart));
        append();
        runStart = at + length;
    };
    for (std::size_t i = 0; i < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead == 0xFF) {
            replace(i, 1, [&] { AppendUtf8(out, WindowsFfCharacter); });
            i += 1;
        } else if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size()) {
            const auto trail = static_cast<unsigned char>(gbk[i + 1]);
            if (trail == 0x7F) {
                replace(i, 2, [&] { out += '?'; });  // one character, not '?' and DEL
                i += 2;
            } else if (trail >= 0x40 && trail <= 0xFE) {
                if (const char32_t c = privateUse.Decode(lead, trail))
                    replace(i, 2, [&] { AppendUtf8(out, c); });
                // Steps over the whole pair, special or not: a trail byte can have the value of a
                // lead byte and must not be taken for one.
                i += 2;
            } else {
                i += 1;  // an invalid pair: iconv makes the lead byte '?'
            }
        } else {
            // A lead byte at the very end also comes here and stays in the run; iconv reports it
            // as cut short and Convert writes '?'.
            i += 1;
        }
    }
    if (gbk.size() > runStart)
        out += converter.Convert(gbk.substr(runStart));
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Skips ASCII a word at a time, so only other characters are checked one by one.
        bytes.remove_prefix(AsciiPrefixLength(bytes));
        if (bytes.empty())
            break;
        const std::size_t len = Utf8SequenceLength(bytes);
        if (len == 0)
            return false;
        bytes.remove_prefix(len);
    }
    return true;
}
