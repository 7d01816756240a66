#include "encoder/EncoderLibraryCode.h"

#include "common/SafePath.h"

namespace {

using Mode = EncoderLibrarySettings::LibraryMode;

std::filesystem::path FromData(const std::filesystem::path& data, const std::string& path)
{
    return std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : data / path;
}

bool Apart(const std::filesystem::path& folder, const std::filesystem::path& program)
{
    std::error_code ec;
    return !folder.empty() && !std::filesystem::equivalent(folder, program, ec);
}

// The service's own folders, where no code is taken from in a site that
// keeps them apart from the programs.
std::vector<std::filesystem::path> ServiceFolders(const EncoderLibraryCode::Folders& folders)
{
    std::vector<std::filesystem::path> unsafe;
    if (Apart(folders.Data, folders.Program))
        unsafe.push_back(folders.Data);
    if (Apart(folders.Logs, folders.Program))
        unsafe.push_back(folders.Logs);
    return unsafe;
}

// The prefix may not be there yet (Wine makes it): then the folder Wine
// makes it in is checked.
std::filesystem::path ExistingPart(const std::filesystem::path& path, std::filesystem::path& rest)
{
    std::filesystem::path existing = path.lexically_normal();
    std::error_code ec;
    while (!std::filesystem::exists(existing, ec) && existing.has_relative_path()) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    return existing;
}

} // namespace

EncoderLibraryCode EncoderLibraryCode::Resolve(const EncoderLibrarySettings& settings, const Folders& folders)
{
    EncoderLibraryCode code;
    const SafePath library = SafePath::ForThisUser(ServiceFolders(folders));
    const auto check = [&code](const SafePath& safe, const std::string& key, const std::filesystem::path& path,
                               SafePath::Kind kind) {
        const SafePath::Verdict verdict = safe.Check(path, kind);
        if (!verdict.Safe())
            code.Problems.push_back("[EncoderLibrary] " + key + ": 不从不安全的位置加载代码 (not a safe path, not used): " +
                                    verdict.Problem);
        return verdict.Resolved;
    };

    const std::filesystem::path named = settings.Library.empty() ? folders.Program / "librvk7400.so"
                                                                 : FromData(folders.Data, settings.Library);
    code.Library = check(library, "Library=" + named.string(), named, SafePath::Kind::File);
    if (settings.Mode != Mode::Wine)
        return code;
    if (!settings.Wine.empty())
        code.Wine = check(library, "Wine=" + settings.Wine, settings.Wine, SafePath::Kind::File);
    // The prefix is the service's own to write, also inside its data
    // folder; only the owner rule applies.
    const std::filesystem::path prefix =
        settings.WinePrefix.empty() ? folders.Data / "wine" : FromData(folders.Data, settings.WinePrefix);
    std::filesystem::path rest;
    const std::filesystem::path existing = ExistingPart(prefix, rest);
    const std::filesystem::path checked =
        check(SafePath::ForThisUser({}), "WinePrefix=" + prefix.string(), existing, SafePath::Kind::Folder);
    code.WinePrefix = rest.empty() ? checked : checked / rest;
    return code;
}
