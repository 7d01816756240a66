/*
 * Copies five options into the listener's settings unchecked; the listener itself replaces zero or
 * negative limits by defaults.
 */
#include "server/ListenerSettings.h"

#include "config/SysOption.h"

ListenerSettings ListenerSettings::From(const TSysOption& options)
{
    ListenerSettings settings;
    settings.ListenAddress = options.ListenAddress;
    settings.AllowedPeers = options.AllowedPmsAddresses;
    settings.RequestTimeout = std::chrono::seconds(options.RequestTimeoutSeconds);
    settings.MaxConnections = options.MaxConnections;
    settings.MaxConnectionsPerAddress = options.MaxConnectionsPerAddress;
    // RefusalLogInterval has kept its default of ten seconds.
    return settings;
}
