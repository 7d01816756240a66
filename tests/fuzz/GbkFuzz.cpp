// The GBK/UTF-8 helpers: any bytes convert to well-formed output, and
// UTF-8 text survives the trip through GBK character for character, each
// character either itself or the '?' that stands for one GBK cannot hold.
// On a GBK key-card link a '|' byte is always a separator: a received text
// keeps every one of them, and a value sent holds none.

#include "common/Gbk.h"
#include "fias/FiasWireText.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char* what, std::string_view input)
{
    std::string hex;
    for (const unsigned char c : input) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    std::fprintf(stderr, "property broken: %s\ninput: %s\n", what, hex.c_str());
    std::abort();
}

// The code points of well-formed UTF-8.
std::vector<char32_t> CodePoints(std::string_view utf8)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        points.push_back(point);
        i += len;
    }
    return points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Any bytes taken as GBK become well-formed UTF-8.
    const std::string fromGbk = GbkToUtf8(bytes);
    if (!IsValidUtf8(fromGbk))
        Fail("GbkToUtf8 gives well-formed UTF-8", bytes);
    // Once decoded, the text is stable: GBK and back gives it again.
    if (GbkToUtf8(Utf8ToGbk(fromGbk)) != fromGbk)
        Fail("decoded GBK survives a second trip", bytes);

    const std::string received = FiasGbkTextToUtf8(bytes);
    if (!IsValidUtf8(received) ||
        std::count(received.begin(), received.end(), '|') != std::count(bytes.begin(), bytes.end(), '|'))
        Fail("a received GBK link text keeps every separator and decodes", bytes);

    // Any bytes taken as UTF-8 convert without harm; the GBK result decodes.
    const std::string toGbk = Utf8ToGbk(bytes);
    if (!IsValidUtf8(GbkToUtf8(toGbk)))
        Fail("Utf8ToGbk output decodes to well-formed UTF-8", bytes);
    if (!IsValidUtf8(bytes))
        return 0;

    FiasRecord record("KR");
    record.Add("GN", bytes);
    const std::string text = record.Text();
    const std::string wire = FiasWireText(record, FiasSettings::LinkCodePage::Gbk);
    if (std::count(wire.begin(), wire.end(), '|') != std::count(text.begin(), text.end(), '|'))
        Fail("a value sent on a GBK link holds no separator byte", bytes);

    const std::vector<char32_t> sent = CodePoints(bytes);
    const std::vector<char32_t> back = CodePoints(GbkToUtf8(toGbk));
    if (back.size() != sent.size())
        Fail("every character survives as itself or as '?'", bytes);
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (back[i] != sent[i] && back[i] != U'?')
            Fail("every character survives as itself or as '?'", bytes);
    return 0;
}
