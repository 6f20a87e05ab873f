/*
 * Tests for the type-description layer. typeOf sorts each C++ type into a kind with a bit width
 * and a spelling, and WEXA_RECORD and WEXA_ENUM add a name, a namespace, a declaration line,
 * fields and constants. visibleFields settles embedded fields by depth and tag, and validateType
 * explains why a type cannot become JSON. serviceOf describes a service's methods, and invoke
 * calls them with JSON text or parsed arguments. The fixtures in typestest come first because
 * descriptions record the line and namespace they were declared in, and the tests compare against
 * pointLine and calcLine.
 */
#include "wexa/types.hpp"

#include <complex>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "wexa/codec.hpp"

namespace typestest {

// The uint8_t underlying type makes typeOf report Kind::Uint with 8 bits, and High = 200 checks
// that a constant's own value is kept rather than its position.
enum class Level : std::uint8_t { Low = 1, High = 200 };
// Constants are described in the order listed, so NamedTypes expects Low at index 0 and High at
// index 1.
WEXA_ENUM(Level, Low, High);

// Without WEXA_ENUM the enum still gets Kind::Int, 32 bits and a name, but no constants.
enum Plain : int { First, Second };  // not described

struct Point {
  int X = 0;
  int Y = 0;
};
// A tag is the JSON name followed by options: "omitempty" sets omitEmpty and "string" sets quoted.
// pointLine is taken on this same line so NamedTypes can compare it with the location the macro
// recorded.
WEXA_RECORD(Point, (X, "x"), (Y, "y,omitempty,string")); inline constexpr int pointLine = __LINE__;

struct Derived : Point {
  int Z = 0;
};
// The base member X is listed in the derived record, so it is encoded and decoded beside Z, as in
// {"x":1,"z":2}.
WEXA_RECORD(Derived, (X, "x"), (Z, "z"));

// Its base is described but it is not, and typeOf reports it as Unsupported: a base's description
// is not inherited.
struct Undescribed : Point {};

struct A {
  std::string Name;
  int Only = 0;
};
// A and B both tag Name as "name" so they tie in Conflicts, while C below leaves Name untagged and
// keeps the JSON name "Name".
WEXA_RECORD(A, (Name, "name"), (Only, "onlyA"));
struct B {
  std::string Name;
  int Count = 0;
};
WEXA_RECORD(B, (Name, "name"), (Count, "count"));
struct C {
  std::string Name;
};
WEXA_RECORD(C, (Name));
struct Conflicts {
  A First;
  std::unique_ptr<B> Second;
  C Third;
  int Skipped = 0;
  int Own = 0;
};
// ",embed" embeds a member without giving it a name, "-" leaves Skipped out, and Own's tag "onlyA"
// collides with A's Only one level further down.
WEXA_RECORD(Conflicts, (First, ",embed"), (Second, "second,embed"), (Third, ",embed"), (Skipped, "-"),
            (Own, "onlyA"));

struct Loop;
struct Loop {
  std::vector<Loop> Next;
  std::optional<std::map<std::string, Loop>> ByName;
};
// ",embed" on a vector does not flatten it; VisibleFields checks that Next stays an ordinary
// field.
WEXA_RECORD(Loop, (Next, ",embed"), (ByName, "byName"));

struct WithPointer {
  int* P = nullptr;
};
// This record, Outer and the two below feed ValidateType. A described int* is refused, and nesting
// it under Outer adds a "field Inner: " prefix.
WEXA_RECORD(WithPointer, (P, "p"));
struct Outer {
  std::vector<WithPointer> Inner;
};
WEXA_RECORD(Outer, (Inner, "inner"));
struct HiddenPointer {
  int* P = nullptr;
};
// "-" hides the pointer from validation, so this record is accepted.
WEXA_RECORD(HiddenPointer, (P, "-"));
struct WithChannel {
  std::vector<wexa::Channel<Point>> Many;
};
// Channels are refused even behind "-", as the WithChannel case in RefusesWithAReason shows.
WEXA_RECORD(WithChannel, (Many, "-"));

// A service as the call machinery sees it.
struct Calc {
  // Counted by Add only, so the Call test can see that Reset ran after the Add cases.
  int calls = 0;
  // Records the address of the context that invoke passed to Make.
  const wexa::CallContext* seen = nullptr;

  int Add(int a, int b) {
    ++calls;
    return a + b;
  }
  // The leading CallContext sets hasCtx and is not counted among the method's parameters.
  wexa::Result<Point> Make(const wexa::CallContext& ctx, const Point& p, std::vector<int> extra) {
    seen = &ctx;
    if (!extra.empty()) return wexa::fail("extra given");
    return p;
  }
  // Result<void> gives a method with no result type (result is null) that can still fail (hasErr).
  wexa::Result<void> Check(bool ok) const {
    if (!ok) return wexa::fail(wexa::Error::wrap("check failed: inner", wexa::Error("inner")));
    return {};
  }
  void Reset() { calls = 0; }
  // zero is a member read at run time, so this yields NaN, and encoding the result fails with
  // "unsupported value: NaN".
  double Ratio() const noexcept { return 0.0 / zero; }
  // The exception is not turned into an error; the Call test expects it to reach the caller.
  std::string Throw(const std::string& why) { throw std::runtime_error(why); }
  Level Current() { return Level::High; }

  double zero = 0;
};
// Methods are listed here in any order; the description sorts them by name, as Description checks.
WEXA_SERVICE(Calc, Reset, Add, Make, Check, Ratio, Throw, Current); inline constexpr int calcLine = __LINE__;

}  // namespace typestest

namespace {

using namespace typestest;
using wexa::Kind;
using wexa::typeOf;

// Each case gives the expected kind, the bit width (0 for kinds without one) and the spelling. For
// example, const long long& loses its qualifiers and becomes Int/64 spelled std::int64_t, and char
// becomes Int/8.
TEST(TypeOf, Kinds) {
  struct Case {
    const wexa::Type& t;
    Kind kind;
    unsigned bits;
    std::string_view spelling;
  };
  const Case cases[] = {
      {typeOf<bool>(), Kind::Bool, 0, "bool"},
      {typeOf<char>(), Kind::Int, 8, "std::int8_t"},
      {typeOf<std::uint16_t>(), Kind::Uint, 16, "std::uint16_t"},
      {typeOf<const long long&>(), Kind::Int, 64, "std::int64_t"},
      {typeOf<float>(), Kind::Float, 32, "float"},
      {typeOf<double>(), Kind::Float, 64, "double"},
      {typeOf<std::string>(), Kind::String, 0, "std::string"},
      {typeOf<std::vector<std::uint8_t>>(), Kind::Bytes, 0, "std::vector<std::uint8_t>"},
      {typeOf<std::array<std::byte, 4>>(), Kind::Bytes, 0, "std::array<std::byte, 4>"},
      {typeOf<std::chrono::seconds>(), Kind::Duration, 0, "std::chrono::seconds"},
      {typeOf<std::chrono::system_clock::time_point>(), Kind::Time, 0,
       "std::chrono::sys_time<std::chrono::nanoseconds>"},
      {typeOf<wexa::JSON>(), Kind::RawJSON, 0, "wexa::JSON"},
      {typeOf<std::array<Point, 2>>(), Kind::Array, 0, "std::array<typestest::Point, 2>"},
      {typeOf<std::vector<std::string>>(), Kind::List, 0, "std::vector<std::string>"},
      {typeOf<std::unordered_map<std::string, int>>(), Kind::Map, 0,
       "std::unordered_map<std::string, std::int32_t>"},
      {typeOf<std::optional<Point>>(), Kind::Pointer, 0, "std::optional<typestest::Point>"},
      {typeOf<std::shared_ptr<const Point>>(), Kind::Pointer, 0, "std::shared_ptr<const typestest::Point>"},
      {typeOf<std::unique_ptr<int>>(), Kind::Pointer, 0, "std::unique_ptr<std::int32_t>"},
      {typeOf<Point>(), Kind::Record, 0, "typestest::Point"},
      {typeOf<Level>(), Kind::Uint, 8, "typestest::Level"},
      {typeOf<Plain>(), Kind::Int, 32, "typestest::Plain"},
      {typeOf<wexa::Channel<Point>>(), Kind::Channel, 0, "wexa::Channel<typestest::Point>"},
      {typeOf<std::complex<double>>(), Kind::Complex, 0, "std::complex<double>"},
      {typeOf<void(int)>(), Kind::Function, 0, "void(int)"},
      {typeOf<int (*)()>(), Kind::Function, 0, "int (*)()"},
      {typeOf<std::function<void()>>(), Kind::Function, 0, "std::function<void()>"},
      {typeOf<const char*>(), Kind::RawPointer, 0, "const char*"},
      {typeOf<int Point::*>(), Kind::RawPointer, 0, "int typestest::Point::*"},
      {typeOf<std::string_view>(), Kind::Unsupported, 0, "std::basic_string_view<char>"},
      {typeOf<long double>(), Kind::Unsupported, 0, "long double"},
      {typeOf<Undescribed>(), Kind::Unsupported, 0, "typestest::Undescribed"},
  };
  // The spelling is streamed into the first two checks so that a failure names the case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.kind, c.kind) << c.spelling;
    EXPECT_EQ(c.t.bits, c.bits) << c.spelling;
    EXPECT_EQ(c.t.spelling, c.spelling);
  }
  // typeOf strips references and cv-qualifiers down to one shared description, so the addresses
  // compare equal.
  EXPECT_EQ(&typeOf<const Point&>(), &typeOf<Point>()) << "one description per type";
  using Points = std::vector<Point>;
  using Flags = std::map<Level, bool>;
  using Seven = std::array<int, 7>;
  // element(), keyType() and length give the parts of container descriptions; std::array records
  // its extent.
  EXPECT_EQ(&typeOf<Points>().element(), &typeOf<Point>());
  EXPECT_EQ(&typeOf<Flags>().keyType(), &typeOf<Level>());
  EXPECT_EQ(typeOf<Seven>().length, 7u);
}

// For declared types, name and nameSpace are split from the qualified spelling, and where holds
// the file and line of the macro.
TEST(TypeOf, NamedTypes) {
  const wexa::Type& p = typeOf<Point>();
  EXPECT_EQ(p.name, "Point");
  EXPECT_EQ(p.nameSpace, "typestest");
  EXPECT_TRUE(std::string_view(p.where.file).ends_with("types_test.cpp")) << p.where.file;
  EXPECT_EQ(p.where.line, pointLine);
  ASSERT_EQ(p.fields.size(), 2u);
  const wexa::Field& y = p.fields[1];
  EXPECT_EQ(y.name, "Y");
  EXPECT_EQ(y.tag, "y,omitempty,string");
  EXPECT_EQ(y.jsonName, "y");
  EXPECT_TRUE(y.omitEmpty && y.quoted);
  EXPECT_FALSE(y.omitZero || y.embed || y.skip);
  // A field's type is reached through a call and is the same object that typeOf<int>() returns.
  EXPECT_EQ(&y.type(), &typeOf<int>());

  const wexa::Type& level = typeOf<Level>();
  EXPECT_EQ(level.name, "Level");
  ASSERT_EQ(level.constants.size(), 2u);
  EXPECT_EQ(level.constants[0].name, "Low");
  EXPECT_EQ(level.constants[1].name, "High");
  EXPECT_EQ(level.constants[1].value, 200);
  EXPECT_TRUE(typeOf<Plain>().constants.empty());
  EXPECT_EQ(typeOf<Plain>().name, "Plain");

  // Unnamed types such as vector<Point> still get a spelling, but their name stays empty.
  EXPECT_TRUE(typeOf<std::vector<Point>>().name.empty()) << "only declared types have names";
}

// Round-trips a record whose fields come partly from its base class.
TEST(TypeOf, RecordWithBaseMembers) {
  Derived d;
  d.X = 1;
  d.Z = 2;
  const auto text = wexa::encodeJSON(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"x":1,"z":2})");
  const auto back = wexa::decodeJSON<Derived>(R"({"x":3,"z":4})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->X, 3);
  EXPECT_EQ(back->Z, 4);
}

// The result order is count, Name, onlyA. fields[0] comes from B through the unique_ptr, so it is
// optional.
TEST(VisibleFields, EmbeddingAndConflicts) {
  const auto fields = wexa::visibleFields(typeOf<Conflicts>());
  // A's and B's tagged "name" tie at depth 1 and are dropped; C's untagged
  // Name is another name; the record's own "onlyA" hides A's; "-" is left out.
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  ASSERT_EQ(names, (std::vector<std::string>{"count", "Name", "onlyA"}));
  EXPECT_EQ(fields[0].owner, &typeOf<B>());
  EXPECT_TRUE(fields[0].optional) << "reached through an embedded pointer";
  EXPECT_EQ(fields[1].owner, &typeOf<C>());
  EXPECT_EQ(fields[1].depth, 1);
  EXPECT_FALSE(fields[1].tagged);
  EXPECT_FALSE(fields[1].optional);
  ASSERT_EQ(fields[1].path.size(), 1u);
  EXPECT_EQ(fields[1].path[0]->name, "Third");
  EXPECT_EQ(fields[2].depth, 0);
  EXPECT_EQ(fields[2].owner, &typeOf<Conflicts>());

  Conflicts c;
  c.Third.Name = "c";
  c.Own = 7;
  // Second is null, so B's "count" is absent rather than encoded as zero.
  EXPECT_EQ(*wexa::encodeJSON(c), R"({"Name":"c","onlyA":7})");
  c.Second = std::make_unique<B>();
  // Once Second is set, count is written even at zero because its tag has no omitempty.
  EXPECT_EQ(*wexa::encodeJSON(c), R"({"count":0,"Name":"c","onlyA":7})");

  // "embed" on something that is not a record leaves an ordinary field.
  const auto loop = wexa::visibleFields(typeOf<Loop>());
  ASSERT_EQ(loop.size(), 2u);
  EXPECT_EQ(loop[0].name, "Next");
  // The field keeps its vector type and is not replaced by Loop's own fields.
  EXPECT_EQ(loop[0].type, &typeOf<std::vector<Loop>>());
}

// Accepted types include self-reference through containers, a double map key and nested optional
// and shared_ptr wrappers.
TEST(ValidateType, AcceptsEncodableTypes) {
  const wexa::Type* ok[] = {
      &typeOf<Point>(),
      &typeOf<Loop>(),
      &typeOf<HiddenPointer>(),
      &typeOf<std::map<Level, std::vector<Point>>>(),
      &typeOf<std::unordered_map<double, wexa::JSON>>(),
      &typeOf<std::optional<std::array<std::chrono::milliseconds, 3>>>(),
      &typeOf<std::shared_ptr<const std::vector<std::uint8_t>>>(),
  };
  for (const auto* t : ok) {
    const auto r = wexa::validateType(*t);
    EXPECT_TRUE(r) << t->spelling << ": " << r.error().message();
  }
}

// The messages show the layout: each enclosing field adds "field Name: ", map keys say "map key
// type", and some kinds add a hint in parentheses. Channels are refused anywhere except as a
// parameter, even in a skipped field.
TEST(ValidateType, RefusesWithAReason) {
  const std::pair<const wexa::Type*, std::string_view> cases[] = {
      {&typeOf<int*>(), "type int* cannot be encoded as JSON"},
      {&typeOf<std::function<int(int)>>(), "type std::function<int(int)> cannot be encoded as JSON"},
      {&typeOf<std::complex<float>>(), "type std::complex<float> cannot be encoded as JSON"},
      {&typeOf<std::vector<void (*)()>>(), "type void (*)() cannot be encoded as JSON"},
      {&typeOf<std::string_view>(), "type std::basic_string_view<char> cannot be encoded as JSON (use std::string)"},
      {&typeOf<Undescribed>(), "type typestest::Undescribed cannot be encoded as JSON (describe it with WEXA_RECORD)"},
      {&typeOf<std::map<Point, int>>(), "map key type typestest::Point cannot be encoded as JSON"},
      {&typeOf<std::map<bool, int>>(), "map key type bool cannot be encoded as JSON"},
      {&typeOf<WithPointer>(), "field P: type int* cannot be encoded as JSON"},
      {&typeOf<std::optional<Outer>>(), "field Inner: field P: type int* cannot be encoded as JSON"},
      {&typeOf<wexa::Channel<int>>(), "type wexa::Channel<std::int32_t> holds a Channel, which can only be a parameter"},
      {&typeOf<std::vector<wexa::Channel<Point>>>(),
       "type std::vector<wexa::Channel<typestest::Point>> holds a Channel, which can only be a parameter"},
      {&typeOf<WithChannel>(), "type typestest::WithChannel holds a Channel, which can only be a parameter"},
  };
  for (const auto& [t, want] : cases) {
    const auto r = wexa::validateType(*t);
    ASSERT_FALSE(r) << t->spelling;
    EXPECT_EQ(r.error().message(), want);
  }
  // The record's message wraps the field's.
  const auto r = wexa::validateType(typeOf<Outer>());
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "field P: type int* cannot be encoded as JSON");
}

// Checks the description built from WEXA_SERVICE: name, namespace, line, sorted methods,
// parameters, context and error flags.
TEST(Service, Description) {
  const wexa::Service& s = wexa::serviceOf<Calc>();
  EXPECT_EQ(s.name, "Calc");
  EXPECT_EQ(s.nameSpace, "typestest");
  EXPECT_EQ(s.where.line, calcLine);
  std::vector<std::string> names;
  for (const auto& m : s.methods) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Add", "Check", "Current", "Make", "Ratio", "Reset", "Throw"}));

  const wexa::Method& make = *s.find("Make");
  EXPECT_TRUE(make.hasCtx);
  // Parameters and the result are stored as callables that return the type description, hence
  // params[0]() and result().
  ASSERT_EQ(make.params.size(), 2u) << "the context is not a parameter";
  EXPECT_EQ(&make.params[0](), &typeOf<Point>());
  EXPECT_EQ(&make.params[1](), &typeOf<std::vector<int>>());
  // chans has one flag per parameter, marking the ones that are Channels; none here, so streams()
  // is false.
  EXPECT_EQ(make.chans, (std::vector<bool>{false, false}));
  EXPECT_FALSE(make.streams());
  EXPECT_EQ(&make.result(), &typeOf<Point>());
  EXPECT_TRUE(make.hasErr);

  const wexa::Method& check = *s.find("Check");
  EXPECT_FALSE(check.hasCtx);
  EXPECT_EQ(check.result, nullptr);
  EXPECT_TRUE(check.hasErr);
  const wexa::Method& reset = *s.find("Reset");
  EXPECT_TRUE(reset.params.empty());
  EXPECT_EQ(reset.result, nullptr);
  EXPECT_FALSE(reset.hasErr);
  EXPECT_EQ(&s.find("Current")->result(), &typeOf<Level>());
  EXPECT_EQ(s.find("Nope"), nullptr);
}

// The call helper passes raw JSON texts through CallArgs over a span of string_views; ctx defaults
// to null.
TEST(Service, Call) {
  Calc calc;
  const wexa::Service& s = wexa::serviceOf<Calc>();
  const auto call = [&](std::string_view method, std::vector<std::string_view> args,
                        const wexa::CallContext* ctx = nullptr) {
    return s.find(method)->invoke(&calc, ctx, wexa::CallArgs(std::span<const std::string_view>(args)), {});
  };
  struct Case {
    std::string_view method;
    std::vector<std::string_view> args;
    std::string_view want;  // the result's JSON, or the error's text
    bool ok;
  };
  // The cases show that missing arguments and null become zero values, that extra arguments are
  // ignored, and that argument positions in errors count from 1. A void result encodes as "null",
  // and an enum result encodes as its number (200).
  const Case cases[] = {
      {"Add", {"2", "40"}, "42", true},
      {"Add", {"2", "40", "\"extra arguments are ignored\""}, "42", true},
      {"Add", {"2"}, "2", true},
      {"Add", {}, "0", true},
      {"Add", {"null", "1"}, "1", true},
      {"Add", {"1", "2.5"}, "invalid argument 2: 2.5 is not an integer", false},
      {"Add", {"\"1\""}, "invalid argument 1: want an integer, not string", false},
      {"Check", {"true"}, "null", true},
      {"Check", {"false"}, "check failed: inner", false},
      {"Reset", {"1"}, "null", true},
      {"Ratio", {}, "cannot encode result: json: unsupported value: NaN", false},
      {"Current", {}, "200", true},
  };
  for (const auto& c : cases) {
    const auto r = call(c.method, c.args);
    ASSERT_EQ(bool(r), c.ok) << c.method << ": " << (r ? *r : r.error().message());
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.method;
  }
  // The Add cases above ran before the Reset case, so calls is back to 0 here.
  EXPECT_EQ(calc.calls, 0) << "Reset ran after the calls of Add";
  // Unparsable argument text is reported with its position and the parser's message.
  EXPECT_TRUE(call("Add", {"1", "{"}).error().message().starts_with("invalid argument 2: parse error"));

  const auto failed = call("Check", {"false"});
  // The method's error here carries its wrapped "inner" cause.
  ASSERT_NE(failed.error().cause(), nullptr) << "the method's own error is returned as it is";
  const auto badArg = call("Add", {"true"});
  // Argument errors wrap the type mismatch as their cause, below the "invalid argument N: "
  // prefix.
  ASSERT_NE(badArg.error().cause(), nullptr);
  EXPECT_EQ(badArg.error().cause()->message(), "want an integer, not boolean");

  // The context goes to the method and is not an argument.
  int token = 0;
  // token only supplies a distinct address, which is compared against calc.seen.
  const auto* ctx = reinterpret_cast<const wexa::CallContext*>(&token);
  // "y" goes in and comes out as the string "2" because Point's Y tag has the "string" option.
  const auto made = call("Make", {R"({"x":1,"y":"2"})", "[]"}, ctx);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, R"({"x":1,"y":"2"})");
  EXPECT_EQ(calc.seen, ctx);
  EXPECT_EQ(call("Make", {"{}", "[1]"}, ctx).error().message(), "extra given");
  // Make requires a context, so invoking it with none fails.
  EXPECT_FALSE(call("Make", {"{}"}, nullptr)) << "no context to give";

  EXPECT_THROW(call("Throw", {"\"boom\""}), std::runtime_error) << "the call machinery catches failures";

  // Arguments already parsed, as the call message's list.
  const std::vector<wexa::JSON> parsed = {20, 22};
  const auto r = s.find("Add")->invoke(&calc, nullptr, wexa::CallArgs(std::span<const wexa::JSON>(parsed)), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "42");
}

}  // namespace
