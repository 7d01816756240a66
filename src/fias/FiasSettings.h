#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniFile;

// A front desk whose encoder the link serves through that desk's own
// lockgated: a line "KC=HOST:PORT" of [FiasDesks], naming the desk's FIAS
// server (Mode=Server there, its EncoderCode the same KC).
struct FiasDesk {
    std::string EncoderCode;
    std::string Host;
    std::uint16_t Port = 0;

    // "HOST:PORT", for logs and the status page.
    std::string Address() const;
};

// The key-card link's settings, sections [Fias] and [FiasDesks] of
// Option.ini. Read once at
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
    // The encoder code (KC) this installation answers for, compared exactly;
    // may be empty when desks are listed (a router without an encoder).
    std::string EncoderCode;
    // The other desks' encoders: their key records go to the desk's link.
    std::vector<FiasDesk> Desks;
    // How long a desk may take to answer a routed record before the PMS is
    // told UR: a little under the 10 s a PMS commonly waits.
    std::chrono::milliseconds DeskTimeout{std::chrono::seconds(8)};
    // Server mode: the addresses the link accepts; nothing: the XML
    // listener's AllowedPmsAddresses.
    std::optional<std::string> AllowedAddresses;
    LinkCodePage CodePage = LinkCodePage::Gbk;
    // Departure time for a key record without DT, "HH:MM".
    std::string DefaultDepartureTime = "12:00";

    // What was wrong with the section, one line each, for the log and the
    // window. When there is any, Mode is Off: the link does not start with
    // settings it cannot use.
    std::vector<std::string> Problems;

    // Mode=Off|Client|Server, Host, Port, EncoderCode, CodePage=GBK|UTF-8,
    // DepartureTime=HH:MM, DeskTimeout (seconds), AllowedAddresses; words
    // match without regard to letter case. [FiasDesks]: KC=HOST:PORT.
    static FiasSettings Load(const IniFile& ini);

    // The desk serving the encoder code, compared exactly; none for our
    // own code or an unknown one.
    const FiasDesk* DeskOf(std::string_view encoderCode) const;
    // Whether the record's KC is this installation's own encoder.
    bool IsOwnEncoder(std::string_view encoderCode) const
    {
        return !EncoderCode.empty() && encoderCode == EncoderCode;
    }
};
