#pragma once

#include "encoder/RvkHostChild.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The Wine side of a Windows host: the prefix it runs in and a persistent
// wineserver for that prefix, so that starting the host again after a
// failure takes a fraction of a second instead of seconds. A server this
// object started is ended (wineserver -k) when the object goes.
class WineServer {
public:
    using Tell = std::function<void(const std::string& text)>;

    // loader: the wine program; its wineserver is the one beside it.
    WineServer(std::filesystem::path loader, std::filesystem::path prefix, std::filesystem::path errorFile);
    ~WineServer();
    WineServer(const WineServer&) = delete;
    WineServer& operator=(const WineServer&) = delete;

    // Makes ready for a host start: the loader is there, the prefix
    // folder exists (Wine fills a new one at the host's first start, which
    // is told), and the server runs. Why not, or empty.
    std::string Prepare(const Tell& tell);
    // What a program run under this Wine needs in its environment.
    std::vector<std::string> Environment() const;

    const std::filesystem::path& Loader() const { return loader_; }

private:
    RvkHostChild::Command ServerCommand(const char* option) const;

    const std::filesystem::path loader_;
    const std::filesystem::path server_;
    const std::filesystem::path prefix_;
    const std::filesystem::path errorFile_;
    bool started_ = false;
};
