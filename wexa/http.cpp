/*
 * Implements status reason phrases, canonical header names and lookups, in-memory and whole-body
 * reads, download detection, request construction, plain-text error replies and a recording
 * response writer. Every header lookup goes through CanonicalHeaderKey, so a map filled with
 * canonical names is matched whatever case the caller uses. ResponseRecorder routes WriteHeader,
 * Write and Flush through one private fix step. The first of these calls freezes the status and a
 * copy of the header.
 */
#include "wexa/http.hpp"

#include <algorithm>
#include <cstring>

#include "wexa/ascii.hpp"
#include "wexa/mime_sniff.hpp"

namespace wexa::http {

namespace {

// Characters of an HTTP token (RFC 9110 tchar).
bool tokenChar(char c) {
  // The ASCII ranges are tested directly, so the result does not depend on the locale.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the string's terminating null. '\0' is excluded first, or it would count
  // as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An empty string is not a token, so an empty header name is returned unchanged. An empty method
// is replaced before this check runs.
bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

// Returns null both for a missing field and for one stored with no values, so callers need only
// one null check before reading the first value.
const std::string* firstValue(const platform::Header& h, const char* name) {
  auto it = h.find(name);
  if (it == h.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace

// ---------------------------------------------------------------- status codes

std::string_view StatusText(int code) {
  // Any code not listed, including codes that are valid but have no phrase here, gives the empty
  // string.
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// ---------------------------------------------------------------- headers

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  // A name that is not a token is returned as given, so a name with a space is never altered.
  if (!isToken(key)) return out;
  // upper is true at the start and after each hyphen, so "x-FOO-bar" becomes "X-Foo-Bar". Any
  // other character resets the flag, so "a1b" becomes "A1b".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  const auto& values = Values(key);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view key) const {
  // A function-local static empty vector lets an absent field be returned by reference without
  // building anything per call.
  static const std::vector<std::string> none;
  const auto it = m_.find(CanonicalHeaderKey(key));
  return it == m_.end() ? none : it->second;
}

// ---------------------------------------------------------------- bodies

Result<std::size_t> MemoryBody::Read(std::span<std::byte> out) {
  // n is capped by both the caller's buffer and the bytes left. At the end it is 0, which ReadAll
  // takes as the end of the body.
  const std::size_t n = std::min(out.size(), data_.size() - pos_);
  std::memcpy(out.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::string> ReadAll(platform::Body* body) {
  std::string out;
  if (body == nullptr) return out;
  // The body is read in chunks of at most 32768 bytes into a stack buffer and appended until Read
  // returns 0.
  std::byte buf[32 * 1024];
  for (;;) {
    auto n = body->Read(buf);
    // On a read error the bytes gathered so far are dropped, and only the error is returned.
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

bool isDownloadResponse(const platform::Header& header) {
  // Only the first value of each field is examined. The disposition is trimmed of spaces, tabs, CR
  // and LF and then lowered, so " Attachment; filename=a" matches.
  if (const auto* d = firstValue(header, "Content-Disposition"); d && ascii::lower(ascii::trim(*d, " \t\r\n")).starts_with("attachment")) {
    return true;
  }
  // The type is lowered but not trimmed before the prefix test.
  if (const auto* t = firstValue(header, "Content-Type"); t && ascii::lower(*t).starts_with("application/octet-stream")) {
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- requests

Result<Request> NewRequestWithContext(std::stop_token context, std::string_view method, std::string_view url,
                                      std::shared_ptr<platform::Body> body) {
  // The empty method is replaced before validation, so "" builds a GET request.
  if (method.empty()) method = "GET";
  if (!isToken(method)) return fail(fmt::format("invalid method {:?}", method));
  auto parsed = URL::Parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  Request r;
  r.Method = std::string(method);
  r.URL = std::move(*parsed);
  // RequestURI is derived once here. Changing r.URL later does not update it.
  r.RequestURI = r.URL.RequestURI();
  r.Context = std::move(context);
  // ContentLength stays at -1 for any body that is neither absent nor a MemoryBody. A MemoryBody
  // is found by dynamic_cast, and its exact size is used.
  if (!body) {
    r.ContentLength = 0;
  } else if (const auto* mem = dynamic_cast<const MemoryBody*>(body.get())) {
    r.ContentLength = static_cast<std::int64_t>(mem->size());
  }
  r.Body = std::move(body);
  return r;
}

// ---------------------------------------------------------------- responses

Result<std::size_t> WriteString(ResponseWriter& w, std::string_view text) {
  return w.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  http::Header& h = w.Header();
  // Content-Length is removed because a handler may already have set it for a different body than
  // this error text.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  // The body is the text plus a line feed, for example "404 page not found\n".
  body.push_back('\n');
  (void)WriteString(w, body);
}

void NotFound(ResponseWriter& w, const Request& /*r*/) { Error(w, "404 page not found", StatusNotFound); }

Handler NotFoundHandler() { return NotFound; }

void ResponseRecorder::fix(int status, std::span<const std::uint8_t> firstBytes) {
  // Only the first WriteHeader, Write or Flush gets past this guard, so later statuses and header
  // edits do not reach ResultHeader.
  if (WroteHeader) return;
  WroteHeader = true;
  Code = status;
  // snapshot_ is a copy, so later changes to header_ show through Header() but not through
  // ResultHeader().
  snapshot_ = header_;
  // The type is sniffed only on a first write that has data and no Content-Type set. An empty
  // Write or a Flush fixes the status without a sniffed type.
  if (!firstBytes.empty() && !snapshot_.Has("Content-Type")) {
    snapshot_.Set("Content-Type", std::string(DetectContentType(firstBytes)));
  }
}

void ResponseRecorder::WriteHeader(int status) { fix(status, {}); }

Result<std::size_t> ResponseRecorder::Write(std::span<const std::uint8_t> bytes) {
  // A Write before any WriteHeader fixes 200 and sniffs from these bytes. The body is appended on
  // every call, including after the status was fixed.
  fix(StatusOK, bytes);
  Body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return bytes.size();
}

void ResponseRecorder::Flush() {
  fix(StatusOK, {});
  Flushed = true;
}

}  // namespace wexa::http
