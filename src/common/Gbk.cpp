#include "common/Gbk.h"

#include <iconv.h>

#include <cerrno>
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
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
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
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string Convert(std::string_view input)
    {
        std::string out;
        out.reserve(input.size() * 2 + 8);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ (invalid or unmappable) and EINVAL (cut short): one '?'
            // for the offending character, then carry on after it.
            out += '?';
            const std::string_view rest(in, inLeft);
            std::size_t skip = fromUtf8_ ? Utf8SequenceLength(rest) : GbkSequenceLength(rest);
            if (error == EINVAL)
                skip = inLeft;
            else if (skip == 0)
                skip = 1;
            in += skip;
            inLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
    bool fromUtf8_;
};

bool IsAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string Utf8ToGbk(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    thread_local Converter converter("GBK", "UTF-8", true);
    return converter.Convert(utf8);
}

std::string GbkToUtf8(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::string(gbk);
    thread_local Converter converter("UTF-8", "GBK", false);
    return converter.Convert(gbk);
}

bool IsValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t len = Utf8SequenceLength(bytes);
        if (len == 0)
            return false;
        bytes.remove_prefix(len);
    }
    return true;
}
