#pragma once

#include <string>
#include <string_view>

// Salted one-way password hashes (Argon2id, libsodium's self-describing
// "$argon2id$..." text, interactive limits).
namespace PasswordHash {

std::string Hash(std::string_view password);
bool IsHash(std::string_view stored);
bool Verify(std::string_view stored, std::string_view password);

} // namespace PasswordHash
