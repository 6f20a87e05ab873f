// JSON with the host's settings, over the type model of wexa/types.hpp.
//
// Encoding writes straight into a std::string: strings have U+2028 and
// U+2029 escaped (and invalid UTF-8 replaced by U+FFFD), byte sequences are
// standard Base64, empty lists and maps are [] and {}, durations integer
// nanoseconds, times RFC 3339 text, doubles the shortest text that reads back
// to the same value (a NaN or an infinity is an error). EncodeOptions adds
// the escaping of "<", ">" and "&" and indentation.
//
// Decoding reads text with the strict rules of parseJSON (duplicate member
// names and invalid UTF-8 refused) into a described type: member names match
// case-sensitively, unknown members are ignored, null leaves a value as it
// is (a pointer or optional becomes empty, raw JSON becomes null), a value of
// the wrong JSON type is an error, and integers refuse fractional literals
// (2.5, 5.0, 1e2) and values out of their range. Errors name the path of the
// offending value: field "a.b[2].c": 2.5 is not an integer. The lenient
// setting matches member names without regard to ASCII case and lets the last
// of repeated names win.
//
// Descriptions:
//
//   struct Chunk { std::int64_t X = 0; std::vector<std::uint8_t> Data; ... };
//   WEXA_RECORD(Chunk, (X, "x"), (Data, "data"), (Note, "note,omitempty"), (Cache, "-"), (Plain));
//
// after the struct, in its namespace: each field is (member) or (member,
// "tag"), the tag being the JSON name optionally followed by options
// (omitempty, omitzero, string, embed), or "-" to leave the member out. A
// member without a tag name is written under its own name. The record's name
// and namespace come from the compiler's spelling of the type; its location
// is the line of the macro.
//
//   WEXA_ENUM(Biome, Ocean, Beach, Plains);
//   WEXA_SERVICE(World, Generate, Stream, ClearCache, ResolveSeed);
//
// A class with a form of its own needs no description: with toJSON() and a
// static fromJSON(const JSON&) returning Result<T> it is written as that
// JSON; with toText() and a static fromText(std::string_view) returning
// Result<T> as a JSON string (and it can be a map key).
//
// A service's methods may take a leading const wexa::CallContext&, then any
// parameters (by value or const reference; a wexa::Channel<T> is a channel
// parameter), and return void, a value, Result<void> or Result<T>.
// Overloaded methods cannot be listed.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wexa/base64.hpp"
#include "wexa/error.hpp"
#include "wexa/json.hpp"
#include "wexa/types.hpp"

namespace wexa {

struct EncodeOptions {
  // Also write "<", ">" and "&" as \u003c, \u003e and \u0026 (the bridge
  // configuration, the title-bar payload and the window-state file).
  bool escapeHTML = false;
  // When not empty, one member or element a line, indented by this text per
  // level, ": " after member names; no line feed at the end.
  std::string_view indent = {};
};

struct DecodeOptions {
  // Member names matched without regard to ASCII case (an exact match is
  // preferred) and repeated member names allowed, the last one winning: the
  // setting for reading the window-state file.
  bool lenient = false;
};

// Writes JSON into a string; the codec's operations receive it.
class Encoder {
 public:
  Encoder(std::string& out, bool escapeHTML) noexcept : out_(out), escapeHTML_(escapeHTML) {}

  std::string& out() noexcept { return out_; }
  bool escapesHTML() const noexcept { return escapeHTML_; }

  void raw(std::string_view text) { out_.append(text); }
  void put(char c) { out_.push_back(c); }
  void string(std::string_view s);
  template <typename I>
  void integer(I v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  bool number(double v);
  bool number(float v);
  void bytes(std::span<const std::uint8_t> b);
  // A time as seconds and nanoseconds since 1970-01-01T00:00:00Z.
  bool time(std::int64_t seconds, std::uint32_t nanos);
  // Any JSON value, with this encoder's string escaping.
  bool json(const JSON& v);

  // Records a failure; returns false.
  bool fail(std::string message);
  const Error& error() const noexcept { return error_; }

 private:
  std::string& out_;
  bool escapeHTML_;
  Error error_;
};

// Reads parsed JSON into values; the codec's operations receive it.
class Decoder {
 public:
  explicit Decoder(bool lenient) noexcept : lenient_(lenient) {}

  bool lenient() const noexcept { return lenient_; }

  // Record a failure; return false.
  bool fail(std::string message);
  bool wrongType(std::string_view want, const JSON& got);
  // Called while a failure travels out of a member or element, innermost first.
  void inMember(std::string_view name);
  void inElement(std::size_t index);

  // The failure: the message, preceded by the path to the value.
  Error error() const;

 private:
  bool lenient_;
  std::string path_;
  std::string message_;
};

template <typename T>
struct Codec;

namespace detail {

// ---------------------------------------------------------------- recognising types

template <typename T>
inline constexpr bool isByte = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::byte>;

template <typename T>
struct VectorOf : std::false_type {};
template <typename E, typename A>
struct VectorOf<std::vector<E, A>> : std::true_type {
  using elem = E;
};

template <typename T>
struct ArrayOf : std::false_type {};
template <typename E, std::size_t N>
struct ArrayOf<std::array<E, N>> : std::true_type {
  using elem = E;
  static constexpr std::size_t size = N;
};

template <typename T>
struct MapOf : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct MapOf<std::map<K, V, C, A>> : std::true_type {
  using key = K;
  using mapped = V;
  static constexpr std::string_view spelling = "std::map";
};
template <typename K, typename V, typename H, typename E, typename A>
struct MapOf<std::unordered_map<K, V, H, E, A>> : std::true_type {
  using key = K;
  using mapped = V;
  static constexpr std::string_view spelling = "std::unordered_map";
};

// Pointers: std::optional, std::unique_ptr (default deleter), std::shared_ptr.
template <typename T>
struct PointerOf : std::false_type {};
template <typename E>
struct PointerOf<std::optional<E>> : std::true_type {
  using elem = E;
  static constexpr std::string_view spelling = "std::optional";
  static constexpr bool constant = false;
  static const E* peek(const std::optional<E>& p) { return p ? &*p : nullptr; }
  static E* make(std::optional<E>& p) {
    if (!p) p.emplace();
    return &*p;
  }
};
template <typename E>
struct PointerOf<std::unique_ptr<E>> : std::true_type {
  using elem = E;
  static constexpr std::string_view spelling = "std::unique_ptr";
  static constexpr bool constant = false;
  static const E* peek(const std::unique_ptr<E>& p) { return p.get(); }
  static E* make(std::unique_ptr<E>& p) {
    if (!p) p = std::make_unique<E>();
    return p.get();
  }
};
template <typename E>
struct PointerOf<std::shared_ptr<E>> : std::true_type {
  using elem = std::remove_const_t<E>;
  static constexpr std::string_view spelling = "std::shared_ptr";
  static constexpr bool constant = std::is_const_v<E>;
  static const elem* peek(const std::shared_ptr<E>& p) { return p.get(); }
  // A shared constant is never changed in place: a copy replaces it.
  static elem* make(std::shared_ptr<E>& p) {
    if constexpr (std::is_const_v<E>) {
      auto fresh = p ? std::make_shared<elem>(*p) : std::make_shared<elem>();
      elem* raw = fresh.get();
      p = std::move(fresh);
      return raw;
    } else {
      if (!p) p = std::make_shared<E>();
      return p.get();
    }
  }
};

template <typename T>
struct DurationOf : std::false_type {};
template <typename R, typename P>
struct DurationOf<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct TimeOf : std::false_type {};
template <typename D>
struct TimeOf<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {
  using duration = D;
};

template <typename T>
struct ChannelOf : std::false_type {};
template <typename E>
struct ChannelOf<Channel<E>> : std::true_type {
  using elem = E;
};

template <typename T>
struct ComplexOf : std::false_type {};
template <typename E>
struct ComplexOf<std::complex<E>> : std::true_type {};

template <typename T>
struct StdFunction : std::false_type {};
template <typename S>
struct StdFunction<std::function<S>> : std::true_type {};

template <typename T>
struct ExpectedOf : std::false_type {};
template <typename V>
struct ExpectedOf<std::expected<V, Error>> : std::true_type {
  using valueType = V;
};

// The argument by which a description is found (through the namespaces of
// T); a tag of a derived class does not convert to its base's.
template <typename T>
struct Tag {};

// What a description macro returns.
struct RecordDesc {
  Location where;
  std::vector<Field> fields;
};
struct EnumDesc {
  Location where;
  std::vector<Constant> constants;
};
struct ServiceDesc {
  Location where;
  std::vector<Method> methods;
};

template <typename T>
concept DescribedRecord = requires {
  { wexaDescribe(Tag<T>{}) } -> std::same_as<RecordDesc>;
};
template <typename T>
concept DescribedEnum = requires {
  { wexaDescribe(Tag<T>{}) } -> std::same_as<EnumDesc>;
};
template <typename T>
concept DescribedService = requires {
  { wexaDescribe(Tag<T>{}) } -> std::same_as<ServiceDesc>;
};

// Types with a form of their own. A value with a JSON form writes it with
// toJSON() and is read back with the static fromJSON(const JSON&), which
// returns Result<T>; a value with a text form likewise with toText() and
// fromText(std::string_view); the text travels as a JSON string and can be a
// map key. A type with both is written as JSON.
template <typename T>
concept JSONForm = std::is_class_v<T> && requires(const T& v, const JSON& j) {
  { v.toJSON() } -> std::convertible_to<JSON>;
  { T::fromJSON(j) } -> std::same_as<Result<T>>;
};
template <typename T>
concept TextForm = std::is_class_v<T> && requires(const T& v, std::string_view s) {
  { v.toText() } -> std::convertible_to<std::string>;
  { T::fromText(s) } -> std::same_as<Result<T>>;
};
template <typename T>
concept OwnForm = JSONForm<T> || TextForm<T>;

template <typename T>
consteval Kind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_enum_v<T>) return std::is_signed_v<std::underlying_type_t<T>> ? Kind::Int : Kind::Uint;
  else if constexpr (std::is_integral_v<T>) return std::is_signed_v<T> ? Kind::Int : Kind::Uint;
  else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return Kind::Float;
  else if constexpr (std::is_same_v<T, std::string>) return Kind::String;
  else if constexpr (std::is_same_v<T, JSON>) return Kind::RawJSON;
  else if constexpr (VectorOf<T>::value) return isByte<typename VectorOf<T>::elem> ? Kind::Bytes : Kind::List;
  else if constexpr (ArrayOf<T>::value) return isByte<typename ArrayOf<T>::elem> ? Kind::Bytes : Kind::Array;
  else if constexpr (DurationOf<T>::value) return Kind::Duration;
  else if constexpr (TimeOf<T>::value) return Kind::Time;
  else if constexpr (MapOf<T>::value) return Kind::Map;
  else if constexpr (PointerOf<T>::value) return Kind::Pointer;
  else if constexpr (DescribedRecord<T>) return Kind::Record;
  else if constexpr (ChannelOf<T>::value) return Kind::Channel;
  else if constexpr (ComplexOf<T>::value) return Kind::Complex;
  else if constexpr (std::is_function_v<T> || std::is_function_v<std::remove_pointer_t<T>> || StdFunction<T>::value)
    return Kind::Function;
  else if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>) return Kind::RawPointer;
  else return Kind::Unsupported;
}

std::string_view extractTypeName(std::string_view signature, std::string_view before);

// Map keys: text, integers, enumerations and floats.
template <typename K>
inline constexpr bool usableKey = std::is_same_v<K, std::string> || TextForm<K> ||
                                  (std::is_integral_v<K> && !std::is_same_v<K, bool>) ||
                                  std::is_enum_v<K> || std::is_floating_point_v<K>;

// Whether values of T can be encoded and decoded at all: what is refused
// (or holds something refused) is never touched, so incomplete types such as
// a Channel<T> in a list still compile.
template <typename T>
consteval bool codable() {
  constexpr Kind k = kindOf<T>();
  if constexpr (OwnForm<T>) return true;
  else if constexpr (k == Kind::List) return codable<typename VectorOf<T>::elem>();
  else if constexpr (k == Kind::Array) return codable<typename ArrayOf<T>::elem>();
  else if constexpr (k == Kind::Map) return usableKey<typename MapOf<T>::key> && codable<typename MapOf<T>::mapped>();
  else if constexpr (k == Kind::Pointer) return codable<typename PointerOf<T>::elem>();
  else return k != Kind::Channel && k != Kind::Complex && k != Kind::Function && k != Kind::RawPointer &&
              k != Kind::Unsupported;
}

// The compiler's spelling of T: "terravo::Params".
template <typename T>
std::string_view compilerName() {
#if defined(_MSC_VER) && !defined(__clang__)
  return extractTypeName(__FUNCSIG__, "compilerName<");
#else
  return extractTypeName(__PRETTY_FUNCTION__, "T = ");
#endif
}

// Splits "a::b::Name" into "a::b" and "Name" (at the last "::" outside
// template arguments).
std::pair<std::string, std::string> splitQualified(std::string_view qualified);

// Parses a field's tag into its JSON name and options.
void parseTag(Field& f);

std::string integerSpelling(bool isSigned, unsigned bits);
std::string durationSpelling(std::intmax_t num, std::intmax_t den, bool integral64, std::string_view fallback);

// ---------------------------------------------------------------- records

struct PlanStep {
  const Field* field;
  const Type* type;  // the field's type: a record, or a pointer to one
};

// How a record is encoded and decoded: its visible fields with their member
// names already escaped.
struct PlanEntry {
  std::string name;
  std::string key;      // "name":
  std::string keyHTML;  // the same with "<", ">", "&" escaped
  const Field* field = nullptr;
  const Type* type = nullptr;
  std::vector<PlanStep> path;
};

struct RecordPlan {
  explicit RecordPlan(const Type& record);
  const PlanEntry* find(std::string_view name, bool lenient) const noexcept;
  std::vector<PlanEntry> entries;
};

bool encodeRecord(const RecordPlan& plan, const void* record, Encoder& e);
bool decodeRecord(const RecordPlan& plan, const JSON& json, void* record, Decoder& d);
bool recordIsZero(const Type& record, const void* value);

// ---------------------------------------------------------------- scalars

bool decodeSigned(const JSON& j, std::int64_t min, std::int64_t max, std::int64_t& out, Decoder& d, const Type& t);
bool decodeUnsigned(const JSON& j, std::uint64_t max, std::uint64_t& out, Decoder& d, const Type& t);
bool decodeDouble(const JSON& j, double max, double& out, Decoder& d, const Type& t);
bool decodeBytes(const JSON& j, std::vector<std::uint8_t>& out, Decoder& d);
bool decodeTime(const JSON& j, std::int64_t& seconds, std::uint32_t& nanos, Decoder& d);
bool decodeQuoted(const JSON& j, JSON& inner, Decoder& d);
bool unsupported(Encoder& e, const Type& t);
bool unsupported(Decoder& d, const Type& t);
bool durationOutOfRange(Encoder& e);
bool outOfRange(Decoder& d, std::string_view value, const Type& t);

// Integers of T's width, decoded through 64 bits.
template <typename I>
bool decodeInteger(const JSON& j, I& out, Decoder& d, const Type& t) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t v = 0;
    if (!decodeSigned(j, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v, d, t)) return false;
    out = static_cast<I>(v);
  } else {
    std::uint64_t v = 0;
    if (!decodeUnsigned(j, std::numeric_limits<I>::max(), v, d, t)) return false;
    out = static_cast<I>(v);
  }
  return true;
}

// Nanoseconds in a duration and back, refusing what does not fit.
template <typename R, typename P>
bool toNanos(std::chrono::duration<R, P> d, std::int64_t& ns) {
  using Q = std::ratio_divide<P, std::nano>;  // nanoseconds per unit
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if constexpr (std::is_floating_point_v<R>) {
    const long double x = static_cast<long double>(d.count()) * Q::num / Q::den;
    if (!(x >= -9223372036854775808.0L && x < 9223372036854775808.0L)) return false;
    ns = static_cast<std::int64_t>(x);
  } else if constexpr (Q::den == 1) {
    const R c = d.count();
    if (std::cmp_greater(c, max / Q::num) || std::cmp_less(c, min / Q::num)) return false;
    ns = static_cast<std::int64_t>(c) * Q::num;
  } else {
    const R c = d.count() / Q::den;
    if (std::cmp_greater(c, max)) return false;
    ns = static_cast<std::int64_t>(c) * Q::num + static_cast<std::int64_t>(d.count() % Q::den) * Q::num / Q::den;
  }
  return true;
}

template <typename R, typename P>
bool fromNanos(std::int64_t ns, std::chrono::duration<R, P>& out) {
  using D = std::chrono::duration<R, P>;
  using Q = std::ratio_divide<std::nano, P>;  // units per nanosecond
  if constexpr (std::is_floating_point_v<R>) {
    out = D(static_cast<R>(static_cast<long double>(ns) * Q::num / Q::den));
    return true;
  } else {
    std::int64_t units = 0;
    if constexpr (Q::den == 1) {
      if (ns > std::numeric_limits<std::int64_t>::max() / Q::num || ns < std::numeric_limits<std::int64_t>::min() / Q::num)
        return false;
      units = ns * Q::num;
    } else {
      units = ns / Q::den * Q::num + ns % Q::den * Q::num / Q::den;
    }
    if (!std::in_range<R>(units)) return false;
    out = D(static_cast<R>(units));
    return true;
  }
}

// ---------------------------------------------------------------- map keys


bool floatKeyText(double v, std::string& out, Encoder& e);
bool parseFloatKey(std::string_view text, double& out);

template <typename K>
bool keyText(const K& k, std::string& out, Encoder& e) {
  if constexpr (std::is_same_v<K, std::string>) {
    out = k;
  } else if constexpr (TextForm<K>) {
    out = k.toText();
  } else if constexpr (std::is_enum_v<K>) {
    return keyText(static_cast<std::underlying_type_t<K>>(k), out, e);
  } else if constexpr (std::is_integral_v<K>) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, k);
    out.assign(buf, r.ptr);
  } else {
    return floatKeyText(static_cast<double>(k), out, e);
  }
  return true;
}

template <typename K>
bool parseKey(std::string_view text, K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    k = std::string(text);
    return true;
  } else if constexpr (TextForm<K>) {
    auto r = K::fromText(text);
    if (!r) return false;
    k = std::move(*r);
    return true;
  } else if constexpr (std::is_enum_v<K>) {
    std::underlying_type_t<K> u{};
    if (!parseKey(text, u)) return false;
    k = static_cast<K>(u);
    return true;
  } else if constexpr (std::is_integral_v<K>) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), k, 10);
    return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
  } else {
    double v = 0;
    if (!parseFloatKey(text, v)) return false;
    if (std::is_same_v<K, float> && (v > std::numeric_limits<float>::max() || v < -std::numeric_limits<float>::max()))
      return false;
    k = static_cast<K>(v);
    return true;
  }
}

bool invalidKey(Decoder& d, std::string_view key, const Type& t);

// ---------------------------------------------------------------- the description of a type

template <typename T>
struct Erased {
  static bool encode(const void* p, Encoder& e) { return Codec<T>::encode(*static_cast<const T*>(p), e); }
  static bool decode(const JSON& j, void* p, Decoder& d) { return Codec<T>::decode(j, *static_cast<T*>(p), d); }
  static bool isEmpty(const void* p) { return Codec<T>::isEmpty(*static_cast<const T*>(p)); }
  static bool isZero(const void* p) { return Codec<T>::isZero(*static_cast<const T*>(p)); }
  static const void* peek(const void* p) { return PointerOf<T>::peek(*static_cast<const T*>(p)); }
  static void* make(void* p) { return PointerOf<T>::make(*static_cast<T*>(p)); }
};

template <typename T>
struct Refused {
  static bool encode(const void*, Encoder& e) { return unsupported(e, typeOf<T>()); }
  static bool decode(const JSON&, void*, Decoder& d) { return unsupported(d, typeOf<T>()); }
  static bool never(const void*) { return false; }
};

template <typename T>
Type build() {
  Type t;
  t.kind = kindOf<T>();
  t.jsonForm = JSONForm<T>;
  t.textForm = TextForm<T>;
  if constexpr (std::is_object_v<T>) {
    t.ops.encode = &Erased<T>::encode;
    t.ops.decode = &Erased<T>::decode;
    t.ops.isEmpty = &Erased<T>::isEmpty;
    t.ops.isZero = &Erased<T>::isZero;
  } else {
    t.ops.encode = &Refused<T>::encode;
    t.ops.decode = &Refused<T>::decode;
    t.ops.isEmpty = &Refused<T>::never;
    t.ops.isZero = &Refused<T>::never;
  }

  if constexpr (std::is_same_v<T, bool>) {
    t.spelling = "bool";
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    t.bits = sizeof(U) * 8;
    t.spelling = compilerName<T>();
    std::tie(t.nameSpace, t.name) = splitQualified(t.spelling);
    if constexpr (DescribedEnum<T>) {
      EnumDesc desc = wexaDescribe(Tag<T>{});
      t.where = desc.where;
      t.constants = std::move(desc.constants);
    }
  } else if constexpr (std::is_integral_v<T>) {
    t.bits = sizeof(T) * 8;
    t.spelling = integerSpelling(std::is_signed_v<T>, t.bits);
  } else if constexpr (kindOf<T>() == Kind::Float) {
    t.bits = sizeof(T) * 8;
    t.spelling = sizeof(T) == 4 ? "float" : "double";
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.spelling = "std::string";
  } else if constexpr (std::is_same_v<T, JSON>) {
    t.spelling = "wexa::JSON";
  } else if constexpr (VectorOf<T>::value) {
    t.elem = &typeOf<typename VectorOf<T>::elem>;
    t.spelling = "std::vector<" + t.element().spelling + ">";
  } else if constexpr (ArrayOf<T>::value) {
    t.elem = &typeOf<typename ArrayOf<T>::elem>;
    t.length = ArrayOf<T>::size;
    t.fixed = true;
    t.spelling = "std::array<" + t.element().spelling + ", " + std::to_string(t.length) + ">";
  } else if constexpr (DurationOf<T>::value) {
    using R = typename T::rep;
    t.spelling = durationSpelling(T::period::num, T::period::den,
                                  std::is_integral_v<R> && std::is_signed_v<R> && sizeof(R) == 8, compilerName<T>());
  } else if constexpr (TimeOf<T>::value) {
    using D = typename TimeOf<T>::duration;
    t.spelling = "std::chrono::sys_time<" + typeOf<D>().spelling + ">";
  } else if constexpr (MapOf<T>::value) {
    t.key = &typeOf<typename MapOf<T>::key>;
    t.elem = &typeOf<typename MapOf<T>::mapped>;
    t.spelling = std::string(MapOf<T>::spelling) + "<" + t.keyType().spelling + ", " + t.element().spelling + ">";
  } else if constexpr (PointerOf<T>::value) {
    using E = typename PointerOf<T>::elem;
    t.elem = &typeOf<E>;
    t.ops.peek = &Erased<T>::peek;
    t.ops.make = &Erased<T>::make;
    t.spelling = std::string(PointerOf<T>::spelling) + "<" + (PointerOf<T>::constant ? "const " : "") +
                 t.element().spelling + ">";
  } else if constexpr (DescribedRecord<T>) {
    RecordDesc desc = wexaDescribe(Tag<T>{});
    t.spelling = compilerName<T>();
    std::tie(t.nameSpace, t.name) = splitQualified(t.spelling);
    t.where = desc.where;
    t.fields = std::move(desc.fields);
  } else if constexpr (ChannelOf<T>::value) {
    t.elem = &typeOf<typename ChannelOf<T>::elem>;
    t.spelling = "wexa::Channel<" + t.element().spelling + ">";
  } else {
    t.spelling = compilerName<T>();
    if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*>) {
      t.note = "use std::string";
    } else if constexpr (std::is_class_v<T> && kindOf<T>() == Kind::Unsupported && !OwnForm<T>) {
      t.note = "describe it with WEXA_RECORD";
    }
  }
  return t;
}

}  // namespace detail

template <typename T>
const Type& typeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (!std::is_same_v<T, U>) {
    return typeOf<U>();
  } else {
    static const Type t = detail::build<U>();
    return t;
  }
}

// ---------------------------------------------------------------- the codec of each kind

template <typename T>
struct Codec {
  static constexpr Kind kind = detail::kindOf<T>();

  static bool encode(const T& v, Encoder& e) {
    if constexpr (detail::JSONForm<T>) {
      return e.json(JSON(v.toJSON()));
    } else if constexpr (detail::TextForm<T>) {
      e.string(std::string(v.toText()));
      return true;
    } else if constexpr (!detail::codable<T>()) {
      return detail::unsupported(e, typeOf<T>());
    } else if constexpr (kind == Kind::Bool) {
      e.raw(v ? "true" : "false");
      return true;
    } else if constexpr (std::is_enum_v<T>) {
      e.integer(static_cast<std::underlying_type_t<T>>(v));
      return true;
    } else if constexpr (kind == Kind::Int || kind == Kind::Uint) {
      e.integer(v);
      return true;
    } else if constexpr (kind == Kind::Float) {
      return e.number(v);
    } else if constexpr (kind == Kind::String) {
      e.string(v);
      return true;
    } else if constexpr (kind == Kind::Bytes) {
      e.bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
      return true;
    } else if constexpr (kind == Kind::Duration) {
      std::int64_t ns = 0;
      if (!detail::toNanos(v, ns)) return detail::durationOutOfRange(e);
      e.integer(ns);
      return true;
    } else if constexpr (kind == Kind::Time) {
      const auto s = std::chrono::floor<std::chrono::seconds>(v);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v - s).count();
      return e.time(s.time_since_epoch().count(), static_cast<std::uint32_t>(ns));
    } else if constexpr (kind == Kind::RawJSON) {
      return e.json(v);
    } else if constexpr (kind == Kind::List || kind == Kind::Array) {
      e.put('[');
      bool first = true;
      for (const auto& x : v) {
        if (!first) e.put(',');
        first = false;
        if (!Codec<std::remove_cvref_t<decltype(x)>>::encode(x, e)) return false;
      }
      e.put(']');
      return true;
    } else if constexpr (kind == Kind::Map) {
      return encodeMap(v, e);
    } else if constexpr (kind == Kind::Pointer) {
      const auto* p = detail::PointerOf<T>::peek(v);
      if (p == nullptr) {
        e.raw("null");
        return true;
      }
      return Codec<typename detail::PointerOf<T>::elem>::encode(*p, e);
    } else if constexpr (kind == Kind::Record) {
      return detail::encodeRecord(plan(), &v, e);
    } else {
      return detail::unsupported(e, typeOf<T>());
    }
  }

  static bool decode(const JSON& j, T& v, Decoder& d) {
    if constexpr (detail::JSONForm<T>) {
      auto r = T::fromJSON(j);
      if (!r) return d.fail(r.error().message());
      v = std::move(*r);
      return true;
    } else if constexpr (detail::TextForm<T>) {
      if (j.is_null()) return true;
      if (!j.is_string()) return d.wrongType("a string", j);
      auto r = T::fromText(j.get_ref<const std::string&>());
      if (!r) return d.fail(r.error().message());
      v = std::move(*r);
      return true;
    } else if constexpr (!detail::codable<T>()) {
      return detail::unsupported(d, typeOf<T>());
    } else if constexpr (kind == Kind::RawJSON) {
      v = j;
      return true;
    } else if constexpr (kind == Kind::Pointer) {
      if (j.is_null()) {
        v.reset();
        return true;
      }
      return Codec<typename detail::PointerOf<T>::elem>::decode(j, *detail::PointerOf<T>::make(v), d);
    } else if constexpr (kind == Kind::Record) {
      return detail::decodeRecord(plan(), j, &v, d);
    } else if constexpr (kind == Kind::Bool) {
      if (j.is_null()) return true;
      if (!j.is_boolean()) return d.wrongType("a boolean", j);
      v = j.get<bool>();
      return true;
    } else if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> u{};
      if (j.is_null()) return true;
      if (!detail::decodeInteger(j, u, d, typeOf<T>())) return false;
      v = static_cast<T>(u);
      return true;
    } else if constexpr (kind == Kind::Int || kind == Kind::Uint) {
      if (j.is_null()) return true;
      return detail::decodeInteger(j, v, d, typeOf<T>());
    } else if constexpr (kind == Kind::Float) {
      if (j.is_null()) return true;
      double x = 0;
      if (!detail::decodeDouble(j, std::numeric_limits<T>::max(), x, d, typeOf<T>())) return false;
      v = static_cast<T>(x);
      return true;
    } else if constexpr (kind == Kind::String) {
      if (j.is_null()) return true;
      if (!j.is_string()) return d.wrongType("a string", j);
      v = j.get_ref<const std::string&>();
      return true;
    } else if constexpr (kind == Kind::Bytes) {
      if (j.is_null()) return true;
      std::vector<std::uint8_t> bytes;
      if (!detail::decodeBytes(j, bytes, d)) return false;
      if constexpr (detail::ArrayOf<T>::value) {
        if (bytes.size() != v.size()) return d.fail(fmt::format("want {} bytes, not {}", v.size(), bytes.size()));
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(v.data()));
      } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        v = std::move(bytes);
      } else {
        v.assign(reinterpret_cast<const typename T::value_type*>(bytes.data()),
                 reinterpret_cast<const typename T::value_type*>(bytes.data() + bytes.size()));
      }
      return true;
    } else if constexpr (kind == Kind::Duration) {
      if (j.is_null()) return true;
      std::int64_t ns = 0;
      if (!detail::decodeInteger(j, ns, d, typeOf<T>())) return false;
      if (!detail::fromNanos(ns, v)) return detail::outOfRange(d, j.dump(), typeOf<T>());
      return true;
    } else if constexpr (kind == Kind::Time) {
      if (j.is_null()) return true;
      std::int64_t s = 0;
      std::uint32_t ns = 0;
      if (!detail::decodeTime(j, s, ns, d)) return false;
      using D = typename T::duration;
      if constexpr (!std::is_floating_point_v<typename D::rep>) {
        constexpr auto lo = std::chrono::duration_cast<std::chrono::seconds>(D::min()).count();
        constexpr auto hi = std::chrono::duration_cast<std::chrono::seconds>(D::max()).count();
        if (s <= lo || s >= hi) return detail::outOfRange(d, j.get_ref<const std::string&>(), typeOf<T>());
      }
      v = T(std::chrono::duration_cast<D>(std::chrono::seconds(s)) +
            std::chrono::duration_cast<D>(std::chrono::nanoseconds(ns)));
      return true;
    } else if constexpr (kind == Kind::List) {
      if (j.is_null()) return true;
      if (!j.is_array()) return d.wrongType("an array", j);
      using E = typename detail::VectorOf<T>::elem;
      T fresh;
      fresh.reserve(j.size());
      for (std::size_t i = 0; i < j.size(); ++i) {
        E x{};
        if (!Codec<E>::decode(j[i], x, d)) {
          d.inElement(i);
          return false;
        }
        fresh.push_back(std::move(x));
      }
      v = std::move(fresh);
      return true;
    } else if constexpr (kind == Kind::Array) {
      if (j.is_null()) return true;
      if (!j.is_array()) return d.wrongType("an array", j);
      using E = typename detail::ArrayOf<T>::elem;
      for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = E{};
        if (i < j.size() && !Codec<E>::decode(j[i], v[i], d)) {
          d.inElement(i);
          return false;
        }
      }
      return true;
    } else if constexpr (kind == Kind::Map) {
      if (j.is_null()) return true;
      if (!j.is_object()) return d.wrongType("an object", j);
      using K = typename detail::MapOf<T>::key;
      using V = typename detail::MapOf<T>::mapped;
      for (const auto& [name, value] : j.items()) {
        K k{};
        if (!detail::parseKey(name, k)) return detail::invalidKey(d, name, typeOf<T>());
        V x{};
        if (!Codec<V>::decode(value, x, d)) {
          d.inMember(name);
          return false;
        }
        v.insert_or_assign(std::move(k), std::move(x));
      }
      return true;
    } else {
      return detail::unsupported(d, typeOf<T>());
    }
  }

  static bool isEmpty(const T& v) {
    if constexpr (detail::OwnForm<T> || !detail::codable<T>()) return false;
    else if constexpr (kind == Kind::Bool) return !v;
    else if constexpr (kind == Kind::Int || kind == Kind::Uint) return v == T{};
    else if constexpr (kind == Kind::Float) return v == 0;
    else if constexpr (kind == Kind::String || kind == Kind::Bytes || kind == Kind::List || kind == Kind::Array ||
                       kind == Kind::Map)
      return v.empty();
    else if constexpr (kind == Kind::Duration) return v.count() == 0;
    else if constexpr (kind == Kind::RawJSON) return v.is_null();
    else if constexpr (kind == Kind::Pointer) return detail::PointerOf<T>::peek(v) == nullptr;
    else return false;
  }

  static bool isZero(const T& v) {
    if constexpr (detail::OwnForm<T> || !detail::codable<T>()) {
      return false;
    } else if constexpr (kind == Kind::Float) {
      return v == 0 && !std::signbit(v);
    } else if constexpr (kind == Kind::Array || (kind == Kind::Bytes && detail::ArrayOf<T>::value)) {
      for (const auto& x : v) {
        if (!Codec<std::remove_cvref_t<decltype(x)>>::isZero(x)) return false;
      }
      return true;
    } else if constexpr (kind == Kind::Time) {
      return v.time_since_epoch().count() == 0;
    } else if constexpr (kind == Kind::Record) {
      return detail::recordIsZero(typeOf<T>(), &v);
    } else {
      return isEmpty(v);
    }
  }

 private:
  static const detail::RecordPlan& plan() {
    static const detail::RecordPlan p(typeOf<T>());
    return p;
  }

  static bool encodeMap(const T& v, Encoder& e) {
    using V = typename detail::MapOf<T>::mapped;
    e.put('{');
    if constexpr (std::is_same_v<T, std::map<std::string, V>>) {
      // Already in the order of the names' bytes.
      bool first = true;
      for (const auto& [k, x] : v) {
        if (!first) e.put(',');
        first = false;
        e.string(k);
        e.put(':');
        if (!Codec<V>::encode(x, e)) return false;
      }
    } else {
      std::vector<std::pair<std::string, const V*>> members;
      members.reserve(v.size());
      for (const auto& [k, x] : v) {
        std::string name;
        if (!detail::keyText(k, name, e)) return false;
        members.emplace_back(std::move(name), &x);
      }
      std::ranges::sort(members, {}, &std::pair<std::string, const V*>::first);
      bool first = true;
      for (const auto& [name, x] : members) {
        if (!first) e.put(',');
        first = false;
        e.string(name);
        e.put(':');
        if (!Codec<V>::encode(*x, e)) return false;
      }
    }
    e.put('}');
    return true;
  }
};

// ---------------------------------------------------------------- encoding and decoding

namespace detail {
void appendIndented(std::string& out, std::string_view compact, std::string_view indent);
}

// Appends the JSON of value to out; on failure out is left as it was.
template <typename T>
Result<void> appendJSON(std::string& out, const T& value, const EncodeOptions& options = {}) {
  if (!options.indent.empty()) {
    std::string compact;
    EncodeOptions flat;
    flat.escapeHTML = options.escapeHTML;
    if (auto r = appendJSON(compact, value, flat); !r) return r;
    detail::appendIndented(out, compact, options.indent);
    return {};
  }
  const std::size_t mark = out.size();
  Encoder e(out, options.escapeHTML);
  if (!Codec<std::remove_cvref_t<T>>::encode(value, e)) {
    out.resize(mark);
    return fail(e.error());
  }
  return {};
}

template <typename T>
Result<std::string> encodeJSON(const T& value, const EncodeOptions& options = {}) {
  std::string out;
  if (auto r = appendJSON(out, value, options); !r) return fail(std::move(r.error()));
  return out;
}

// Reads a parsed JSON value into out. On failure out may be partly changed.
template <typename T>
Result<void> decodeValue(const JSON& json, T& out, const DecodeOptions& options = {}) {
  Decoder d(options.lenient);
  if (!Codec<T>::decode(json, out, d)) return fail(d.error());
  return {};
}

// Parses text (strictly, or leniently as the options say) into out, which
// keeps the values of members that the text does not set.
template <typename T>
Result<void> decodeJSONInto(std::string_view text, T& out, const DecodeOptions& options = {}) {
  auto parsed = options.lenient ? parseJSONLenient(text) : parseJSON(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return decodeValue(*parsed, out, options);
}

// Parses text into a new, value-initialised T.
template <typename T>
Result<T> decodeJSON(std::string_view text, const DecodeOptions& options = {}) {
  T value{};
  if (auto r = decodeJSONInto(text, value, options); !r) return fail(std::move(r.error()));
  return value;
}

// ---------------------------------------------------------------- descriptions

namespace detail {

template <typename R, auto M>
Field field(std::string_view name, std::string_view tag = {}) {
  using Member = std::remove_reference_t<decltype(std::declval<R&>().*M)>;
  static_assert(!std::is_const_v<Member>, "a described member cannot be const");
  Field f;
  f.name = name;
  f.tag = tag;
  f.type = &typeOf<Member>;
  f.get = [](void* r) -> void* { return &(static_cast<R*>(r)->*M); };
  f.cget = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
  parseTag(f);
  return f;
}

template <typename E>
Constant constant(std::string_view name, E value) {
  using U = std::underlying_type_t<E>;
  using Wide = std::conditional_t<std::is_signed_v<U>, std::int64_t, std::uint64_t>;
  return Constant{std::string(name), JSON(static_cast<Wide>(static_cast<U>(value)))};
}

// ---------------------------------------------------------------- methods

template <typename F>
struct MemberFn;
template <typename R, typename C, typename... A>
struct MemberFn<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct MemberFn<R (C::*)(A...) noexcept> : MemberFn<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct MemberFn<R (C::*)(A...) const noexcept> : MemberFn<R (C::*)(A...)> {};

template <typename Args>
constexpr bool takesContext() {
  if constexpr (std::tuple_size_v<Args> == 0) {
    return false;
  } else {
    using First = std::tuple_element_t<0, Args>;
    if constexpr (std::is_same_v<std::remove_cvref_t<First>, CallContext>) {
      static_assert(std::is_same_v<First, const CallContext&>, "the call context is taken as const wexa::CallContext&");
      return true;
    } else {
      return false;
    }
  }
}

// The parameters after the context.
template <typename Args, std::size_t Skip, typename Seq>
struct DropFront;
template <typename Args, std::size_t Skip, std::size_t... I>
struct DropFront<Args, Skip, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<Skip + I, Args>...>;
};

template <auto MF>
struct Signature {
  using fn = MemberFn<decltype(MF)>;
  using args = typename fn::args;
  using result = typename fn::result;
  static constexpr bool hasCtx = takesContext<args>();
  static constexpr std::size_t skip = hasCtx ? 1 : 0;
  using params =
      typename DropFront<args, skip, std::make_index_sequence<std::tuple_size_v<args> - skip>>::type;
};

Error invalidArgument(std::size_t position, const Error& cause);
Error cannotEncodeResult(const Error& cause);
Error noContext();
Error noChannels(std::size_t position);

template <typename P, typename V>
bool prepare(std::size_t j, V& value, const CallArgs& args, const CallHooks& hooks, Error& err) {
  JSON scratch;
  if constexpr (ChannelOf<V>::value) {
    const JSON* raw = nullptr;
    if (j < args.size()) {
      if (auto a = args.at(j, scratch)) raw = *a;
    }
    if (!hooks.channel) {
      err = noChannels(j);
      return false;
    }
    if (auto r = hooks.channel(j, raw, static_cast<ChannelParam&>(value)); !r) {
      err = std::move(r.error());
      return false;
    }
    return true;
  } else {
    if (j >= args.size()) return true;
    auto a = args.at(j, scratch);
    if (!a) {
      err = invalidArgument(j, a.error());
      return false;
    }
    Decoder d(false);
    if (!Codec<V>::decode(**a, value, d)) {
      err = invalidArgument(j, d.error());
      return false;
    }
    return true;
  }
}

template <typename R>
Result<std::string> encodeResult(const R& value) {
  auto text = encodeJSON(value);
  if (!text) return fail(cannotEncodeResult(text.error()));
  return text;
}

template <typename R>
Result<std::string> finish(R&& r) {
  using V = std::remove_cvref_t<R>;
  if constexpr (ExpectedOf<V>::value) {
    if (!r) return fail(std::move(r.error()));
    if constexpr (std::is_void_v<typename ExpectedOf<V>::valueType>) {
      return std::string("null");
    } else {
      return encodeResult(*r);
    }
  } else {
    return encodeResult(r);
  }
}

template <typename S, auto MF, std::size_t... I>
Result<std::string> invokeWith(void* self, const CallContext* ctx, const CallArgs& args, const CallHooks& hooks,
                               std::index_sequence<I...>) {
  using Sig = Signature<MF>;
  using Params = typename Sig::params;
  std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Params>>...> values{};
  Error err;
  bool ok = true;
  ((ok = ok && prepare<std::tuple_element_t<I, Params>>(I, std::get<I>(values), args, hooks, err)), ...);
  if (!ok) return fail(std::move(err));
  S* obj = static_cast<S*>(self);
  const auto call = [&]() -> decltype(auto) {
    if constexpr (Sig::hasCtx) {
      return (obj->*MF)(*ctx, static_cast<std::tuple_element_t<I, Params>&&>(std::get<I>(values))...);
    } else {
      return (obj->*MF)(static_cast<std::tuple_element_t<I, Params>&&>(std::get<I>(values))...);
    }
  };
  if constexpr (Sig::hasCtx) {
    if (ctx == nullptr) return fail(noContext());
  }
  if constexpr (std::is_void_v<typename Sig::result>) {
    call();
    return std::string("null");
  } else {
    return finish(call());
  }
}

template <typename S, auto MF>
Result<std::string> invoke(void* self, const CallContext* ctx, const CallArgs& args, const CallHooks& hooks) {
  return invokeWith<S, MF>(self, ctx, args, hooks,
                           std::make_index_sequence<std::tuple_size_v<typename Signature<MF>::params>>{});
}

template <typename P>
void addParam(Method& m) {
  using V = std::remove_cvref_t<P>;
  if constexpr (ChannelOf<V>::value) {
    m.params.push_back(&typeOf<typename ChannelOf<V>::elem>);
    m.chans.push_back(true);
  } else {
    m.params.push_back(&typeOf<V>);
    m.chans.push_back(false);
  }
}

template <typename Params, std::size_t... I>
void addParams(Method& m, std::index_sequence<I...>) {
  (addParam<std::tuple_element_t<I, Params>>(m), ...);
}

template <typename S, auto MF>
Method method(std::string_view name) {
  using Sig = Signature<MF>;
  using R = std::remove_cvref_t<typename Sig::result>;
  Method m;
  m.name = name;
  m.hasCtx = Sig::hasCtx;
  addParams<typename Sig::params>(m, std::make_index_sequence<std::tuple_size_v<typename Sig::params>>{});
  if constexpr (ExpectedOf<R>::value) {
    m.hasErr = true;
    if constexpr (!std::is_void_v<typename ExpectedOf<R>::valueType>) {
      m.result = &typeOf<typename ExpectedOf<R>::valueType>;
    }
  } else if constexpr (!std::is_void_v<R>) {
    m.result = &typeOf<R>;
  }
  m.invoke = &invoke<S, MF>;
  return m;
}

void finishService(Service& s, std::string_view qualified, ServiceDesc desc);

}  // namespace detail

template <typename S>
const Service& serviceOf() {
  static_assert(detail::DescribedService<S>, "describe the service with WEXA_SERVICE");
  static const Service s = [] {
    Service out;
    detail::finishService(out, detail::compilerName<S>(), wexaDescribe(detail::Tag<S>{}));
    return out;
  }();
  return s;
}

}  // namespace wexa

// ---------------------------------------------------------------- description macros

#define WEXA_DETAIL_PARENS ()
#define WEXA_DETAIL_EXPAND(...) WEXA_DETAIL_EXPAND4(WEXA_DETAIL_EXPAND4(WEXA_DETAIL_EXPAND4(WEXA_DETAIL_EXPAND4(__VA_ARGS__))))
#define WEXA_DETAIL_EXPAND4(...) WEXA_DETAIL_EXPAND3(WEXA_DETAIL_EXPAND3(WEXA_DETAIL_EXPAND3(WEXA_DETAIL_EXPAND3(__VA_ARGS__))))
#define WEXA_DETAIL_EXPAND3(...) WEXA_DETAIL_EXPAND2(WEXA_DETAIL_EXPAND2(WEXA_DETAIL_EXPAND2(WEXA_DETAIL_EXPAND2(__VA_ARGS__))))
#define WEXA_DETAIL_EXPAND2(...) WEXA_DETAIL_EXPAND1(WEXA_DETAIL_EXPAND1(WEXA_DETAIL_EXPAND1(WEXA_DETAIL_EXPAND1(__VA_ARGS__))))
#define WEXA_DETAIL_EXPAND1(...) __VA_ARGS__
// macro(data, x) for every x, separated by commas.
#define WEXA_DETAIL_FOR_EACH(macro, data, ...) \
  __VA_OPT__(WEXA_DETAIL_EXPAND(WEXA_DETAIL_FOR_EACH_STEP(macro, data, __VA_ARGS__)))
#define WEXA_DETAIL_FOR_EACH_STEP(macro, data, x, ...) \
  macro(data, x) __VA_OPT__(, WEXA_DETAIL_FOR_EACH_AGAIN WEXA_DETAIL_PARENS(macro, data, __VA_ARGS__))
#define WEXA_DETAIL_FOR_EACH_AGAIN() WEXA_DETAIL_FOR_EACH_STEP

#define WEXA_DETAIL_UNPAREN(...) __VA_ARGS__
#define WEXA_DETAIL_FIELD(T, f) WEXA_DETAIL_FIELD_I(T, WEXA_DETAIL_UNPAREN f)
#define WEXA_DETAIL_FIELD_I(...) WEXA_DETAIL_FIELD_II(__VA_ARGS__)
#define WEXA_DETAIL_FIELD_II(T, m, ...) ::wexa::detail::field<T, &T::m>(#m __VA_OPT__(, ) __VA_ARGS__)
#define WEXA_DETAIL_CONSTANT(T, c) ::wexa::detail::constant(#c, T::c)
#define WEXA_DETAIL_METHOD(T, m) ::wexa::detail::method<T, &T::m>(#m)

// Describes the fields of the struct T: WEXA_RECORD(T, (Member, "json,options"), (Member), ...).
#define WEXA_RECORD(T, ...)                                                                             \
  [[maybe_unused]] inline ::wexa::detail::RecordDesc wexaDescribe(::wexa::detail::Tag<T>) {                           \
    return {{__FILE__, __LINE__}, {WEXA_DETAIL_FOR_EACH(WEXA_DETAIL_FIELD, T, __VA_ARGS__)}};           \
  }                                                                                                     \
  static_assert(true, "")

// Describes the constants of the enumeration T: WEXA_ENUM(T, First, Second, ...).
#define WEXA_ENUM(T, ...)                                                                               \
  [[maybe_unused]] inline ::wexa::detail::EnumDesc wexaDescribe(::wexa::detail::Tag<T>) {                             \
    return {{__FILE__, __LINE__}, {WEXA_DETAIL_FOR_EACH(WEXA_DETAIL_CONSTANT, T, __VA_ARGS__)}};        \
  }                                                                                                     \
  static_assert(true, "")

// Describes the methods that the service class T publishes: WEXA_SERVICE(T, Method, ...).
#define WEXA_SERVICE(T, ...)                                                                            \
  [[maybe_unused]] inline ::wexa::detail::ServiceDesc wexaDescribe(::wexa::detail::Tag<T>) {                          \
    return {{__FILE__, __LINE__}, {WEXA_DETAIL_FOR_EACH(WEXA_DETAIL_METHOD, T, __VA_ARGS__)}};          \
  }                                                                                                     \
  static_assert(true, "")
