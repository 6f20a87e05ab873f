// Bounded fuzzing of URL parsing, reference resolution and the escaping
// rules of paths and query strings. A text is refused with a "parse ..."
// error or gives a URL whose text form is stable (it parses to a URL with
// the same text form); resolution against absolute bases gives absolute URLs
// without dot segments, or a "resolve reference: ..." error; escaping and
// unescaping are inverse, and a parsed query encodes to text that parses
// back to it.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/http_url.hpp"
#include "wexa/internal/testing/fuzz.hpp"

namespace {

namespace fuzz = wexa::testing::fuzz;
using wexa::http::URL;

// Each of the three tests draws this many inputs; the first two also require that more than a
// quarter of them (over 1250) succeed.
constexpr int kInputs = 5000;  // per property

// Inputs start from these texts. They include URLs of the framework's own schemes and of common
// ones, relative references, and edge cases: an empty text, an IPv6 zone, a bad escape, an
// oversized port and raw non-ASCII bytes. Two long texts are built with fuzz::nested from "../"
// and "a/" pieces.
const std::vector<std::string> kCorpus = {
    "chunk://localhost/0/0?p=%7B%22seed%22%3A%22a%22%7D",
    "chunk://localhost/batch/-3/+4/2?p={\"seed\":\"a b\",\"trees\":true}",
    "http://chunk.localhost/1/2?p=%7B%7D#frag",
    "HTTP://User:Pass@[::1]:5173/a%20b/./c/../d?x=1&x=2&y=%2B+#f%21",
    "wexa://localhost/",
    "wexa://localhost/assets/index.js",
    "file:///C:/dir/x.html",
    "mailto:someone@example.com",
    "about:blank",
    "data:text/plain;base64,SGk=",
    "/settings/profile?",
    "../../a/b/../c?#",
    "./g;x=1/../y",
    "//host:0/p",
    "?q",
    "#only",
    "",
    "http://[fe80::1%25eth0]:8080/",
    "http://x/%zz",
    "http://x/a%2Fb%2e%2E/",
    "http://x:99999999999999999999/",
    "http://\xC3\xA9.example/\xE2\x80\xA8?\xFF",
    "a:" + fuzz::nested("../", "", 600),
    "http://x/" + fuzz::nested("a/", "", 2000) + fuzz::nested("../", "", 2500),
};

// Every base has a scheme, as resolveReference requires, and each must parse, which is checked
// before the loop. Between them they cover an empty path, an authority with a port or an IPv6
// host, a query, and a path without authority.
const std::vector<std::string> kBases = {
    "wexa://localhost/", "http://a/b/c/d;p?q", "http://localhost:5173/app/", "chunk://localhost/batch/0/0/1?p=x",
    "file:///tmp/",      "mailto:x@y",         "http://u@[::1]:1/",
};

// Fragments handed to each Mutator: delimiters, dot segments in plain and escaped form, malformed
// escapes, control and non-ASCII bytes, scheme and authority starts, and the characters that Parse
// accepts unescaped.
const std::vector<std::string> kDictionary = {"/",
                                              "//",
                                              "./",
                                              "../",
                                              ".",
                                              "..",
                                              "%2e",
                                              "%2E%2E",
                                              "%2F",
                                              "%",
                                              "%0",
                                              "%00",
                                              "%zz",
                                              "%C3%A9",
                                              "?",
                                              "#",
                                              "&",
                                              "=",
                                              ";",
                                              "+",
                                              ":",
                                              "@",
                                              "[",
                                              "]",
                                              "[::1]",
                                              "[v1.x]",
                                              ":80",
                                              ":",
                                              " ",
                                              "\t",
                                              "\n",
                                              "\x7f",
                                              "\xFF",
                                              "\xC3\xA9",
                                              "http:",
                                              "https://",
                                              "wexa://localhost",
                                              "chunk:",
                                              "file:///",
                                              "//host",
                                              "localhost",
                                              "p=",
                                              "x=1&x=2",
                                              "a%3Db=c%26d",
                                              "\\",
                                              "{",
                                              "}",
                                              "\"",
                                              "|",
                                              "^",
                                              "`",
                                              "<",
                                              ">"};

TEST(URLFuzz, ParseGivesAStableTextFormOrAParseError) {
  fuzz::Mutator m(101, kDictionary);
  int parsed = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(kCorpus);
    // Attaches the input to every failure below, so a failing case can be reproduced.
    SCOPED_TRACE(fuzz::printable(text));
    const auto u = URL::Parse(text);
    if (!u) {
      // A refusal must come from the parser's own error path, whose messages start with parse and
      // the quoted text, as in the RefusesMalformedText cases.
      ASSERT_TRUE(u.error().message().starts_with("parse \"")) << u.error().message();
      continue;
    }
    ++parsed;
    // Stability: the text form must parse again and print identically, and the scheme, unescaped
    // path, raw query and fragment must come back unchanged.
    const std::string once = u->String();
    const auto again = URL::Parse(once);
    ASSERT_TRUE(again) << once << ": " << again.error().message();
    ASSERT_EQ(again->String(), once);
    ASSERT_EQ(again->Scheme, u->Scheme);
    ASSERT_EQ(again->Path, u->Path);
    ASSERT_EQ(again->RawQuery, u->RawQuery);
    ASSERT_EQ(again->Fragment, u->Fragment);
    (void)u->RequestURI();
    (void)u->Hostname();
    (void)u->Port();
    (void)u->Query();
  }
  // Guards against inputs mutated so far that almost all are refused, which would leave the
  // stability checks above unexercised: with 5000 inputs, more than 1250 must parse.
  EXPECT_GT(parsed, kInputs / 4);
}

// Whether an escaped path has a segment "." or "..". A leading "." or "/."
// before "//" is allowed: it keeps a path without authority from reading as
// one ("mailto:" + "//y" is written "mailto:.///y").
bool hasDotSegment(std::string_view path) {
  // Example: "mailto:.///y" has the escaped path ".///y", which becomes "//y"; its segments "", ""
  // and "y" then pass.
  if (path.starts_with(".//")) path.remove_prefix(1);
  // The same for a rooted path: "/.//y" becomes "//y".
  if (path.starts_with("/.//")) path.remove_prefix(2);
  // at runs up to size() inclusive, so the segment after the last "/" is examined even when it is
  // empty. For example, "a/.." yields "a" then ".." and returns true, while "a/..b" yields "a" and
  // "..b" and returns false.
  for (std::size_t at = 0; at <= path.size();) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const auto seg = path.substr(at, end - at);
    if (seg == "." || seg == "..") return true;
    at = end + 1;
  }
  return false;
}

TEST(URLFuzz, ResolutionGivesAbsoluteURLsWithoutDotSegments) {
  fuzz::Mutator m(102, kDictionary);
  // Bases are parsed once, up front; a base that fails to parse stops the test at once.
  std::vector<URL> bases;
  for (const auto& b : kBases) {
    auto u = URL::Parse(b);
    ASSERT_TRUE(u) << b;
    bases.push_back(*u);
  }
  int resolved = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(kCorpus);
    const auto ref = URL::Parse(text);
    // References that do not parse are skipped; refusals are the first test's concern.
    if (!ref) continue;
    // One base is picked per input, so each base meets many references.
    const URL& base = bases[m.below(bases.size())];
    SCOPED_TRACE(fuzz::printable(base.String()) + " + " + fuzz::printable(text));
    const auto r = wexa::http::resolveReference(base, *ref);
    if (!r) {
      // A failed resolution must report through resolveReference's own error, with its fixed
      // prefix.
      ASSERT_TRUE(r.error().message().starts_with("resolve reference: ")) << r.error().message();
      continue;
    }
    ++resolved;
    ASSERT_TRUE(r->IsAbs()) << r->String();
    ASSERT_FALSE(hasDotSegment(r->EscapedPath())) << r->String();
    // The result's text must be valid input for Parse, so a resolved URL can be stored as text and
    // read back.
    const auto again = URL::Parse(r->String());
    ASSERT_TRUE(again) << r->String() << ": " << again.error().message();
  }
  EXPECT_GT(resolved, kInputs / 4);
}

TEST(URLFuzz, EscapingAndQueries) {
  fuzz::Mutator m(103, kDictionary);
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(kCorpus);
    SCOPED_TRACE(fuzz::printable(text));
    // Escaping and then unescaping must return any input, including invalid UTF-8 and control
    // bytes, under both the path and the query rules.
    ASSERT_EQ(wexa::http::PathUnescape(wexa::http::PathEscape(text)), text);
    ASSERT_EQ(wexa::http::QueryUnescape(wexa::http::QueryEscape(text)), text);
    // Unescaping raw text may fail on a stray "%"; only the form of the error is checked.
    for (const auto& unescaped : {wexa::http::PathUnescape(text), wexa::http::QueryUnescape(text)}) {
      if (!unescaped) {
        ASSERT_TRUE(unescaped.error().message().starts_with("invalid URL escape ")) << unescaped.error().message();
      }
    }
    // ParseQuery never fails outright: it keeps the good pairs and notes a problem, and that
    // problem must then have a message.
    const auto q = wexa::http::ParseQuery(text);
    if (q.error) {
      ASSERT_FALSE(q.error->message().empty());
    }
    // The kept pairs, encoded again, must parse with no problem and give equal values. This holds
    // only if Encode escapes every ";", "&", "=", "+" and "%" found in names or values.
    const auto back = wexa::http::ParseQuery(q.values.Encode());
    ASSERT_FALSE(back.error) << q.values.Encode() << ": " << back.error->message();
    ASSERT_EQ(back.values, q.values) << q.values.Encode();
  }
}

}  // namespace
