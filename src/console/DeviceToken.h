#pragma once

#include <optional>
#include <string>
#include <string_view>

// The token a browser gets at a successful login, by which its later
// password attempts are told apart from everyone else's (LoginLimiter): a
// random nonce and its tag under a key derived from the stored password's
// stamp. Tokens so outlive a restart and end with the password.
namespace DeviceToken {

// A new token, valid while the stored password has passwordStamp.
std::string Make(const std::string& passwordStamp);
// The nonce of token when its tag is right under passwordStamp; nothing
// for any other text.
std::optional<std::string> NonceOf(std::string_view token, const std::string& passwordStamp);

} // namespace DeviceToken
