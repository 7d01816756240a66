#pragma once

#include "common/FileDescriptor.h"
#include "encoder/HostedEncoderLibrary.h"
#include "encoder/RvkHostChild.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The Wine side of a Windows host: the prefix it runs in and a persistent
// wineserver for that prefix, so that starting the host again after a
// failure takes a fraction of a second instead of seconds. One prefix
// serves one program: a lock file in it is held while this object lives,
// since a program that ends the prefix's server would take another's host
// with it. A server this object started is ended (wineserver -k) when the
// object goes.
class WineServer {
public:
    using Tell = std::function<void(const std::string& text)>;

    static constexpr const char* LockFileName = "lockgate.lock";
    // How long a running server has to answer a connection.
    static constexpr std::chrono::seconds PingTimeout{2};
    // The first start in a new prefix fills it: minutes on a slow machine.
    static constexpr std::chrono::seconds NewPrefixStartTimeout{600};

    // loader: the wine program; its wineserver is the one beside it.
    WineServer(std::filesystem::path loader, std::filesystem::path prefix, std::filesystem::path errorFile);
    ~WineServer();
    WineServer(const WineServer&) = delete;
    WineServer& operator=(const WineServer&) = delete;

    // Makes ready for a host start: the loader is there, the prefix is this
    // program's alone, its folder exists (Wine fills a new one at the
    // host's first start, which is told and gets a longer bound), and a
    // server runs for it and answers.
    HostedEncoderLibrary::Preparation Prepare(const Tell& tell);
    // What a program run under this Wine needs in its environment.
    std::vector<std::string> Environment() const;

    const std::filesystem::path& Loader() const { return loader_; }

private:
    RvkHostChild::Command ServerCommand(const char* option) const;
    // Takes the prefix's lock file once; why not, or empty.
    std::string TakePrefix();
    // A server that runs for the prefix but does not answer: why, with
    // the fix; empty when it answers or none runs.
    std::string ServerNotAnswering() const;

    const std::filesystem::path loader_;
    const std::filesystem::path server_;
    const std::filesystem::path prefix_;
    const std::filesystem::path errorFile_;
    FileDescriptor lock_{-1};
    bool started_ = false;
};
