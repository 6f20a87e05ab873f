// Keeps Wine's desktop open for a whole test run.
//
// Under Wine the first program that needs the desktop starts its process
// (explorer.exe /desktop) and hands it its own standard error; the desktop
// ends about a second after its last program. In a test run, the test that
// happened to start the desktop would seem to run until the desktop ends
// (the test runner waits for its output to close). The test script starts
// this program first, with its standard error going nowhere: it makes the
// desktop, says "ready", and stays until it is killed.
#include <windows.h>

#include <cstdio>

int main() {
  if (::GetDesktopWindow() == nullptr) {
    std::fputs("no desktop\n", stdout);
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
