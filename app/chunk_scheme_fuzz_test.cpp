// Bounded fuzzing of the chunk scheme's handler: request URLs whose paths
// and parameters are mutated from a small corpus, and whole URLs mutated
// after that. Every answer is a chunk (2048 bytes), a batch of whole 2056-byte
// records for a square of the asked radius, the floor's asked number of
// bytes, or a 400 with one of the endpoint's messages.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_scheme.hpp"
#include "wexa/http.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/testing/fuzz.hpp"
#include "world.hpp"
#include "world_service.hpp"

namespace {

namespace fuzz = wexa::testing::fuzz;
namespace http = wexa::http;
using namespace terravo;

// The number of URLs generated, each run through the handler unless the request parser refuses it
// or the radius is skipped.
constexpr int kInputs = 4000;

// Paths aimed at every branch: signs and int64 extremes, slashes the handler trims, batch radii of
// 1, 2, 0, below 0 and one above the maximum, wrong segment counts and case, floor sizes inside
// the limit and one above it, and a path 600 segments deep.
const std::vector<std::string> kPaths = {"/0/0",
                                         "/-1/+2",
                                         "//3/4//",
                                         "/9223372036854775807/-9223372036854775808",
                                         "/batch/0/0/1",
                                         "/batch/-5/7/2",
                                         "/batch/0/0/0",
                                         "/batch/0/0/-3",
                                         "/batch/1/2/65",
                                         "/batch/1/2",
                                         "/Batch/0/0/1",
                                         "/1/x",
                                         "/",
                                         "",
                                         "/a/b/c",
                                         "/batch/9223372036854775807/9223372036854775807/2",
                                         "/batch/+1/-0/+1",
                                         "/floor/2056",
                                         "/floor/4194305",
                                         "/" + fuzz::nested("0/", "", 600)};

// Parameters ranging from empty and complete to extreme numbers, a fractional octave count, nulls,
// wrong types, a top-level array, an empty p (refused before decoding) and deep nesting.
const std::vector<std::string> kParams = {
    "{}",
    R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
    R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})",
    R"({"seed":"-123456789012345678","scale":0.5,"octaves":9223372036854775807,"seaLevel":-9223372036854775808})",
    R"({"seed":"\u00e9\ud83d\ude00","amplitude":1e308,"redistribution":-1e308,"ridges":1e-308,"trees":true})",
    R"({"octaves":2.5})",
    R"({"seed":null,"trees":null,"Scale":5})",
    R"({"seed":1})",
    "[]",
    "",
    "[" + fuzz::nested("[", "]", 600) + "]",
    fuzz::nested(R"({"seed":)", "}", 2000, "\"x\""),
};

// Tokens the mutator may splice in: separators, endpoint names, numbers at the radius limit (64,
// 65) and the int64 limits and one past them, URL escapes, JSON syntax, and awkward Unicode and
// raw bytes.
const std::vector<std::string> kDictionary = {"/",
                                              "//",
                                              "batch",
                                              "/batch",
                                              "floor",
                                              "/floor",
                                              "4194304",
                                              "-",
                                              "+",
                                              "0",
                                              "1",
                                              "2",
                                              "-1",
                                              "64",
                                              "65",
                                              "9223372036854775807",
                                              "9223372036854775808",
                                              "-9223372036854775809",
                                              " ",
                                              "%20",
                                              "%2F",
                                              "?",
                                              "&",
                                              "=",
                                              "#",
                                              "p=",
                                              "?p=",
                                              "&p=",
                                              "{",
                                              "}",
                                              "[",
                                              "]",
                                              ",",
                                              ":",
                                              "\"",
                                              "\\",
                                              "null",
                                              "true",
                                              "1e309",
                                              "0.0",
                                              "\"seed\"",
                                              "\"scale\"",
                                              "\"octaves\"",
                                              "\"amplitude\"",
                                              "\"seaLevel\"",
                                              "\"trees\"",
                                              "\\u0000",
                                              "\\ud800",
                                              "\xE2\x80\xA8",
                                              "\xFF"};

// Every fixed refusal text; 4194304 is maxFloorBytes. The radius refusal embeds the asked number,
// so check matches it separately.
const std::array<std::string_view, 5> kMessages = {"want ?p=<params>", "bad batch coordinates", "bad chunk coordinates",
                                                   "want /<cx>/<cz>?p=<params>",
                                                   "want /floor/<bytes> with 1 to 4194304 bytes"};

// The radius a batch path asks for, when it reads as one; fuzzing skips
// valid radii above 3 only to stay fast (larger squares have tests of their own).
std::string_view trimmed(const http::URL& u) {
  // Trims the same way as the handler's segments, so both agree on whether a path starts with
  // batch or floor.
  std::string_view p = u.Path;
  while (p.starts_with('/')) p.remove_prefix(1);
  while (p.ends_with('/')) p.remove_suffix(1);
  return p;
}

std::optional<std::int64_t> batchRadius(const http::URL& u) {
  const auto p = trimmed(u);
  // On a path that starts "batch/", the text after the last slash is read as the radius; it is
  // only used on 200 answers, which require the handler's four-segment batch.
  if (!p.starts_with("batch/")) return std::nullopt;
  const auto last = p.rfind('/');
  return parseInt64(p.substr(last + 1));
}

// The size a floor path asks for, when the path is one.
std::optional<std::int64_t> floorSize(const http::URL& u) {
  const auto p = trimmed(u);
  if (!p.starts_with("floor/")) return std::nullopt;
  // Six characters skip "floor/": "floor/2056" gives 2056.
  return parseInt64(p.substr(6));
}

void check(const http::ResponseRecorder& w, const http::URL& u) {
  const auto& h = w.ResultHeader();
  // A 400 must carry http::Error's headers and a body that is one known message plus a newline.
  if (w.Code == http::StatusBadRequest) {
    EXPECT_EQ(h.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff");
    ASSERT_TRUE(w.Body.ends_with('\n')) << w.Body;
    const std::string_view message(w.Body.data(), w.Body.size() - 1);
    bool known = false;
    for (const auto m : kMessages) known = known || message == m;
    // The radius refusal echoes any number the request asked for, but always names the maximum of
    // 64.
    known = known || (message.starts_with("radius ") && message.ends_with(" is above the maximum of 64"));
    EXPECT_TRUE(known) << fuzz::printable(w.Body);
    return;
  }
  // The handler writes no other codes, so anything that is not a refusal must be a 200.
  ASSERT_EQ(w.Code, http::StatusOK) << w.Body;
  EXPECT_EQ(h.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), "*");
  // Only single chunks set X-Cached, so an empty header separates floor and batch answers from
  // chunks.
  if (const auto bytes = floorSize(u); bytes && h.Get("X-Cached").empty()) {
    // A floor answer implies its size passed the handler's 1 to maxFloorBytes check.
    ASSERT_GE(*bytes, 1);
    ASSERT_LE(*bytes, static_cast<std::int64_t>(maxFloorBytes));
    EXPECT_EQ(w.Body.size(), static_cast<std::size_t>(*bytes));
  } else if (const auto r = batchRadius(u); r && h.Get("X-Cached").empty()) {
    // The square has side 2r, so 4r² records: r = 2 gives 16 records of 2056 bytes, 32896 in all,
    // while r ≤ 0 gives an empty body.
    const std::size_t n = *r > 0 ? static_cast<std::size_t>(4 * *r * *r) : 0;
    EXPECT_EQ(w.Body.size(), n * (8 + chunkBytes));
  } else {
    // Every remaining 200 is one chunk, and its X-Cached header is set either way.
    EXPECT_EQ(w.Body.size(), chunkBytes);
    EXPECT_TRUE(h.Get("X-Cached") == "true" || h.Get("X-Cached") == "false");
  }
}

TEST(ChunkSchemeFuzz, EveryAnswerIsChunksOrAKnownError) {
  // One World serves every input, so a repeated chunk can come back with X-Cached true.
  const auto world = std::make_shared<World>();
  const auto handler = serveChunk(world);
  // The mutator gets a fixed seed of 401 and the dictionary above.
  fuzz::Mutator m(401, kDictionary);
  int ok = 0;
  int refused = 0;
  for (int i = 0; i < kInputs; ++i) {
    std::string url;
    switch (m.below(4)) {
      case 0:  // a mutated path
        url = "chunk://localhost" + m.next(kPaths) + "?p=" + http::QueryEscape(m.pick(std::span(kParams)));
        break;
      case 1:  // mutated parameters, escaped as the viewer does
        url = "chunk://localhost" + m.pick(std::span(kPaths)) + "?p=" + http::QueryEscape(m.next(kParams));
        break;
      case 2:  // both, unescaped
        // Unescaped parameters can put &, # or spaces into the raw URL, cutting or breaking the
        // query before the handler sees it.
        url = "chunk://localhost" + m.next(kPaths) + "?p=" + m.next(kParams);
        break;
      default:  // the whole URL mutated
        url = "chunk://localhost" + m.pick(std::span(kPaths)) + "?p=" + http::QueryEscape(m.pick(std::span(kParams)));
        m.mutate(url);
        m.mutate(url);
        break;
    }
    SCOPED_TRACE(fuzz::printable(url));
    const auto r = http::NewRequest("GET", url);
    // URLs that NewRequest refuses never reach the handler, but each must come with an error
    // message.
    if (!r) {
      ASSERT_FALSE(r.error().message().empty());
      continue;
    }
    // Radii above the maximum are still sent, since the handler refuses them before generating
    // anything.
    if (const auto radius = batchRadius(r->URL); radius && *radius > 3 && *radius <= maxRadius) continue;
    http::ResponseRecorder w;
    handler(w, *r);
    check(w, r->URL);
    (w.Code == http::StatusOK ? ok : refused)++;
  }
  // Out of 4000 inputs, at least 100 must succeed and 1000 be refused, so the corpus keeps both
  // outcomes exercised.
  EXPECT_GT(ok, kInputs / 40);
  EXPECT_GT(refused, kInputs / 4);
}

}  // namespace
