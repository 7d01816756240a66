/*
 * Ties an interface kind to its texts, port option and handler factory, held in four constant
 * records. ServiceOf picks the record by kind. PortKey is a member pointer, so the port comes from
 * whichever TSysOption it is applied to, and each CreateHandler call builds a new handler owned by
 * the caller.
 */
#include "server/KindService.h"

#include "config/SysOption.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "kinds/hand/HandMessageHandler.h"
#include "kinds/member/MemberMessageHandler.h"
#include "kinds/police/PoliceMessageHandler.h"

namespace {

// 1: door lock. The handler runs the card issuing rules, which use the
// options, the record store, the clock and the keep-connection flag.
const KindService Doorlock{
    "TarvoQuilo门锁接口",
    "门锁接口监听服务器已经启动...",
    &TSysOption::DoorlockPortNo,
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        // Gets the whole host, where the other three kinds get only the log file and their own
        // driver.
        return std::make_unique<TDoorlockMessageHandler>(host);
    },
};

// 2: police.
const KindService Police{
    "TarvoQuilo公安接口",
    "公安接口监听服务器已经启动...",
    &TSysOption::PolicePortNo,
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TPoliceMessageHandler>(host.LogFile, host.PoliceDriver);
    },
};

// 3: member card.
const KindService Member{
    "TarvoQuilo会员卡接口",
    "会员卡接口监听服务器已经启动...",
    &TSysOption::MemberPortNo,
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TMemberMessageHandler>(host.LogFile, host.MemberDriver);
    },
};

// 4: hand tag.
const KindService Hand{
    "TarvoQuilo手牌接口",
    "手牌接口监听服务器已经启动...",
    &TSysOption::HandPortNo,
    [](InterfaceHost& host) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<THandMessageHandler>(host.LogFile, host.HandDriver);
    },
};

} // namespace

// The result points to a static record, so the caller must not delete it.
const KindService* ServiceOf(InterfaceKind Kind)
{
    switch (Kind) {
    case InterfaceKind::Doorlock: return &Doorlock;
    case InterfaceKind::Police: return &Police;
    case InterfaceKind::Member: return &Member;
    case InterfaceKind::Hand: return &Hand;
    case InterfaceKind::None: break;
    }
    // Reached for None, and for a number cast to InterfaceKind that matches no case.
    return nullptr;
}
