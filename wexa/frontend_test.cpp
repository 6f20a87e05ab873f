/*
 * Tests development-mode detection and URL resolution, the isTrusted rules, serving a set tree or
 * a development folder, file resolution against the executable's folder, and window page loads
 * through an in-memory backend harness. Each scope builds a Mode, which sets the build's
 * production marker and the environment variables and resets them on destruction, so scopes do not
 * leak settings into later ones. Tests that call SetFrontend set it back to null, because the tree
 * is shared by the whole process.
 */
#include "wexa/frontend.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "wexa/internal/testing/environment.hpp"

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/paths.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window.hpp"

namespace {

namespace http = wexa::http;
using wexa::detail::isTrusted;
using wexa::detail::resolveURL;

// Sets the build's production marker and the environment for one test.
class Mode {
 public:
  // saved_ is copied before the marker changes, so the destructor can restore the whole settings
  // object.
  Mode(bool production, const char* env, const char* devURL) : saved_(wexa::detail::buildSettings()) {
    wexa::detail::buildSettings().Production = production;
    set("WEXA_ENV", env);
    set("WEXA_DEV_URL", devURL);
  }
  // Clears all three variables, including WEXA_FRONTEND_DIST, which the constructor never sets but
  // which tests set through Mode::set.
  ~Mode() {
    wexa::detail::buildSettings() = saved_;
    wexa::testing::unsetEnv("WEXA_ENV");
    wexa::testing::unsetEnv("WEXA_DEV_URL");
    wexa::testing::unsetEnv("WEXA_FRONTEND_DIST");
  }
  // A null value unsets the variable, which IsDev and devURL read the same as an empty one.
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      wexa::testing::unsetEnv(name);
    } else {
      wexa::testing::setEnv(name, value);
    }
  }

 private:
  wexa::detail::BuildSettings saved_;
};

TEST(Frontend, DevelopmentMode) {
  {
    const Mode m(true, nullptr, "http://localhost:5173");
    EXPECT_FALSE(wexa::IsDev());
    EXPECT_EQ(*resolveURL("/"), "wexa://localhost/") << "production ignores the development server";
  }
  {
    // Without the build marker, WEXA_ENV=production alone is enough to leave development mode.
    const Mode m(false, "production", "http://localhost:5173");
    EXPECT_FALSE(wexa::IsDev());
  }
  {
    // The mixed-case host and the trailing slash check two things: resolution keeps the
    // development URL's text, while isDevOrigin and isTrusted compare without regard to case.
    const Mode m(false, nullptr, "http://LocalHost:5173/");
    EXPECT_TRUE(wexa::IsDev());
    EXPECT_EQ(*resolveURL("/"), "http://LocalHost:5173/");
    EXPECT_EQ(*resolveURL("/settings?x=1"), "http://LocalHost:5173/settings?x=1");
    EXPECT_EQ(*resolveURL("https://example.test/a b"), "https://example.test/a b") << "absolute URLs pass unchanged";
    EXPECT_TRUE(isTrusted("http://localhost:5173/page", {}));
    EXPECT_TRUE(wexa::detail::isDevOrigin("HTTP://localhost:5173"));
  }
  {
    const Mode m(false, nullptr, nullptr);
    EXPECT_EQ(*resolveURL("index.html"), "wexa://localhost/index.html");
    // "%zz" is an invalid percent escape, so parsing fails and resolveURL returns an error.
    EXPECT_FALSE(resolveURL("%zz"));
  }
}

TEST(Frontend, TrustRules) {
  ASSERT_TRUE(wexa::Protocol.Handle("chunk", [](http::ResponseWriter&, const http::Request&) {}));
  struct Case {
    const char* url;
    std::vector<std::string> origins;
    bool dev;
    bool want;
  };
  // dev picks the build marker through Mode. The ":8443" row fails because the origin keeps the
  // port. The ftp loopback row fails because only http and https get the loopback rule.
  const Case cases[] = {
      {"about:blank", {}, false, true},
      {"file:///tmp/x.html", {}, false, true},
      {"WEXA://localhost/", {}, false, true},
      {"chunk://localhost/0/0", {}, false, true},
      {"https://example.test/", {}, false, false},
      {"https://example.test/", {"https://EXAMPLE.test/"}, false, true},
      {"https://example.test:8443/", {"https://example.test"}, false, false},
      {"https://evil.test/", {"*"}, false, true},
      {"https://localhost/", {}, false, false},
      {"https://localhost/", {}, true, true},
      {"http://127.0.0.1:8080/", {}, true, true},
      {"http://[::1]:8080/", {}, true, true},
      {"ftp://localhost/", {}, true, false},
      {"::not a url", {"*"}, false, false},
  };
  for (const auto& c : cases) {
    const Mode m(!c.dev, nullptr, nullptr);
    EXPECT_EQ(isTrusted(c.url, c.origins), c.want) << c.url;
  }
}

// frontendHandler is called for each request, so every serve sees the tree set most recently.
http::ResponseRecorder serve(const std::string& url) {
  auto req = http::NewRequest("GET", url);
  EXPECT_TRUE(req);
  http::ResponseRecorder rec;
  wexa::detail::frontendHandler()(rec, *req);
  return rec;
}

TEST(Frontend, ServingTheTree) {
  // Production mode ignores WEXA_FRONTEND_DIST, so only the set tree or the 404 page can answer.
  const Mode m(true, nullptr, nullptr);
  wexa::SetFrontend(nullptr);
  const auto none = serve("wexa://localhost/");
  EXPECT_EQ(none.Code, 404);
  EXPECT_EQ(none.ResultHeader().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(none.Body.find("<title>No frontend</title>"), std::string::npos);

  auto tree = std::make_shared<http::MemoryFS>();
  ASSERT_TRUE(tree->Add("index.html", "<!doctype html><title>Terravo</title>"));
  ASSERT_TRUE(tree->Add("assets/app.js", "console.log(1)"));
  wexa::SetFrontend(tree);
  const auto index = serve("wexa://localhost/");
  EXPECT_EQ(index.Code, 200);
  EXPECT_EQ(index.Body, "<!doctype html><title>Terravo</title>");
  EXPECT_EQ(serve("wexa://localhost/assets/app.js").ResultHeader().Get("Content-Type"),
            "text/javascript; charset=utf-8");
  EXPECT_EQ(serve("wexa://localhost/settings").Body, "<!doctype html><title>Terravo</title>") << "single-page fallback";
  wexa::SetFrontend(nullptr);
}

TEST(Frontend, DevelopmentFolder) {
  // The process id in the folder name keeps concurrent test processes from sharing the folder.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("wexa_dist_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "index.html") << "from disk"; }
  // The tree is cleared because the folder fallback applies only when no tree is set.
  wexa::SetFrontend(nullptr);
  {
    const Mode m(false, nullptr, nullptr);
    // The variable is set after Mode is built, so that scope's destructor clears it again at the
    // end of the block.
    Mode::set("WEXA_FRONTEND_DIST", dir.string().c_str());
    EXPECT_EQ(serve("wexa://localhost/").Body, "from disk");
  }
  {
    const Mode m(true, nullptr, nullptr);
    Mode::set("WEXA_FRONTEND_DIST", dir.string().c_str());
    EXPECT_EQ(serve("wexa://localhost/").Code, 404) << "production builds ignore the folder";
  }
  std::filesystem::remove_all(dir);
}

TEST(Frontend, ResolveFile) {
  // The file is written next to the test executable, so resolveFile finds it through the
  // executable-folder base unless the working folder already holds it.
  const auto exeDir = std::filesystem::path(*wexa::detail::executablePath()).parent_path();
  const std::string name = "wexa_resolve_" + std::to_string(::getpid()) + ".html";
  { std::ofstream(exeDir / name) << "x"; }
  const auto found = wexa::detail::resolveFile(name);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(std::filesystem::equivalent(*found, exeDir / name));
  std::filesystem::remove(exeDir / name);
  // After removal every base misses, and the {:?} format puts the name in quotes in the message.
  EXPECT_EQ(wexa::detail::resolveFile(name).error().message(), "wexa: file \"" + name + "\" not found");
  // An absolute path only has to exist, so a folder passes too.
  EXPECT_TRUE(wexa::detail::resolveFile((exeDir).string()));
  EXPECT_FALSE(wexa::detail::resolveFile("/no/such/file.html"));
}

TEST(Frontend, PageLoads) {
  const Mode m(true, nullptr, nullptr);
  wexa::testing::Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({.URL = "/"});
  auto* mw = h.backend().windows().back();
  EXPECT_EQ(mw->calls().front(), "LoadURL(wexa://localhost/)");
  // A URL that does not parse fails inside LoadURL itself.
  EXPECT_FALSE(w->Page()->LoadURL("%zz"));
  EXPECT_EQ(w->Page()->LoadFile("no-such-file.html").error().message(), "wexa: file \"no-such-file.html\" not found");
}

}  // namespace
