#pragma once

#include "request/InterfaceHost.h"
#include "server/KindService.h"

#include <cstdint>
#include <memory>
#include <string_view>

class QWidget;
class TMessageHandler;
class TSysOption;
struct InstallSettings;

// What the window adds to a kind's server side: its About texts and its
// Option and Test actions.
struct KindDescriptor {
    const KindService& Service;
    // Empty: the About dialog keeps its designed caption and title.
    std::string_view AboutCaption;
    std::string_view AboutTitle;
    // The Option action after the administrator password, and the Test
    // action; both do nothing while the kind's driver is not installed.
    void (*ShowOptions)(InterfaceHost& Host);
    void (*Test)(InterfaceHost& Host, const InstallSettings& Install, QWidget* Owner);
};

// The descriptor of a kind; none for InterfaceKind::None.
const KindDescriptor* DescriptorOf(InterfaceKind Kind);
