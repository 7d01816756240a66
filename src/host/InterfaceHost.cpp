/*
 * Maps each kind of interface to its window texts and its configured port, and creates the message
 * handler for the host's kind. The two lookups are free functions that need no host, while
 * CreateHandler goes by the host's own Kind.
 */
#include "host/InterfaceHost.h"

#include "config/SysOption.h"
#include "doorlock/DoorlockMessageHandler.h"

namespace {

constexpr KindTexts NoTexts{};
constexpr KindTexts DoorlockTexts{"TarvoQuilo门锁接口", "门锁接口监听服务器已经启动...", "关于 TarvoQuilo门锁接口",
                                  "TarvoQuilo门锁接口"};
constexpr KindTexts PoliceTexts{"TarvoQuilo公安接口", "公安接口监听服务器已经启动...", "关于 TarvoQuilo公安接口",
                                "TarvoQuilo公安接口"};
// The last two texts are empty for this kind and the next.
constexpr KindTexts MemberTexts{"TarvoQuilo会员卡接口", "会员卡接口监听服务器已经启动...", "", ""};
constexpr KindTexts HandTexts{"TarvoQuilo手牌接口", "手牌接口监听服务器已经启动...", "", ""};

} // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const KindTexts& TextsOf(InterfaceKind kind)
{
    switch (kind) {
    case InterfaceKind::Doorlock: return DoorlockTexts;
    case InterfaceKind::Police: return PoliceTexts;
    case InterfaceKind::Member: return MemberTexts;
    case InterfaceKind::Hand: return HandTexts;
    // Listed instead of a default, so that a compiler can warn when a new kind is left out.
    case InterfaceKind::None: break;
    }
    return NoTexts;
}

std::int32_t PortOf(InterfaceKind kind, const TSysOption& options)
{
    switch (kind) {
    case InterfaceKind::Doorlock: return options.DoorlockPortNo;
    case InterfaceKind::Police: return options.PolicePortNo;
    case InterfaceKind::Member: return options.MemberPortNo;
    case InterfaceKind::Hand: return options.HandPortNo;
    case InterfaceKind::None: break;
    }
    // None has no port; 0 stands for that.
    return 0;
}

InterfaceHost::InterfaceHost(TSysOption& SysOption, TLogFile& LogFile, TDoorlockRecordManager* RecordManager,
                             const Clock& TimeSource)
    : SysOption(SysOption), LogFile(LogFile), RecordManager(RecordManager), TimeSource(TimeSource)
{
}

std::unique_ptr<TMessageHandler> InterfaceHost::CreateHandler()
{
    switch (Kind) {
    case InterfaceKind::Doorlock: return std::make_unique<TDoorlockMessageHandler>(*this);
    // Every kind but the door lock gets no handler, so callers must be ready for null.
    default: return nullptr;
    }
}
