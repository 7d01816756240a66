#pragma once

#include "request/MessageHandler.h"

#include <string>
#include <string_view>
#include <system_error>

// Collects what a handler writes; can be told to fail.
class RecordingConnection final : public TConnection {
public:
    void Write(std::string_view bytes) override
    {
        if (Fail)
            throw std::system_error(std::make_error_code(std::errc::broken_pipe), "write failed");
        Written += bytes;
        ++Writes;
    }
    bool Fail = false;
    std::string Written;
    int Writes = 0;
};
