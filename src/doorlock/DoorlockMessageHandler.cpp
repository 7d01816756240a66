#include "doorlock/DoorlockMessageHandler.h"

#include "host/InterfaceHost.h"

#include <stdexcept>

// Placeholder until the door-lock protocol lands: answers nothing, so the
// listener closes the connection.
void TDoorlockMessageHandler::HandleMessage(TConnection&, const std::string&)
{
    (void)host_;
    throw std::runtime_error("door-lock requests are not served yet");
}
