/*
 * Turns the settings of a data folder into a flat list of "Section.Key=value" lines and writes
 * them to a stream. SettingsLines loads one SiteSettings and hands its parts to one printing
 * function after another; they all append to the same vector, so the order of the calls is the
 * order of the output. Passwords are reported only as set or not set. Some sections stop early
 * when their mode or port switches them off, so a key can be absent from the output.
 */
#include "service/Administration.h"

#include "common/SiteFolders.h"
#include "service/SiteSettings.h"

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Adds "Section.Key=value" lines of one section.
class SectionPrinter {
public:
    using Lines = std::vector<std::string>;

    // Keeps a reference and a view, no copies: the vector and the section text must outlive the
    // printer. The callers here pass string literals as section names.
    SectionPrinter(Lines& out, std::string_view section) : out_(out), section_(section) {}

    void Value(std::string_view key, std::string_view value)
    {
        // In section "Fias" the key "Port" with the value "5000" becomes "Fias.Port=5000".
        out_.push_back(std::string(section_) + '.' + std::string(key) + '=' + std::string(value));
    }
    // to_string gives a std::string, which converts to string_view and so selects the text
    // overload, not this one again. The temporary lives until that call has copied it.
    void Value(std::string_view key, std::int64_t value) { Value(key, std::to_string(value)); }
    // Needs a name of its own: as a bool overload of Value it would win over string_view for
    // string literals, because pointer to bool is a standard conversion.
    void Flag(std::string_view key, bool value) { Value(key, value ? "1" : "0"); }
    // Whether there is one, never the secret itself nor what it is stored as.
    void Secret(std::string_view key, bool set) { Value(key, set ? "(set)" : "(not set)"); }

private:
    Lines& out_;
    std::string_view section_;
};

std::string_view ModeName(FiasSettings::LinkMode mode)
{
    // With no default label the compiler can warn when a new mode is not handled. Off and values
    // outside the enumeration both end at the last return.
    switch (mode) {
    case FiasSettings::LinkMode::Client:
        return "Client";
    case FiasSettings::LinkMode::Server:
        return "Server";
    case FiasSettings::LinkMode::Off:
        break;
    }
    return "Off";
}

void PrintSys(const TSysOption& sys, SectionPrinter::Lines& out)
{
    SectionPrinter section(out, "SysOption");
    section.Secret("Password", sys.HasPassword());
    section.Value("DoorlockPortNo", sys.DoorlockPortNo);
    section.Value("HandPortNo", sys.HandPortNo);
    section.Value("PolicePortNo", sys.PolicePortNo);
    section.Value("MemberPortNo", sys.MemberPortNo);
    section.Value("ScanPortNo", sys.ScanPortNo);
    section.Value("ListenAddress", sys.ListenAddress);
    section.Value("AllowedPmsAddresses", sys.AllowedPmsAddresses);
    // The number is in seconds, although the key does not name the unit.
    section.Value("RequestTimeout", sys.RequestTimeoutSeconds);
    section.Value("MaxConnections", sys.MaxConnections);
    section.Value("MaxConnectionsPerAddress", sys.MaxConnectionsPerAddress);
    section.Flag("WriteLog", sys.WriteLog);
    section.Value("LogKeepDays", sys.LogKeepDays);
}

// The section's values live in two objects, so both are passed in: the database access and the
// encoder wait come from doorlock, the rest from sys.
void PrintDoorlock(const TSysOption& sys, const TOption& doorlock, SectionPrinter::Lines& out)
{
    SectionPrinter section(out, "DoorlockOption");
    section.Value("DataSource", doorlock.DataSource);
    section.Value("UserName", doorlock.UserName);
    section.Secret("Password", !doorlock.Password.empty());
    // duration_cast cuts off fractions: a wait of 2500 ms would print as 2.
    section.Value("EncoderWaitSeconds", std::chrono::duration_cast<std::chrono::seconds>(doorlock.EncoderWait).count());
    section.Value("DelayMinutes", sys.DelayMinutes);
    section.Value("DelayMinutes2", sys.DelayMinutes2);
    section.Flag("UseNativeDoorlockDb", sys.UseNativeDoorlockDb);
    section.Flag("SaveDoorlockRecord", sys.SaveDoorlockRecord);
    section.Flag("AutoReadDoorCard", sys.AutoReadDoorCard);
    section.Value("PmsServer", sys.PmsServer);
    section.Value("PmsServerPort", sys.PmsServerPort);
}

// The link as it runs: Off when its section has a problem.
void PrintFias(const FiasSettings& fias, SectionPrinter::Lines& out)
{
    SectionPrinter section(out, "Fias");
    section.Value("Mode", ModeName(fias.Mode));
    // A link that is off prints its Mode line and nothing else, neither the address nor the desks.
    if (fias.Mode == FiasSettings::LinkMode::Off)
        return;
    section.Value("Host", fias.Host);
    section.Value("Port", fias.Port);
    section.Value("EncoderCode", fias.EncoderCode);
    section.Value("CodePage", fias.CodePage == FiasSettings::LinkCodePage::Utf8 ? "UTF-8" : "GBK");
    section.Value("DepartureTime", fias.DefaultDepartureTime);
    // Unset and empty differ: an unset list leaves the line out, while a set but empty one would
    // still print its key.
    if (fias.AllowedAddresses)
        section.Value("AllowedAddresses", *fias.AllowedAddresses);
    // Without desks both the timeout and the FiasDesks section are left out.
    if (fias.Desks.empty())
        return;
    section.Value("DeskTimeout", std::chrono::duration_cast<std::chrono::seconds>(fias.DeskTimeout).count());
    // A second printer on the same vector starts another section; each desk's encoder code becomes
    // a key there.
    SectionPrinter desks(out, "FiasDesks");
    for (const FiasDesk& desk : fias.Desks)
        desks.Value(desk.EncoderCode, desk.Address());
}

void PrintEncoderLibrary(const EncoderLibrarySettings& library, SectionPrinter::Lines& out)
{
    SectionPrinter section(out, "EncoderLibrary");
    // Not the ModeName above, which takes a LinkMode: the argument's type selects another
    // overload.
    section.Value("Mode", ModeName(library.Mode));
    // Each mode prints more than the one before: InProcess only its name, other modes also the
    // library and timeout, and Wine its two paths as well.
    if (library.Mode == EncoderLibrarySettings::LibraryMode::InProcess)
        return;
    section.Value("Library", library.Library);
    section.Value("CallTimeoutSeconds", library.CallTimeout.count());
    if (library.Mode != EncoderLibrarySettings::LibraryMode::Wine)
        return;
    section.Value("WinePrefix", library.WinePrefix);
    section.Value("Wine", library.Wine);
}

// The console as it runs: Port=0 (off) when its section has a problem.
void PrintConsole(const ConsoleSettings& console, SectionPrinter::Lines& out)
{
    SectionPrinter section(out, "Console");
    section.Value("Port", console.Port);
    // The Port line is printed before this test, so a console that is off still shows its port
    // value.
    if (!console.Enabled())
        return;
    section.Value("ListenAddress", console.ListenAddress);
    section.Value("Certificate", console.Certificate.string());
    section.Value("PrivateKey", console.PrivateKey.string());
    if (!console.HostName.empty())
        section.Value("HostName", console.HostName);
}

void PrintInstall(const InstallSettings& install, SectionPrinter::Lines& out)
{
    SectionPrinter passwords(out, "Install");
    passwords.Secret("AdminPassword", !install.AdminPassword.empty());
    passwords.Secret("LockDbPassword", !install.LockDbPassword.empty());
    passwords.Secret("TestCardPassword", !install.TestCardPassword.empty());
    SectionPrinter branding(out, "Branding");
    branding.Value("Copyright", install.Copyright);
    branding.Value("Company", install.Company);
    branding.Value("ProductPicture", install.ProductPicture.string());
}

} // namespace

std::vector<std::string> SettingsLines(const std::filesystem::path& dataFolder)
{
    // Loads the settings anew from the folder's files; nothing is taken from a running service.
    const SiteSettings settings(dataFolder);
    SectionPrinter::Lines lines;
    PrintSys(settings.Sys, lines);
    PrintDoorlock(settings.Sys, settings.Doorlock, lines);
    PrintFias(settings.Fias, lines);
    PrintEncoderLibrary(settings.EncoderLibrary, lines);
    PrintConsole(settings.Console, lines);
    PrintInstall(settings.Install, lines);
    return lines;
}

int PrintSettings(const SiteFolders& folders, std::ostream& out)
{
    // The whole list is built before the first line is written, so an exception during loading
    // leaves the stream untouched and passes to the caller.
    for (const std::string& line : SettingsLines(folders.Data))
        out << line << '\n';
    return 0;
}
