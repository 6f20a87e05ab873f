/*
 * Example-based tests of URL parsing, the text form, the escaped request parts and reference
 * resolution. Each test walks a table of cases: it parses text with URL::Parse, then compares
 * fields, String() output or error messages exactly, so any change in escaping or error wording
 * shows up here. The resolution tests take their cases from RFC 3986 section 5.4, and from page
 * URLs resolved against the application's own scheme and a development server origin.
 */
#include "wexa/http_url.hpp"

#include <gtest/gtest.h>

namespace {

using wexa::http::URL;

// The cases show the parsing rules. Only the scheme is lower-cased: "HTTP" becomes "http" while
// the host keeps "Chunk.LOCALHOST". Path and Fragment are unescaped, so "%20" becomes a space and
// "%21" becomes "!", and "%2F" turns into a plain "/" in Path. A text without "//" has no host,
// and the empty text gives an all-empty URL.
TEST(URLParse, SplitsComponents) {
  struct Case {
    const char* text;
    URL want;  // RawPath and RawFragment are checked separately
  };
  const Case cases[] = {
      {"chunk://localhost/0/0?p=%7B%7D", {.Scheme = "chunk", .Host = "localhost", .Path = "/0/0", .RawQuery = "p=%7B%7D"}},
      {"HTTP://Chunk.LOCALHOST:8080/a%20b/c#frag%21",
       {.Scheme = "http", .Host = "Chunk.LOCALHOST:8080", .Path = "/a b/c", .Fragment = "frag!"}},
      {"http://u:p@[::1]:80/", {.Scheme = "http", .User = "u:p", .Host = "[::1]:80", .Path = "/"}},
      {"wexa://localhost", {.Scheme = "wexa", .Host = "localhost"}},
      {"file:///C:/dir/x.html", {.Scheme = "file", .Path = "/C:/dir/x.html"}},
      {"mailto:someone@example.com", {.Scheme = "mailto", .Path = "someone@example.com"}},
      {"/settings/profile?", {.Path = "/settings/profile", .ForceQuery = true}},
      {"a/../b?x=1", {.Path = "a/../b", .RawQuery = "x=1"}},
      {"//host/p", {.Host = "host", .Path = "/p"}},
      {"", {}},
      {"http://x//a//b/", {.Scheme = "http", .Host = "x", .Path = "//a//b/"}},
      {"http://x/a%2Fb", {.Scheme = "http", .Host = "x", .Path = "/a/b"}},
  };
  // RawPath and RawFragment are left out of the comparison, so the want values need not spell
  // them.
  for (const auto& c : cases) {
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.want.Scheme) << c.text;
    EXPECT_EQ(u->User, c.want.User) << c.text;
    EXPECT_EQ(u->Host, c.want.Host) << c.text;
    EXPECT_EQ(u->Path, c.want.Path) << c.text;
    EXPECT_EQ(u->RawQuery, c.want.RawQuery) << c.text;
    EXPECT_EQ(u->ForceQuery, c.want.ForceQuery) << c.text;
    EXPECT_EQ(u->Fragment, c.want.Fragment) << c.text;
  }
}

// The parser escapes such text. In the query, braces, quotes and the space are escaped (the space
// as "%20", not "+") while ":" stays. In the path, the raw bytes stay in Path and are escaped only
// by String(). Brackets are escaped in the path but kept around the IPv6 host.
TEST(URLParse, AcceptsWhatBrowsersLeaveUnescaped) {
  struct Case {
    const char* text;
    const char* path;
    const char* rawQuery;
    const char* string;
  };
  const Case cases[] = {
      {"chunk://localhost/0/0?p={\"seed\":\"a b\"}", "/0/0", "p=%7B%22seed%22:%22a%20b%22%7D",
       "chunk://localhost/0/0?p=%7B%22seed%22:%22a%20b%22%7D"},
      {"http://x/a b/\xC3\xA9", "/a b/\xC3\xA9", "", "http://x/a%20b/%C3%A9"},
      {"http://x/p?a[0]=|^`", "/p", "a%5B0%5D=%7C%5E%60", "http://x/p?a%5B0%5D=%7C%5E%60"},
      {"http://[::1]:5173/x[y]", "/x[y]", "", "http://[::1]:5173/x%5By%5D"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->RawQuery, c.rawQuery) << c.text;
    EXPECT_EQ(u->String(), c.string) << c.text;
  }
  // The query's values come out as they were meant.
  EXPECT_EQ(URL::Parse("chunk://localhost/0/0?p={\"seed\":\"a b\"}")->Query().Get("p"), R"({"seed":"a b"})");
}

// Each message reads parse, then the input in quotes with control characters written as escapes,
// then the reason; the syntax errors name the character given in each case.
TEST(URLParse, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/a%2", R"(parse "http://x/a%2": invalid URL escape "%2")"},
      {"http://x/a\nb", R"(parse "http://x/a\nb": invalid control character in URL)"},
      {"http://x:port/", R"(parse "http://x:port/": invalid URL syntax at "/")"},
      {"http://bad host/", R"(parse "http://bad host/": invalid URL syntax at " ")"},
      {"1abc:x", R"(parse "1abc:x": invalid URL syntax at ":")"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

// Parsing and printing must give back the text unchanged. Escapes such as "%2F", "%7B" and "%20"
// survive through RawPath, RawQuery and RawFragment, a bare "?" survives through ForceQuery, and
// "%7e" stays escaped.
TEST(URLString, RoundTripsAndKeepsEscapes) {
  const char* texts[] = {
      "chunk://localhost/batch/-1/+2/3?p=%7B%22seed%22%3A%22x%22%7D",
      "http://a/b%2Fc/d?x=1#sec%20two",
      "wexa://localhost/",
      "http://[::1]:5173/",
      "file:///C:/x",
      "mailto:a@b",
      "/p?",
      "../x",
      "//h/p",
      "http://x/%7e",  // kept as written although "~" needs no escape
  };
  for (const char* text : texts) {
    auto u = URL::Parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->String(), text);
  }
}

TEST(URLString, RebuildsFromChangedFields) {
  auto u = URL::Parse("chunk://localhost/a%2Fb/c?x=1#f");
  ASSERT_TRUE(u);
  // Rewriting scheme and host keeps path, query and fragment as written.
  u->Scheme = "http";
  u->Host = "chunk.localhost";
  // "%2F" survives only because RawPath still matches Path "/a/b/c"; escaping Path afresh would
  // give "/a/b/c".
  EXPECT_EQ(u->String(), "http://chunk.localhost/a%2Fb/c?x=1#f");
  // A path changed without RawPath is escaped afresh.
  u->Path = "/new path/ü";
  // "ü" is two UTF-8 bytes, each written as a %XX escape; the stale RawPath "/a%2Fb/c" no longer
  // matches Path and is ignored.
  EXPECT_EQ(u->String(), "http://chunk.localhost/new%20path/%C3%BC?x=1#f");

  // A path without a leading "/" gets one when the URL has a host; without it the path would run
  // into the host name.
  URL built{.Scheme = "wexa", .Host = "localhost", .Path = "assets/app.js"};
  EXPECT_EQ(built.String(), "wexa://localhost/assets/app.js");
  // A relative path whose first element has a colon must not read as a scheme.
  URL relative{.Path = "a:b/c"};
  // Prefixing "./" keeps "a:" from being read as a scheme when the text is parsed.
  EXPECT_EQ(relative.String(), "./a:b/c");
  // Parsing keeps "./" in Path: Parse leaves dot segments in place (compare "a/../b" above), and
  // only resolution removes them.
  EXPECT_EQ(URL::Parse(relative.String())->Path, "./a:b/c");
}

// RequestURI falls back to "/" for an empty path and keeps a bare "?". Hostname drops the IPv6
// brackets, and Port is empty when Host has none.
TEST(URLParts, RequestURIHostnameAndPort) {
  struct Case {
    const char* text;
    const char* requestURI;
    const char* hostname;
    const char* port;
  };
  const Case cases[] = {
      {"chunk://localhost/0/0?p=%7B%7D", "/0/0?p=%7B%7D", "localhost", ""},
      {"http://localhost:5173", "/", "localhost", "5173"},
      {"http://[::1]:8080/a%20b?", "/a%20b?", "::1", "8080"},
      {"http://[::1]/", "/", "::1", ""},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->RequestURI(), c.requestURI) << c.text;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(u->Port(), c.port) << c.text;
  }
}

// The examples of RFC 3986 section 5.4.
TEST(ResolveReference, FollowsRFC3986Examples) {
  // The base the RFC's examples use. ";p" is part of the last segment "d;p", which a relative path
  // replaces, as ";x" giving "/b/c/;x" shows.
  const auto base = URL::Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // Surplus ".." segments stop at the root ("../../../g" gives "/g"), and dot segments inside a
  // query or fragment are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& [ref, want] : cases) {
    auto r = URL::Parse(ref);
    ASSERT_TRUE(r) << ref;
    auto got = wexa::http::resolveReference(*base, *r);
    ASSERT_TRUE(got) << ref << ": " << got.error().message();
    EXPECT_EQ(got->String(), want) << ref;
  }
}

TEST(ResolveReference, PageURLsAgainstTheApplicationAndDevelopmentOrigins) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"wexa://localhost/", "/", "wexa://localhost/"},
      {"wexa://localhost/", "settings?tab=1", "wexa://localhost/settings?tab=1"},
      {"http://localhost:5173", "/settings", "http://localhost:5173/settings"},
      {"http://localhost:5173/app/", "../x.js", "http://localhost:5173/x.js"},
      {"wexa://localhost/", "https://example.com/a", "https://example.com/a"},
  };
  for (const auto& c : cases) {
    // The dereferences assume that every text in the table parses.
    auto got = wexa::http::resolveReference(*URL::Parse(c.base), *URL::Parse(c.ref));
    ASSERT_TRUE(got) << c.ref << ": " << got.error().message();
    EXPECT_EQ(got->String(), c.want) << c.base << " + " << c.ref;
  }
}

// A base without a scheme is refused, and the message quotes the base's text form.
TEST(ResolveReference, NeedsAnAbsoluteBase) {
  auto got = wexa::http::resolveReference(*URL::Parse("/relative"), *URL::Parse("x"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(resolve reference: base "/relative" is not absolute)");
}

}  // namespace
