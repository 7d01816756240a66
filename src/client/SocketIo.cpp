/*
 * Sends through SendAllBefore and turns its std::system_error into PmsConnectionError, with the
 * caller's lateError for a passed deadline and the system's message otherwise.
 */
#include "client/SocketIo.h"

#include "client/PmsErrors.h"

#include <system_error>

void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError)
{
    try {
        SendAllBefore(fd, bytes, deadline);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::timed_out)
            throw PmsConnectionError(lateError);
        throw PmsConnectionError(peer + " closed the connection: " + e.code().message());
    }
}
