#pragma once

#include "encoder/PasswordCipher.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The door-lock options: how the encoder driver connects to the
// lock-management database. Three keys of Option.ini's DoorlockOption
// section; every other key of the file is left alone. The password is held
// in the clear in memory only: the file holds it protected (PasswordCipher,
// key file Option.key beside Option.ini).
class TOption {
public:
    // defaultPassword: the installation's default lock-database password,
    // used when Option.ini has none.
    TOption(std::filesystem::path iniFileName, std::string defaultPassword);

    // The key file's name, in the folder of the settings file.
    static constexpr const char* KeyFileName = "Option.key";

    const std::filesystem::path IniFileName;
    std::string DataSource = "localhost";
    std::string UserName = "TarvoTest";
    std::string Password;
    // How long a card operation waits for the encoder while another
    // operation holds it, before it fails ("encoder busy"). Key
    // EncoderWaitSeconds of the same section, read only (the dialog does
    // not show it); 0 or less waits without limit.
    std::chrono::milliseconds EncoderWait{std::chrono::seconds(60)};

    // Reads the three keys and EncoderWaitSeconds; a missing key gives its default, a key with an
    // empty value gives empty text. A plain (unprotected) password from an
    // older installation is taken as it is; a protected one that cannot be
    // recovered (key file lost or replaced) reads as empty. Never fails.
    void Load();
    // What start-up logs about the loaded password: no password anywhere,
    // or a protected one that could not be opened.
    const std::vector<std::string>& StartupNotices() const { return notices_; }
    // Writes the three keys, the password protected. Throws IniWriteError
    // when a key (or the key file) cannot be written.
    void Save();

private:
    std::string defaultPassword_;
    PasswordCipher cipher_;
    std::vector<std::string> notices_;
};
