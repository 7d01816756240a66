/*
 * Makes and checks tokens of the form nonce.tag, both parts in hex. Make draws a random nonce, and
 * Tag authenticates its hex text under a key hashed from a fixed purpose text and the password
 * stamp. NonceOf computes the tag again, so no list of issued tokens is needed, and a changed
 * stamp makes older tokens fail.
 */
#include "console/DeviceToken.h"

#include "config/Sodium.h"

#include <sodium.h>

#include <array>

namespace {

constexpr std::size_t NonceBytes = 16;

std::string Hex(const unsigned char* bytes, std::size_t size)
{
    // sodium_bin2hex also writes a terminating NUL, which pop_back then removes.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string Tag(std::string_view nonce, const std::string& passwordStamp)
{
    static constexpr std::string_view Purpose = "lockgate console device token";
    // The whole stamp goes into the key, however long.
    std::array<unsigned char, crypto_auth_KEYBYTES> key{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(Purpose.data()), Purpose.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(passwordStamp.data()),
                              passwordStamp.size());
    crypto_generichash_final(&state, key.data(), key.size());
    std::array<unsigned char, crypto_auth_BYTES> tag{};
    crypto_auth(tag.data(), reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), key.data());
    sodium_memzero(key.data(), key.size());
    return Hex(tag.data(), tag.size());
}

} // namespace

std::string DeviceToken::Make(const std::string& passwordStamp)
{
    EnsureSodium();
    std::array<unsigned char, NonceBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    const std::string nonce = Hex(bytes.data(), bytes.size());
    return nonce + "." + Tag(nonce, passwordStamp);
}

std::optional<std::string> DeviceToken::NonceOf(std::string_view token, const std::string& passwordStamp)
{
    const std::size_t dot = token.find('.');
    // Both lengths must be exact before the comparison below, which reads tag.size() bytes from
    // token: 32 + 1 + 64 = 97 characters in all.
    if (dot != NonceBytes * 2 || token.size() != dot + 1 + crypto_auth_BYTES * 2)
        return std::nullopt;
    const std::string_view nonce = token.substr(0, dot);
    const std::string tag = Tag(nonce, passwordStamp);
    // Takes the same time wherever the first difference lies.
    if (sodium_memcmp(tag.data(), token.data() + dot + 1, tag.size()) != 0)
        return std::nullopt;
    return std::string(nonce);
}
