// ifprobe: the encoder test tool. One window, no settings of its own, no
// log; closing the window ends the program.
#include "common/ProgramFolder.h"
#include "common/ProgramInfo.h"
#include "common/SiteFolders.h"
#include "config/IniFile.h"
#include "encoder/EncoderLibraryBinding.h"
#include "probe/IfprobeForm.h"
#include "ui/GuardedApplication.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* Usage = R"(Usage: ifprobe [--data-dir DIR] [--help | --version]

The encoder test tool: one window that connects to the card encoder through
the encoder library, and writes, reads and cancels cards. The library is
reached as lockgate reaches it: section [EncoderLibrary] of Option.ini in
the site's data folder (by default librvk7400.so in ifprobe's program
folder, the folder of the binary, loaded into ifprobe). It keeps no
settings and no log; what happens to a library in a host process goes to
standard error. Closing the window ends it. It needs a display: ssh -X,
or QT_QPA_PLATFORM=vnc:size=1024x768:port=5901 ./ifprobe for a VNC window.

Options:
  --data-dir DIR  the site's data folder (default: $LOCKGATE_DATA_DIR, else
                  the program folder)
  --help          this text
  --version       the program's name and version
Qt's own options (-platform NAME and the like) are taken as usual.
)";

bool HasDisplay()
{
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[])
{
    // Only exactly --help or --version is answered; every other command line
    // goes to Qt as before, which takes its own options (see lockgate).
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "ifprobe", Usage))
        return *answered;
    // A window nobody can see is no use to an installer: say how to get one
    // rather than letting Qt abort.
    if (!HasDisplay()) {
        std::fputs("ifprobe: 没有显示器 (DISPLAY 未设置)。\n"
                   "  经 SSH 使用:          ssh -X 用户@主机, 再在程序目录运行 ./ifprobe\n"
                   "  在本机以 VNC 提供窗口: QT_QPA_PLATFORM=vnc:size=1024x768:port=5901 ./ifprobe\n",
                   stderr);
        return 1;
    }
    SiteFolders folders;
    try {
        folders = SiteFolders::Choose(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ifprobe: %s\nTry 'ifprobe --help'.\n", e.what());
        return 2;
    }
    const EncoderLibrarySettings settings = EncoderLibrarySettings::Load(IniFile(folders.Data / "Option.ini"));
    EncoderLibraryBinding binding(settings, {ProgramFolder(), folders.Data, folders.Logs}, [](std::string_view line) {
        std::fprintf(stderr, "ifprobe: %.*s\n", static_cast<int>(line.size()), line.data());
    });
    GuardedApplication app(argc, argv);
    TIfprobeForm form(binding.Library());
    form.show();
    return app.exec();
}
