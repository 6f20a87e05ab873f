// Test entry for suites that need a display: a private X server first, then
// GoogleTest.
#include "wexa/internal/linux/testing/xvfb.hpp"

int main(int argc, char** argv) { return wexa::gtk::testing::runTestsWithDisplay(argc, argv); }
