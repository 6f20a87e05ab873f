/*
 * Holds the JSON machinery behind encoding and decoding. Encoder appends text to an output string:
 * escaped strings (optionally with HTML characters escaped), shortest round-trip floats, Base64
 * bytes, and RFC 3339 UTC times. Any failure is stored through fail(), which returns false so
 * callers can return it directly. Decoder keeps one message, and as a failure unwinds, inMember
 * and inElement prepend the path from inner to outer. RecordPlan pre-encodes each visible field's
 * key once. encodeRecord and decodeRecord follow each field's path through embedded pointer
 * records, and scalar helpers check ranges and build messages. Helpers for type names, tags,
 * indentation and method errors close the file.
 */
#include "wexa/codec.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace wexa {

namespace {

// How each byte is written inside a JSON string.
enum : std::uint8_t {
  // Classes stored per byte in byteClass and read by Encoder::string.
  plain = 0,
  escape = 1,     // control characters, '"' and '\'
  html = 2,       // '<', '>', '&': escaped only when asked
  nonASCII = 3,   // the start (or a stray piece) of a multi-byte sequence
};

// Built at compile time for all 256 byte values. Only control bytes, the quote and the backslash
// always need escaping. Every byte from 0x80 up is sent to utf8Length for validation.
constexpr auto byteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = escape;
  t['"'] = escape;
  t['\\'] = escape;
  t['<'] = html;
  t['>'] = html;
  t['&'] = html;
  for (std::size_t c = 0x80; c < 0x100; ++c) t[c] = nonASCII;
  return t;
}();

// Length of the valid UTF-8 sequence at p (of n > 0 bytes), or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t n) noexcept {
  const unsigned char c = p[0];
  const auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // Checking n first keeps the p[1] reads in bounds. cont() checks bounds itself.
    if (n < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (n < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    default: {
      constexpr std::string_view hex = "0123456789abcdef";
      const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, sizeof u);
    }
  }
}

// The shortest text that reads back as v, in plain notation from 1e-6 up
// to 1e21 and with an exponent outside ("1e-7", "1e+21").
template <typename F>
void appendFloat(std::string& out, F v) {
  char buf[64];
  const F a = std::fabs(v);
  // Zero is excluded from the exponent test so it prints as plain "0".
  if (a != 0 && (a < F(1e-6) || a >= F(1e21))) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = t.find('e');
    // to_chars scientific output always has a sign and at least two exponent digits. Keeping up to
    // e+1 leaves the mantissa, 'e' and sign, so "1.5e-07" becomes "1.5e-" followed by "7".
    out.append(t.substr(0, e + 2));
    // Drop the exponent's leading zero: e-07 becomes e-7.
    const std::string_view exponent = t.substr(e + 2);
    out.append(exponent.size() > 1 && exponent.front() == '0' ? exponent.substr(1) : exponent);
    return;
  }
  // Shortest fixed form, so 1e20 prints as "100000000000000000000".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

template <typename F>
std::string_view nonFinite(F v) {
  // Names the value in error messages, since JSON has no spelling for it.
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

// Years 0000 to 9999, in seconds from 1970.
constexpr std::int64_t minTimeSeconds = -62167219200;
constexpr std::int64_t maxTimeSeconds = 253402300799;

// Reads RFC 3339 date-time text: 2006-01-02T15:04:05.999999999+07:00, or
// with Z for UTC. Digits of the fraction beyond nanoseconds are dropped.
bool parseTimeText(std::string_view s, std::int64_t& seconds, std::uint32_t& nanos) {
  // Reads exactly n digits and fails when the text is too short or holds a non-digit.
  const auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The shortest valid text, "2006-01-02T15:04:05Z", has 20 characters. The size check makes the
  // reads up to s[19] safe.
  if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || s[10] != 'T' || !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) ||
      s[16] != ':' || !digits(17, 2, second)) {
    return false;
  }
  std::size_t pos = 19;
  nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits
    // scale reaches 0, which is how further digits are dropped.
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A '.' with no digit after it is rejected.
    if (pos == start) return false;
  }
  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = 0, om = 0;
    // digits() already ensures pos + 3 <= size. The >= check also ensures the ':' exists. Hours
    // above 23 or minutes above 59 are refused.
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om) || oh > 23 ||
        om > 59) {
      return false;
    }
    // The offset is subtracted to reach UTC: 15:04:05+07:00 is 25200 s ahead, so it becomes
    // 08:04:05Z.
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  // Any trailing character after the zone rejects the text.
  if (pos != s.size()) return false;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects dates such as February 30, and second 60 is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  // sys_days counts days from 1970-01-01, so 1970-01-02T00:00:00Z yields 86400.
  seconds = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 + hour * 3600 +
            minute * 60 + second - offset;
  return true;
}

// Folds only A–Z. Other bytes, including non-ASCII ones, must match exactly. Used for lenient
// field-name lookup.
bool equalFoldASCII(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Encoder

void Encoder::string(std::string_view s) {
  // start marks the first byte of the run not yet copied. Plain bytes are passed over and copied
  // in one append when an escape or the end is reached.
  std::string& out = out_;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const std::uint8_t htmlClass = escapeHTML_ ? html : plain;
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t k = byteClass[p[i]];
    // HTML bytes stay in the run unless the encoder was asked to escape them.
    if (k == plain || (k == html && htmlClass == plain)) {
      ++i;
      continue;
    }
    out.append(s.data() + start, i - start);
    if (k != nonASCII) {
      appendEscape(out, p[i]);
      start = ++i;
      continue;
    }
    const std::size_t len = utf8Length(p + i, n - i);
    if (len == 0) {
      out.append("\\ufffd");
      start = ++i;
    } else if (len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      start = i += 3;
    } else {
      // Valid and harmless: left in the run copied later.
      start = i;
      i += len;
    }
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

bool Encoder::number(double v) {
  // Non-finite values fail with "json: unsupported value: NaN", "+Inf" or "-Inf".
  if (!std::isfinite(v)) return fail(fmt::format("json: unsupported value: {}", nonFinite(v)));
  appendFloat(out_, v);
  return true;
}

bool Encoder::number(float v) {
  if (!std::isfinite(v)) return fail(fmt::format("json: unsupported value: {}", nonFinite(v)));
  appendFloat(out_, v);
  return true;
}

void Encoder::bytes(std::span<const std::uint8_t> b) {
  out_.push_back('"');
  // Bytes are written as a quoted Base64 string.
  appendBase64(out_, b);
  out_.push_back('"');
}

bool Encoder::time(std::int64_t seconds, std::uint32_t nanos) {
  // Refuses seconds outside years 0000 to 9999, which the four-digit year field cannot show.
  if (seconds < minTimeSeconds || seconds > maxTimeSeconds) return fail("json: time year outside of range [0,9999]");
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  // floor rounds toward negative infinity, so times before 1970 still get a non-negative time of
  // day: -1 gives 1969-12-31T23:59:59Z.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{t - day};
  fmt::format_to(std::back_inserter(out_), "\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                 clock.minutes().count(), clock.seconds().count());
  if (nanos != 0) {
    // Nine zero-padded digits with trailing zeros trimmed: 500000000 gives ".5", and 1500 gives
    // ".0000015".
    std::string fraction = fmt::format(".{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out_.append(fraction);
  }
  out_.append("Z\"");
  return true;
}

// Writes a parsed JSON value back out through this encoder, recursing into arrays and objects. It
// keeps signed and unsigned integers apart, and the first failure stops the output. Any value type
// not listed fails.
bool Encoder::json(const JSON& v) {
  switch (v.type()) {
    case JSON::value_t::null:
      raw("null");
      return true;
    case JSON::value_t::boolean:
      raw(v.get<bool>() ? "true" : "false");
      return true;
    case JSON::value_t::number_integer:
      integer(v.get<std::int64_t>());
      return true;
    case JSON::value_t::number_unsigned:
      integer(v.get<std::uint64_t>());
      return true;
    case JSON::value_t::number_float:
      return number(v.get<double>());
    case JSON::value_t::string:
      string(v.get_ref<const std::string&>());
      return true;
    case JSON::value_t::array: {
      put('[');
      bool first = true;
      for (const auto& x : v) {
        if (!first) put(',');
        first = false;
        if (!json(x)) return false;
      }
      put(']');
      return true;
    }
    case JSON::value_t::object: {
      put('{');
      bool first = true;
      for (const auto& [k, x] : v.items()) {
        if (!first) put(',');
        first = false;
        string(k);
        put(':');
        if (!json(x)) return false;
      }
      put('}');
      return true;
    }
    default:
      return fail(fmt::format("json: unsupported value: {}", v.type_name()));
  }
}

// Stores the error and returns false, so callers can write "return fail(...)".
bool Encoder::fail(std::string message) {
  error_ = Error(std::move(message));
  return false;
}

// ---------------------------------------------------------------- Decoder

bool Decoder::fail(std::string message) {
  // Clears the path so it is rebuilt from this failure outward as callers add members and
  // elements.
  message_ = std::move(message);
  path_.clear();
  return false;
}

bool Decoder::wrongType(std::string_view want, const JSON& got) {
  return fail(fmt::format("want {}, not {}", want, got.type_name()));
}

// Prepends a member name: "[2]" becomes "items[2]", and "b" becomes "a.b".
void Decoder::inMember(std::string_view name) {
  if (path_.empty()) path_ = name;
  else if (path_.front() == '[') path_.insert(0, name);
  else path_ = fmt::format("{}.{}", name, path_);
}

// Prepends an index: "name" becomes "[3].name", and "[2]" becomes "[1][2]".
void Decoder::inElement(std::size_t index) {
  const bool dot = !path_.empty() && path_.front() != '[';
  path_ = fmt::format("[{}]{}{}", index, dot ? "." : "", path_);
}

// A path starting with '[' reads "element [0].x: message". Any other path reads "field \"a.b\":
// message".
Error Decoder::error() const {
  if (path_.empty()) return Error(message_);
  if (path_.front() == '[') return Error(fmt::format("element {}: {}", path_, message_));
  return Error(fmt::format("field \"{}\": {}", path_, message_));
}

namespace detail {

// ---------------------------------------------------------------- names and tags

std::string_view extractTypeName(std::string_view signature, std::string_view before) {
  // Takes the text after before up to the first unmatched closing bracket or a ';' at depth 0.
  // With before "T = " and signature "... [with T = foo::Bar<int>; U = x]", the result is
  // "foo::Bar<int>". When before is absent, the whole signature is returned.
  const std::size_t at = signature.find(before);
  if (at == std::string_view::npos) return signature;
  std::string_view s = signature.substr(at + before.size());
  int depth = 0;
  std::size_t end = 0;
  for (; end < s.size(); ++end) {
    const char c = s[end];
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if (c == '>' || c == ')' || c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ';' && depth == 0) {
      break;
    }
  }
  s = s.substr(0, end);
  for (std::string_view prefix : {"struct ", "class ", "enum "}) {
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  }
  return s;
}

// Splits at the last "::" outside angle brackets: "a::b::C<x::y>" gives {"a::b", "C<x::y>"}.
// Without a top-level "::" the first part is empty.
std::pair<std::string, std::string> splitQualified(std::string_view q) {
  int depth = 0;
  std::size_t split = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    if (q[i] == '<') ++depth;
    else if (q[i] == '>') --depth;
    else if (depth == 0 && q[i] == ':' && q[i + 1] == ':') split = i;
  }
  if (split == std::string_view::npos) return {"", std::string(q)};
  return {std::string(q.substr(0, split)), std::string(q.substr(split + 2))};
}

// Only the exact tag "-" skips the field. The name comes before the first comma, and surrounding
// single quotes are removed, so "'-'" names a field "-". Unknown options are ignored.
void parseTag(Field& f) {
  std::string_view tag = f.tag;
  if (tag == "-") {
    f.skip = true;
    return;
  }
  const std::size_t comma = tag.find(',');
  std::string_view name = tag.substr(0, comma);
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  f.jsonName = name;
  std::string_view options = comma == std::string_view::npos ? std::string_view() : tag.substr(comma + 1);
  while (!options.empty()) {
    const std::size_t next = options.find(',');
    const std::string_view o = options.substr(0, next);
    if (o == "omitempty") f.omitEmpty = true;
    else if (o == "omitzero") f.omitZero = true;
    else if (o == "string") f.quoted = true;
    else if (o == "embed") f.embed = true;
    options = next == std::string_view::npos ? std::string_view() : options.substr(next + 1);
  }
}

std::string integerSpelling(bool isSigned, unsigned bits) {
  // For example, (false, 32) gives "std::uint32_t".
  return fmt::format("std::{}int{}_t", isSigned ? "" : "u", bits);
}

std::string durationSpelling(std::intmax_t num, std::intmax_t den, bool integral64, std::string_view fallback) {
  // A standard alias is used only for a 64-bit integral count with one of these ratios. Otherwise
  // the caller's fallback is returned.
  if (integral64) {
    if (num == 1 && den == 1000000000) return "std::chrono::nanoseconds";
    if (num == 1 && den == 1000000) return "std::chrono::microseconds";
    if (num == 1 && den == 1000) return "std::chrono::milliseconds";
    if (num == 1 && den == 1) return "std::chrono::seconds";
    if (num == 60 && den == 1) return "std::chrono::minutes";
    if (num == 3600 && den == 1) return "std::chrono::hours";
  }
  return std::string(fallback);
}

// ---------------------------------------------------------------- records

RecordPlan::RecordPlan(const Type& record) {
  // Each visible field's key is pre-encoded as a JSON string plus ':', in both the plain and the
  // HTML-escaping form. path holds the chain of embedded fields leading to it, each with its type
  // so pointer steps can be recognised.
  for (const auto& v : visibleFields(record)) {
    PlanEntry e;
    e.name = v.name;
    e.field = v.field;
    e.type = v.type;
    Encoder plainKey(e.key, false);
    plainKey.string(v.name);
    e.key.push_back(':');
    Encoder htmlKey(e.keyHTML, true);
    htmlKey.string(v.name);
    e.keyHTML.push_back(':');
    for (const Field* f : v.path) e.path.push_back({f, &f->type()});
    entries.push_back(std::move(e));
  }
}

// An exact name match wins. Only when lenient and no exact match exists is the first ASCII
// case-insensitive match in field order taken.
const PlanEntry* RecordPlan::find(std::string_view name, bool lenient) const noexcept {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  if (lenient) {
    for (const auto& e : entries) {
      if (equalFoldASCII(e.name, name)) return &e;
    }
  }
  return nullptr;
}

bool encodeRecord(const RecordPlan& plan, const void* record, Encoder& e) {
  std::string& out = e.out();
  out.push_back('{');
  bool first = true;
  for (const auto& entry : plan.entries) {
    const void* p = record;
    // Follows the embedded fields. A null pointer on the way omits every field reached through it.
    for (const auto& step : entry.path) {
      p = step.field->cget(p);
      if (step.type->kind == Kind::Pointer) {
        p = step.type->ops.peek(p);
        if (p == nullptr) break;
      }
    }
    if (p == nullptr) continue;
    const Field& f = *entry.field;
    p = f.cget(p);
    // Omitted fields are skipped before the comma is written, so no stray commas appear.
    if (f.omitEmpty && entry.type->ops.isEmpty(p)) continue;
    if (f.omitZero && entry.type->ops.isZero(p)) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(e.escapesHTML() ? entry.keyHTML : entry.key);
    // A quoted scalar is encoded on its own and then written as a JSON string, so 5 becomes "5" in
    // quotes. The inner encoder's message is carried to e.
    if (f.quoted && entry.type->isScalar()) {
      std::string inner;
      Encoder quoted(inner, e.escapesHTML());
      if (!entry.type->ops.encode(p, quoted)) return e.fail(quoted.error().message());
      e.string(inner);
    } else if (!entry.type->ops.encode(p, e)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

bool decodeRecord(const RecordPlan& plan, const JSON& json, void* record, Decoder& d) {
  // A JSON null leaves the record as it was.
  if (json.is_null()) return true;
  if (!json.is_object()) return d.wrongType("an object", json);
  for (const auto& [name, value] : json.items()) {
    const PlanEntry* entry = plan.find(name, d.lenient());
    // Members that match no field are ignored.
    if (entry == nullptr) continue;
    void* p = record;
    for (const auto& step : entry->path) {
      p = step.field->get(p);
      if (step.type->kind == Kind::Pointer) {
        // A null does not bring an absent embedded record into being.
        if (value.is_null() && step.type->ops.peek(p) == nullptr) {
          p = nullptr;
          break;
        }
        p = step.type->ops.make(p);
      }
    }
    if (p == nullptr) continue;
    p = entry->field->get(p);
    bool ok = true;
    // A quoted field accepts null unquoted; it goes to the ordinary decode.
    if (entry->field->quoted && entry->type->isScalar() && !value.is_null()) {
      JSON inner;
      ok = decodeQuoted(value, inner, d) && entry->type->ops.decode(inner, p, d);
    } else {
      ok = entry->type->ops.decode(value, p, d);
    }
    if (!ok) {
      // Adds this field's name to the path as the failure goes back out.
      d.inMember(entry->name);
      return false;
    }
  }
  return true;
}

// A record is zero only when every one of its declared fields reports zero.
bool recordIsZero(const Type& record, const void* value) {
  for (const Field& f : record.fields) {
    if (!f.type().ops.isZero(f.cget(value))) return false;
  }
  return true;
}

// ---------------------------------------------------------------- scalars

namespace {

// Used when an integer target receives a float. Non-finite values and integral values of magnitude
// 2^63 or more are out of range. Anything else, even 3.0, is reported as not an integer.
bool notInteger(const JSON& j, Decoder& d, const Type& t) {
  const double f = j.get<double>();
  if (!std::isfinite(f)) return d.fail(fmt::format("number out of range for {}", t.spelling));
  if (std::trunc(f) == f && std::fabs(f) >= 9223372036854775808.0) return outOfRange(d, j.dump(), t);
  return d.fail(fmt::format("{} is not an integer", j.dump()));
}

}  // namespace

bool decodeSigned(const JSON& j, std::int64_t min, std::int64_t max, std::int64_t& out, Decoder& d, const Type& t) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    // For std::int8_t, 200 exceeds max 127 and is out of range.
    if (u > static_cast<std::uint64_t>(max)) return outOfRange(d, j.dump(), t);
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v < min || v > max) return outOfRange(d, j.dump(), t);
    out = v;
    return true;
  }
  if (j.is_number_float()) return notInteger(j, d, t);
  return d.wrongType("an integer", j);
}

bool decodeUnsigned(const JSON& j, std::uint64_t max, std::uint64_t& out, Decoder& d, const Type& t) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > max) return outOfRange(d, j.dump(), t);
    out = u;
    return true;
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    // Negative values are out of range for unsigned targets.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return outOfRange(d, j.dump(), t);
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  if (j.is_number_float()) return notInteger(j, d, t);
  return d.wrongType("an integer", j);
}

bool decodeDouble(const JSON& j, double max, double& out, Decoder& d, const Type& t) {
  if (!j.is_number()) return d.wrongType("a number", j);
  const double v = j.get<double>();
  if (!std::isfinite(v)) return d.fail(fmt::format("number out of range for {}", t.spelling));
  // max is the target's largest magnitude, so a value too big for a float is refused rather than
  // turned into infinity.
  if (std::fabs(v) > max) return outOfRange(d, j.dump(), t);
  out = v;
  return true;
}

bool decodeBytes(const JSON& j, std::vector<std::uint8_t>& out, Decoder& d) {
  if (!j.is_string()) return d.wrongType("a Base64 string", j);
  auto bytes = decodeBase64(j.get_ref<const std::string&>());
  if (!bytes) return d.fail(bytes.error().message());
  out = std::move(*bytes);
  return true;
}

bool decodeTime(const JSON& j, std::int64_t& seconds, std::uint32_t& nanos, Decoder& d) {
  if (!j.is_string()) return d.wrongType("an RFC 3339 time string", j);
  if (!parseTimeText(j.get_ref<const std::string&>(), seconds, nanos)) {
    return d.fail(fmt::format("cannot parse {} as an RFC 3339 time", j.dump()));
  }
  return true;
}

bool decodeQuoted(const JSON& j, JSON& inner, Decoder& d) {
  if (!j.is_string()) return d.wrongType("a string holding a JSON value", j);
  auto parsed = parseJSON(j.get_ref<const std::string&>());
  // Only a quoted scalar is accepted: "12" decodes to 12, while text holding an object or an array
  // fails.
  if (!parsed || parsed->is_object() || parsed->is_array()) {
    return d.fail(fmt::format("want a string holding a JSON value, not {}", j.dump()));
  }
  inner = std::move(*parsed);
  return true;
}

bool unsupported(Encoder& e, const Type& t) { return e.fail(fmt::format("json: unsupported type: {}", t.spelling)); }

bool unsupported(Decoder& d, const Type& t) {
  return d.fail(fmt::format("json: cannot decode into unsupported type {}", t.spelling));
}

bool durationOutOfRange(Encoder& e) { return e.fail("json: duration out of range of 64-bit nanoseconds"); }

bool outOfRange(Decoder& d, std::string_view value, const Type& t) {
  return d.fail(fmt::format("{} is out of range for {}", value, t.spelling));
}

// Formats a floating-point map key with the same spelling as a value, refusing non-finite ones.
bool floatKeyText(double v, std::string& out, Encoder& e) {
  if (!std::isfinite(v)) return e.fail(fmt::format("json: unsupported value: {}", nonFinite(v)));
  out.clear();
  appendFloat(out, v);
  return true;
}

bool parseFloatKey(std::string_view text, double& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must parse as one finite number, and empty text fails.
  return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size() && std::isfinite(out);
}

bool invalidKey(Decoder& d, std::string_view key, const Type& t) {
  // The key is shown as a JSON string so quotes and control characters stay readable.
  return d.fail(fmt::format("invalid key {} for {}", JSON(key).dump(), t.spelling));
}

// ---------------------------------------------------------------- layout

void appendIndented(std::string& out, std::string_view s, std::string_view indent) {
  // Re-lays compact JSON. Strings are copied whole, and a backslash skips the next character so \"
  // does not end a string. Empty {} and [] stay on one line, and ':' becomes ": ". With indent "
  // ", {"a":[1,2]} becomes "a" on the second line at depth 1 and 1 and 2 at depth 2, with the
  // closing brackets back at their opening depths.
  int depth = 0;
  const auto newline = [&] {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included.
        const std::size_t start = i++;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        out.append(s.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < s.size() && (s[i + 1] == '}' || s[i + 1] == ']')) {
          out.push_back(s[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
}

// ---------------------------------------------------------------- methods

Error invalidArgument(std::size_t position, const Error& cause) {
  // position counts from 0 while messages count from 1, so position 0 reads "invalid argument 1:
  // ...".
  return Error::wrap(fmt::format("invalid argument {}: {}", position + 1, cause.message()), cause);
}

Error cannotEncodeResult(const Error& cause) {
  return Error::wrap(fmt::format("cannot encode result: {}", cause.message()), cause);
}

Error noContext() { return Error("wexa: the method takes a call context and none was given"); }

// Also 1-based: position 0 names argument 1.
Error noChannels(std::size_t position) {
  return Error(fmt::format("wexa: argument {} is a Channel and this call has no way to attach one", position + 1));
}

void finishService(Service& s, std::string_view qualified, ServiceDesc desc) {
  // Every method takes the service's where, and methods are sorted by name whatever order they
  // were listed in.
  std::tie(s.nameSpace, s.name) = splitQualified(qualified);
  s.where = desc.where;
  s.methods = std::move(desc.methods);
  for (auto& m : s.methods) m.where = desc.where;
  std::ranges::sort(s.methods, {}, &Method::name);
}

}  // namespace detail

}  // namespace wexa
