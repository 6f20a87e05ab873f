// The program's desktop entries: the autostart entry that starts it at login
// and the entry that makes it the handler of URL schemes.
//
// Both are files of the user's, named after the program's desktop id:
// $XDG_CONFIG_HOME/autostart/<id>.desktop and
// $XDG_DATA_HOME/applications/<id>.desktop. The command lines they hold are
// quoted by the Desktop Entry rules, so that whatever the program's path
// holds (spaces, quotes, "$", backslashes, "%") it stays one argument.
// Default handlers are set through GIO, which keeps the user's mimeapps.list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::gtk::desktop {

// ---- rules

// Whether the text can name a desktop entry file: letters, digits, ".", "_"
// and "-", not starting with a dot.
bool validID(const std::string& id);
// The scheme in lower case when it is a URL scheme name (a letter, then
// letters, digits, "+", "-" or "."); nothing otherwise.
std::optional<std::string> schemeName(const std::string& scheme);

// One argument as the Exec key wants it: as it is when it holds nothing
// reserved, else in double quotes with '"', '`', '$' and '\' escaped; "%"
// is doubled either way.
std::string quoteArgument(const std::string& arg);
// The Exec value of a command: its arguments quoted and joined by spaces.
std::string execLine(const std::vector<std::string>& argv);
// The command an Exec value runs, field codes (%u, %f, ...) left out;
// nothing when the value cannot be parsed.
std::optional<std::vector<std::string>> parseExec(const std::string& exec);

// The arguments of a login command as the caller gives them (a command
// line text, split as a shell would, without any expansion).
Result<std::vector<std::string>> splitArguments(const std::string& text);

// ---- files

// Where the entries live.
std::string autostartPath(const std::string& id);
std::string applicationPath(const std::string& id);

// What an autostart entry says.
struct Autostart {
  bool exists = false;
  bool enabled = false;                             // not Hidden, not X-GNOME-Autostart-enabled=false
  std::optional<std::vector<std::string>> command;  // its Exec, parsed
};
Autostart readAutostart(const std::string& id);
// Writes the entry that runs the command at login, replacing any entry of
// that name.
Result<void> writeAutostart(const std::string& id, const std::string& name, const std::vector<std::string>& command);
// Removes the entry when it starts the program; an entry of that name that
// starts another program is left alone.
Result<void> removeAutostart(const std::string& id, const std::string& program);

// Makes the entry <id>.desktop handle the scheme with the program (the
// scheme added to those it lists) and the user's default for it.
Result<void> registerScheme(const std::string& id, const std::string& program, const std::string& scheme,
                            const std::string& displayName);
// Removes the scheme from the entry and the entry as the user's default or
// added handler for it; other programs' associations stay.
Result<void> unregisterScheme(const std::string& id, const std::string& scheme);
// Whether the desktop's default handler of the scheme is the entry <id>.
bool isDefaultForScheme(const std::string& id, const std::string& scheme);

}  // namespace wexa::gtk::desktop
