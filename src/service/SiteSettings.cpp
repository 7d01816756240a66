/*
 * Loads all settings of a data folder; Install must stay the first member declared, because
 * members initialise in declaration order and Sys and Doorlock take passwords from it.
 */
#include "service/SiteSettings.h"

#include "config/IniFile.h"

SiteSettings::SiteSettings(const std::filesystem::path& dataFolder)
    : Install(InstallSettings::Load(dataFolder)),
      Sys(dataFolder / OptionFileName, Install.AdminPassword),
      Doorlock(dataFolder / OptionFileName, Install.LockDbPassword),
      Fias(FiasSettings::Load(IniFile(dataFolder / OptionFileName))),
      EncoderLibrary(EncoderLibrarySettings::Load(IniFile(dataFolder / OptionFileName))),
      Console(ConsoleSettings::Load(IniFile(dataFolder / OptionFileName), dataFolder))
{
    Sys.Load();
    Doorlock.Load();
}
