#include "console/MeteredHandler.h"

#include "request/RequestDocument.h"

#include <chrono>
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
        wrote_ = true;
        succeeded_ = succeeded_ || bytes.find("<ResultCode>200</ResultCode>") != std::string_view::npos;
    }

    RequestMetrics::Result Result() const
    {
        if (!wrote_)
            return RequestMetrics::Result::Unanswered;
        return succeeded_ ? RequestMetrics::Result::Ok : RequestMetrics::Result::Failed;
    }

private:
    TConnection& inner_;
    bool wrote_ = false;
    bool succeeded_ = false;
};

std::size_t KindOf(const std::string& text)
{
    try {
        const RequestDocument document(text);
        return RequestMetrics::KindIndex(document.Type());
    } catch (...) {
        // Not a document with a type (or no memory to parse it).
        return RequestMetrics::Kinds.size() - 1;
    }
}

// Counts the request when the handler returns or throws.
class Count {
public:
    Count(RequestMetrics& metrics, const std::string& text, const ResultWatch& watch)
        : metrics_(metrics), text_(text), watch_(watch)
    {
    }
    ~Count()
    {
        const auto took = std::chrono::steady_clock::now() - start_;
        metrics_.Add(KindOf(text_), watch_.Result(), took);
    }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;

private:
    RequestMetrics& metrics_;
    const std::string& text_;
    const ResultWatch& watch_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

MeteredHandler::MeteredHandler(std::unique_ptr<TMessageHandler> inner, RequestMetrics& metrics)
    : inner_(std::move(inner)), metrics_(metrics)
{
}

void MeteredHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    ResultWatch watch(Connection);
    const Count count(metrics_, RequestText, watch);
    inner_->HandleMessage(watch, RequestText);
}
