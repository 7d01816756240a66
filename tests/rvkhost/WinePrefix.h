#pragma once

#include "rvkhost/HostProcess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

// Debian's 64-bit Wine (32-bit Windows code cannot run on this machine).
inline constexpr const char* Wine64 = "/usr/lib/wine/wine64";
inline constexpr const char* WineServer = "/usr/lib/wine/wineserver";

inline bool HasWine64()
{
    return std::filesystem::exists(Wine64) && std::filesystem::exists(WineServer);
}

// A Wine prefix of its own, its wineserver ended when the prefix goes.
class WinePrefix {
public:
    WinePrefix() = default;
    ~WinePrefix()
    {
        HostProcess stop({WineServer, "-k"}, dir / "wineserver.err", Environment());
        stop.Wait();
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // Keeps the wineserver running between Wine processes, so that the
    // programs started one after the other share one server and one start.
    void KeepServer() const
    {
        HostProcess start({WineServer, "-p"}, dir / "wineserver.err", Environment());
        start.Wait();
    }

    // more: further NAME=VALUE entries for the Windows program.
    std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> environment{"WINEPREFIX=" + dir.Path().string(), "WINEDEBUG=-all", "DISPLAY",
                                             "WAYLAND_DISPLAY"};
        environment.insert(environment.end(), more.begin(), more.end());
        return environment;
    }
    const TempDir dir;
};
