/*
 * Carries records over one socket: Send frames and writes one, while Receive reads bytes, lets the
 * frame reader cut them into records and queues these, handing out one per call in order of
 * arrival.
 */
#include "client/FiasConnection.h"

#include "client/PmsErrors.h"
#include "client/SocketIo.h"
#include "fias/FiasWireText.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

FiasConnection::FiasConnection(FileDescriptor socket, std::string peer, FiasSettings::LinkCodePage codePage)
    : socket_(std::move(socket)), peer_(std::move(peer)), codePage_(codePage)
{
}

void FiasConnection::Send(const FiasRecord& record, Deadline deadline)
{
    SendAll(socket_.Get(), FiasFrame(FiasWireText(record, codePage_)), deadline, peer_, peer_ + " took no record in time");
}

std::optional<std::string> FiasConnection::Receive(Deadline deadline)
{
    // Queued records are served before the socket is touched, so those that came just ahead of a
    // close are still delivered. One read may bring several records, or only part of one, and then
    // the loop waits on.
    while (received_.empty()) {
        if (!WaitForSocket(socket_.Get(), POLLIN, deadline))
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            throw PmsConnectionError(peer_ + " closed the connection");
        if (n < 0) {
            // The wait can report data that recv does not find; going round again keeps the same
            // deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            throw PmsConnectionError(peer_ + ": " + std::strerror(errno));
        }
        FiasFrameReader::Result result = reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        droppedFrames_ += result.DroppedFrames;
        for (std::string& text : result.Records)
            received_.push_back(codePage_ == FiasSettings::LinkCodePage::Gbk ? FiasGbkTextToUtf8(text) : std::move(text));
    }
    std::string text = std::move(received_.front());
    received_.pop_front();
    return text;
}
