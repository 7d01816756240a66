/*
 * Holds one constant table per interface kind, and DescriptorOf maps a kind to its table, so
 * callers run a kind's actions without branching on the kind themselves. The lambdas capture
 * nothing, which lets them convert to the plain function pointers of the struct. They read the
 * driver from the host at the moment of the call, so a table keeps no state and a driver set on
 * the host later is still picked up.
 */
#include "host/KindDescriptor.h"

#include "config/InstallSettings.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/DoorlockTestForm.h"
#include "ui/MessageBox.h"
#include "kinds/hand/BaseHand.h"
#include "kinds/hand/HandMessageHandler.h"
#include "kinds/hand/HandTestForm.h"
#include "kinds/member/BaseMember.h"
#include "kinds/member/MemberMessageHandler.h"
#include "kinds/member/MemberTestForm.h"
#include "kinds/police/BasePolice.h"
#include "kinds/police/Guest.h"
#include "kinds/police/PoliceMessageHandler.h"

#include <QGuiApplication>

#include <exception>

namespace {

// 1: door lock. The handler runs the card issuing rules, which use the
// options, the record store, the clock and the keep-connection flag.
const KindDescriptor Doorlock{
    "TarvoQuilo门锁接口",
    "门锁接口监听服务器已经启动...",
    &TSysOption::DoorlockPortNo,
    "关于 TarvoQuilo门锁接口",
    "TarvoQuilo门锁接口",
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TDoorlockMessageHandler>(host);
    },
    [](InterfaceHost& host) {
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
    // Qt falls back to the application name when no display name is set, and the main window sets
    // that name to the kind's title.
    const QString caption = QGuiApplication::applicationDisplayName();
    // Both fetching the guest and building its XML are inside the try, so a std::exception from
    // either ends in the error box and not in the Qt event loop.
    try {
        const TGuest* guest = host.PoliceDriver->GetGuest();
        const QString text = guest ? QString::fromStdString(GuestToXml(*guest)) : QStringLiteral("没有客人信息");
        MessageBox::Show(owner, caption, text, MessageIcon::None);
    } catch (const std::exception& e) {
        MessageBox::Show(owner, caption, QString::fromStdString(e.what()), MessageIcon::Error);
    }
}

// 2: police.
const KindDescriptor Police{
    "TarvoQuilo公安接口",
    "公安接口监听服务器已经启动...",
    &TSysOption::PolicePortNo,
    "关于 TarvoQuilo公安接口",
    "TarvoQuilo公安接口",
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        // A handler is created even when no driver is installed; unlike the Option and Test
        // actions, this step does not test for one.
        return std::make_unique<TPoliceMessageHandler>(host.LogFile, host.PoliceDriver);
    },
    [](InterfaceHost& host) {
        if (host.PoliceDriver)
            host.PoliceDriver->ShowOptions();
    },
    ShowPoliceGuest,
};

// 3: member card. The print test uses the installation's test card
// password.
const KindDescriptor Member{
    "TarvoQuilo会员卡接口",
    "会员卡接口监听服务器已经启动...",
    &TSysOption::MemberPortNo,
    "",
    "",
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TMemberMessageHandler>(host.LogFile, host.MemberDriver);
    },
    [](InterfaceHost& host) {
        if (host.MemberDriver)
            host.MemberDriver->ShowOptions();
    },
    [](InterfaceHost& host, const InstallSettings& install, QWidget*) {
        // The password comes from the install settings passed in, since the host does not take
        // part in that choice. The owner window is not used.
        ShowMemberTestDialog(host.MemberDriver, install.TestCardPassword);
    },
};

// 4: hand tag.
const KindDescriptor Hand{
    "TarvoQuilo手牌接口",
    "手牌接口监听服务器已经启动...",
    &TSysOption::HandPortNo,
    "",
    "",
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<THandMessageHandler>(host.LogFile, host.HandDriver);
    },
    [](InterfaceHost& host) {
        if (host.HandDriver)
            host.HandDriver->ShowOptions();
    },
    [](InterfaceHost& host, const InstallSettings&, QWidget*) { ShowHandTestDialog(host.HandDriver, host.TimeSource); },
};

} // namespace

// The result points to a constant that lives as long as the program, so callers may keep it and
// must not delete it. They do have to test it for null before use.
const KindDescriptor* DescriptorOf(InterfaceKind Kind)
{
    // There is no default label, so a compiler with switch warnings on can point out a new kind
    // that has no case here.
    switch (Kind) {
    case InterfaceKind::Doorlock: return &Doorlock;
    case InterfaceKind::Police: return &Police;
    case InterfaceKind::Member: return &Member;
    case InterfaceKind::Hand: return &Hand;
    case InterfaceKind::None: break;
    }
    return nullptr;
}
