/*
 * Turns an operator message into prefixed lines and writes them to standard error, the whole text
 * being built before the first write.
 */
#include "daemon/Journal.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

std::string JournalText(const OperatorMessage& message)
{
    std::string prefix(1, '<');
    prefix += std::to_string(static_cast<int>(message.Priority));
    prefix += '>';
    std::string text;
    std::string_view rest = message.Text;
    // With priority 4, "a\r\nb\n" becomes "<4>a\n<4>b\n": the final line end adds no empty line.
    // An empty text still gives one line with just the prefix.
    for (;;) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        text += prefix;
        text += line;
        text += '\n';
        if (end == std::string_view::npos || end + 1 == rest.size())
            return text;
        rest.remove_prefix(end + 1);
    }
}

void WriteToJournal(const OperatorMessage& message)
{
    const std::string text = JournalText(message);
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since the loop would otherwise make no progress.
        if (written <= 0)
            return;  // nowhere to tell it; the log has it
        left.remove_prefix(static_cast<std::size_t>(written));
    }
}
