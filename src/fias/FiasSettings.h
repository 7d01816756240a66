#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IniFile;

// The key-card link's settings, section [Fias] of Option.ini. Read once at
// start-up and set by hand; the link is off unless Mode says otherwise, so
// a site without the section runs as before.
struct FiasSettings {
    enum class LinkMode { Off, Client, Server };
    enum class LinkCodePage { Gbk, Utf8 };

    // Client: connect to the PMS's interface at Host:Port and keep
    // reconnecting. Server: listen on Host:Port (Host empty: every IPv4
    // address) for the PMS to connect.
    LinkMode Mode = LinkMode::Off;
    std::string Host;
    std::uint16_t Port = 0;
    // The encoder code (KC) this installation answers for, compared exactly.
    std::string EncoderCode;
    LinkCodePage CodePage = LinkCodePage::Gbk;
    // Departure time for a key record without DT, "HH:MM".
    std::string DefaultDepartureTime = "12:00";

    // What was wrong with the section, one line each, for the log and the
    // window. When there is any, Mode is Off: the link does not start with
    // settings it cannot use.
    std::vector<std::string> Problems;

    // Mode=Off|Client|Server, Host, Port, EncoderCode, CodePage=GBK|UTF-8,
    // DepartureTime=HH:MM; words match without regard to letter case.
    static FiasSettings Load(const IniFile& ini);
};
