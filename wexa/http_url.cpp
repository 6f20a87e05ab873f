// URLs: the escaping rules, query strings, and parsing and reference
// resolution on top of Boost.URL's RFC 3986 grammar.
#include "wexa/http_url.hpp"

#include <algorithm>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace wexa::http {

namespace urls = boost::urls;

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool inSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool isSubDelim(char c) { return inSet("!$&'()*+,;=", c); }
// Characters allowed unescaped in a path (RFC 3986 pchar, and "/").
bool pathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
// Characters allowed unescaped in a fragment or query.
bool fragmentChar(char c) { return pathChar(c) || c == '?'; }

constexpr char kUpperHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kUpperHex[c >> 4]);
  out.push_back(kUpperHex[c & 15]);
}

template <typename Keep>
std::string escapeWith(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (keep(c)) {
      out.push_back(c);
    } else {
      appendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

wexa::Error escapeError(std::string_view s, std::size_t at) {
  return wexa::Error(fmt::format("invalid URL escape {:?}", s.substr(at, std::min<std::size_t>(3, s.size() - at))));
}

Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::unexpected(escapeError(s, i));
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether s consists of allowed characters and well-formed escapes only.
template <typename Allowed>
bool validEncoded(std::string_view s, Allowed allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

// Length of a leading "scheme:" in s, colon included, or 0.
std::size_t schemePrefix(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i + 1;
    if (!isAlnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Characters that browsers leave unescaped in a path, query or fragment but
// that RFC 3986 does not allow there.
bool lenientChar(unsigned char c) { return c >= 0x80 || inSet(" \"<>\\^`{|}[]", static_cast<char>(c)); }

// Where the host of text's authority starts, after "//" and any user
// information, or npos when text has no authority.
std::size_t hostStart(std::string_view text) {
  const std::size_t at = schemePrefix(text);
  if (!text.substr(at).starts_with("//")) return std::string_view::npos;
  const std::size_t end = std::min(text.find_first_of("/?#", at + 2), text.size());
  const std::size_t atSign = text.substr(0, end).find('@', at + 2);
  return atSign == std::string_view::npos ? at + 2 : atSign + 1;
}

// The parts of a URI reference as written, viewing its text.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // user information, host and port
  std::string_view userinfo;
  std::string_view hostAndPort;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// Splits text as a URI reference, or gives nothing when it is not one.
// Boost.URL 1.81 parses, with these workarounds for where it strays from
// RFC 3986 (it parses a copy of text, changed where needed, and the parts
// are taken from text at the same places):
// - it reads a host that starts with an IPv4 address as that address, so
//   "1.2.3.4.example" fails: the copy's host starts with a letter instead;
// - it takes only a lower-case "v" in "[v1.x]": the copy has one;
// - one character after the scheme, as in "a:?" and "a:#", trips one of its
//   assertions: the copy has a character more, left out of the parts;
// - it takes a path without a leading "/" after an authority ("//x:80a/"
//   reads as port 80 and path "a/"): such text is refused.
std::optional<Parts> parseReference(std::string_view text) {
  std::string copy(text);
  if (const std::size_t host = hostStart(text); host < copy.size()) {
    if (copy[host] >= '0' && copy[host] <= '9') copy[host] = 'a';
    if (copy.compare(host, 2, "[V") == 0) copy[host + 1] = 'v';
  }
  if (const std::size_t scheme = schemePrefix(text); scheme > 0 && text.size() == scheme + 1) copy.push_back('x');

  const auto parsed = urls::parse_uri_reference(copy);
  if (!parsed) return std::nullopt;
  const urls::url_view& u = *parsed;
  auto view = [&](urls::string_view part) {
    const auto at = std::min(static_cast<std::size_t>(part.data() - copy.data()), text.size());
    return text.substr(at, part.size());
  };
  Parts parts;
  if (u.has_scheme()) parts.scheme = view(u.scheme());
  if (u.has_authority()) {
    parts.authority = view(u.encoded_authority());
    if (u.has_userinfo()) parts.userinfo = view(u.encoded_userinfo());
    parts.hostAndPort = view(u.encoded_host_and_port());
  }
  parts.path = view(u.encoded_path());
  if (parts.authority && !parts.path.empty() && !parts.path.starts_with('/')) return std::nullopt;
  if (u.has_query()) parts.query = view(u.encoded_query());
  if (u.has_fragment()) parts.fragment = view(u.encoded_fragment());
  return parts;
}

// Where text that the parser refused goes wrong: the offset of the first byte
// that cannot appear where it is, or text.size() when the text ends too
// early. Once control characters and bad escapes are refused and the lenient
// characters escaped, only two things can be wrong: a colon in the first
// segment of a reference without a scheme (it would read as one), or the
// authority.
std::size_t syntaxErrorAt(std::string_view text) {
  std::size_t at = schemePrefix(text);
  if (!text.substr(at).starts_with("//")) return std::min(text.find(':'), text.size());
  at += 2;
  const std::size_t end = std::min(text.find_first_of("/?#", at), text.size());
  auto firstNot = [text](std::size_t from, std::size_t to, auto allowed) {
    while (from < to && allowed(text[from])) ++from;
    return from;
  };
  auto userChar = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; };
  auto hostChar = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == '%'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };

  // Up to an "@" comes user information, whose characters include those of
  // a host and port; with no "@" the text may still be a host and port, so
  // what is wrong shows only where the authority ends. An address in
  // brackets cannot be user information.
  if (at == end || text[at] != '[') {
    const std::size_t atSign = std::min(text.find('@', at), end);
    if (const std::size_t bad = firstNot(at, atSign, userChar); bad < atSign || atSign == end) return bad;
    at = atSign + 1;
  }
  // The host, an address in brackets or a name, then the port. A bad
  // address shows at its first character that no address of its kind has
  // (IPv6, or a future version after "v"), else where it closes.
  if (at < end && text[at] == '[') {
    const std::size_t close = std::min(text.find(']', at), end);
    if (close == end || !parseReference(fmt::format("//{}", text.substr(at, close + 1 - at)))) {
      if (at + 1 < close && (text[at + 1] == 'v' || text[at + 1] == 'V')) {
        return firstNot(at + 2, close, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
      }
      return firstNot(at + 1, close, [](char c) { return isHex(c) || c == ':' || c == '.'; });
    }
    at = close + 1;
  } else {
    at = firstNot(at, end, hostChar);
  }
  if (at < end && text[at] == ':') at = firstNot(at + 1, end, digit);
  return at;
}

// RFC 3986 section 5.2.4: the path without its "." and ".." segments. In a
// path without a leading "/", removing the first segment removes the "/"
// after it too, so that the path keeps no leading "/" ("a/../b" gives "b",
// where the section's steps give "/b").
std::string removeDotSegments(std::string_view in) {
  const bool rootless = !in.starts_with('/');
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
      if (rootless && slash == std::string::npos) in.remove_prefix(1);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

std::pair<std::string, std::string> splitHostPort(const std::string& host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return {host, ""};
    const std::string rest = host.substr(close + 1);
    return {host.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : ""};
  }
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) return {host, ""};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

}  // namespace

// ---------------------------------------------------------------- escaping

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }

std::string PathEscape(std::string_view s) {
  return escapeWith(s, [](char c) { return isUnreserved(c) || inSet("$&+:=@", c); });
}

std::string QueryEscape(std::string_view s) {
  std::string out = escapeWith(s, [](char c) { return isUnreserved(c) || c == ' '; });
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// ---------------------------------------------------------------- queries

std::string Values::Get(const std::string& key) const {
  const auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : m_) {
    const std::string k = QueryEscape(key);
    for (const auto& v : values) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery result;
  auto note = [&result](wexa::Error e) {
    if (!result.error) result.error = std::move(e);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      note(wexa::Error("invalid semicolon separator in query"));
      continue;
    }
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      note(key.error());
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) {
      note(value.error());
      continue;
    }
    result.values.Add(*key, std::move(*value));
  }
  return result;
}

// ---------------------------------------------------------------- URL

Result<URL> URL::Parse(std::string_view text) {
  auto failure = [text](std::string_view what) { return fail(fmt::format("parse {:?}: {}", text, what)); };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return failure("invalid control character in URL");
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return failure(escapeError(text, i).message());
    }
  }

  // Escape what browsers leave bare after the authority.
  std::size_t start = schemePrefix(text);
  if (text.substr(start).starts_with("//")) {
    start = text.find_first_of("/?#", start + 2);
    if (start == std::string_view::npos) start = text.size();
  }
  std::string escaped(text.substr(0, start));
  bool inFragment = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool extraHash = c == '#' && inFragment;
    if (c == '#') inFragment = true;
    if (lenientChar(c) || extraHash) {
      appendEscaped(escaped, c);
    } else {
      escaped.push_back(static_cast<char>(c));
    }
  }

  const auto parts = parseReference(escaped);
  if (!parts) {
    const std::size_t where = syntaxErrorAt(text);
    if (where < text.size()) return failure(fmt::format("invalid URL syntax at {:?}", text.substr(where, 1)));
    return failure("invalid URL syntax at the end");
  }

  URL url;
  url.Scheme = parts->scheme.value_or("");
  std::transform(url.Scheme.begin(), url.Scheme.end(), url.Scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  url.User = parts->userinfo;
  url.Host = parts->hostAndPort;
  url.RawPath = parts->path;
  url.Path = PathUnescape(url.RawPath).value_or(url.RawPath);
  if (parts->query) {
    url.RawQuery = *parts->query;
    url.ForceQuery = url.RawQuery.empty();
  }
  if (parts->fragment) {
    url.RawFragment = *parts->fragment;
    url.Fragment = PathUnescape(url.RawFragment).value_or(url.RawFragment);
  }
  return url;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, pathChar)) {
    const auto decoded = PathUnescape(RawPath);
    if (decoded && *decoded == Path) return RawPath;
  }
  return escapeWith(Path, pathChar);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, fragmentChar)) {
    const auto decoded = PathUnescape(RawFragment);
    if (decoded && *decoded == Fragment) return RawFragment;
  }
  return escapeWith(Fragment, fragmentChar);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out.push_back(':');
  }
  const std::string path = EscapedPath();
  const bool authority =
      !Host.empty() || !User.empty() || (!Scheme.empty() && path.starts_with('/')) || path.starts_with("//");
  if (authority) {
    out += "//";
    if (!User.empty()) out += User + "@";
    out += Host;
    if (!path.empty() && !path.starts_with('/')) out.push_back('/');
  } else if (Scheme.empty()) {
    // A first segment with a colon would read as a scheme.
    const std::size_t colon = path.find(':');
    if (colon != std::string::npos && path.find('/') > colon) out += "./";
  }
  out += path;
  if (ForceQuery || !RawQuery.empty()) {
    out.push_back('?');
    out += RawQuery;
  }
  if (!Fragment.empty() || !RawFragment.empty()) {
    out.push_back('#');
    out += EscapedFragment();
  }
  return out;
}

std::string URL::RequestURI() const {
  std::string out = EscapedPath();
  if (out.empty()) out = "/";
  if (ForceQuery || !RawQuery.empty()) {
    out.push_back('?');
    out += RawQuery;
  }
  return out;
}

std::string URL::Hostname() const { return splitHostPort(Host).first; }
std::string URL::Port() const { return splitHostPort(Host).second; }

Result<URL> resolveReference(const URL& base, const URL& ref) {
  if (base.Scheme.empty()) return fail(fmt::format("resolve reference: base {:?} is not absolute", base.String()));
  const std::string baseText = base.String();
  const std::string refText = ref.String();
  const auto b = parseReference(baseText);
  const auto r = parseReference(refText);
  if (!b || !b->scheme) return fail(fmt::format("resolve reference: base {:?} is not a valid URL", baseText));
  if (!r) return fail(fmt::format("resolve reference: {:?} is not a valid reference", refText));

  // RFC 3986 section 5.2.2, strictly: a reference with a scheme is absolute.
  // (Boost.URL 1.81's own resolve keeps ".." segments above the root.)
  std::string_view scheme = *b->scheme;
  std::optional<std::string_view> authority = b->authority;
  std::string path;
  std::optional<std::string_view> query = r->query;
  if (r->scheme || r->authority) {
    if (r->scheme) scheme = *r->scheme;
    authority = r->authority;
    path = removeDotSegments(r->path);
  } else if (r->path.empty()) {
    path = b->path;
    if (!query) query = b->query;
  } else if (r->path.starts_with('/')) {
    path = removeDotSegments(r->path);
  } else {
    // Merged with the base's path up to its last "/".
    const std::size_t slash = b->path.rfind('/');
    std::string merged = b->authority && b->path.empty() ? "/" : "";
    if (slash != std::string_view::npos) merged.append(b->path.substr(0, slash + 1));
    merged.append(r->path);
    path = removeDotSegments(merged);
  }

  // Section 5.3: the text of the result. A path that starts with "//" where
  // there is no authority is written "/.//" so that it does not read as one.
  std::string text(scheme);
  text.push_back(':');
  if (authority) {
    text += "//";
    text += *authority;
  } else if (path.starts_with("//")) {
    text += "/.";
  }
  text += path;
  if (query) {
    text.push_back('?');
    text += *query;
  }
  if (r->fragment) {
    text.push_back('#');
    text += *r->fragment;
  }
  return URL::Parse(text);
}

}  // namespace wexa::http
