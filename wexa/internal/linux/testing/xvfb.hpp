// A private X server for tests that need a display: started once per test
// process, stopped when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <exception>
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

// The test entry of suites that need a display: GoogleTest's flags, the
// private X server (unless the tests are only listed), then every test.
// Returns main's exit status (1 when no server could be started). Inline,
// so that programs that start a server without GoogleTest (the benchmarks)
// need not link it.
inline int runTestsWithDisplay(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (!::testing::GTEST_FLAG(list_tests)) {
    try {
      ensureDisplay();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}

}  // namespace wexa::gtk::testing
