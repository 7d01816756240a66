#include "console/MeteredHandler.h"

#include "doorlock/RequestFlag.h"
#include "request/RequestDocument.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace {

// Passes the answer on and keeps what it said of the result. Every kind
// answers with "<ResultCode>200</ResultCode>" on success.
class ResultWatch final : public TConnection {
public:
    explicit ResultWatch(TConnection& inner) : inner_(inner) {}

    void Write(std::string_view bytes) override
    {
        inner_.Write(bytes);
        if (!wrote_)
            message_ = AnswerMessage(bytes);
        wrote_ = true;
        succeeded_ = succeeded_ || bytes.find("<ResultCode>200</ResultCode>") != std::string_view::npos;
    }

    RequestMetrics::Result Result() const
    {
        if (!wrote_)
            return RequestMetrics::Result::Unanswered;
        return succeeded_ ? RequestMetrics::Result::Ok : RequestMetrics::Result::Failed;
    }
    // The first answer's message, trimmed; empty when it had none.
    const std::string& Message() const { return message_; }

private:
    // The text of the answer's ResultMessage element, at most 200 bytes of it.
    static std::string AnswerMessage(std::string_view answer)
    {
        constexpr std::string_view open = "<ResultMessage>";
        const std::size_t start = answer.find(open);
        if (start == std::string_view::npos)
            return {};
        std::string_view text = answer.substr(start + open.size());
        text = text.substr(0, text.find("</"));
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
            text.remove_suffix(1);
        if (text.size() > 200) {
            // Cut before a character, not inside one.
            std::size_t cut = 200;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text = text.substr(0, cut);
        }
        return std::string(text);
    }

    TConnection& inner_;
    bool wrote_ = false;
    bool succeeded_ = false;
    std::string message_;
};

// The facts of a request whose handler read no document: read here, or
// none when it is not a document with a type (or there is no memory to
// parse it).
std::optional<RequestFacts> FactsOf(const std::string& text)
{
    try {
        const RequestDocument document(text);
        RequestFacts facts{.Type = std::string(document.Type())};
        if (facts.Type == "IssueCard") {
            // Building, floor and room are the 3rd to 5th children, the
            // copy flag the 11th.
            const std::vector<std::string> children = document.ChildTexts();
            if (children.size() > 4)
                facts.Room = children[2] + children[3] + children[4];
            facts.Copy = children.size() > 10 && ParseRequestFlag(children[10]);
        }
        return facts;
    } catch (...) {
        return std::nullopt;
    }
}

DayTally::Operation OperationOf(std::string_view type, bool copy)
{
    if (type == "IssueCard")
        return copy ? DayTally::Operation::Copy : DayTally::Operation::Issue;
    if (type == "ReadCard")
        return DayTally::Operation::Read;
    if (type == "EraseCard")
        return DayTally::Operation::Erase;
    return DayTally::Operation::Other;
}

// Counts the request when the handler returns or throws.
class Count {
public:
    Count(RequestMetrics& metrics, DayTally* tally, const TMessageHandler& handler, const std::string& text,
          const ResultWatch& watch)
        : metrics_(metrics), tally_(tally), handler_(handler), text_(text), watch_(watch)
    {
    }
    ~Count()
    {
        const auto took = std::chrono::steady_clock::now() - start_;
        // The handler has parsed the request already, unless it could not.
        const std::optional<RequestFacts> read = handler_.Facts() ? std::nullopt : FactsOf(text_);
        const std::optional<RequestFacts>& facts = handler_.Facts() ? handler_.Facts() : read;
        constexpr std::size_t malformed = RequestMetrics::Kinds.size() - 1;
        const std::size_t kind = facts ? RequestMetrics::KindIndex(facts->Type) : malformed;
        const RequestMetrics::Result result = watch_.Result();
        metrics_.Add(kind, result, took);
        if (!tally_)
            return;
        try {
            const std::string_view type = RequestMetrics::Kinds[kind];
            std::string message = watch_.Message();
            if (result == RequestMetrics::Result::Unanswered)
                message = kind == malformed ? "请求格式错误，没有应答" : "没有应答，连接已关闭";
            tally_->Add({OperationOf(type, facts && facts->Copy), result == RequestMetrics::Result::Ok,
                         std::string(type), facts ? facts->Room : std::string(), std::move(message)});
        } catch (...) {
            // No memory for the texts: the status page misses this one.
        }
    }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;

private:
    RequestMetrics& metrics_;
    DayTally* const tally_;
    const TMessageHandler& handler_;
    const std::string& text_;
    const ResultWatch& watch_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

MeteredHandler::MeteredHandler(std::unique_ptr<TMessageHandler> inner, RequestMetrics& metrics, DayTally* tally)
    : inner_(std::move(inner)), metrics_(metrics), tally_(tally)
{
}

void MeteredHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    ResultWatch watch(Connection);
    const Count count(metrics_, tally_, *inner_, RequestText, watch);
    inner_->HandleMessage(watch, RequestText);
}
