#include "client/FiasConnection.h"
#include "fias/FiasWireText.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>

namespace {

// On a GBK link a '|' byte always ends a field: a lead byte in front of it
// is no character and becomes '?', whatever GBK would make of the pair.
TEST(FiasWireText, ReceivedGbkTextIsSplitBeforeItIsConverted)
{
    struct Case {
        const char* name;
        std::string gbk;
        std::string utf8;
    };
    const Case cases[] = {
        {"lead byte before the separator", "KR|RN41\x81|WSW1|", "KR|RN41?|WSW1|"},
        {"lead byte ending a name", "KR|GN\xd5|KTN|", "KR|GN?|KTN|"},
        {"whole characters", "KR|GN\xd5\xc5\xc8\xfd|RN415|", "KR|GN张三|RN415|"},
        {"lead byte at the very end", "KR|GN\xd5", "KR|GN?"},
        {"empty fields", "LS||DA|", "LS||DA|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FiasGbkTextToUtf8(c.gbk), c.utf8);
    }
}

// What goes out never holds a '|' byte inside a value: a character whose
// GBK form ends in 0x7C is sent as '?'.
TEST(FiasWireText, SentValuesNeverHoldASeparatorByte)
{
    FiasRecord record("KR");
    record.Add("GN", "张亅三").Add("RN", "415");
    EXPECT_EQ(FiasWireText(record, FiasSettings::LinkCodePage::Gbk), "KR|GN\xd5\xc5?\xc8\xfd|RN415|");
    EXPECT_EQ(FiasWireText(record, FiasSettings::LinkCodePage::Utf8), "KR|GN张亅三|RN415|");
}

// pmsclient reads a GBK link the same way lockgate does.
TEST(FiasWireText, PmsclientSplitsAGbkRecordBeforeConvertingIt)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    FileDescriptor lockSide(ends[0]);
    FiasConnection connection(FileDescriptor(ends[1]), "lock", FiasSettings::LinkCodePage::Gbk);
    const std::string frame = "\x02KA|ASOK|CT\xd6\xc6\xbf\xa8\x81|WSW1|\x03";
    ASSERT_EQ(::send(lockSide.Get(), frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(connection.Receive(std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              "KA|ASOK|CT制卡?|WSW1|");
}

} // namespace
