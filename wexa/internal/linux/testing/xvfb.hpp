// A private X server for tests that need a display: started once per test
// process, stopped when the process ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace wexa::gtk::testing {

// Starts Xvfb on a free display number unless one is already running for
// this process, and points DISPLAY at it (and sets NO_AT_BRIDGE=1 so GTK
// does not look for the accessibility bus). Returns the display name, e.g.
// ":42". Throws std::runtime_error when no server could be started.
std::string ensureDisplay();

// Starts a helper server (argv[0] looked up in PATH) with reportFd as its
// descriptor 3 and its output discarded; the server receives SIGTERM when
// the calling thread ends, so call it from a thread that outlives the server
// (the test's main thread). Returns its process id, or -1 with errno set.
pid_t spawnServer(const char* const argv[], int reportFd);

}  // namespace wexa::gtk::testing
