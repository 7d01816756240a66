#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

// A joinable thread with a small fixed stack. Connection threads are many
// and short-lived; the default 8 MiB stack makes each of them cost more to
// create than the request it serves. Joined when the object goes.
class ConnectionThread {
public:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr std::size_t StackSize = 1024 * 1024;  // sanitizers enlarge frames
#else
    static constexpr std::size_t StackSize = 256 * 1024;
#endif

    explicit ConnectionThread(std::function<void()> body) : body_(std::make_unique<std::function<void()>>(std::move(body)))
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, StackSize);
        const int rc = pthread_create(&thread_, &attr, &Run, body_.get());
        pthread_attr_destroy(&attr);
        if (rc != 0)
            throw std::system_error(rc, std::generic_category(), "cannot start a connection thread");
    }
    ~ConnectionThread() { pthread_join(thread_, nullptr); }
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

private:
    static void* Run(void* body)
    {
        (*static_cast<std::function<void()>*>(body))();
        return nullptr;
    }

    std::unique_ptr<std::function<void()>> body_;
    pthread_t thread_{};
};
