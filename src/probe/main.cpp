// ifprobe: the encoder test tool. One window, no settings, no log; closing
// the window ends the program.
#include "probe/IfprobeForm.h"
#include "ui/GuardedApplication.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool HasDisplay()
{
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[])
{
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
