// A real window manager (openbox) on the test process's private X server,
// for tests of window frames, decorations and what the manager allows.
#pragma once

namespace wexa::gtk::testing {

// Starts openbox on the private display (ensureDisplay first) unless it is
// already running for this process, with a configuration of its own and the
// process's private XDG folders, so nothing of the machine's desktop is read
// or written; returns once it manages windows (_NET_SUPPORTING_WM_CHECK on
// the root window names its check window). Call it from the test's main
// thread: the manager is told to end when that thread ends. Throws
// std::runtime_error when it cannot be started.
void ensureWindowManager();

}  // namespace wexa::gtk::testing
