#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct SiteFolders;

// Administration of a site without a display: what lockgated's commands do.
// Each works on the data folder's Option.ini and Install.ini, writes what it
// has to say to out, one line each, never a secret, and returns the
// program's exit status: 0 done (or nothing wrong), 1 otherwise.

// Every problem of Option.ini and Install.ini in one list: files missing,
// unreadable or open to other users, passwords missing or unreadable,
// values the listener, the link or the driver cannot use. Notes that are
// no problem (Option.ini absent, so every value is its default; its mode
// just closed) come first, each starting "注意 (note): ".
int CheckSettings(const SiteFolders& folders, std::ostream& out);

// An Option.ini that an editor wrote open to others (nano as the service
// user makes it 0644) is closed to its owner, when this user owns it: the
// line to tell, or nothing when there was nothing to do. A file of another
// user's is left as it is.
std::optional<std::string> CloseSettingsFile(const std::filesystem::path& file);

// The settings in force, defaults included, one "Section.Key=value" line
// each; a password (or its hash, or its protected form) shows only as
// "(set)" or "(not set)".
int PrintSettings(const SiteFolders& folders, std::ostream& out);
// The same lines, for the web console: of the data folder's files.
std::vector<std::string> SettingsLines(const std::filesystem::path& dataFolder);

// Take the new password from the first line of in and store it as the
// window's dialogs do: the administrator password trimmed of blanks and
// hashed, the lock-database password protected. An empty line, or none,
// changes nothing. Refused unless run by the data folder's owner, so that
// no file of the site ends up belonging to another user.
int SetAdminPassword(const SiteFolders& folders, std::istream& in, std::ostream& out);
int SetLockDbPassword(const SiteFolders& folders, std::istream& in, std::ostream& out);
