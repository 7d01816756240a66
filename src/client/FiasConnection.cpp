#include "client/FiasConnection.h"

#include "client/PmsConnection.h"
#include "common/Gbk.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// Waits for the events until the deadline; false when it passed first.
bool WaitFor(int fd, short events, FiasConnection::Deadline deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            throw PmsConnectionError(std::string("poll: ") + std::strerror(errno));
    }
}

} // namespace

FiasConnection::FiasConnection(int socket, std::string peer, FiasSettings::LinkCodePage codePage)
    : socket_(socket), peer_(std::move(peer)), codePage_(codePage)
{
}

void FiasConnection::Send(const FiasRecord& record, Deadline deadline)
{
    const std::string text = codePage_ == FiasSettings::LinkCodePage::Gbk ? Utf8ToGbk(record.Text()) : record.Text();
    const std::string frame = FiasFrame(text);
    std::string_view bytes = frame;
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(socket_.Get(), POLLOUT, deadline))
                throw PmsConnectionError(peer_ + " took no record in time");
            continue;
        }
        throw PmsConnectionError(peer_ + " closed the connection: " + std::strerror(errno));
    }
}

std::optional<std::string> FiasConnection::Receive(Deadline deadline)
{
    while (received_.empty()) {
        if (!WaitFor(socket_.Get(), POLLIN, deadline))
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            throw PmsConnectionError(peer_ + " closed the connection");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            throw PmsConnectionError(peer_ + ": " + std::strerror(errno));
        }
        FiasFrameReader::Result result = reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        droppedFrames_ += result.DroppedFrames;
        for (std::string& text : result.Records)
            received_.push_back(codePage_ == FiasSettings::LinkCodePage::Gbk ? GbkToUtf8(text) : std::move(text));
    }
    std::string text = std::move(received_.front());
    received_.pop_front();
    return text;
}
