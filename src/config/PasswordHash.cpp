/*
 * Hashes passwords with libsodium and checks entered ones against the stored text, which carries
 * its own salt and cost settings, so verifying needs nothing else.
 */
#include "config/PasswordHash.h"

#include "config/Sodium.h"

#include <sodium.h>

#include <stdexcept>

namespace PasswordHash {

std::string Hash(std::string_view password)
{
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Out of memory while hashing the password");
    return out;
}

bool IsHash(std::string_view stored)
{
    return stored.starts_with(crypto_pwhash_argon2id_STRPREFIX);
}

bool Verify(std::string_view stored, std::string_view password)
{
    EnsureSodium();
    // The verifier reads up to a terminating null, which a string_view does not promise; hence the
    // copy.
    const std::string text(stored);
    return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

} // namespace PasswordHash
