#pragma once

#include "request/InterfaceHost.h"

#include <cstdint>
#include <memory>
#include <string_view>

class TMessageHandler;
class TSysOption;

// What the server side of an interface kind needs, without a window: its
// title, the line that says its listener started, its port's setting and a
// fresh request handler.
struct KindService {
    std::string_view Title;      // window caption, application title, service name
    std::string_view StartLine;  // said when the listener starts
    std::int32_t TSysOption::*PortKey;
    // A fresh handler for one request, given what it uses of the host.
    std::unique_ptr<TMessageHandler> (*CreateHandler)(InterfaceHost& Host);
};

// The server side of a kind; none for InterfaceKind::None.
const KindService* ServiceOf(InterfaceKind Kind);
