#pragma once

#include "console/EncoderTestBench.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IssueRecordPage;
struct ServerStatus;

// The console's pages, built in: HTML in Chinese for a screen of any size,
// one style sheet and one script served beside them, nothing from
// elsewhere. Every text that comes from outside is escaped.
namespace ConsolePages {

// Who is asking, for the navigation and the forms.
struct Visitor {
    bool LoggedIn = false;
    std::string CsrfToken;  // of the visitor's session; empty when not logged in
};

// The day's log as the log page shows it.
struct DayLogView {
    std::string Day;    // yyyymmdd as asked, or today's
    std::string Query;  // only lines holding it; empty: every line
    std::vector<std::string> Lines;
    std::size_t Omitted = 0;  // matching lines before the ones shown
    std::size_t Skip = 0;     // matching lines after the ones shown
    std::string Problem;      // why nothing is shown, when so
};

// The records page: the filter as typed, and the page read or why none was.
struct RecordsView {
    std::string Room, Day, RegisterId;
    std::int64_t Page = 1;
    std::size_t PageSize = 50;
    const IssueRecordPage* Found = nullptr;  // nothing when Problem says why
    std::string Problem;
};

// The encoder test page: the write form's fields and the last outcome.
struct TestView {
    bool HasDriver = true;
    TestCardForm Card;
    std::optional<EncoderTestOutcome> Outcome;
};

// The settings page: the settings in force and the password change's outcome.
struct SettingsView {
    std::vector<std::string> Lines;  // "Section.Key=value"
    std::string PasswordResult;      // what the last change did; empty: none tried
    bool PasswordChanged = false;
};

std::string StatusPage(const ServerStatus& status, const Visitor& visitor);
// The login form carries token, which the login must send back.
std::string LoginPage(std::string_view problem, std::string_view token);
std::string LogPage(const DayLogView& log, const Visitor& visitor);
std::string RecordsPage(const RecordsView& records, const Visitor& visitor);
std::string TestPage(const TestView& test, const Visitor& visitor);
std::string SettingsPage(const SettingsView& settings, const Visitor& visitor);
std::string MessagePage(std::string_view title, std::string_view text, const Visitor& visitor);

extern const std::string_view StyleSheet;
extern const std::string_view Script;

} // namespace ConsolePages
