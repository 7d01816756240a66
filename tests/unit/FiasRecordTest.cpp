#include "fias/FiasFrameReader.h"
#include "fias/FiasRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every record of a complete exchange reads back to its fields and is
// written again byte for byte.
TEST(FiasRecordTest, ExchangeRecordsReadAndWriteBackUnchanged)
{
    const std::vector<std::string> exchange = {
        "LS|DA250314|TI101500|",
        "LD|DA250314|TI101501|V#1.0|IFDL|",
        "LR|RIKR|FLKCKTRNWSDATIG#GNGAGDDTKOSI|",
        "LA|DA250314|TI101501|",
        "KR|KC2|KTN|RN415|WSFRONT1|DA250314|TI143210|G#88412|GNMeyer, Anna|GA250314|GD250317|DT11:00|KO1 0|",
        "KA|ASBY|CTEncoder 2 busy|KC2|WSFRONT1|G#88412|DA250314|TI150103|",
        "KD|KC2|RN415|WSFRONT1|DA250317|TI103000|G#88412|",
        "KZ|ASOK|CTCard read|KC2|WSFRONT1|RN415|G#88412|GNMeyer, Anna|GD250317|DT11:00|DA250315|TI090006|",
        "LE|DA250315|TI180000|",
        "KR|RN\xB7\xBF\xBC\xE4|$2|",  // code-page bytes and an empty field
    };
    for (const std::string& text : exchange) {
        const auto record = FiasRecord::Parse(text);
        ASSERT_TRUE(record) << text;
        EXPECT_EQ(record->Text(), text);
    }
    const auto key = FiasRecord::Parse(exchange[4]);
    EXPECT_EQ(key->Type(), "KR");
    EXPECT_EQ(key->Value("G#"), "88412");
    EXPECT_EQ(key->Value("GN"), "Meyer, Anna");
    EXPECT_EQ(key->Value("KO"), "1 0");
    EXPECT_EQ(key->Value("SI"), std::nullopt);
    EXPECT_EQ(FiasRecord::Parse(exchange[9])->Value("$2"), "");
}

TEST(FiasRecordTest, LenientAndMalformedTexts)
{
    struct Case {
        std::string text;
        bool parses;
        std::string writtenBack;
    };
    const std::vector<Case> cases = {
        {"LS", true, "LS|"},
        {"LS|", true, "LS|"},
        {"LS|DA250314|TI101500", true, "LS|DA250314|TI101500|"},  // last "|" missing
        {"", false, ""},
        {"L", false, ""},
        {"LSDA250314|", false, ""},
        {"L|DA250314|", false, ""},
        {"LS|D|", false, ""},            // field shorter than its id
        {"LS||", false, ""},             // empty field
        {"LS|DA25\n0314|", false, ""},   // control byte
        {"LS|DA\x03|", false, ""},
        {"\xB7\xBF|DA1|", false, ""},    // type outside ASCII
    };
    for (const Case& c : cases) {
        const auto record = FiasRecord::Parse(c.text);
        EXPECT_EQ(record.has_value(), c.parses) << c.text;
        if (record) {
            EXPECT_EQ(record->Text(), c.writtenBack);
        }
    }
}

TEST(FiasRecordTest, ValuesCannotEndAFieldOrTheFrame)
{
    FiasRecord answer("KA");
    answer.Add("AS", "UR").Add("CT", "bad|card\x03\r\n").Add("KC", "01");
    EXPECT_EQ(answer.Text(), "KA|ASUR|CTbad card   |KC01|");
    EXPECT_EQ(FiasRecord::Parse(answer.Text()), answer);
}

TEST(FiasFrameReaderTest, SplitsJoinsAndDropsFrames)
{
    FiasFrameReader reader(10);
    // Two frames in one read, the third cut across reads.
    auto result = reader.Feed(FiasFrame("LS|") + FiasFrame("LA|") + "\x02KZ|K");
    EXPECT_EQ(result.Records, (std::vector<std::string>{"LS|", "LA|"}));
    result = reader.Feed("C2|\x03");
    EXPECT_EQ(result.Records, (std::vector<std::string>{"KZ|KC2|"}));

    // Bytes between frames, a frame over the limit and a frame cut short by
    // a new STX are dropped; what follows is read.
    result = reader.Feed("xy\x02" "KR|RN123456789\x03\x02LE\x02LS|\x03");
    EXPECT_EQ(result.Records, (std::vector<std::string>{"LS|"}));
    EXPECT_EQ(result.StrayBytes, 2u);
    EXPECT_EQ(result.DroppedFrames, 2u);

    // Exactly the limit is a record.
    result = reader.Feed(FiasFrame("KR|RN12345"));
    EXPECT_EQ(result.Records, (std::vector<std::string>{"KR|RN12345"}));

    reader.Feed("\x02LA|");
    reader.Reset();
    result = reader.Feed("DA1|\x03");
    EXPECT_TRUE(result.Records.empty());
    EXPECT_EQ(result.StrayBytes, 5u);
}

// A record is what lies between an STX and the next ETX with no STX in
// between. An inner STX drops the unfinished frame and starts a new one:
// what follows it counts only when it is a whole frame itself.
TEST(FiasFrameReaderTest, AnInnerStxStartsANewFrame)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> records;
        std::size_t dropped, cut, stray;
    };
    const std::vector<Case> cases = {
        {"whole frame after the inner STX", "\x02KR|RN415\x02KD|RN415|\x03", {"KD|RN415|"}, 1, 1, 0},
        {"no ETX after the inner STX", "\x02KR|RN415\x02KD|RN415|", {}, 1, 1, 0},
        {"another STX before the ETX", "\x02KR|\x02KD|RN415|\x02LA|\x03", {"LA|"}, 2, 2, 0},
        {"STX right after STX", "\x02\x02LS|\x03", {"LS|"}, 1, 1, 0},
        {"STX in a frame over the limit", "\x02KR|GN12345678\x02LS|\x03", {"LS|"}, 1, 0, 0},
        {"ETX ends a frame over the limit", "\x02KR|GN12345678\x03KD|\x03", {}, 1, 0, 4},
        {"inner frame over the limit", "\x02KR|\x02KD|RN12345678\x03", {}, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiasFrameReader reader(10);
        const FiasFrameReader::Result result = reader.Feed(c.bytes);
        EXPECT_EQ(result.Records, c.records);
        EXPECT_EQ(result.DroppedFrames, c.dropped);
        EXPECT_EQ(result.CutFrames, c.cut);
        EXPECT_EQ(result.StrayBytes, c.stray);
    }
}

// The record's split happens on the raw '|' bytes; Split keeps values as
// they are, control bytes and bytes above ASCII too, where Parse refuses
// a control byte.
TEST(FiasRecordTest, SplitKeepsValueBytesAsTheyAre)
{
    const std::string text = "KR|RN41\x81|WSW\r1|GN\xD5|";
    ASSERT_FALSE(FiasRecord::Parse(text));
    const auto record = FiasRecord::Split(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Fields(), (std::vector<FiasRecord::Field>{{"RN", "41\x81"}, {"WS", "W\r1"}, {"GN", "\xD5"}}));
    EXPECT_FALSE(FiasRecord::Split("KR|R"));
    EXPECT_FALSE(FiasRecord::Split("K\r|RN1|"));
}

} // namespace
