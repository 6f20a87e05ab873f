// Test entry for suites that need a display: a private X server first, then
// GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

#include "wexa/internal/linux/testing/xvfb.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (!::testing::GTEST_FLAG(list_tests)) {
    try {
      wexa::gtk::testing::ensureDisplay();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
