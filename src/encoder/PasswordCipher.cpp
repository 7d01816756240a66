/*
 * Seals a password with libsodium's secretbox and opens it again, using a key file that Protect
 * creates when it is missing. The sealed bytes are nonce, authentication tag and encrypted text in
 * that order, carried as base64 behind Mark. Unprotect takes the same steps backwards and answers
 * nullopt at the first one that fails. Both need the same key file, so losing it makes stored
 * passwords unrecoverable.
 */
#include "encoder/PasswordCipher.h"

#include "common/FileDescriptor.h"
#include "config/IniFile.h"
#include "config/Sodium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes.
struct KeyHolder {
    Key Bytes{};
    ~KeyHolder() { sodium_memzero(Bytes.data(), Bytes.size()); }
};

// True only for a file of exactly the key's size; on false the buffer may hold part of a key and
// must not be used.
bool ReadKey(const std::filesystem::path& file, Key& key)
{
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    std::size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd.Get(), key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the key was full.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    unsigned char extra;
    return ::read(fd.Get(), &extra, 1) == 0;  // exactly one key, nothing after it
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write may take only part: if 20 of 32 bytes went out, the next round starts 20 further
        // on with 12 left.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a fresh key to a hidden file beside the key file and links it into
// place, so the key file appears whole or not at all, and a key that another
// process created first wins.
bool CreateKey(const std::filesystem::path& file)
{
    Key key;
    randombytes_buf(key.data(), key.size());
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    // For Option.key this is ".Option.key.XXXXXX" in the same folder, since a hard link cannot
    // cross file systems. mkstemp replaces the X's in place, so tmpl then holds the real name.
    std::string tmpl = (folder / name).string();
    const FileDescriptor fd(::mkstemp(tmpl.data()));
    if (fd.Get() < 0)
        return false;
    // Synced before linking, so the final name does not appear ahead of the key's bytes on disk.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), key.data(), key.size()) &&
                         ::fsync(fd.Get()) == 0;
    sodium_memzero(key.data(), key.size());
    // link, unlike rename, refuses to replace an existing file. EEXIST counts as success because
    // the caller then reads the key that is there.
    const bool linked = written && (::link(tmpl.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmpl.c_str());
    return linked;
}

} // namespace

std::string PasswordCipher::Protect(std::string_view password) const
{
    EnsureSodium();
    KeyHolder key;
    // The key is read back after creation, so a process that lost the race uses the winner's key.
    // A key file of the wrong size is not replaced: creation meets EEXIST, the second read fails
    // and this throws.
    if (!ReadKey(keyFileName_, key.Bytes) && !(CreateKey(keyFileName_) && ReadKey(keyFileName_, key.Bytes)))
        throw IniWriteError("Unable to write to " + keyFileName_.string());

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size());
    unsigned char* nonce = sealed.data();
    // A fresh nonce for each call, as secretbox requires under one key; the same password
    // therefore gives a different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(), nonce,
                          key.Bytes.data());

    // The length macro counts the closing NUL, which the resize below cuts off. An 11-byte
    // password seals to 24 + 16 + 11 = 51 bytes: 68 characters, 69 with the NUL.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return std::string(Mark) + text;
}

std::optional<std::string> PasswordCipher::Unprotect(std::string_view stored) const
{
    if (!IsProtected(stored))
        return std::nullopt;
    EnsureSodium();
    stored.remove_prefix(Mark.size());
    if (stored.empty())
        return std::nullopt;
    // The text's length is more than decoding needs (68 characters give 51 bytes); sealedSize
    // holds the real size.
    std::vector<unsigned char> sealed(stored.size());
    std::size_t sealedSize = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr, &sealedSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0
        || sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;

    KeyHolder key;
    // No key is created here: a new one could not open a text sealed under another.
    if (!ReadKey(keyFileName_, key.Bytes))
        return std::nullopt;
    const unsigned char* nonce = sealed.data();
    const unsigned char* box = sealed.data() + crypto_secretbox_NONCEBYTES;
    const std::size_t boxSize = sealedSize - crypto_secretbox_NONCEBYTES;
    // The size check above keeps this subtraction from wrapping; a box of just the tag gives an
    // empty password.
    std::string password(boxSize - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified first, so a changed byte or another key fails here instead of giving a
    // garbled password.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()), box, boxSize, nonce,
                                   key.Bytes.data()) != 0)
        return std::nullopt;
    return password;
}
