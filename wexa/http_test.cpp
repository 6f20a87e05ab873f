/*
 * Unit tests (GoogleTest) that pin down the wexa::http helpers. They cover canonical header names,
 * the Header wrapper over the platform header map, status texts, download detection, percent
 * escaping and query parsing, request construction, body draining and the response recorder.
 * Table-driven tests stream each input into the failure message, so a mismatch names its case.
 * TrickleBody is a local platform Body that forces short reads and a trailing failure through
 * ReadAll.
 */
#include "wexa/http.hpp"

#include <gtest/gtest.h>

namespace {

namespace http = wexa::http;

// A letter at the start or after a hyphen is expected upper-cased and every other letter
// lower-cased, so "1x-y2" keeps "x" lower because it follows a digit. Names with a space, a colon
// or non-ASCII bytes are expected back unchanged.
TEST(CanonicalHeaderKey, UpperCasesWordStarts) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-cached", "X-Cached"},
      {"access-control-allow-origin", "Access-Control-Allow-Origin"},
      {"etag", "Etag"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"1x-y2", "1x-Y2"},
      {"", ""},
      {"has space", "has space"},     // not a header name: unchanged
      {"bad:colon", "bad:colon"},
      {"caf\xC3\xA9-x", "caf\xC3\xA9-x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::CanonicalHeaderKey(in), want) << in;
}

TEST(Header, OperationsUseCanonicalNames) {
  http::Header h;
  h.Set("content-type", "text/plain");
  // Add appends under the canonical name, so the two spellings here land in one list, in call
  // order.
  h.Add("X-CACHED", "true");
  h.Add("x-cached", "false");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(h.Values("X-Cached"), (std::vector<std::string>{"true", "false"}));
  // Get returns only the first value added.
  EXPECT_EQ(h.Get("x-cached"), "true");
  EXPECT_TRUE(h.Has("x-CACHED"));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());

  // Set replaces every earlier value for the name.
  h.Set("X-Cached", "only");
  EXPECT_EQ(h.Values("x-cached"), std::vector<std::string>{"only"});
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("Content-Type"));

  // The storage is the platform's header map, under canonical names.
  const wexa::platform::Header& m = h;
  // Viewing the wrapper as the platform map exposes its storage: after Del, only the canonical
  // "X-Cached" key is left.
  EXPECT_EQ(m, (wexa::platform::Header{{"X-Cached", {"only"}}}));
  http::Header back(m);
  EXPECT_EQ(back.Get("x-cached"), "only");
}

// Codes without a standard text give an empty string, whether inside a known class (299) or out of
// range (0, 999).
TEST(StatusText, StandardAndUnknownCodes) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},          {204, "No Content"},  {301, "Moved Permanently"},
      {304, "Not Modified"}, {400, "Bad Request"}, {403, "Forbidden"},
      {404, "Not Found"},    {418, "I'm a teapot"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"},  {299, ""},            {0, ""},
      {999, ""},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(http::StatusText(code), want) << code;
}

TEST(DownloadResponse, AttachmentsAndOctetStreams) {
  struct Case {
    wexa::platform::Header header;
    bool download;
  };
  // Content-Disposition is expected to match "attachment" case-insensitively after leading spaces,
  // and only its type counts ("inline; filename=attachment" is not a download). For Content-Type,
  // parameters after ";" are ignored and only the first value is looked at. An empty value list is
  // not a download.
  const Case cases[] = {
      {{{"Content-Disposition", {"attachment; filename=x.bin"}}}, true},
      {{{"Content-Disposition", {"  ATTACHMENT"}}}, true},
      {{{"Content-Disposition", {"inline; filename=attachment"}}}, false},
      {{{"Content-Type", {"application/octet-stream"}}}, true},
      {{{"Content-Type", {"Application/Octet-Stream; x=1"}}}, true},
      {{{"Content-Type", {"text/html"}}}, false},
      {{{"Content-Type", {"text/html", "application/octet-stream"}}}, false},  // the first value counts
      {{{"Content-Disposition", {}}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::isDownloadResponse(c.header), c.download) << ::testing::PrintToString(c.header);
  }
}

TEST(Unescape, PathAndQueryForms) {
  struct Case {
    const char* in;
    const char* path;   // nullptr: error
    const char* query;  // nullptr: error
  };
  const Case cases[] = {
      {"a+b%20c", "a+b c", "a b c"},
      {"%7B%22a%22%3A1%7d", "{\"a\":1}", "{\"a\":1}"},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"%2F%25", "/%", "/%"},
      {"", "", ""},
      {"%", nullptr, nullptr},
      {"%4", nullptr, nullptr},
      {"%zz", nullptr, nullptr},
      {"ok%G0", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto p = http::PathUnescape(c.in);
    const auto q = http::QueryUnescape(c.in);
    if (c.path) {
      ASSERT_TRUE(p) << c.in;
      EXPECT_EQ(*p, c.path) << c.in;
      ASSERT_TRUE(q) << c.in;
      EXPECT_EQ(*q, c.query) << c.in;
    } else {
      EXPECT_FALSE(p) << c.in;
      EXPECT_FALSE(q) << c.in;
    }
  }
  // The message quotes at most three bytes starting at the "%", fewer when the text ends first.
  EXPECT_EQ(http::QueryUnescape("x%G0").error().message(), R"(invalid URL escape "%G0")");
  EXPECT_EQ(http::QueryUnescape("x%4").error().message(), R"(invalid URL escape "%4")");
}

TEST(Escape, RoundTripsThroughUnescape) {
  // Each text holds bytes that must be escaped ("%", space, "+", a control byte, UTF-8), so each
  // round trip covers them.
  const std::string texts[] = {"plain", "a b+c", "{\"seed\":\"x/y?z&w=1\"}", "\xC3\xA9\x01~-._", "100%"};
  for (const auto& t : texts) {
    EXPECT_EQ(http::QueryUnescape(http::QueryEscape(t)).value(), t);
    EXPECT_EQ(http::PathUnescape(http::PathEscape(t)).value(), t);
  }
  // QueryEscape escapes "/", "&" and "=" and writes a space as "+". PathEscape below keeps "&" and
  // "=" but still escapes "/" and writes a space as "%20".
  EXPECT_EQ(http::QueryEscape("a b/c&d=é"), "a+b%2Fc%26d%3D%C3%A9");
  EXPECT_EQ(http::PathEscape("a b/c&d=é"), "a%20b%2Fc&d=%C3%A9");
}

TEST(ParseQuery, PairsValuesAndErrors) {
  struct Case {
    const char* query;
    http::Values want;
    const char* error;  // nullptr: none
  };
  const Case cases[] = {
      {"p=%7B%7D", {{"p", {"{}"}}}, nullptr},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, nullptr},
      {"q=a+b&empty=&flag", {{"q", {"a b"}}, {"empty", {""}}, {"flag", {""}}}, nullptr},
      {"x=1=2", {{"x", {"1=2"}}}, nullptr},
      {"&&a=1&", {{"a", {"1"}}}, nullptr},
      {"", {}, nullptr},
      {"a=%zz&b=2", {{"b", {"2"}}}, R"(invalid URL escape "%zz")"},
      {"%zz=1&b=2&c=%", {{"b", {"2"}}}, R"(invalid URL escape "%zz")"},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    const auto got = http::ParseQuery(c.query);
    EXPECT_EQ(got.values, c.want) << c.query;
    if (c.error) {
      ASSERT_TRUE(got.error) << c.query;
      EXPECT_EQ(got.error->message(), c.error) << c.query;
    } else {
      EXPECT_FALSE(got.error) << c.query << ": " << got.error->message();
    }
  }
}

TEST(Values, EncodeSortsNamesAndRoundTrips) {
  http::Values v;
  v.Add("z", "last");
  v.Add("p", R"({"seed":"a b"})");
  v.Add("p", "2");
  v.Set("a", "x&y");
  // Names come out sorted, and each name's values stay in the order they were added.
  EXPECT_EQ(v.Encode(), "a=x%26y&p=%7B%22seed%22%3A%22a+b%22%7D&p=2&z=last");
  EXPECT_EQ(http::ParseQuery(v.Encode()).values, v);
  v.Del("p");
  EXPECT_FALSE(v.Has("p"));
  EXPECT_EQ(v.Get("p"), "");
}

TEST(Error, WritesPlainTextWithLineFeed) {
  http::ResponseRecorder w;
  w.Header().Set("Content-Length", "99");
  w.Header().Set("Content-Type", "application/octet-stream");
  // Error overrides what the handler had set: Content-Length is removed, the type becomes plain
  // text and nosniff is added.
  http::Error(w, "bad chunk coordinates", http::StatusBadRequest);
  EXPECT_EQ(w.Code, 400);
  EXPECT_EQ(w.Body, "bad chunk coordinates\n");
  const auto& h = w.ResultHeader();
  EXPECT_EQ(h.map(), (wexa::platform::Header{{"Content-Type", {"text/plain; charset=utf-8"}},
                                              {"X-Content-Type-Options", {"nosniff"}}}));
}

TEST(Error, NotFoundHandler) {
  http::ResponseRecorder w;
  auto r = http::NewRequest("GET", "wexa://localhost/x");
  ASSERT_TRUE(r);
  http::NotFoundHandler()(w, *r);
  EXPECT_EQ(w.Code, 404);
  EXPECT_EQ(w.Body, "404 page not found\n");
}

TEST(NewRequest, BuildsFromMethodURLAndBody) {
  std::stop_source stop;
  // An empty method is expected to default to GET.
  auto r = http::NewRequestWithContext(stop.get_token(), "", "chunk://localhost/batch/0/0/1?p=%7B%7D",
                                       std::make_shared<http::MemoryBody>("hello"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Method, "GET");
  EXPECT_EQ(r->URL.Path, "/batch/0/0/1");
  EXPECT_EQ(r->URL.Query().Get("p"), "{}");
  // RequestURI keeps the path and query as escaped in the URL text.
  EXPECT_EQ(r->RequestURI, "/batch/0/0/1?p=%7B%7D");
  // ContentLength is taken from the in-memory body's size, 5 bytes here.
  EXPECT_EQ(r->ContentLength, 5);
  EXPECT_EQ(http::ReadAll(r->Body.get()).value(), "hello");
  EXPECT_FALSE(r->Context.stop_requested());
  // The request holds the given stop token, so a stop requested after construction is still seen.
  stop.request_stop();
  EXPECT_TRUE(r->Context.stop_requested());

  auto noBody = http::NewRequest("POST", "wexa://localhost/");
  ASSERT_TRUE(noBody);
  EXPECT_EQ(noBody->Body, nullptr);
  EXPECT_EQ(noBody->ContentLength, 0);
  // ReadAll accepts a null body and gives an empty string.
  EXPECT_EQ(http::ReadAll(noBody->Body.get()).value(), "");
}

TEST(NewRequest, RefusesBadMethodOrURL) {
  auto badMethod = http::NewRequest("GE T", "wexa://localhost/");
  ASSERT_FALSE(badMethod);
  EXPECT_EQ(badMethod.error().message(), R"(invalid method "GE T")");
  auto badURL = http::NewRequest("GET", "wexa://localhost/%zz");
  ASSERT_FALSE(badURL);
  // An escape error in the URL becomes the request error; only its phrase is checked.
  EXPECT_NE(badURL.error().message().find("invalid URL escape"), std::string::npos);
}

// A body that hands out its bytes a few at a time and then fails.
class TrickleBody final : public wexa::platform::Body {
 public:
  explicit TrickleBody(std::string data, bool failAtEnd) : data_(std::move(data)), failAtEnd_(failAtEnd) {}
  // Gives at most three bytes per call, so the 27-byte body below takes nine reads. Once the data
  // is used up, every later call returns 0 or fails, as set at construction.
  wexa::Result<std::size_t> Read(std::span<std::byte> out) override {
    if (pos_ == data_.size()) {
      if (failAtEnd_) return wexa::fail("connection reset");
      return 0;
    }
    // The least of three, the buffer size and the bytes left.
    const std::size_t n = std::min<std::size_t>({3, out.size(), data_.size() - pos_});
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string data_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
};

TEST(ReadAll, CollectsShortReadsAndReportsFailure) {
  TrickleBody ok("a longer body than one read", false);
  // ReadAll has to keep reading until a read returns 0, since no single read returns the whole
  // body.
  EXPECT_EQ(http::ReadAll(&ok).value(), "a longer body than one read");
  TrickleBody broken("abc", true);
  auto got = http::ReadAll(&broken);
  // A failed read turns the whole result into that error, even though "abc" was read before it.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "connection reset");
}

TEST(ResponseRecorder, FirstStatusWinsAndLaterHeaderChangesDoNotCount) {
  http::ResponseRecorder w;
  w.Header().Set("X-A", "1");
  w.WriteHeader(201);
  // Only the first WriteHeader sets the code; this later one is ignored.
  w.WriteHeader(500);
  w.Header().Set("X-B", "2");
  ASSERT_TRUE(http::WriteString(w, "x"));
  EXPECT_EQ(w.Code, 201);
  // ResultHeader holds the headers as they were at the first WriteHeader, so X-B, set afterwards,
  // is absent.
  EXPECT_EQ(w.ResultHeader().map(), (wexa::platform::Header{{"X-A", {"1"}}}));
}

TEST(ResponseRecorder, SniffsTheTypeOfAnUntypedBody) {
  http::ResponseRecorder w;
  // Writing without WriteHeader implies status 200, and the type is sniffed from the start of the
  // body.
  ASSERT_TRUE(http::WriteString(w, "<!DOCTYPE html><p>hi"));
  EXPECT_EQ(w.Code, 200);
  EXPECT_EQ(w.ResultHeader().Get("Content-Type"), "text/html; charset=utf-8");

  http::ResponseRecorder typed;
  typed.Header().Set("Content-Type", "application/octet-stream");
  ASSERT_TRUE(http::WriteString(typed, "<html>"));
  // An explicit Content-Type is kept rather than sniffed, even for HTML-like bytes.
  EXPECT_EQ(typed.ResultHeader().Get("Content-Type"), "application/octet-stream");
}

}  // namespace
