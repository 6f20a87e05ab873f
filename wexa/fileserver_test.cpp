/*
 * Unit tests for path cleaning and validation, content types, MemoryFS naming rules, FileServer
 * answers over an in-memory tree, the mapping of open errors to statuses, and DirFS on a temporary
 * folder. Most tests are tables of input and expected output run in a loop. FileServer cases go
 * through get, which builds a GET request and records the answer. DirFSTest builds a fresh folder
 * for each test and deletes it afterwards.
 */
#include "wexa/fileserver.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace http = wexa::http;
using namespace std::string_literals;

TEST(CleanPath, Table) {
  // Rooted paths lose ".." elements that have nothing to cancel, while relative ones keep them.
  // Names that only contain dots, such as "...", "..b" and "c..", are ordinary elements.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/../../b", "/b"},
      {"/./../.././", "/"},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"a/.", "a"},
      {".", "."},
      {"...", "..."},
      {"/a/..b/c..", "/a/..b/c.."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::cleanPath(in), want) << in;
}

TEST(ValidPath, Table) {
  // Only "." and "..", not names that start with dots, are rejected as elements; "..a" is valid.
  const std::pair<const char*, bool> cases[] = {
      {".", true},      {"a", true},     {"a/b.js", true}, {"", false},      {"/a", false},
      {"a/", false},    {"a//b", false}, {"./a", false},   {"a/../b", false}, {"..", false},
      {"a/.", false},   {"..a", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(http::validPath(name), want) << name;
}

TEST(TypeByExtension, TypesTheFrontEndNeeds) {
  // Extensions match with their dot and in any letter case; "js" without the dot and "" find
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".Jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".dat", ""},
      {"", ""},
      {"js", ""},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(http::TypeByExtension(ext), want) << ext;
}

TEST(MemoryFS, NamesFoldersAndErrors) {
  http::MemoryFS fs;
  ASSERT_TRUE(fs.Add("assets/js/app.js", "let x;"));
  static constexpr std::string_view kStatic = "static bytes";
  ASSERT_TRUE(fs.AddStatic("s.txt", kStatic));

  // "assets" and "assets/js" exist only because app.js was added under them.
  EXPECT_TRUE(fs.Stat(".")->IsDir);
  EXPECT_TRUE(fs.Stat("assets")->IsDir);
  EXPECT_TRUE(fs.Stat("assets/js")->IsDir);
  EXPECT_EQ(fs.Stat("assets/js/app.js")->Size, 6);
  // The size of a static file is the length of the view, 12 bytes here.
  EXPECT_EQ(fs.Stat("s.txt")->Size, 12);

  // Each of these is a near miss: a prefix, a name without its extension, or a name that is not in
  // clean form. Stat and Open must both call it missing.
  const char* missing[] = {"asset", "assets/js/app", "/assets", "assets/", "assets//js", "./s.txt", ""};
  for (const char* name : missing) {
    auto st = fs.Stat(name);
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(st.error().Is(http::errNotExist())) << name;
    auto f = fs.Open(name);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(f.error().Is(http::errNotExist())) << name;
  }
  EXPECT_EQ(fs.Stat("nope").error().message(), "stat nope: file does not exist");
  // Opening a folder fails, but not as a missing file.
  EXPECT_FALSE(fs.Open("assets"));

  // A name cannot be both a file and a folder, and must be a clean relative path.
  EXPECT_EQ(fs.Add("assets", "x").error().message(), R"(wexa: "assets" is already a folder)");
  // A file cannot gain children, just as a folder cannot be replaced by a file.
  EXPECT_EQ(fs.Add("s.txt/inner", "x").error().message(), R"(wexa: "s.txt" is already a file)");
  EXPECT_EQ(fs.Add("../up", "x").error().message(), R"(wexa: invalid file name "../up")");
  EXPECT_FALSE(fs.Add("/abs", "x"));
  EXPECT_FALSE(fs.Add(".", "x"));
  EXPECT_FALSE(fs.Stat("s.txt/inner"));
}

// Runs handler on a GET of url.
http::ResponseRecorder get(const http::Handler& handler, const std::string& url) {
  http::ResponseRecorder w;
  auto r = http::NewRequest("GET", url);
  EXPECT_TRUE(r) << url;
  // The handler runs only for a URL that parses; otherwise the empty recorder is returned.
  if (r) handler(w, *r);
  return w;
}

const std::string kIndex = "<!doctype html><title>app</title>";
// The s suffix keeps the zero bytes that a plain literal would cut short.
const std::string kPNG = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s;

std::shared_ptr<http::MemoryFS> frontTree() {
  auto fs = std::make_shared<http::MemoryFS>();
  const std::pair<std::string, std::string> files[] = {
      {"index.html", kIndex},
      {"assets/app.js", "import './x.js';"},
      {"assets/style.css", "body{}"},
      {"assets/logo.png", kPNG},
      {"assets/Upper.JSON", "{}"},
      {"assets/blob.dat", "<html><p>sniffed"},
      {"assets/raw", "\x01\x02\x03"s},
      {"docs/index.html", "docs page"},
      {"noindex/a.txt", "a"},
      {"deep/index.html/x.txt", "index.html is a folder here"},
  };
  for (const auto& [name, data] : files) EXPECT_TRUE(fs->Add(name, data)) << name;
  return fs;
}

TEST(FileServer, ServesFilesFoldersRoutesAndMisses) {
  const auto handler = http::FileServer(frontTree());
  struct Case {
    const char* url;
    int code;
    const char* type;      // "" for none
    std::string body;
    const char* location;  // "" for none
  };
  const std::string notFound = "404 page not found\n";
  // Unless a Location is given, each row checks code, content type, body and that no Location
  // header is set.
  const Case cases[] = {
      {"wexa://localhost/", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost/assets/app.js", 200, "text/javascript; charset=utf-8", "import './x.js';", ""},
      {"wexa://localhost/assets/style.css", 200, "text/css; charset=utf-8", "body{}", ""},
      {"wexa://localhost/assets/logo.png", 200, "image/png", kPNG, ""},
      {"wexa://localhost/assets/Upper.JSON", 200, "application/json", "{}", ""},
      {"wexa://localhost/assets/blob.dat", 200, "text/html; charset=utf-8", "<html><p>sniffed", ""},
      {"wexa://localhost/assets/raw", 200, "application/octet-stream", "\x01\x02\x03"s, ""},
      // Client-side routes: no extension and nothing by that name.
      {"wexa://localhost/settings/profile", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost/settings?tab=2", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost/assets/app", 200, "text/html; charset=utf-8", kIndex, ""},
      // Missing files.
      {"wexa://localhost/missing.png", 404, "text/plain; charset=utf-8", notFound, ""},
      {"wexa://localhost/assets/missing.js", 404, "text/plain; charset=utf-8", notFound, ""},
      {"wexa://localhost/v1.2/route", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost/route.v2", 404, "text/plain; charset=utf-8", notFound, ""},
      // Folders.
      {"wexa://localhost/docs/", 200, "text/html; charset=utf-8", "docs page", ""},
      {"wexa://localhost/docs", 301, "", "", "docs/"},
      {"wexa://localhost/a/b/docs?x=1", 200, "text/html; charset=utf-8", kIndex, ""},
      {"wexa://localhost/docs?x=1", 301, "", "", "docs/?x=1"},
      {"wexa://localhost/noindex/", 404, "text/plain; charset=utf-8", notFound, ""},
      {"wexa://localhost/deep/", 404, "text/plain; charset=utf-8", notFound, ""},
      // Redirects of ".../index.html" to the folder.
      {"wexa://localhost/index.html", 301, "", "", "./"},
      {"wexa://localhost/docs/index.html?x=1", 301, "", "", "./?x=1"},
      // Untidy paths are cleaned and stay inside the tree.
      {"wexa://localhost//assets//app.js", 200, "text/javascript; charset=utf-8", "import './x.js';", ""},
      {"wexa://localhost/x/../../assets/./app.js", 200, "text/javascript; charset=utf-8", "import './x.js';", ""},
      {"wexa://localhost/%2e%2e/%2E%2E/assets/style.css", 200, "text/css; charset=utf-8", "body{}", ""},
  };
  for (const auto& c : cases) {
    const auto w = get(handler, c.url);
    EXPECT_EQ(w.Code, c.code) << c.url;
    EXPECT_EQ(w.ResultHeader().Get("Content-Type"), c.type) << c.url;
    EXPECT_EQ(w.Body, c.body) << c.url;
    EXPECT_EQ(w.ResultHeader().Get("Location"), c.location) << c.url;
  }
}

TEST(FileServer, RouteWithoutRootIndexIsNotFound) {
  auto fs = std::make_shared<http::MemoryFS>();
  ASSERT_TRUE(fs->Add("assets/app.js", "x"));
  const auto handler = http::FileServer(fs);
  // With no root index.html, both a route and the root fall through to a failed Open and answer
  // 404.
  for (const char* url : {"wexa://localhost/settings", "wexa://localhost/"}) {
    const auto w = get(handler, url);
    EXPECT_EQ(w.Code, 404) << url;
    EXPECT_EQ(w.Body, "404 page not found\n") << url;
  }
}

TEST(FileServer, KeepsATypeSetBeforehand) {
  const auto files = http::FileServer(frontTree());
  const http::Handler handler = [&files](http::ResponseWriter& w, const http::Request& r) {
    w.Header().Set("Content-Type", "text/x-custom");
    files(w, r);
  };
  // The preset type wins both over an extension's type and over sniffing.
  EXPECT_EQ(get(handler, "wexa://localhost/assets/app.js").ResultHeader().Get("Content-Type"), "text/x-custom");
  EXPECT_EQ(get(handler, "wexa://localhost/assets/raw").ResultHeader().Get("Content-Type"), "text/x-custom");
}

// A tree whose every file exists but fails to open with the given error.
class FailingFS final : public http::FileSystem {
 public:
  explicit FailingFS(wexa::Error err) : err_(std::move(err)) {}
  // Stat reports "." as a folder and every other name as a one-byte file, so every URL reaches
  // Open.
  wexa::Result<http::FileInfo> Stat(std::string_view name) const override {
    return http::FileInfo{.IsDir = name == ".", .Size = 1};
  }
  wexa::Result<std::unique_ptr<http::File>> Open(std::string_view) const override { return wexa::fail(err_); }

 private:
  wexa::Error err_;
};

TEST(FileServer, MapsOpenErrorsToStatuses) {
  struct Case {
    wexa::Error err;
    int code;
    const char* body;
  };
  const Case cases[] = {
      {wexa::Error::wrap("open a.js: file does not exist", http::errNotExist()), 404, "404 page not found\n"},
      {wexa::Error::wrap("open a.js: permission denied", http::errPermission()), 403, "403 Forbidden\n"},
      {wexa::Error("open a.js: device not ready"), 500, "500 Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    const auto handler = http::FileServer(std::make_shared<FailingFS>(c.err));
    // A file, the root's index and a route each reach Open by a different path: serveFile
    // directly, through the folder's index, and through the existing-name check.
    for (const char* url : {"wexa://localhost/a.js", "wexa://localhost/", "wexa://localhost/route"}) {
      const auto w = get(handler, url);
      EXPECT_EQ(w.Code, c.code) << c.err.message() << " " << url;
      EXPECT_EQ(w.Body, c.body) << c.err.message() << " " << url;
    }
  }
}

class DirFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the test so that tests do not share it; it is deleted first in
    // case an earlier run left it behind.
    top_ = std::filesystem::temp_directory_path() /
           ("wexa-fileserver-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(top_);
    std::filesystem::create_directories(top_ / "root" / "assets");
    // secret.txt sits next to root, not inside it, so the escape tests can check that it never
    // appears in a body.
    write("secret.txt", "outside the tree");
    write("root/index.html", kIndex);
    write("root/assets/app.js", "let a = 1;");
    // Larger than the 32 KiB copy buffer, so it needs several reads; it starts with "<html>" and
    // has no known extension, so its type is sniffed.
    big_ = std::string(100 * 1024 + 7, 'x');
    big_.replace(0, 6, "<html>");
    write("root/assets/big.bin", big_);
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  void write(const std::string& name, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before any
    // test reads them.
    std::ofstream(top_ / name, std::ios::binary) << data;
  }

  std::filesystem::path top_;
  std::string big_;
};

TEST_F(DirFSTest, ServesTheFolder) {
  const auto handler = http::FileServer(std::make_shared<http::DirFS>(top_ / "root"));
  auto w = get(handler, "wexa://localhost/");
  EXPECT_EQ(w.Code, 200);
  EXPECT_EQ(w.Body, kIndex);
  w = get(handler, "wexa://localhost/assets/app.js");
  EXPECT_EQ(w.ResultHeader().Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(w.Body, "let a = 1;");
  // A file larger than one read, typed from its first bytes.
  w = get(handler, "wexa://localhost/assets/big.bin");
  EXPECT_EQ(w.ResultHeader().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Body, big_);
  w = get(handler, "wexa://localhost/some/route");
  EXPECT_EQ(w.Body, kIndex);
}

TEST_F(DirFSTest, NoRequestLeavesTheFolder) {
  const auto handler = http::FileServer(std::make_shared<http::DirFS>(top_ / "root"));
  const char* urls[] = {
      "wexa://localhost/../secret.txt",
      "wexa://localhost/assets/../../secret.txt",
      "wexa://localhost/%2e%2e/secret.txt",
      "wexa://localhost/..%2fsecret.txt",
      "wexa://localhost/..%5csecret.txt",
      "wexa://localhost/assets%5c..%5c..%5csecret.txt",
  };
  // Each URL must end as 404 and never return the secret bytes, whether it is cleaned inside the
  // tree or rejected by DirFS.
  for (const char* url : urls) {
    const auto w = get(handler, url);
    EXPECT_EQ(w.Code, 404) << url;
    EXPECT_EQ(w.Body.find("outside"), std::string::npos) << url;
  }
}

TEST_F(DirFSTest, StatAndOpenErrors) {
  http::DirFS fs(top_ / "root");
  EXPECT_TRUE(fs.Stat(".")->IsDir);
  EXPECT_EQ(fs.Stat("assets/app.js")->Size, 10);
  // "assets/app.js/x" fails at the file system because app.js is not a folder. The backslash and
  // colon names are rejected by DirFS before any lookup.
  const char* missing[] = {"nope.js", "assets/app.js/x", "../secret.txt", "assets\\app.js", "C:x"};
  for (const char* name : missing) {
    auto st = fs.Stat(name);
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(st.error().Is(http::errNotExist())) << name << ": " << st.error().message();
    auto f = fs.Open(name);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(f.error().Is(http::errNotExist())) << name << ": " << f.error().message();
  }
  auto dir = fs.Open("assets");
  ASSERT_FALSE(dir);
  // Opening a folder gives its own message instead of a not-exist error.
  EXPECT_EQ(dir.error().message(), "open assets: is a directory");
}

}  // namespace
