// A private home for a services test process, set up before GTK starts:
// HOME and the XDG folders in a fresh temporary folder, settings in memory,
// local files only, GTK's own file chooser (no portal), no session bus and
// a system bus address that nobody listens on. The folder also holds a
// probe application that GIO launches for "wexa-probe:" URLs, plain text
// files and folders; it appends each argument it gets to probeLog().
//
// The test binary registers it as a GoogleTest environment, so it is in
// force before the first test and removed after the last.
#pragma once

#include <string>
#include <vector>

namespace wexa::gtk::testing {

// The sandbox folder.
const std::string& sandboxRoot();

// The path of the probe's log, and the lines it holds so far.
std::string probeLog();
std::vector<std::string> probeCalls();

// Writes the text to the path, making its folders first; executable: with
// the bits 0755 (a script starts with its "#!" line).
void write(const std::string& path, const std::string& text, bool executable = false);

}  // namespace wexa::gtk::testing
