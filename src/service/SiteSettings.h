#pragma once

#include "config/InstallSettings.h"
#include "config/SysOption.h"
#include "console/ConsoleSettings.h"
#include "encoder/EncoderLibrarySettings.h"
#include "encoder/Option.h"
#include "fias/FiasSettings.h"

#include <filesystem>

// The site's settings as the programs load them at start-up: Install.ini's
// defaults first, then Option.ini's sections over them.
struct SiteSettings {
    explicit SiteSettings(const std::filesystem::path& dataFolder);

    static constexpr const char* OptionFileName = "Option.ini";
    static constexpr const char* InstallFileName = "Install.ini";

    InstallSettings Install;
    TSysOption Sys;
    TOption Doorlock;
    FiasSettings Fias;
    EncoderLibrarySettings EncoderLibrary;
    ConsoleSettings Console;
};
