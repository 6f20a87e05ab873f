// The embedded viewer: every file of the Vite build, byte for byte, served
// from the tree that the program hands to the framework.
#include "wexa_frontend_gen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wexa/fileserver.hpp"
#include "wexa/http.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wexa;

// The folder the build wrote the front end into.
const fs::path builtDir = TERRAVO_FRONTEND_OUT;

// Binary mode keeps every byte as written, so the comparisons below are exact, line endings
// included.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pins the build output to exactly three files and checks that frontendFiles lists the same paths,
// in the same order, each with the same bytes as on disk.
TEST(EmbeddedViewer, EmbedsEveryBuiltFileExactly) {
  std::vector<std::string> onDisk;
  for (const auto& e : fs::recursive_directory_iterator(builtDir)) {
    // The generic form uses forward slashes, matching embedded paths such as assets/index.js on
    // every platform.
    if (e.is_regular_file()) onDisk.push_back(fs::relative(e.path(), builtDir).generic_string());
  }
  // Directory iteration order is unspecified; sorting gives the path order the embedded list is
  // expected to keep.
  std::sort(onDisk.begin(), onDisk.end());
  EXPECT_EQ(onDisk, (std::vector<std::string>{"assets/index.css", "assets/index.js", "index.html"}));

  std::vector<std::string> embedded;
  for (const auto& f : terravo::frontendFiles()) {
    embedded.emplace_back(f.path);
    EXPECT_EQ(f.data, readFile(builtDir / f.path)) << f.path;
  }
  // Comparing whole vectors catches a missing, extra or misordered entry, which the per-file byte
  // check alone would miss.
  EXPECT_EQ(embedded, onDisk);
}

TEST(EmbeddedViewer, ServesThePageAndItsAssets) {
  const auto handler = http::FileServer(terravo::frontendTree());
  struct Case {
    const char* url;
    const char* file;
    const char* type;
  };
  // The root URL must resolve to index.html, and each type is also checked against the embedded
  // entry's own contentType.
  const Case cases[] = {
      {"wexa://localhost/", "index.html", "text/html; charset=utf-8"},
      {"wexa://localhost/assets/index.js", "assets/index.js", "text/javascript; charset=utf-8"},
      {"wexa://localhost/assets/index.css", "assets/index.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    http::ResponseRecorder w;
    auto r = http::NewRequest("GET", c.url);
    ASSERT_TRUE(r) << c.url;
    handler(w, *r);
    EXPECT_EQ(w.Code, 200) << c.url;
    EXPECT_EQ(w.ResultHeader().Get("Content-Type"), c.type) << c.url;
    EXPECT_EQ(w.Body, readFile(builtDir / c.file)) << c.url;
    const auto f = std::find_if(terravo::frontendFiles().begin(), terravo::frontendFiles().end(),
                                [&](const terravo::FrontendFile& e) { return e.path == c.file; });
    ASSERT_NE(f, terravo::frontendFiles().end()) << c.file;
    EXPECT_EQ(f->contentType, c.type) << c.file;
  }
}

TEST(EmbeddedViewer, PageLoadsOneScriptAndOneStyleSheetInFrench) {
  const auto tree = terravo::frontendTree();
  // Two calls return the same pointer, so the tree is built only once.
  EXPECT_EQ(tree, terravo::frontendTree());  // made once
  const std::string page = readFile(builtDir / "index.html");
  EXPECT_NE(page.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Terravo</title>"), std::string::npos);
  EXPECT_NE(page.find("src=\"./assets/index.js\""), std::string::npos);
  EXPECT_NE(page.find("href=\"./assets/index.css\""), std::string::npos);
  // UTF-8 text survives the embedding.
  auto f = tree->Open("index.html");
  ASSERT_TRUE(f);
  std::string body(4096 * 4, '\0');
  std::size_t n = 0;
  // Reads through the tree's own file handle until a read returns zero bytes, so the text checked
  // is what the server would hand out, not the file on disk.
  while (true) {
    auto got = (*f)->Read(std::span(reinterpret_cast<std::uint8_t*>(body.data()) + n, body.size() - n));
    ASSERT_TRUE(got);
    if (*got == 0) break;
    n += *got;
  }
  body.resize(n);
  EXPECT_NE(body.find("Régénérer à froid"), std::string::npos);
  EXPECT_NE(body.find("Remplir l’écran (rayon auto)"), std::string::npos);
}

}  // namespace
