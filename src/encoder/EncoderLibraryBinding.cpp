/*
 * Builds the one encoder library the program will use from its settings. The constructor resolves
 * the paths first, then either loads the library into this process or fills in the settings of a
 * host process: the command, time limits and a PrepareStart step. Problems found on the host path
 * do not throw; they are handed over through PrepareStart. Library then returns whichever object
 * was built.
 */
#include "encoder/EncoderLibraryBinding.h"

#include "encoder/EncoderLibraryCode.h"
#include "encoder/HostErrorOutput.h"
#include "encoder/LoadedEncoderLibrary.h"
#include "encoder/WineServer.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace {

using Mode = EncoderLibrarySettings::LibraryMode;

// The machine a Windows DLL is built for, from its PE header.
enum class WindowsMachine { Unknown, X86, X86_64 };

// A file that is missing, too short, without the MZ or PE signature, or for another machine gives
// Unknown, which PrepareStart later reports as a problem.
WindowsMachine MachineOf(const std::filesystem::path& dll)
{
    std::ifstream file(dll, std::ios::binary);
    unsigned char dos[64] = {};
    if (!file.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return WindowsMachine::Unknown;
    // The offset of the PE header is stored lowest byte first: 80 00 00 00 gives 0x80. The top
    // byte is widened to unsigned before the shift so that it cannot run into an int's sign bit.
    const std::uint32_t peOffset = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | std::uint32_t(dos[0x3F]) << 24;
    unsigned char pe[6] = {};
    if (!file.seekg(peOffset) || !file.read(reinterpret_cast<char*>(pe), sizeof pe) || pe[0] != 'P' || pe[1] != 'E' ||
        pe[2] != 0 || pe[3] != 0)
        return WindowsMachine::Unknown;
    // Also lowest byte first: the bytes 64 86 give 0x8664.
    const unsigned machine = pe[4] | pe[5] << 8;
    return machine == 0x8664 ? WindowsMachine::X86_64 : machine == 0x014C ? WindowsMachine::X86 : WindowsMachine::Unknown;
}

// A Linux path as Wine's Z: drive (the whole file system) shows it.
std::string WindowsPath(const std::filesystem::path& path)
{
    // /opt/a.dll becomes Z:\opt\a.dll.
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "；") + line;
    return text;
}

} // namespace

EncoderLibraryBinding::EncoderLibraryBinding(const EncoderLibrarySettings& settings, const Folders& folders,
                                             HostedEncoderLibrary::Log log)
{
    const EncoderLibraryCode code = EncoderLibraryCode::Resolve(settings, {folders.Program, folders.Data, folders.Logs});
    // InProcess with problems in the settings themselves does not come in here: it goes on to the
    // host path, where they are reported without an exception.
    if (settings.Mode == Mode::InProcess && settings.Problems.empty()) {
        // The program cannot work without it: it does not start.
        if (!code.Problems.empty())
            throw std::runtime_error(Joined(code.Problems));
        loaded_ = std::make_unique<LoadedEncoderLibrary>(code.Library);
        return;
    }
    std::vector<std::string> problems = settings.Problems;
    problems.insert(problems.end(), code.Problems.begin(), code.Problems.end());
    HostedEncoderLibrary::Settings hosted;
    hosted.CallTimeout = settings.CallTimeout;
    hosted.Command.ErrorFile = folders.Logs / HostErrorFileName;
    // Done before the Wine server and the hosted library are created, since both are given this
    // file.
    HostErrorOutput::RotateWhenFull(hosted.Command.ErrorFile);

    if (!problems.empty()) {
        // Settings it cannot use, or code from a place that is not safe,
        // stop the library, not fall back to another.
        hosted.Description = "[EncoderLibrary]";
        // The lambda keeps its own joined copy of the texts, as it can be called after the
        // constructor has returned.
        hosted.PrepareStart = [problems = Joined(problems)](const EncoderLibrary::Notice&) {
            return HostedEncoderLibrary::Preparation{problems};
        };
    } else if (settings.Mode == Mode::Process) {
        const std::filesystem::path& library = code.Library;
        hosted.Description = "Process, " + library.string();
        hosted.Command.Arguments = {(folders.Program / "rvkhost").string(), library.string()};
        hosted.StartTimeout = settings.CallTimeout;
    } else {
        const std::filesystem::path& library = code.Library;
        // Read once, here: the result picks the default loader and the host program, and is copied
        // into PrepareStart.
        const WindowsMachine machine = MachineOf(library);
        // Unknown takes the 64-bit names below, but PrepareStart then answers with a problem and
        // does not prepare Wine.
        const bool x86 = machine == WindowsMachine::X86;
        const std::filesystem::path loader =
            !code.Wine.empty() ? code.Wine
                               : std::filesystem::path(x86 ? "/usr/lib/wine/wine" : "/usr/lib/wine/wine64");
        const std::filesystem::path& prefix = code.WinePrefix;
        wine_ = std::make_unique<WineServer>(loader, prefix, hosted.Command.ErrorFile);
        hosted.Description = "Wine " + loader.string() + ", " + library.string();
        // The library's texts are GBK, which Windows knows as code page 936.
        hosted.RequiredCodePage = 936;
        // The loader runs on Linux and gets Linux paths; the library's path is read by the Windows
        // host program, so it is given in Windows form.
        hosted.Command.Arguments = {loader.string(),
                                    (folders.Program / (x86 ? "rvkhost-i686.exe" : "rvkhost-x86_64.exe")).string(),
                                    WindowsPath(library)};
        hosted.Command.Environment = wine_->Environment();
        // A start in a new prefix, which fills it, gets a longer bound from
        // Prepare.
        hosted.StartTimeout = std::max<std::chrono::milliseconds>(settings.CallTimeout, std::chrono::seconds(120));
        // The plain pointer stays valid because wine_ outlives hosted_, which holds this lambda.
        // Library and machine are copied, as they are locals of the constructor.
        hosted.PrepareStart = [wine = wine_.get(), library, machine](const EncoderLibrary::Notice& tell) {
            if (machine == WindowsMachine::Unknown)
                return HostedEncoderLibrary::Preparation{library.string() + " 不存在或不是 Windows DLL"};
            return wine->Prepare(tell);
        };
    }
    hosted_ = std::make_unique<HostedEncoderLibrary>(std::move(hosted), std::move(log));
}

// Defined here because the header only declares WineServer and LoadedEncoderLibrary, and
// unique_ptr needs the complete types to delete them.
EncoderLibraryBinding::~EncoderLibraryBinding() = default;

EncoderLibrary& EncoderLibraryBinding::Library()
{
    // The constructor sets exactly one of hosted_ and loaded_ or throws, so loaded_ is not null
    // when hosted_ is.
    if (hosted_)
        return *hosted_;
    return loaded_->Library();
}
