#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The Windows stand-in encoder library's folder, seen from a test: arms its
// behaviours through the control file beside the DLL and reads its journal.
//   Fail    the next call of the function fails with the code and message
//           (consumed by that call)
//   Delay   every call of the function sleeps that long first
//   Crash   every call of the function writes to a null pointer
//   Hang    every call of the function sleeps forever
// Each call's journal line is written before the armed behaviour.
class WindowsStandIn {
public:
    static constexpr const char* ControlFile = "standin-control.txt";
    static constexpr const char* JournalFile = "encodersim.journal";

    explicit WindowsStandIn(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // message: UTF-8, one line.
    void Fail(std::string_view function, std::int32_t code, std::string_view message)
    {
        if (message.find_first_of("\r\n") != std::string_view::npos)
            throw std::invalid_argument("a failure message is one line");
        Arm(function, "fail " + std::to_string(code) + " " + std::string(message));
    }
    void Delay(std::string_view function, unsigned milliseconds)
    {
        Arm(function, "delay " + std::to_string(milliseconds));
    }
    void Crash(std::string_view function) { Arm(function, "crash"); }
    void Hang(std::string_view function) { Arm(function, "hang"); }

    // Nothing armed any more.
    void Clear()
    {
        std::error_code ignored;
        std::filesystem::remove(folder_ / ControlFile, ignored);
    }

    // The control file's lines: what is still armed.
    std::vector<std::string> ArmedLines() const { return Lines(folder_ / ControlFile); }

    // The journal's lines (UTF-8), one per library call, oldest first.
    std::vector<std::string> JournalLines() const { return Lines(folder_ / JournalFile); }

private:
    static constexpr std::array<std::string_view, 9> Functions = {
        "SetConfiguration", "ConnectionType", "RenewGuestInfo", "EncodeCard",    "GetCardSnrAfterEncode",
        "ReadCard",         "CancelCard",     "GetErrorStatus", "GetDllVersion",
    };

    // Adds the line to the control file: written aside and renamed over it,
    // so that the library reads the old file or the new one, never a part.
    void Arm(std::string_view function, const std::string& behaviour)
    {
        if (std::find(Functions.begin(), Functions.end(), function) == Functions.end())
            throw std::invalid_argument("not a function of the encoder library: " + std::string(function));
        std::string text;
        for (const std::string& line : ArmedLines())
            text += line + "\n";
        text += std::string(function) + " " + behaviour + "\n";
        const std::filesystem::path aside = folder_ / (std::string(ControlFile) + ".test");
        {
            std::ofstream out(aside, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush())
                throw std::runtime_error("cannot write " + aside.string());
        }
        std::filesystem::rename(aside, folder_ / ControlFile);
    }

    static std::vector<std::string> Lines(const std::filesystem::path& file)
    {
        std::vector<std::string> lines;
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    const std::filesystem::path folder_;
};
