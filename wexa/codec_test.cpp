/*
 * Unit tests for the wexa JSON codec, first encoding and then decoding. The records in codectest
 * are described to the codec with WEXA_RECORD tags and cover member kinds, tag options, embedding,
 * recursion and a member type the codec refuses. Encoding tests check exact output text for
 * strings, numbers, every member kind, tag options, embedded records, durations, times and
 * indentation. Decoding tests check round trips, nulls, whether lists and maps are replaced or
 * merged, numeric ranges, error messages with their member paths, time parsing and lenient
 * matching. The encode and encodeError helpers record a failure whenever encoding does not go the
 * way the test expects.
 */
#include "wexa/codec.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include <gtest/gtest.h>

namespace codectest {

// Signed 16-bit underlying type with a negative value and a gap between values; the tests show
// enumerations encoded as their underlying integer, both as values and as map keys.
enum class Color : std::int16_t { Red = -1, Green = 0, Blue = 7 };
WEXA_ENUM(Color, Red, Green, Blue);

struct Chunk {
  std::int64_t X = 0;
  std::int64_t Z = 0;
  std::vector<std::uint8_t> Data;
  bool Cached = false;
};
// Data is a byte list, so it is encoded as a Base64 string rather than as an array of numbers.
WEXA_RECORD(Chunk, (X, "x"), (Z, "z"), (Data, "data"), (Cached, "cached"));

// One member of each kind the codec supports. It is used for the full encoding, the round trip and
// the wrong-type paths; std::array of uint8_t becomes Base64 text, while the int8_t array stays a
// JSON array.
struct Kinds {
  std::vector<int> List;
  std::map<std::string, int> Map;
  std::unordered_map<int, std::string> ByNumber;
  std::map<Color, bool> ByColor;
  std::optional<int> Maybe;
  std::unique_ptr<std::string> Owned;
  std::chrono::milliseconds Wait{};
  std::chrono::system_clock::time_point At{};
  wexa::JSON Raw;
  std::array<std::int8_t, 2> Pair{};
  std::array<std::uint8_t, 3> Fixed{};
  Color Hue = Color::Green;
  float Small = 0;
};
WEXA_RECORD(Kinds, (List, "list"), (Map, "map"), (ByNumber, "byNumber"), (ByColor, "byColor"), (Maybe, "maybe"),
            (Owned, "owned"), (Wait, "wait"), (At, "at"), (Raw, "raw"), (Pair, "pair"), (Fixed, "fixed"),
            (Hue, "hue"), (Small, "small"));

struct Point {
  int X = 0;
  int Y = 0;
  // Defaulted equality lets the decoding tests compare whole points with EXPECT_EQ.
  bool operator==(const Point&) const = default;
};
WEXA_RECORD(Point, (X, "x"), (Y, "y"));

struct Options {
  bool B = false;
  int I = 0;
  std::string S;
  std::vector<int> L;
  std::optional<int> P;
  Point Zero;
  Point Kept;
  int Quoted = 0;
  bool QuotedBool = false;
  std::string QuotedText;
  int Hidden = 0;
  int Untagged = 0;
};
// Covers every tag option: omitempty, omitzero, string, a "-" tag, and a member with no tag, which
// is written under its own member name.
WEXA_RECORD(Options, (B, "b,omitempty"), (I, "i,omitempty"), (S, "s,omitempty"), (L, "l,omitempty"),
            (P, "p,omitempty"), (Zero, "zero,omitzero"), (Kept, "kept,omitempty"), (Quoted, "q,string"),
            (QuotedBool, "qb,string"), (QuotedText, "qs,string"), (Hidden, "-"), (Untagged));

struct Base {
  int ID = 0;
  std::string Name;
};
WEXA_RECORD(Base, (ID, "id"), (Name, "name"));

struct Extra {
  std::string name;
  int Level = 0;
};
// The untagged member is written as "name", which clashes with Base's tagged "name" once both are
// embedded in Embedding.
WEXA_RECORD(Extra, (name), (Level, "level"));

struct Embedding {
  Base Own;
  std::optional<Extra> More;
  int ID = 0;
};
// Both Own and More are flattened into Embedding's object, and their members are written ahead of
// Embedding's own ID.
WEXA_RECORD(Embedding, (Own, ",embed"), (More, ",embed"), (ID, "id"));

struct Node {
  std::string Name;
  std::vector<Node> Kids;
  std::shared_ptr<const Node> Link;
};
WEXA_RECORD(Node, (Name, "name"), (Kids, "kids,omitempty"), (Link, "link,omitempty"));

struct Odd {
  int* Pointer = nullptr;
  double D = 0;
};
// A raw pointer member compiles but is refused when the codec reaches it at run time; D gives the
// non-finite number tests a record to fail inside.
WEXA_RECORD(Odd, (Pointer, "p"), (D, "d"));

}  // namespace codectest

namespace {

using namespace codectest;
using namespace std::chrono_literals;

// Returns an empty string after a non-fatal failure, so the test goes on and its own comparison
// also fails. gtest streams the message only when the check fails, so r.error() is read only when
// there is an error.
template <typename T>
std::string encode(const T& v, wexa::EncodeOptions o = {}) {
  auto r = wexa::encodeJSON(v, o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::string();
}

// The message streams *r only when the expectation fails, which is only when r holds a value, so
// the dereference never reaches an error result.
template <typename T>
std::string encodeError(const T& v) {
  auto r = wexa::encodeJSON(v);
  EXPECT_FALSE(r) << *r;
  return r ? std::string() : r.error().message();
}

// ---------------------------------------------------------------- strings and numbers

TEST(EncodeJSON, Strings) {
  // Each input has its expected output both with and without escapeHTML; of all the cases, only
  // the one holding angle brackets and an ampersand differs between them.
  struct Case {
    std::string in;
    const char* want;
    const char* wantHTML;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")", R"("a\u2028b\u2029c")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")", R"("\n\r\t\b\f\u0001\u001f")"},
      {"<a>&", R"("<a>&")", R"("\u003ca\u003e\u0026")"},
      {"é€😀", "\"é€😀\"", "\"é€😀\""},
      // Invalid UTF-8: every byte that does not start a valid sequence becomes U+FFFD.
      {"a\xff", R"("a\ufffd")", R"("a\ufffd")"},
      {"\xe2\x80", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80x", R"("\ufffd\ufffd\ufffdx")", R"("\ufffd\ufffd\ufffdx")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {std::string("nul\0!", 5), R"("nul\u0000!")", R"("nul\u0000!")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.in), c.want) << c.in;
    // U+2028 and U+2029 are escaped even without escapeHTML, while '/' is never escaped.
    EXPECT_EQ(encode(c.in, {.escapeHTML = true}), c.wantHTML) << c.in;
  }
}

TEST(EncodeJSON, Numbers) {
  // The shortest text that reads back to the same double. Plain notation is used up to 1e20 and
  // from 1e-6, and exponent notation past those bounds, as with 1e21 and 1e-7.
  const std::pair<double, const char*> doubles[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.0, "-2"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [v, want] : doubles) EXPECT_EQ(encode(v), want) << want;
  EXPECT_EQ(encode(0.1f), "0.1");
  // A float is written with the shortest digits for a float, so 0.1f comes out as "0.1" and not
  // with the digits of its double widening.
  EXPECT_EQ(encode(3.4028235e38f), "3.4028235e+38");
  EXPECT_EQ(encode(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(encode(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(encode(std::int8_t{-5}), "-5");
  EXPECT_EQ(encode(Color::Red), "-1");
}

TEST(EncodeJSON, DoublesReadBackExactly) {
  // A fixed seed makes the same 2000 bit patterns come up on every run. The patterns include
  // negative zero and subnormals, and NaN and infinities are skipped because they cannot be
  // encoded.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const auto back = wexa::decodeJSON<double>(encode(v));
    ASSERT_TRUE(back) << encode(v);
    // Compared as bits, so negative zero and the exact last digit both count.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << encode(v);
  }
}

TEST(EncodeJSON, NonFiniteNumbersAreErrors) {
  EXPECT_EQ(encodeError(std::nan("")), "json: unsupported value: NaN");
  EXPECT_EQ(encodeError(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf");
  EXPECT_EQ(encodeError(-std::numeric_limits<float>::infinity()), "json: unsupported value: -Inf");
  // Inside a record, and inside raw JSON; the output is left as it was.
  Odd odd;
  odd.D = std::nan("");
  std::string out = "kept";
  // A failure deep inside a record leaves the output string untouched, rather than leaving a
  // partial object appended.
  EXPECT_FALSE(wexa::appendJSON(out, odd));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(encodeError(wexa::JSON(std::nan(""))), "json: unsupported value: NaN");
  // A NaN map key is refused just like a NaN value.
  EXPECT_EQ(encodeError(std::map<double, int>{{std::nan(""), 1}}), "json: unsupported value: NaN");
}

// ---------------------------------------------------------------- records and the other kinds

TEST(EncodeJSON, Record) {
  Chunk c;
  c.X = -3;
  c.Z = 5;
  c.Data = {0, 1, 2, 253, 254, 255};
  c.Cached = true;
  EXPECT_EQ(encode(c), R"({"x":-3,"z":5,"data":"AAEC/f7/","cached":true})");
  // An empty byte list is written as an empty string, not as null.
  EXPECT_EQ(encode(Chunk{}), R"({"x":0,"z":0,"data":"","cached":false})");
  EXPECT_EQ(encode(std::vector<Chunk>{}), "[]");
}

TEST(EncodeJSON, EveryKind) {
  Kinds k;
  // Defaults: empty containers as [] and {}, absent optional and null owner as null, a zero
  // duration as 0, the zero time point as text, and a default raw JSON as null.
  EXPECT_EQ(encode(k),
            R"({"list":[],"map":{},"byNumber":{},"byColor":{},"maybe":null,"owned":null,"wait":0,)"
            R"("at":"1970-01-01T00:00:00Z","raw":null,"pair":[0,0],"fixed":"AAAA","hue":0,"small":0})");
  k.List = {1, 2};
  k.Map = {{"b", 2}, {"a", 1}};
  // Keys are compared as text, so "-1" sorts before "10" and "10" before "9".
  k.ByNumber = {{10, "ten"}, {9, "nine"}, {-1, "minus"}};  // ordered by the keys' text
  k.ByColor = {{Color::Blue, true}, {Color::Red, false}};
  k.Maybe = 4;
  k.Owned = std::make_unique<std::string>("o");
  k.Wait = 1500ms;
  // The nanosecond count passes through into the time text, with all nine fractional digits
  // written.
  k.At = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  k.Raw = wexa::JSON::parse(R"({"z":[1,-2,2.5,"\u2028",null,true],"a":{}})");
  k.Pair = {-1, 1};
  k.Fixed = {1, 2, 3};
  k.Hue = Color::Blue;
  k.Small = 0.25f;
  // The raw JSON's members come out in key order, "a" before "z", not in the order they were
  // parsed; the duration is written as integer nanoseconds, 1500ms giving 1500000000.
  EXPECT_EQ(encode(k),
            R"({"list":[1,2],"map":{"a":1,"b":2},"byNumber":{"-1":"minus","10":"ten","9":"nine"},)"
            R"("byColor":{"-1":false,"7":true},"maybe":4,"owned":"o","wait":1500000000,)"
            R"("at":"2023-11-14T22:13:20.123456789Z","raw":{"a":{},"z":[1,-2,2.5,"\u2028",null,true]},)"
            R"("pair":[-1,1],"fixed":"AQID","hue":7,"small":0.25})");
}

TEST(EncodeJSON, TagOptions) {
  Options o;
  // Zero members are dropped by omitempty and omitzero, except Kept: a record is never empty, and
  // the zero Point is still written. Hidden is never written even when set.
  o.Kept = {};  // omitempty never leaves out a record
  o.Hidden = 9;
  // With the string option the member's own JSON text is wrapped in a JSON string, so the empty
  // string "" becomes "\"\"" and false becomes "false".
  EXPECT_EQ(encode(o), R"({"kept":{"x":0,"y":0},"q":"0","qb":"false","qs":"\"\"","Untagged":0})");
  o.B = true;
  o.I = -1;
  o.S = "s";
  o.L = {0};
  // An optional holding 0 is present, so omitempty keeps it; Zero has one nonzero member, so
  // omitzero keeps it too.
  o.P = 0;
  o.Zero.Y = 1;
  o.Quoted = 42;
  o.QuotedBool = true;
  o.QuotedText = "a\"b";
  EXPECT_EQ(encode(o), R"({"b":true,"i":-1,"s":"s","l":[0],"p":0,"zero":{"x":0,"y":1},"kept":{"x":0,"y":0},)"
                       R"("q":"42","qb":"true","qs":"\"a\\\"b\"","Untagged":0})");
}

TEST(EncodeJSON, Embedding) {
  Embedding e;
  e.Own = {1, "own"};
  e.ID = 2;
  // The record's own "id" hides the embedded one; of the two embedded
  // "name" fields the tagged one wins; an absent embedded optional adds nothing.
  EXPECT_EQ(encode(e), R"({"name":"own","id":2})");
  e.More = Extra{"more", 3};
  EXPECT_EQ(encode(e), R"({"name":"own","level":3,"id":2})");

  const auto d = wexa::decodeJSON<Embedding>(R"({"id":5,"level":4,"name":"x"})");
  // "id" goes to Embedding's own ID, which hides Own.ID; "name" goes to the tagged Base member.
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, 5);
  EXPECT_EQ(d->Own.ID, 0);
  EXPECT_EQ(d->Own.Name, "x");
  ASSERT_TRUE(d->More) << "decoding a member of an embedded optional brings it into being";
  EXPECT_EQ(d->More->Level, 4);
  EXPECT_EQ(d->More->name, "");
  const auto n = wexa::decodeJSON<Embedding>(R"({"level":null})");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->More) << "null does not";
}

TEST(EncodeJSON, RecursiveTypes) {
  Node n{"root", {Node{"a", {}, nullptr}}, std::make_shared<const Node>(Node{"l", {}, nullptr})};
  // kids and link are omitted for the child and the link target, because their lists are empty and
  // their pointers null under omitempty.
  EXPECT_EQ(encode(n), R"({"name":"root","kids":[{"name":"a"}],"link":{"name":"l"}})");
  const auto back = wexa::decodeJSON<Node>(encode(n));
  ASSERT_TRUE(back) << back.error().message();
  // Compared through encodings, since Node has no equality operator.
  EXPECT_EQ(encode(*back), encode(n));
}

TEST(EncodeJSON, DurationsAndTimes) {
  EXPECT_EQ(encode(std::chrono::nanoseconds(-7)), "-7");
  // Durations are written as integer nanoseconds whatever their unit: two hours is 2*3600*10^9.
  EXPECT_EQ(encode(std::chrono::hours(2)), "7200000000000");
  // A floating-point duration is converted as well: 0.5 seconds becomes 500000000 nanoseconds.
  EXPECT_EQ(encode(std::chrono::duration<double>(0.5)), "500000000");
  // 3000000 hours is about 1.08e19 nanoseconds, past the int64 limit of about 9.22e18, so it is
  // refused rather than wrapped.
  EXPECT_EQ(encodeError(std::chrono::hours(3000000)), "json: duration out of range of 64-bit nanoseconds");
  using std::chrono::sys_days;
  using namespace std::chrono;
  // Trailing zeros of the fraction are dropped, so 100ms is written as ".1".
  EXPECT_EQ(encode(sys_days(2024y / 2 / 29) + 23h + 59min + 59s + 100ms), R"("2024-02-29T23:59:59.1Z")");
  // A time before the epoch is written with a positive fraction counted from its own second.
  EXPECT_EQ(encode(sys_days(1969y / 12 / 31) + 1ns), R"("1969-12-31T00:00:00.000000001Z")");
  EXPECT_EQ(encode(sys_days(0y / 1 / 1) + 0s), R"("0000-01-01T00:00:00Z")");
  EXPECT_EQ(encodeError(sys_days(10000y / 1 / 1) + 0s), "json: time year outside of range [0,9999]");
}

TEST(EncodeJSON, Indent) {
  Kinds k;
  k.List = {1};
  k.Raw = wexa::JSON::parse(R"({"t":"{,:[]}"})");
  // Each level adds one copy of the indent string and a key is followed by ": ". Empty containers
  // stay "{}". The braces and commas inside the raw string value are left alone, so indentation
  // follows the JSON structure, not its characters.
  EXPECT_EQ(encode(k, {.escapeHTML = false, .indent = "  "}),
            "{\n"
            "  \"list\": [\n    1\n  ],\n"
            "  \"map\": {},\n  \"byNumber\": {},\n  \"byColor\": {},\n  \"maybe\": null,\n  \"owned\": null,\n"
            "  \"wait\": 0,\n  \"at\": \"1970-01-01T00:00:00Z\",\n"
            "  \"raw\": {\n    \"t\": \"{,:[]}\"\n  },\n"
            "  \"pair\": [\n    0,\n    0\n  ],\n  \"fixed\": \"AAAA\",\n  \"hue\": 0,\n  \"small\": 0\n"
            "}");
  // HTML escaping applies to keys as well as to values when indenting.
  EXPECT_EQ(encode(std::map<std::string, std::string>{{"<k>", "\"&\""}}, {.escapeHTML = true, .indent = "\t"}),
            "{\n\t\"\\u003ck\\u003e\": \"\\\"\\u0026\\\"\"\n}");
}

TEST(EncodeJSON, RefusedTypesFailAtRunTime) {
  Odd odd;
  // The message names the refused type as written in the source.
  EXPECT_EQ(encodeError(odd), "json: unsupported type: int*");
  EXPECT_FALSE(wexa::decodeJSON<Odd>(R"({"p":1})"));
  EXPECT_TRUE(wexa::decodeJSON<Odd>(R"({"d":1})")) << "a refused member that is absent is never touched";
}

// ---------------------------------------------------------------- decoding

TEST(DecodeJSON, RoundTrip) {
  Kinds k;
  k.List = {3};
  k.Map = {{"m", -1}};
  k.ByNumber = {{-4, "x"}};
  k.ByColor = {{Color::Red, true}};
  k.Maybe = 0;
  k.Owned = std::make_unique<std::string>("\u2029");
  k.Wait = -3ms;
  k.At = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1));
  k.Raw = wexa::JSON::parse(R"([{"a":1}])");
  k.Pair = {7, -8};
  k.Fixed = {255, 0, 9};
  k.Hue = Color::Red;
  k.Small = -1.5f;
  const std::string text = encode(k);
  const auto back = wexa::decodeJSON<Kinds>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(encode(*back), text);
  EXPECT_EQ(back->At, k.At);
  EXPECT_EQ(*back->Owned, "\u2029");
}

TEST(DecodeJSON, MembersAndNulls) {
  Options o;
  o.I = 5;
  o.S = "keep";
  o.L = {1};
  o.P = 3;
  o.Hidden = 8;
  // "I" is a different name in strict mode, "-" is just an unknown name, and unknown members such
  // as "other" are skipped whatever their value.
  ASSERT_TRUE(wexa::decodeJSONInto(R"({"I":9,"i":null,"s":null,"l":null,"p":null,"-":1,"Hidden":2,"other":[{}]})", o));
  EXPECT_EQ(o.I, 5) << "names match case-sensitively, and null leaves a value as it is";
  EXPECT_EQ(o.S, "keep");
  EXPECT_EQ(o.L, std::vector<int>{1});
  EXPECT_FALSE(o.P) << "null empties an optional";
  EXPECT_EQ(o.Hidden, 8) << "a member tagged \"-\" is never decoded";

  // Quoted members must be JSON strings whose contents are themselves JSON, so "\"x\"" decodes to
  // x.
  ASSERT_TRUE(wexa::decodeJSONInto(R"({"q":"12","qb":"true","qs":"\"x\"","Untagged":4,"zero":{"y":2}})", o));
  EXPECT_EQ(o.Quoted, 12);
  EXPECT_TRUE(o.QuotedBool);
  EXPECT_EQ(o.QuotedText, "x");
  EXPECT_EQ(o.Untagged, 4);
  EXPECT_EQ(o.Zero, (Point{0, 2}));

  wexa::JSON raw = 1;
  ASSERT_TRUE(wexa::decodeJSONInto("null", raw));
  // Unlike a plain value, which null leaves alone.
  EXPECT_TRUE(raw.is_null()) << "raw JSON takes the null itself";
  std::unique_ptr<std::string> owned = std::make_unique<std::string>("x");
  ASSERT_TRUE(wexa::decodeJSONInto("null", owned));
  // Null resets an owning pointer, just as it empties an optional.
  EXPECT_FALSE(owned);
}

TEST(DecodeJSON, ListsArraysAndMapsReplaceOrMerge) {
  std::vector<int> list = {1, 2, 3};
  ASSERT_TRUE(wexa::decodeJSONInto("[4]", list));
  // A vector is replaced, not appended to.
  EXPECT_EQ(list, std::vector<int>{4});
  std::array<int, 3> arr = {1, 2, 3};
  ASSERT_TRUE(wexa::decodeJSONInto("[9]", arr));
  EXPECT_EQ(arr, (std::array<int, 3>{9, 0, 0})) << "missing elements are zero";
  ASSERT_TRUE(wexa::decodeJSONInto("[5,6,7,8]", arr));
  EXPECT_EQ(arr, (std::array<int, 3>{5, 6, 7})) << "extra elements are ignored";
  std::map<std::string, int> m = {{"a", 1}};
  ASSERT_TRUE(wexa::decodeJSONInto(R"({"b":2,"c":null})", m));
  // A map is merged into, and a null value stores the value type's zero, so "c" maps to 0.
  EXPECT_EQ(m, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 0}}));
  std::vector<bool> bits;
  ASSERT_TRUE(wexa::decodeJSONInto("[true,false,true]", bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true}));
}

TEST(DecodeJSON, SharedConstantsAreReplacedNotChanged) {
  const auto shared = std::make_shared<const Node>(Node{"old", {}, nullptr});
  Node holder{"h", {}, shared};
  ASSERT_TRUE(wexa::decodeJSONInto(R"({"link":{"name":"new"}})", holder));
  // The decoder puts a new node in the pointer rather than writing through the const object it
  // pointed at.
  EXPECT_EQ(shared->Name, "old");
  ASSERT_TRUE(holder.Link);
  EXPECT_EQ(holder.Link->Name, "new");
}

TEST(DecodeJSON, Numbers) {
  EXPECT_EQ(*wexa::decodeJSON<std::int8_t>("-128"), -128);
  EXPECT_EQ(*wexa::decodeJSON<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*wexa::decodeJSON<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // 2^64-1 is not representable as a double and rounds to 2^64, the same value the literal gives.
  EXPECT_EQ(*wexa::decodeJSON<double>("18446744073709551615"), 18446744073709551615.0);
  // Underflow to zero is accepted, while overflow past float's range is refused below.
  EXPECT_EQ(*wexa::decodeJSON<float>("1e-50"), 0.0f);
  EXPECT_EQ(*wexa::decodeJSON<Color>("7"), Color::Blue);
  // Decoding an enumeration checks only that the value fits the underlying type; no enumerator has
  // to match, which is why 300 passes for the 16-bit Color.
  EXPECT_EQ(static_cast<int>(*wexa::decodeJSON<Color>("300")), 300) << "any value of the underlying type";
  // A JSON number for a duration is read as nanoseconds and then truncated to the target unit:
  // 1999999 ns gives 1 ms.
  EXPECT_EQ(*wexa::decodeJSON<std::chrono::milliseconds>("1999999"), 1ms) << "nanoseconds truncated to the unit";
  using picoseconds = std::chrono::duration<std::int64_t, std::pico>;
  // -2 nanoseconds is -2000 picoseconds, since each nanosecond is 1000 picoseconds.
  EXPECT_EQ(*wexa::decodeJSON<picoseconds>("-2"), picoseconds(-2000));

  const std::pair<std::string, std::string> refused[] = {
      {wexa::decodeJSON<std::int8_t>("128").error().message(), "128 is out of range for std::int8_t"},
      {wexa::decodeJSON<std::int8_t>("-129").error().message(), "-129 is out of range for std::int8_t"},
      {wexa::decodeJSON<std::uint8_t>("-1").error().message(), "-1 is out of range for std::uint8_t"},
      {wexa::decodeJSON<std::int64_t>("9223372036854775808").error().message(),
       "9223372036854775808 is out of range for std::int64_t"},
      {wexa::decodeJSON<std::uint64_t>("18446744073709551616").error().message(),
       "1.8446744073709552e+19 is out of range for std::uint64_t"},
      {wexa::decodeJSON<int>("2.5").error().message(), "2.5 is not an integer"},
      {wexa::decodeJSON<int>("5.0").error().message(), "5.0 is not an integer"},
      {wexa::decodeJSON<int>("1e2").error().message(), "100.0 is not an integer"},
      {wexa::decodeJSON<int>("\"1\"").error().message(), "want an integer, not string"},
      {wexa::decodeJSON<Color>("40000").error().message(), "40000 is out of range for codectest::Color"},
      {wexa::decodeJSON<float>("1e39").error().message(), "1e+39 is out of range for float"},
      {wexa::decodeJSON<double>("true").error().message(), "want a number, not boolean"},
      {wexa::decodeJSON<std::chrono::nanoseconds>("1.5").error().message(), "1.5 is not an integer"},
      {wexa::decodeJSON<picoseconds>("9223372036854776").error().message(),
       std::string("9223372036854776 is out of range for std::chrono::duration<") +
           (std::is_same_v<std::int64_t, long> ? "long" : "long long") +  // as the platform defines int64_t
           " int, std::ratio<1, 1000000000000> >"},
      {wexa::decodeJSON<std::chrono::duration<std::int32_t, std::milli>>("3000000000000000").error().message(),
       "3000000000000000 is out of range for std::chrono::duration<int, std::ratio<1, 1000> >"},
  };
  for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
}

TEST(DecodeJSON, WrongTypesNameThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {wexa::decodeJSON<Chunk>("[]").error().message(), "want an object, not array"},
      {wexa::decodeJSON<Chunk>(R"({"x":"1"})").error().message(), "field \"x\": want an integer, not string"},
      {wexa::decodeJSON<Chunk>(R"({"cached":1})").error().message(), "field \"cached\": want a boolean, not number"},
      {wexa::decodeJSON<Chunk>(R"({"data":[1]})").error().message(),
       "field \"data\": want a Base64 string, not array"},
      {wexa::decodeJSON<Chunk>(R"({"data":"AA="})").error().message(),
       "field \"data\": illegal base64 data at input byte 3"},
      {wexa::decodeJSON<Kinds>(R"({"fixed":"AAAAAA=="})").error().message(), "field \"fixed\": want 3 bytes, not 4"},
      {wexa::decodeJSON<Kinds>(R"({"list":{}})").error().message(), "field \"list\": want an array, not object"},
      {wexa::decodeJSON<Kinds>(R"({"list":[1,"2"]})").error().message(),
       "field \"list[1]\": want an integer, not string"},
      {wexa::decodeJSON<Kinds>(R"({"byNumber":{"x":"y"}})").error().message(),
       "field \"byNumber\": invalid key \"x\" for std::unordered_map<std::int32_t, std::string>"},
      {wexa::decodeJSON<Kinds>(R"({"byColor":{"1":1}})").error().message(),
       "field \"byColor.1\": want a boolean, not number"},
      {wexa::decodeJSON<Kinds>(R"({"at":"2024-02-30T00:00:00Z"})").error().message(),
       "field \"at\": cannot parse \"2024-02-30T00:00:00Z\" as an RFC 3339 time"},
      {wexa::decodeJSON<Options>(R"({"q":12})").error().message(),
       "field \"q\": want a string holding a JSON value, not number"},
      {wexa::decodeJSON<Options>(R"({"q":"1.5"})").error().message(), "field \"q\": 1.5 is not an integer"},
      {wexa::decodeJSON<Node>(R"({"kids":[{},{"kids":[{"link":{"name":3}}]}]})").error().message(),
       "field \"kids[1].kids[0].link.name\": want a string, not number"},
      {wexa::decodeJSON<std::vector<Point>>(R"([{},{"y":true}])").error().message(),
       "element [1].y: want an integer, not boolean"},
      {wexa::decodeJSON<Chunk>(R"({"x":1,"x":2})").error().message(), "duplicate member name \"x\""},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The encoder replaces invalid UTF-8, but the decoder refuses it.
  const auto bad = wexa::decodeJSON<Chunk>("{\"data\":\"\xff\"}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("UTF-8"), std::string::npos) << bad.error().message();
}

TEST(DecodeJSON, Times) {
  using namespace std::chrono;
  const std::pair<const char*, sys_time<nanoseconds>> valid[] = {
      {"1970-01-01T00:00:00Z", sys_time<nanoseconds>{}},
      {"2024-02-29T23:59:59.5Z", sys_days(2024y / 2 / 29) + 23h + 59min + 59s + 500ms},
      {"2024-03-01T01:30:00+02:00", sys_days(2024y / 2 / 29) + 23h + 30min},
      {"2024-03-01T01:30:00-00:30", sys_days(2024y / 3 / 1) + 2h},
      {"2000-01-01T00:00:00.1234567891Z", sys_days(2000y / 1 / 1) + 123456789ns},
  };
  for (const auto& [text, want] : valid) {
    const auto got = wexa::decodeJSON<sys_time<nanoseconds>>(fmt::format("\"{}\"", text));
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
  // Out-of-range fields, a missing leap day, lowercase separators, a missing or colonless offset,
  // an empty fraction, a space instead of T, a short year and trailing text are all refused.
  const char* invalid[] = {
      "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
      "2024-01-01t00:00:00Z", "2024-01-01T00:00:00z", "2024-01-01T00:00:00",  "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00+0100", "2024-01-01 00:00:00Z", "24-01-01T00:00:00Z", "2024-01-01T00:00:00Zx",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(wexa::decodeJSON<sys_time<nanoseconds>>(fmt::format("\"{}\"", text))) << text;
  }
  // int64 nanoseconds span only about 292 years around the epoch, so the same text fits in seconds
  // but not in nanoseconds.
  EXPECT_EQ(wexa::decodeJSON<sys_time<nanoseconds>>(R"("2300-01-01T00:00:00Z")").error().message(),
            "2300-01-01T00:00:00Z is out of range for std::chrono::sys_time<std::chrono::nanoseconds>");
  EXPECT_TRUE(wexa::decodeJSON<sys_time<seconds>>(R"("2300-01-01T00:00:00Z")"));
}

TEST(DecodeJSON, Lenient) {
  const wexa::DecodeOptions lenient{.lenient = true};
  const auto p = wexa::decodeJSON<Point>(R"({"X":1,"Y":2})", lenient);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, (Point{1, 2}));
  // Both members match X; the exact match wins even though it appears first, so a later
  // case-insensitive match does not overwrite it.
  const auto exact = wexa::decodeJSON<Point>(R"({"x":1,"X":2})", lenient);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->X, 1) << "an exact match is preferred over a case-insensitive one";
  const auto repeated = wexa::decodeJSON<Point>(R"({"x":1,"x":2})", lenient);
  ASSERT_TRUE(repeated) << repeated.error().message();
  // Lenient decoding allows a repeated name, and the last value wins.
  EXPECT_EQ(repeated->X, 2);
  EXPECT_EQ(*wexa::decodeJSON<Point>(R"({"X":1})"), Point{}) << "strict decoding ignores the other case";
  // Invalid UTF-8 is refused even in lenient mode.
  EXPECT_FALSE(wexa::decodeJSON<Point>("{\"x\":\"\xff\"}", lenient));
}

}  // namespace
