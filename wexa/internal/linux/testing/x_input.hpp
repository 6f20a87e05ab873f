// The test's own connection to its private X server, and the user's keyboard
// played through it with XTest. Include it after every other header: Xlib's
// macros (None, Bool, Status) would break them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <iterator>
#include <vector>

namespace wexa::gtk::testing {

// One connection for the whole test process.
inline Display* xserver() {
  static Display* const x = XOpenDisplay(nullptr);
  return x;
}

// The keys pressed in order, then released in reverse order.
inline void press(const std::vector<KeySym>& keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(xserver(), XKeysymToKeycode(xserver(), k), True, 0);
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) {
    XTestFakeKeyEvent(xserver(), XKeysymToKeycode(xserver(), *k), False, 0);
  }
  XSync(xserver(), False);
}

}  // namespace wexa::gtk::testing
