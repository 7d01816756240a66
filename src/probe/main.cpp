// ifprobe: the encoder test tool. One window, no settings, no log; closing
// the window ends the program.
#include "common/ProgramInfo.h"
#include "probe/IfprobeForm.h"
#include "ui/GuardedApplication.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* Usage = R"(Usage: ifprobe [--help | --version]

The encoder test tool: one window that connects to the card encoder through
the encoder library beside it (librvk7400.so in ifprobe's program folder, the
folder of the binary), and writes, reads and cancels cards. It keeps no
settings and no log; closing the window ends it. It needs a display: ssh -X,
or QT_QPA_PLATFORM=vnc:size=1024x768:port=5901 ./ifprobe for a VNC window.

Options:
  --help      this text
  --version   the program's name and version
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
    GuardedApplication app(argc, argv);
    TIfprobeForm form;
    form.show();
    return app.exec();
}
