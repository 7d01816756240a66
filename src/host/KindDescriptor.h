#pragma once

#include "host/InterfaceHost.h"

#include <cstdint>
#include <memory>
#include <string_view>

class QWidget;
class TMessageHandler;
class TSysOption;
struct InstallSettings;

// Everything that depends on the interface kind, so that a kind is read in
// one place: its texts, its listener port, its request handler and its
// Option and Test actions.
struct KindDescriptor {
    std::string_view Title;      // window caption and application title
    std::string_view StartLine;  // memo line when the listener starts
    std::int32_t TSysOption::*PortKey;
    // Empty: the About dialog keeps its designed caption and title.
    std::string_view AboutCaption;
    std::string_view AboutTitle;
    // A fresh handler for one request, given what it uses of the host.
    std::unique_ptr<TMessageHandler> (*CreateHandler)(InterfaceHost& Host);
    // The Option action after the administrator password, and the Test
    // action; both do nothing while the kind's driver is not installed.
    void (*ShowOptions)(InterfaceHost& Host);
    void (*Test)(InterfaceHost& Host, const InstallSettings& Install, QWidget* Owner);
};

// The descriptor of a kind; none for InterfaceKind::None.
const KindDescriptor* DescriptorOf(InterfaceKind Kind);
