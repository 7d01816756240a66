#pragma once

#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

// Follows a server-sent event stream on a thread of its own until what it
// received holds `until` (or the stream ends). It asks for compression as
// browsers do: a stream compressed by the server would hold its events back.
class EventStream {
public:
    EventStream(httplib::Client& client, std::string path, httplib::Headers headers, std::string until)
        : until_(std::move(until))
    {
        headers.emplace("Accept-Encoding", "gzip, deflate, br");
        ended_ = std::async(std::launch::async, [this, &client, path = std::move(path), headers = std::move(headers)] {
            return client.Get(path, headers, [this](const char* data, std::size_t length) {
                received_.append(data, length);
                if (std::exchange(first_, false))
                    opened_.set_value();
                return received_.find(until_) == std::string::npos;
            });
        });
    }
    ~EventStream()
    {
        if (ended_.valid())
            ended_.wait();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Whether the server sent its first bytes within timeout.
    bool Opened(std::chrono::seconds timeout) { return opened_.get_future().wait_for(timeout) == std::future_status::ready; }
    // Whether the stream ended within timeout; Received may be read then.
    bool Ended(std::chrono::seconds timeout) { return ended_.wait_for(timeout) == std::future_status::ready; }
    const std::string& Received() const { return received_; }

private:
    const std::string until_;
    std::string received_;
    bool first_ = true;
    std::promise<void> opened_;
    std::future<httplib::Result> ended_;
};
