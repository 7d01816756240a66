#include "fias/FiasWireText.h"

#include "common/Gbk.h"

namespace {

std::string GbkValue(std::string_view utf8)
{
    const std::string gbk = Utf8ToGbk(utf8);
    std::string value;
    value.reserve(gbk.size());
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size()) {
            value += gbk[i + 1] == '|' ? std::string("?") : gbk.substr(i, 2);
            ++i;
        } else {
            value += gbk[i];
        }
    }
    return value;
}

} // namespace

std::string FiasWireText(const FiasRecord& record, FiasSettings::LinkCodePage codePage)
{
    if (codePage != FiasSettings::LinkCodePage::Gbk)
        return record.Text();
    std::string bytes = record.Type() + "|";
    for (const auto& [id, value] : record.Fields())
        bytes += id + GbkValue(value) + "|";
    return bytes;
}

std::string FiasGbkTextToUtf8(std::string_view gbk)
{
    std::string utf8;
    utf8.reserve(gbk.size() * 3 / 2);
    for (;;) {
        const std::size_t bar = gbk.find('|');
        utf8 += GbkToUtf8(gbk.substr(0, bar));
        if (bar == std::string_view::npos)
            return utf8;
        utf8 += '|';
        gbk.remove_prefix(bar + 1);
    }
}
