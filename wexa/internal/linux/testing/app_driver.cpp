/*
 * Runs a real application inside a test process. It points the XDG folders at a per-process
 * temporary folder, runs the event loop on the calling thread, and runs the scenario on a worker
 * thread that quits the application when done. Small helpers evaluate scripts in the page, poll a
 * condition, and check a PNG signature.
 */
#include "wexa/internal/linux/testing/app_driver.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "wexa/app.hpp"

namespace wexa::gtk::testing {

std::string privateDataFolders() {
  // The folder is made only once per process; if mkdtemp fails, /tmp is used instead. The
  // variables are set again on every call, and the subfolders are not created here.
  static const std::string dir = [] {
    char tmpl[] = "/tmp/wexa-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return std::string(d != nullptr ? d : "/tmp");
  }();
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  return dir;
}

void runWindowed(const std::function<std::shared_ptr<Window>()>& open,
                 const std::function<void(Window&)>& scenario) {
  privateDataFolders();
  std::jthread worker;
  // ASSERT_TRUE inside this lambda only leaves the lambda, so a missing window means no scenario
  // runs and Quit is never called from here.
  App.WhenReady([&] {
    auto w = open();
    ASSERT_TRUE(w);
    // A renderer that ends takes every later evaluation with it; say so
    // rather than leave the scenario to fail on its results.
    w->Page()->OnRenderProcessGone(
        [](const std::string& reason) { ADD_FAILURE() << "the page's renderer ended: " << reason; });
    // worker lives in the outer scope and joins when runWindowed returns. The scenario runs off
    // the main thread, so it can block while the application keeps processing events, and its Quit
    // ends Run.
    worker = std::jthread([w, &scenario] {
      scenario(*w);
      App.Quit();
    });
  });
  auto r = App.Run();
  EXPECT_TRUE(r) << r.error().message();
}

JSON evalOrFail(Window& w, const std::string& body) {
  auto r = w.Page()->Eval(body);
  EXPECT_TRUE(r) << body << "\n: " << (r ? "" : r.error().message());
  // On failure, the caller gets null JSON instead of an exception.
  return r ? *r : JSON();
}

bool waitUntil(Window& w, const std::string& condition, int tries) {
  for (int i = 0; i < tries; ++i) {
    // Eval takes a function body, hence the return prefix. Only an exact true counts, so the wait
    // lasts at most tries times 20 ms plus the evaluation time.
    auto r = w.Page()->Eval("return " + condition);
    if (r && *r == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool isPNG(const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size must exceed the 8-byte signature, so the signature alone does not count as a PNG.
  return bytes.size() > sizeof magic && std::equal(std::begin(magic), std::end(magic), bytes.begin());
}

}  // namespace wexa::gtk::testing
