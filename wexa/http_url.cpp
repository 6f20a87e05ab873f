#include "wexa/http_url.hpp"

#include <algorithm>
#include <cstring>

#include <uriparser/Uri.h>

namespace wexa::http {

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

std::string rangeText(const UriTextRangeA& r) {
  if (r.first == nullptr) return {};
  return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

bool rangePresent(const UriTextRangeA& r) { return r.first != nullptr; }

// A parsed URI whose ranges point into text, which must outlive it.
class ParsedURI {
 public:
  ParsedURI() = default;
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }

  // Parses text; on failure returns the offset of the offending byte.
  std::optional<std::size_t> parse(const std::string& text) {
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS) {
      return errorPos != nullptr ? static_cast<std::size_t>(errorPos - text.data()) : text.size();
    }
    parsed_ = true;
    return std::nullopt;
  }

  UriUriA* get() { return &uri_; }
  void adopt() { parsed_ = true; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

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

std::string textFromURI(const UriUriA* uri) {
  int chars = 0;
  if (uriToStringCharsRequiredA(uri, &chars) != URI_SUCCESS) return {};
  std::string out(static_cast<std::size_t>(chars) + 1, '\0');
  if (uriToStringA(out.data(), uri, chars + 1, nullptr) != URI_SUCCESS) return {};
  out.resize(std::strlen(out.c_str()));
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

  // Escape what browsers leave bare after the authority, remembering where
  // each byte came from for error positions.
  std::size_t start = schemePrefix(text);
  if (text.substr(start).starts_with("//")) {
    start = text.find_first_of("/?#", start + 2);
    if (start == std::string_view::npos) start = text.size();
  }
  std::string escaped(text.substr(0, start));
  std::vector<std::size_t> origin(start);
  for (std::size_t i = 0; i < start; ++i) origin[i] = i;
  bool inFragment = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool extraHash = c == '#' && inFragment;
    if (c == '#') inFragment = true;
    if (lenientChar(c) || extraHash) {
      appendEscaped(escaped, c);
      origin.insert(origin.end(), 3, i);
    } else {
      escaped.push_back(static_cast<char>(c));
      origin.push_back(i);
    }
  }

  ParsedURI parsed;
  if (const auto at = parsed.parse(escaped)) {
    const std::size_t where = *at < origin.size() ? origin[*at] : text.size();
    if (where < text.size()) return failure(fmt::format("invalid URL syntax at {:?}", text.substr(where, 1)));
    return failure("invalid URL syntax at the end");
  }
  const UriUriA& u = *parsed.get();

  URL url;
  url.Scheme = rangeText(u.scheme);
  std::transform(url.Scheme.begin(), url.Scheme.end(), url.Scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  url.User = rangeText(u.userInfo);
  const bool authority = rangePresent(u.hostText);
  if (authority) {
    const bool bracketed = u.hostData.ip6 != nullptr || rangePresent(u.hostData.ipFuture);
    url.Host = bracketed ? "[" + rangeText(u.hostText) + "]" : rangeText(u.hostText);
    if (rangePresent(u.portText)) url.Host += ":" + rangeText(u.portText);
  }

  std::string rawPath;
  if (!authority && u.absolutePath == URI_TRUE) rawPath.push_back('/');
  for (const UriPathSegmentA* seg = u.pathHead; seg != nullptr; seg = seg->next) {
    if (authority || seg != u.pathHead) rawPath.push_back('/');
    rawPath += rangeText(seg->text);
  }
  url.Path = PathUnescape(rawPath).value_or(rawPath);
  url.RawPath = std::move(rawPath);

  if (rangePresent(u.query)) {
    url.RawQuery = rangeText(u.query);
    url.ForceQuery = url.RawQuery.empty();
  }
  if (rangePresent(u.fragment)) {
    url.RawFragment = rangeText(u.fragment);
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
  ParsedURI b;
  ParsedURI r;
  if (b.parse(baseText)) return fail(fmt::format("resolve reference: base {:?} is not a valid URL", baseText));
  if (r.parse(refText)) return fail(fmt::format("resolve reference: {:?} is not a valid reference", refText));
  ParsedURI resolved;
  if (uriAddBaseUriExA(resolved.get(), r.get(), b.get(), URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return fail(fmt::format("resolve reference: cannot resolve {:?} against {:?}", refText, baseText));
  }
  resolved.adopt();
  const std::string text = textFromURI(resolved.get());
  return URL::Parse(text);
}

}  // namespace wexa::http
