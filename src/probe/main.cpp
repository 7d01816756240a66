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
#include <optional>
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
or a private X server served by x11vnc on the loopback address with a
password, reached through ssh -L (see the README).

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
        // Qt's own VNC platform is not offered: it listens on every address
        // without a password.
        std::fputs("ifprobe: 没有显示器 (DISPLAY 未设置) (no display: DISPLAY is not set)。\n"
                   "  经 SSH 使用 (over SSH): ssh -X 用户@主机, 再运行 (then run) sudo -u lockgate ifprobe\n"
                   "      (程序目录中 / in a program folder: ./ifprobe)\n"
                   "  以 VNC 提供窗口, 只在本机回环地址并设密码 (VNC on loopback only, with a password):\n"
                   "      xvfb-run 与 x11vnc -localhost -rfbauth, 经 ssh -L 访问 (through ssh -L);\n"
                   "      见 README 的 \"Trying the encoder: ifprobe\" (see the README)\n",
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
    std::optional<EncoderLibraryBinding> binding;
    try {
        binding.emplace(settings, EncoderLibraryBinding::Folders{ProgramFolder(), folders.Data, folders.Logs},
                        [](std::string_view line) {
                            std::fprintf(stderr, "ifprobe: %.*s\n", static_cast<int>(line.size()), line.data());
                        });
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "ifprobe: %s\n", e.what());
        return 1;
    }
    GuardedApplication app(argc, argv);
    TIfprobeForm form(binding->Library());
    form.show();
    return app.exec();
}
