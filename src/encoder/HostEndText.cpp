/*
 * Puts a wait status into words, with extra advice when the signal was SIGSYS.
 */
#include "encoder/HostEndText.h"

#include <sys/wait.h>

#include <csignal>

std::string HostEndText(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return "退出码 " + std::to_string(WEXITSTATUS(waitStatus));
    // WTERMSIG means something only after WIFSIGNALED, so a status of another kind is shown as its
    // raw number.
    if (!WIFSIGNALED(waitStatus))
        return "状态 " + std::to_string(waitStatus);
    std::string text = "信号 " + std::to_string(WTERMSIG(waitStatus));
    if (WTERMSIG(waitStatus) == SIGSYS)
        text += "：系统调用过滤器拦下了它；在 systemd 下运行 32 位 Windows 编码器库需要 README 中的 drop-in "
                "(SystemCallArchitectures=native x86) (a system-call filter stopped it; the 32-bit Windows library "
                "under systemd needs the README's drop-in: SystemCallArchitectures=native x86)";
    return text;
}
