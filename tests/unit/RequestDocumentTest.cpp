/*
 * Feeds request texts to RequestDocument and checks either what it reads or why it refuses.
 * Accepted requests are compared by root type, by one text per child element, and by the ranges of
 * one chosen child, which Masked makes visible by putting '#' in their place. Refused requests
 * must throw MalformedRequest from the constructor with a known start of the message. Both groups
 * are parameter tables, so a new case is normally a new row and no new test code.
 */
#include "request/RequestDocument.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct DocumentCase {
    // Becomes the end of the test's name, so within a table it must be unique and made of letters,
    // digits and underscores only.
    const char* Name;
    std::string Request;
    std::string Type;
    // One entry per child element of the root, empty for a child without text of its own. Text
    // lying directly in the root adds no entry.
    std::vector<std::string> Texts;
    std::size_t Position;  // the child whose text ranges are masked
    std::string Masked;    // the request with each of those ranges replaced by '#'
};

// Replaces each {offset, length} range by a single '#'. For "<R><a>xy</a></R>" and the range {6,
// 2} the result is "<R><a>#</a></R>". An empty range still inserts its '#', which is how an empty
// CDATA section shows up in the expected texts.
std::string Masked(const std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges)
{
    std::string masked;
    std::size_t copied = 0;
    // The ranges must be ascending and must not overlap: an offset below copied would make the
    // unsigned subtraction wrap, and text already copied would be appended again.
    for (const auto& [offset, length] : ranges) {
        masked.append(text, copied, offset - copied).append("#");
        copied = offset + length;
    }
    // Adds what follows the last range, or the whole text when there are no ranges, as for a
    // position that does not exist. A range ending past the text would make append throw.
    return masked.append(text, copied);
}

// gtest finds this through the parameter's namespace, so it must stay beside the struct. Without
// it, failures would show the raw bytes of the case.
void PrintTo(const DocumentCase& c, std::ostream* out)
{
    *out << c.Name;
}

class RequestDocumentTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(RequestDocumentTest, ReadsTypeTextsAndRanges)
{
    const DocumentCase& c = GetParam();
    const RequestDocument document(c.Request);
    EXPECT_EQ(document.Type(), c.Type);
    EXPECT_EQ(document.ChildTexts(), c.Texts);
    // Ranges count bytes of the request as sent, before references and line ends are decoded. In
    // EntityReferences the text has 7 characters while its one range covers all the references.
    // CommentEndsText gives two ranges although the text is only "x", because the text stops at
    // the first piece and the ranges do not.
    EXPECT_EQ(Masked(c.Request, document.ChildTextRanges(c.Position)), c.Masked);
}

// A child's text is its first character data or CDATA piece; its ranges are
// every such piece directly inside it.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDocumentTest,
    testing::Values(
        DocumentCase{"CdataFirst", "<R type=\"T\"><a><![CDATA[x<y]]>z</a></R>", "T", {"x<y"}, 0,
                     "<R type=\"T\"><a><![CDATA[#]]>#</a></R>"},
        DocumentCase{"CdataAfterText", "<R><a>x<![CDATA[y]]>z</a></R>", "", {"x"}, 0,
                     "<R><a>#<![CDATA[#]]>#</a></R>"},
        DocumentCase{"EmptyCdataFirst", "<R><a><![CDATA[]]>x</a></R>", "", {""}, 0, "<R><a><![CDATA[#]]>#</a></R>"},
        DocumentCase{"CommentEndsText", "<R><a>x<!--c-->y</a></R>", "", {"x"}, 0, "<R><a>#<!--c-->#</a></R>"},
        DocumentCase{"CommentFirst", "<R><a><!--c-->y</a></R>", "", {"y"}, 0, "<R><a><!--c-->#</a></R>"},
        DocumentCase{"ProcessingInstructionEndsText", "<R><?p d?><a>x<?p d?>y</a><?p?></R>", "", {"x"}, 0,
                     "<R><?p d?><a>#<?p d?>#</a><?p?></R>"},
        DocumentCase{"NestedElementBeforeText", "<R><a><b>in</b>x</a><c>y<d>z</d></c></R>", "", {"x", "y"}, 0,
                     "<R><a><b>in</b>#</a><c>y<d>z</d></c></R>"},
        DocumentCase{"NestedEmptyElementSplitsText", "<R><a>x<b/>y</a></R>", "", {"x"}, 0, "<R><a>#<b/>#</a></R>"},
        DocumentCase{"TextAroundChildrenTakesNoPosition", "<R>x<a>y</a>z<b/>w</R>", "", {"y", ""}, 1,
                     "<R>x<a>y</a>z<b/>w</R>"},
        DocumentCase{"EntityReferences", "<R><a>&lt;&amp;&#x41;&#66;&quot;&apos;&gt;</a></R>", "", {"<&AB\"'>"}, 0,
                     "<R><a>#</a></R>"},
        DocumentCase{"LineEnds", "<R><a>x\r\ny\rz\n</a><b>&#13;&#10;</b></R>", "", {"x\ny\nz\n", "\r\n"}, 0,
                     "<R><a>#</a><b>&#13;&#10;</b></R>"},
        DocumentCase{"CdataLineEnds", "<R><a><![CDATA[x\r\ny]]></a></R>", "", {"x\ny"}, 0,
                     "<R><a><![CDATA[#]]></a></R>"},
        DocumentCase{"UpperCaseTypeFirst", "<R TYPE=\" A\t\" type=\"B\"/>", "A", {}, 0, "<R TYPE=\" A\t\" type=\"B\"/>"},
        DocumentCase{"LowerCaseTypeFirst", "<R id=\"1\" type=\"B\" TYPE=\"A\"/>", "B", {}, 0,
                     "<R id=\"1\" type=\"B\" TYPE=\"A\"/>"},
        DocumentCase{"TypeTrimmedOfControls", "<R tYpE=\"&#9;&#10;x\ny&#13; \"/>", "x y", {}, 0,
                     "<R tYpE=\"&#9;&#10;x\ny&#13; \"/>"},
        DocumentCase{"TypeWithReferences", "<R type=\"a&#10;&amp;b\"/>", "a\n&b", {}, 0, "<R type=\"a&#10;&amp;b\"/>"},
        DocumentCase{"TypeOnChildOnly", "<R><a type=\"T\">x</a></R>", "", {"x"}, 0, "<R><a type=\"T\">#</a></R>"},
        DocumentCase{"EmptyElements", "<R><a/><b></b><c>v</c></R>", "", {"", "", "v"}, 1, "<R><a/><b></b><c>v</c></R>"},
        DocumentCase{"WhitespaceOnlyKept", "<R>\n <a> \r\n\t</a> </R>", "", {" \n\t"}, 0, "<R>\n <a>#</a> </R>"},
        DocumentCase{"WhitespaceBeforeNestedElement", "<R><a> <b>x</b>y</a></R>", "", {" "}, 0,
                     "<R><a>#<b>x</b>#</a></R>"},
        DocumentCase{"NoSuchPosition", "<R><a>x</a></R>", "", {"x"}, 1, "<R><a>x</a></R>"},
        DocumentCase{"ByteOrderMarkAndDeclaration",
                     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c--><R type=\"T\"><a>x</a><b>张三</b></R>\n",
                     "T", {"x", "张三"}, 1,
                     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c--><R type=\"T\"><a>x</a><b>#</b></R>\n"},
        DocumentCase{"EntityInSecondPiece", "<R><a>p<![CDATA[]]>&amp;q</a></R>", "", {"p"}, 0,
                     "<R><a>#<![CDATA[#]]>#</a></R>"}),
    [](const testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.Name); });

struct RefusedCase {
    const char* Name;
    std::string Request;
    // Only the start is compared, so a case can leave out details that follow, such as a position
    // in the text.
    std::string MessageStart;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.Name;
}

class RequestDocumentRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RequestDocumentRefusalTest, ThrowsMalformedRequest)
{
    const RefusedCase& c = GetParam();
    // Written as a try block rather than EXPECT_THROW because the message is needed too. An
    // exception of another type is not caught here and fails the test through gtest.
    try {
        RequestDocument document(c.Request);
        // Reached only when the constructor accepts the request; it ends the test as failed.
        FAIL() << "accepted " << c.Request;
    } catch (const MalformedRequest& e) {
        // substr shortens itself to what there is, so a message shorter than expected fails the
        // comparison instead of throwing.
        EXPECT_EQ(std::string(e.what()).substr(0, c.MessageStart.size()), c.MessageStart) << e.what();
    }
}

// The UTF-8 case has a message of its own, while the others share the prefix about well-formed
// XML. In InvalidUtf8, C3 announces a two-byte character but 28 cannot continue one. DocumentType
// declares the entity it uses, so the refusal is due to the declaration and not to an unknown
// name. NulCharacter gives its length, 17, because a string built from the bare literal would end
// at the NUL after 7 characters and test an unclosed element instead.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDocumentRefusalTest,
    testing::Values(
        RefusedCase{"InvalidUtf8", "<R type=\"\xC3\x28\"/>", "request is not valid UTF-8"},
        RefusedCase{"DocumentType", "<!DOCTYPE R [<!ENTITY e \"x\">]><R>&e;</R>",
                    "request is not well-formed XML: document type declarations are not accepted"},
        RefusedCase{"TwoRoots", "<R/><R/>", "request is not well-formed XML: junk after document element at line 1"},
        RefusedCase{"UnknownEntity", "<R><a>&e;</a></R>", "request is not well-formed XML: undefined entity"},
        RefusedCase{"Unclosed", "<R><a>x</R>", "request is not well-formed XML: mismatched tag"},
        RefusedCase{"Empty", "", "request is not well-formed XML: no element found"},
        RefusedCase{"NulCharacter", std::string("<R><a>x\0y</a></R>", 17),
                    "request is not well-formed XML: not well-formed"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

} // namespace
