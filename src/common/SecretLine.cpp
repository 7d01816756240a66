#include "common/SecretLine.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace {

// Turns a terminal's echo off for as long as it lives, and back on after.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        changed_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (changed_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

std::optional<std::string> ReadLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::optional<std::string> ReadSecretLine(std::istream& in, std::string_view prompt)
{
    if (&in != &std::cin || !::isatty(STDIN_FILENO))
        return ReadLine(in);
    std::optional<std::string> line;
    {
        // Echo off before the prompt shows: what is typed after it is
        // neither shown nor flushed away.
        const EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        line = ReadLine(in);
    }
    std::cerr << '\n';  // the Enter that was not echoed
    return line;
}
