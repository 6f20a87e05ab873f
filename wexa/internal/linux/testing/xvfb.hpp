// A private X server for tests that need a display: started once per test
// process, stopped when the process ends.
#pragma once

#include <string>

namespace wexa::gtk::testing {

// Starts Xvfb on a free display number unless one is already running for
// this process, and points DISPLAY at it (and sets NO_AT_BRIDGE=1 so GTK
// does not look for the accessibility bus). Returns the display name, e.g.
// ":42". Throws std::runtime_error when no server could be started.
std::string ensureDisplay();

}  // namespace wexa::gtk::testing
