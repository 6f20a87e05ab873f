// URLs: parsing, text form, RFC 3986 reference resolution, and the escaping
// rules of paths and query strings.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::http {

// Query parameters: name to values, in the order they appeared. Names are
// case-sensitive.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  Values() = default;
  Values(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> init) : m_(init) {}

  // The first value of key, or "" when it has none.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return m_.contains(key); }
  void Set(const std::string& key, std::string value) { m_[key] = {std::move(value)}; }
  void Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
  void Del(const std::string& key) { m_.erase(key); }

  // "a=1&b=x+y", names in sorted order, each part escaped with QueryEscape.
  std::string Encode() const;

  const Map& map() const noexcept { return m_; }
  Map& map() noexcept { return m_; }
  bool empty() const noexcept { return m_.empty(); }
  bool operator==(const Values&) const = default;

 private:
  Map m_;
};

// The outcome of parsing a query string: every well-formed pair, and the
// first problem met, if any (the pair that had it is left out).
struct ParsedQuery {
  Values values;
  std::optional<wexa::Error> error;
};

// Parses "a=1&b=2&a=3": pairs separated by "&", name and value separated by
// the first "=", both unescaped with QueryUnescape ("+" is a space). A pair
// with a malformed escape or containing ";" is skipped and noted.
ParsedQuery ParseQuery(std::string_view query);

// Undoes %XX escapes; "+" stays as it is. Fails on a malformed escape.
Result<std::string> PathUnescape(std::string_view s);
// Undoes %XX escapes and turns "+" into a space. Fails on a malformed escape.
Result<std::string> QueryUnescape(std::string_view s);
// Escapes s for use as one path segment (so "/" is escaped too).
std::string PathEscape(std::string_view s);
// Escapes s for use as a query name or value (a space becomes "+").
std::string QueryEscape(std::string_view s);

// A parsed URL or relative reference:
//   scheme://user@host:port/path?query#fragment
// Path and Fragment are unescaped; RawPath and RawFragment keep the form
// they were written in, so that the text form does not change escapes
// needlessly. Code that changes Path may leave RawPath: when RawPath no
// longer matches Path it is ignored.
struct URL {
  std::string Scheme{};  // lower case; empty for a relative reference
  std::string User{};    // user information, escaped as written
  std::string Host{};    // host or host:port; an IPv6 address in brackets
  std::string Path{};
  std::string RawPath{};
  std::string RawQuery{};  // without "?"
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string Fragment{};
  std::string RawFragment{};

  // Parses URL text. Besides strict RFC 3986 syntax, characters that
  // browsers leave unescaped (spaces, non-ASCII bytes, quotes, braces and
  // the like in a path, query or fragment) are accepted and escaped.
  // Control characters and malformed % escapes are refused.
  static Result<URL> Parse(std::string_view text);

  // The text form.
  std::string String() const;
  // The path in escaped form: RawPath when it is a valid escaping of Path,
  // else Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Escaped path and query as sent in a request line: "/" for an empty path.
  std::string RequestURI() const;
  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port of Host, or "".
  std::string Port() const;
  // RawQuery parsed, ignoring malformed pairs.
  Values Query() const { return ParseQuery(RawQuery).values; }
  bool IsAbs() const noexcept { return !Scheme.empty(); }

  bool operator==(const URL&) const = default;
};

// Resolves ref against base as RFC 3986 (section 5) does: the result has
// ref's scheme, or base's with ref's authority, path and query merged in,
// and dot segments removed. base must be absolute (have a scheme).
Result<URL> resolveReference(const URL& base, const URL& ref);

}  // namespace wexa::http
