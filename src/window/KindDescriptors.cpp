/*
 * Holds one constant descriptor for each real interface kind and finds it by kind, so that the
 * window can offer About, Option and Test without knowing the drivers. A descriptor joins the
 * kind's service with its texts and two actions that capture nothing: they receive the host when
 * called and take the driver from it then. DescriptorOf returns pointers to these constants, which
 * stay valid while the program runs and must not be deleted.
 */
#include "window/KindDescriptor.h"

#include "config/InstallSettings.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockTestForm.h"
#include "ui/MessageBox.h"
#include "kinds/hand/BaseHand.h"
#include "kinds/hand/HandTestForm.h"
#include "kinds/member/BaseMember.h"
#include "kinds/member/MemberTestForm.h"
#include "kinds/police/BasePolice.h"
#include "kinds/police/Guest.h"
#include "kinds/police/PoliceMessageHandler.h"

#include <QGuiApplication>

#include <exception>

namespace {

// 1: door lock.
const KindDescriptor Doorlock{
    *ServiceOf(InterfaceKind::Doorlock),
    "关于 TarvoQuilo门锁接口",
    "TarvoQuilo门锁接口",
    [](InterfaceHost& host) {
        // Looked up at each call, because the descriptor is built at program start and cannot hold
        // a driver that is installed in the host later.
        if (host.DoorlockDriver)
            host.DoorlockDriver->ShowOptions();
    },
    [](InterfaceHost& host, const InstallSettings&, QWidget*) { ShowDoorlockTestDialog(host); },
};

// The police Test action: the current guest's XML in a plain message box.
// A guest whose text cannot be built shows the error instead.
void ShowPoliceGuest(InterfaceHost& host, const InstallSettings&, QWidget* owner)
{
    if (!host.PoliceDriver)
        return;
    // Fetched outside the try block because the error message needs it too.
    const QString caption = QGuiApplication::applicationDisplayName();
    try {
        // A null guest is a normal answer and gives the "没有客人信息" text. The try block covers both
        // fetching the guest and building its XML.
        const TGuest* guest = host.PoliceDriver->GetGuest();
        const QString text = guest ? QString::fromStdString(GuestToXml(*guest)) : QStringLiteral("没有客人信息");
        MessageBox::Show(owner, caption, text, MessageIcon::None);
    } catch (const std::exception& e) {
        MessageBox::Show(owner, caption, QString::fromStdString(e.what()), MessageIcon::Error);
    }
}

// 2: police.
const KindDescriptor Police{
    *ServiceOf(InterfaceKind::Police),
    "关于 TarvoQuilo公安接口",
    "TarvoQuilo公安接口",
    [](InterfaceHost& host) {
        if (host.PoliceDriver)
            host.PoliceDriver->ShowOptions();
    },
    ShowPoliceGuest,
};

// 3: member card. The print test uses the installation's test card
// password.
const KindDescriptor Member{
    *ServiceOf(InterfaceKind::Member),
    "",
    "",
    [](InterfaceHost& host) {
        if (host.MemberDriver)
            host.MemberDriver->ShowOptions();
    },
    [](InterfaceHost& host, const InstallSettings& install, QWidget*) {
        ShowMemberTestDialog(host.MemberDriver, install.TestCardPassword);
    },
};

// 4: hand tag.
const KindDescriptor Hand{
    *ServiceOf(InterfaceKind::Hand),
    "",
    "",
    [](InterfaceHost& host) {
        if (host.HandDriver)
            host.HandDriver->ShowOptions();
    },
    [](InterfaceHost& host, const InstallSettings&, QWidget*) { ShowHandTestDialog(host.HandDriver, host.TimeSource); },
};

} // namespace

const KindDescriptor* DescriptorOf(InterfaceKind Kind)
{
    // With no default label the compiler can warn when a new kind lacks a descriptor. None and
    // values outside the enumeration give null, so callers have to test the result.
    switch (Kind) {
    case InterfaceKind::Doorlock: return &Doorlock;
    case InterfaceKind::Police: return &Police;
    case InterfaceKind::Member: return &Member;
    case InterfaceKind::Hand: return &Hand;
    case InterfaceKind::None: break;
    }
    return nullptr;
}
