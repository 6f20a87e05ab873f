// Runs a Wexa application for real in a test process: the application on
// the main thread, the test's scenario on another, the page driven by
// script evaluation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wexa/json.hpp"
#include "wexa/window.hpp"

namespace wexa::gtk::testing {

// Points the XDG data, cache and config folders at a private folder of this
// process (made once), so web data is never shared between tests; returns it.
std::string privateDataFolders();

// Runs the application on this thread. Once it is ready, open() makes the
// window and scenario(window) runs on another thread; then the application
// quits and this returns.
void runWindowed(const std::function<std::shared_ptr<Window>()>& open,
                 const std::function<void(Window&)>& scenario);

// Evaluates a script (a function body) in the window's page; a failure fails
// the test and gives null.
JSON evalOrFail(Window& w, const std::string& body);

// Evaluates condition (an expression) every 20 ms until it is true, at most
// tries times; false when it never was.
bool waitUntil(Window& w, const std::string& condition, int tries);

// Whether bytes begin with the PNG signature.
bool isPNG(const std::vector<std::uint8_t>& bytes);

}  // namespace wexa::gtk::testing
