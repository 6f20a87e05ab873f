// Bounded fuzzing of the front end's file serving and URL resolution:
// request paths mutated from a small corpus go to the static file server
// (directly and as the wexa scheme's front-end handler). Every answer is a
// file of the tree with 200, the 404 page, or a redirect that ends after one
// hop; clean paths stay inside the tree; page URLs resolve to absolute URLs
// or fail with an error; file lookups find a file or say "not found".
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/fileserver.hpp"
#include "wexa/frontend.hpp"
#include "wexa/http.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/testing/fuzz.hpp"
#include "wexa/paths.hpp"

namespace {

namespace fuzz = wexa::testing::fuzz;
namespace http = wexa::http;

// Number of mutated inputs for each of the first two tests; the URL test runs a fifth of it.
constexpr int kInputs = 5000;

// The tree served by the first test and the only bytes checkAnswer accepts as a 200 body. The logo
// string is built with an explicit length so that its zero bytes are kept.
const std::map<std::string, std::string> kFiles = {
    {"index.html", "<!doctype html><title>app</title>"},
    {"assets/index.js", "import './x.js';"},
    {"assets/index.css", "body{}"},
    {"assets/logo.png", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16)},
    {"assets/raw", "\x01\x02\x03"},
    {"docs/index.html", "docs page"},
    {"noindex/a.txt", "a"},
    {"deep/index.html/x.txt", "index.html is a folder here"},
    {"sp ace/\xC3\xA9.txt", "accented"},
};

// Seeds for the Mutator: clean paths, folders with and without the slash, routes, a missing file,
// escapes out of the tree and encoded separators.
const std::vector<std::string> kCorpus = {
    "/",
    "/index.html",
    "/assets/index.js",
    "/assets/logo.png?v=1",
    "/docs",
    "/docs/",
    "/docs/index.html",
    "/noindex/",
    "/deep/index.html",
    "/deep/index.html/x.txt",
    "/sp%20ace/%C3%A9.txt",
    "/settings/profile",
    "/missing.png",
    "/../../etc/passwd",
    "/assets/..%2F..%2Findex.html",
    "//docs//./../assets/./index.css#top",
    "/a/b/../../docs/.",
    "/" + fuzz::nested("../", "", 600) + "index.html",
    "/" + fuzz::nested("a/", "", 3000),
};

// Fragments the Mutator can splice into seeds: separators, dot elements, percent escapes, bad
// escapes, backslash, colon, tree names and scheme prefixes.
const std::vector<std::string> kDictionary = {"/",
                                              "//",
                                              "./",
                                              "../",
                                              ".",
                                              "..",
                                              "%2e",
                                              "%2E%2E",
                                              "%2F",
                                              "%5C",
                                              "%00",
                                              "%",
                                              "%zz",
                                              "?",
                                              "#",
                                              "\\",
                                              ":",
                                              "index.html",
                                              "/index.html",
                                              "docs",
                                              "assets",
                                              "noindex",
                                              "deep",
                                              ".js",
                                              ".png",
                                              ".html",
                                              ".",
                                              "~",
                                              " ",
                                              "\xC3\xA9",
                                              "\xFF",
                                              "\x7f",
                                              "C:",
                                              "wexa://localhost",
                                              "http://localhost:5173",
                                              "file:///",
                                              "//host"};

std::shared_ptr<http::MemoryFS> tree() {
  auto fs = std::make_shared<http::MemoryFS>();
  // EXPECT_TRUE reports a failed Add but still returns the partly filled tree.
  for (const auto& [name, data] : kFiles) EXPECT_TRUE(fs->Add(name, data)) << name;
  return fs;
}

http::ResponseRecorder serve(const http::Handler& handler, const http::Request& r) {
  http::ResponseRecorder w;
  handler(w, r);
  return w;
}

// Checks one answer; returns the redirect's target for a 301.
std::optional<std::string> checkAnswer(const http::ResponseRecorder& w) {
  // A 301 must carry a Location, which is handed back so that the caller can follow it once.
  if (w.Code == http::StatusMovedPermanently) {
    const auto location = w.ResultHeader().Get("Location");
    EXPECT_FALSE(location.empty());
    return location;
  }
  if (w.Code == http::StatusNotFound) {
    EXPECT_EQ(w.Body, "404 page not found\n");
    return std::nullopt;
  }
  // Any other status, 403 or 500 included, fails here. A 200 body must equal the bytes of some
  // file in kFiles, so nothing outside the tree can be served.
  EXPECT_EQ(w.Code, http::StatusOK);
  bool ofTree = false;
  for (const auto& [name, data] : kFiles) ofTree = ofTree || w.Body == data;
  EXPECT_TRUE(ofTree) << "served bytes that are no file of the tree: " << fuzz::printable(w.Body);
  EXPECT_FALSE(w.ResultHeader().Get("Content-Type").empty());
  return std::nullopt;
}

TEST(FileServerFuzz, AnswersAreFilesOfTheTreeMissesOrOneRedirect) {
  const auto fs = tree();
  const auto direct = http::FileServer(fs);
  // frontendHandler serves the tree passed to SetFrontend, so both handlers answer from the same
  // files.
  wexa::SetFrontend(fs);
  const auto front = wexa::detail::frontendHandler();
  fuzz::Mutator m(201, kDictionary);
  int redirects = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string path = m.next(kCorpus);
    SCOPED_TRACE(fuzz::printable(path));
    const auto r = http::NewRequest("GET", "wexa://localhost" + path);
    // A path that cannot form a request is fine as long as the error says why.
    if (!r) {
      ASSERT_FALSE(r.error().message().empty());
      continue;
    }
    // Even inputs go to the bare file server and odd ones to the front-end handler.
    const auto& handler = i % 2 == 0 ? direct : front;
    const auto target = checkAnswer(serve(handler, *r));
    if (!target) continue;
    ++redirects;
    const auto ref = http::URL::Parse(*target);
    ASSERT_TRUE(ref) << *target;
    // The Location is resolved against the request URL, as a client would do, because
    // localRedirect writes relative targets such as "docs/" or "./".
    const auto next = http::resolveReference(r->URL, *ref);
    ASSERT_TRUE(next) << *target;
    SCOPED_TRACE("redirected to " + fuzz::printable(next->String()));
    const auto again = http::NewRequest("GET", next->String());
    ASSERT_TRUE(again);
    const auto w = serve(handler, *again);
    // A redirect must lead straight to an answer; a second 301 would mean the redirects can chain.
    ASSERT_NE(w.Code, http::StatusMovedPermanently) << "a second redirect, to " << w.ResultHeader().Get("Location");
    checkAnswer(w);
  }
  // Shows that the corpus and mutations actually reached the redirect paths.
  EXPECT_GT(redirects, 0);
  // Clears the global front end so that later tests do not see this tree.
  wexa::SetFrontend(nullptr);
}

TEST(FileServerFuzz, CleanPathsStayInsideTheTree) {
  fuzz::Mutator m(202, kDictionary);
  for (int i = 0; i < kInputs; ++i) {
    const std::string path = m.next(kCorpus);
    SCOPED_TRACE(fuzz::printable(path));
    // Prefixing "/" mirrors FileServer. The result must be rooted, unchanged by a second clean,
    // and free of "//".
    const std::string rooted = http::cleanPath("/" + path);
    ASSERT_TRUE(rooted.starts_with('/'));
    ASSERT_EQ(http::cleanPath(rooted), rooted);
    ASSERT_EQ(rooted.find("//"), std::string::npos);
    // Stripping the root slash must give a name that validPath accepts, which is what every
    // FileSystem lookup expects.
    const std::string name = rooted == "/" ? "." : rooted.substr(1);
    ASSERT_TRUE(http::validPath(name)) << name;
    // A name that is already valid must come back unchanged from cleanPath.
    if (http::validPath(path)) {
      ASSERT_EQ(http::cleanPath(path), path);
    }
  }
}

TEST(FileServerFuzz, PageURLsAndFilesResolveOrFailClearly) {
  fuzz::Mutator m(203, kDictionary);
  for (int i = 0; i < kInputs / 5; ++i) {
    const std::string text = m.next(kCorpus);
    SCOPED_TRACE(fuzz::printable(text));
    // A URL that resolves must parse back as absolute. The isTrusted call is made only to run it
    // on these inputs; its answer is not checked.
    const auto url = wexa::detail::resolveURL(text);
    if (url) {
      const auto parsed = http::URL::Parse(*url);
      ASSERT_TRUE(parsed) << *url;
      ASSERT_TRUE(parsed->IsAbs()) << *url;
      (void)wexa::detail::isTrusted(*url, {"http://localhost:5173/", "https://Example.test"});
    } else {
      ASSERT_FALSE(url.error().message().empty());
    }
    // resolveFile gets the text without one leading slash, and empty text is skipped.
    const std::string relative = text.starts_with('/') ? text.substr(1) : text;
    if (relative.empty()) continue;
    const auto file = wexa::detail::resolveFile(relative);
    if (!file) {
      // An absolute path's own status error, or the lookup's for a relative one
      // (on Windows "C:/x" is absolute too).
      const std::string& e = file.error().message();
      ASSERT_FALSE(e.empty());
      if (!wexa::detail::pathFromUtf8(relative).is_absolute()) {
        ASSERT_TRUE(e.starts_with("wexa: file \"") && e.ends_with("\" not found")) << e;
      }
    }
  }
}

}  // namespace
