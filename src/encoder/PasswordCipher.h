#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Keeps a password out of a settings file in the clear while leaving it
// recoverable on this installation: libsodium's secretbox under a random key
// of the installation, kept in a file of its own that only its owner can
// read (mode 0600), created on first need. The protected text is "enc1:"
// followed by the base64 of the nonce and the sealed password.
class PasswordCipher {
public:
    static constexpr std::string_view Mark = "enc1:";

    explicit PasswordCipher(std::filesystem::path keyFileName) : keyFileName_(std::move(keyFileName)) {}

    const std::filesystem::path& KeyFileName() const { return keyFileName_; }

    static bool IsProtected(std::string_view stored) { return stored.starts_with(Mark); }

    // Creates the key file when there is none. Throws IniWriteError when the
    // key file can be neither read nor created.
    std::string Protect(std::string_view password) const;
    // Empty when the text is damaged or was protected under another key.
    std::optional<std::string> Unprotect(std::string_view stored) const;

private:
    std::filesystem::path keyFileName_;
};
