/*
 * Opens the library file with dlopen, looks up its entry points by name and gives the filled table
 * to the LinkedEncoderLibrary member, which makes the calls from then on. A failure at either step
 * throws out of the constructor, so no object exists with a partly filled table.
 */
#include "encoder/LoadedEncoderLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

template <typename Function>
void Resolve(void* handle, const std::filesystem::path& file, const char* name, Function& function)
{
    // dlsym returns an untyped address and the cast takes its type from the field passed in, so a
    // signature that differs from the library's goes unnoticed here.
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!function)
        throw std::runtime_error("编码器库 " + file.string() + " 中没有 " + name + " (the encoder library lacks " +
                                 name + ")");
}

} // namespace

LoadedEncoderLibrary::LoadedEncoderLibrary(const std::filesystem::path& file) : library_(Load(file)) {}

EncoderLibraryEntryPoints LoadedEncoderLibrary::Load(const std::filesystem::path& file)
{
    // RTLD_LOCAL: its symbols stay its own; RTLD_NOW: a library with an
    // unresolved symbol fails here, at start, not at a card.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Fetched at once, since dlerror reports the latest failure and clears it; it may return
        // null.
        const char* reason = ::dlerror();
        throw std::runtime_error("无法加载编码器库 (cannot load the encoder library) " + file.string() + ": " +
                                 (reason ? reason : "?"));
    }
    EncoderLibraryEntryPoints entry;
    Resolve(handle, file, "SetConfiguration", entry.SetConfiguration);
    Resolve(handle, file, "ConnectionType", entry.ConnectionType);
    Resolve(handle, file, "RenewGuestInfo", entry.RenewGuestInfo);
    Resolve(handle, file, "EncodeCard", entry.EncodeCard);
    Resolve(handle, file, "GetCardSnrAfterEncode", entry.GetCardSnrAfterEncode);
    Resolve(handle, file, "ReadCard", entry.ReadCard);
    Resolve(handle, file, "CancelCard", entry.CancelCard);
    Resolve(handle, file, "GetErrorStatus", entry.GetErrorStatus);
    Resolve(handle, file, "GetDllVersion", entry.GetDllVersion);
    return entry;
}
