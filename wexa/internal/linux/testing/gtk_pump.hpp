// Display tests that run GTK's default main context by hand: pumping it for
// a while or until something holds, and calling a function body in a
// window's page while it runs.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk::testing {

using namespace std::chrono_literals;

// Runs everything pending on the default main context, again and again,
// for the span.
inline void pumpFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Pumps until done() holds or the limit passes; returns whether it held.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pumpFor(5ms);
  }
  return true;
}

// The string an asynchronous function body returns in the window's page
// (an error's text after "(error) "); a failure of the test when no answer
// comes.
inline std::string call(platform::Window& w, const std::string& body) {
  std::optional<Result<std::string>> got;
  w.CallAsyncFunction(body, [&](Result<std::string> r) { got = std::move(r); });
  EXPECT_TRUE(pumpUntil([&] { return got.has_value(); }));
  if (!got) return "(no answer)";
  return *got ? **got : "(error) " + got->error().message();
}

}  // namespace wexa::gtk::testing
