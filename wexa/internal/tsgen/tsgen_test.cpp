// The generator's naming rules, the TypeScript of each kind of type, record
// declarations and the module layout, with no sources (source lookups are
// tested in source_test.cpp and with the fixture service in
// typescript_test.cpp).
#include "wexa/internal/tsgen/tsgen.hpp"

#include <array>
#include <chrono>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/channel.hpp"
#include "wexa/codec.hpp"

namespace tsgentest {

struct Node {
  std::string Name;
  std::vector<Node> Children;
  std::shared_ptr<Node> Parent;
};
WEXA_RECORD(Node, (Name, "name"), (Children, "children"), (Parent, "parent,omitempty"));

enum class Level : std::int8_t { Low = -1, Mid = 0, High = 1, Top = 1 };
WEXA_ENUM(Level, Low, Mid, High, Top);

enum class Plain : std::uint16_t { A, B };  // not described, and no sources here

struct Tagged {
  std::optional<int> Maybe;
  int Count = 0;
  std::optional<int> QuotedPointer;
  double Ratio = 0;
  bool Flag = false;
  std::string FirstName;
  std::unique_ptr<Node> Link;
  std::string Hidden;
  Level Lvl = Level::Mid;
};
WEXA_RECORD(Tagged, (Maybe, "maybe,omitempty"), (Count, "count,string"), (QuotedPointer, "qp,string"),
            (Ratio, "ratio,omitzero,string"), (Flag, "flag,string"), (FirstName, "first-name"), (Link, "link"),
            (Hidden, "-"), (Lvl, "lvl,string"));

// Embedding: two records at the same depth that both give Name.
struct Left {
  std::string Name;
  int L = 0;
};
WEXA_RECORD(Left, (Name), (L, "l"));
struct Right {
  std::string Name;
  int R = 0;
};
WEXA_RECORD(Right, (Name), (R, "r"));
struct RightTagged {
  std::string Name;
};
WEXA_RECORD(RightTagged, (Name, "Name"));
struct BothUntagged {
  Left A;
  Right B;
  int Own = 0;
};
WEXA_RECORD(BothUntagged, (A, ",embed"), (B, ",embed"), (Own, "own"));
struct OneTagged {
  Left A;
  RightTagged B;
};
WEXA_RECORD(OneTagged, (A, ",embed"), (B, ",embed"));
struct ShallowWins {
  Left A;
  std::string Name;
};
WEXA_RECORD(ShallowWins, (A, ",embed"), (Name, "Name"));
struct ThroughPointer {
  std::unique_ptr<Left> A;
  std::optional<int> Extra;
};
WEXA_RECORD(ThroughPointer, (A, ",embed"), (Extra, "extra"));

struct Empty {};
WEXA_RECORD(Empty);

template <typename A, typename B>
struct Pair {
  A First{};
  B Second{};
};
using PairIB = Pair<int, bool>;
WEXA_RECORD(PairIB, (First, "first"), (Second, "second"));

// Types with a form of their own.
class Version {
 public:
  Version() = default;
  explicit Version(int major) : major_(major) {}
  std::string toText() const { return "v" + std::to_string(major_); }
  static wexa::Result<Version> fromText(std::string_view s) {
    if (s.size() < 2 || s.front() != 'v') return wexa::fail(fmt::format("bad version {:?}", std::string(s)));
    return Version(std::stoi(std::string(s.substr(1))));
  }
  bool operator<(const Version& o) const { return major_ < o.major_; }
  bool operator==(const Version&) const = default;

 private:
  int major_ = 0;
};
class Blob {
 public:
  wexa::JSON toJSON() const { return wexa::JSON::array({n}); }
  static wexa::Result<Blob> fromJSON(const wexa::JSON& j) {
    if (!j.is_array() || j.size() != 1 || !j[0].is_number_integer()) return wexa::fail("want [n]");
    Blob b;
    b.n = j[0].get<int>();
    return b;
  }
  int n = 0;
};
// Both forms: written as JSON.
struct Both {
  std::string toText() const { return "text"; }
  static wexa::Result<Both> fromText(std::string_view) { return Both{}; }
  wexa::JSON toJSON() const { return wexa::JSON::object(); }
  static wexa::Result<Both> fromJSON(const wexa::JSON&) { return Both{}; }
};
// A described record with a text form is not flattened when embedded.
struct Stamp {
  int Sec = 0;
  std::string toText() const { return std::to_string(Sec); }
  static wexa::Result<Stamp> fromText(std::string_view s) { return Stamp{std::stoi(std::string(s))}; }
};
WEXA_RECORD(Stamp, (Sec, "sec"));
struct WithOwnForms {
  Version V;
  std::map<Version, int> ByVersion;
  std::optional<Blob> B;
  Stamp At;
};
WEXA_RECORD(WithOwnForms, (V, "v"), (ByVersion, "byVersion"), (B, "b"), (At, ",embed"));

}  // namespace tsgentest

namespace store {
struct Item {
  int Id = 0;
};
WEXA_RECORD(Item, (Id, "id"));
}  // namespace store
namespace api {
struct Item {
  std::string Code;
};
WEXA_RECORD(Item, (Code, "code"));
}  // namespace api
namespace other {
struct ApiItem {
  bool Ok = false;
};
WEXA_RECORD(ApiItem, (Ok, "ok"));
}  // namespace other

namespace {

using wexa::Type;
using wexa::typeOf;
namespace tsgen = wexa::tsgen;

// A type that writes itself as text, used as a map key; and a map keyed by it.
const Type& textKey() {
  static const Type t = [] {
    Type x = typeOf<std::int32_t>();
    x.textForm = true;
    x.spelling = "tsgentest::Version";
    return x;
  }();
  return t;
}
const Type& textKeyMap() {
  static const Type t = [] {
    Type x = typeOf<std::map<std::int32_t, bool>>();
    x.key = &textKey;
    return x;
  }();
  return t;
}
const Type& jsonAndText() {
  static const Type t = [] {
    Type x = typeOf<tsgentest::Empty>();
    x.jsonForm = true;
    x.textForm = true;
    return x;
  }();
  return t;
}
// A record without a name: written inline.
const Type& anonymous() {
  static const Type t = [] {
    Type x = typeOf<tsgentest::Left>();
    x.name.clear();
    x.nameSpace.clear();
    return x;
  }();
  return t;
}

TEST(TsgenNames, SafeName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "x"},
      {"$ok", "$ok"},
      {"_under", "_under"},
      {"default", "default_"},
      {"null", "null_"},
      {"yield", "yield_"},
      {"Default", "Default"},
      {"first-name", "first_name"},
      {"9lives", "_9lives"},
      {"", "_"},
      {"a b.c", "a_b_c"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},             // é is a letter
      {"a\xE2\x80\xA8" "b", "a_b"},                  // U+2028 is not
      {"-", "_"},
      {"new", "new_"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::safeName(in), want) << in;
}

TEST(TsgenNames, ReservedWordsAreTheFortyEight) {
  const std::vector<std::string> words = {
      "arguments", "await",   "break",      "case",   "catch",      "class",     "const",   "continue",
      "debugger",  "default", "delete",     "do",     "else",       "enum",      "eval",    "export",
      "extends",   "false",   "finally",    "for",    "function",   "if",        "implements", "import",
      "in",        "instanceof", "interface", "let",  "new",        "null",      "package", "private",
      "protected", "public",  "return",     "static", "super",      "switch",    "this",    "throw",
      "true",      "try",     "typeof",     "var",    "void",       "while",     "with",    "yield"};
  ASSERT_EQ(words.size(), 48u);
  for (const auto& w : words) EXPECT_TRUE(tsgen::isReserved(w)) << w;
  for (const auto* w : {"Await", "undefined", "let_", "type", "async", "of", ""}) {
    EXPECT_FALSE(tsgen::isReserved(w)) << w;
  }
}

TEST(TsgenNames, PlainIdentifier) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},     {"$", true},      {"_9", true},   {"A1b2", true}, {"", false},
      {"9a", false},   {"a-b", false},   {"a b", false}, {"\xC3\xA9", false}, {"a.b", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::isPlainIdentifier(in), want) << in;
}

TEST(TsgenNames, TypeName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Params", "Params"},
      {"Pair<int, bool>", "PairIntBool"},
      {"Pair<int, std::__cxx11::basic_string<char> >", "PairIntBasic_stringChar"},
      {"a::b::Thing", "Thing"},
      {"pkg/sub.Thing", "Thing"},
      {"Grid<double*, 3>", "GridDouble3"},
      {"lower", "Lower"},
      {"Vec[4]", "Vec4"},
      {"item", "Item"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::typeName(in), want) << in;
}

TEST(TsgenNames, Camel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ClearCache", "clearCache"}, {"SavePNG", "savePNG"}, {"URLFor", "urlFor"}, {"ID", "id"},
      {"generate", "generate"},     {"X", "x"},             {"HTTPServer", "httpServer"},
      {"ID2", "id2"},               {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::camel(in), want) << in;
}

TEST(TsgenNames, EventKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user:created", "userCreated"},
      {"wexa:title-bar", "wexaTitleBar"},
      {"Ready", "ready"},
      {"_private", "private"},
      {"a--b", "aB"},
      {"a.b/c d_e", "aBCDE"},
      {"9lives", "\"9lives\""},
      {"", "\"\""},
      {"caf\xC3\xA9:open", "\"caf\xC3\xA9:open\""},
      {"x:", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::eventKey(in), want) << in;
}

TEST(TsgenNames, Quote) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"'single' /slash", "\"'single' /slash\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::quote(in), want) << in;
}

TEST(TsgenNames, ArrayOf) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"string", "string[]"},          {"number[]", "number[][]"},  {"A | B", "(A | B)[]"},
      {"A & B", "(A & B)[]"},          {"(x)", "((x))[]"},          {"Record<string, number>", "Record<string, number>[]"},
      {"number | null", "(number | null)[]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tsgen::arrayOf(in), want) << in;
}

TEST(TsgenNames, WriteDoc) {
  struct Case {
    std::string indent, text, want;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  ", " \n\t ", ""},
      {"", "  One line.  ", "/** One line. */\n"},
      {"  ", "Indented.", "  /** Indented. */\n"},
      {"", "First.\n\nThird.", "/**\n * First.\n *\n * Third.\n */\n"},
      {"  ", "a\nb", "  /**\n   * a\n   * b\n   */\n"},
      {"", "ends */ here", "/** ends *\\/ here */\n"},
      {"", "*/*/", "/** *\\/*\\/ */\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tsgen::writeDoc(c.indent, c.text), c.want) << c.text;
}

// ---------------------------------------------------------------- types

TEST(TsgenTypes, TypeOfEachKind) {
  using namespace std::chrono;
  const std::vector<std::pair<const Type*, std::string>> cases = {
      {&typeOf<bool>(), "boolean"},
      {&typeOf<std::string>(), "string"},
      {&typeOf<std::int8_t>(), "number"},
      {&typeOf<std::uint64_t>(), "number"},
      {&typeOf<float>(), "number"},
      {&typeOf<double>(), "number"},
      {&typeOf<std::vector<int>>(), "number[]"},
      {&typeOf<std::array<double, 3>>(), "number[]"},
      {&typeOf<std::vector<std::vector<std::string>>>(), "string[][]"},
      // Bytes travel as Base64 text.
      {&typeOf<std::vector<std::uint8_t>>(), "string"},
      {&typeOf<std::array<std::uint8_t, 4>>(), "string"},
      {&typeOf<std::vector<std::byte>>(), "string"},
      {&typeOf<std::vector<std::int8_t>>(), "number[]"},
      // Pointers.
      {&typeOf<std::optional<int>>(), "number | null"},
      {&typeOf<std::optional<std::optional<int>>>(), "number | null"},
      {&typeOf<std::unique_ptr<std::shared_ptr<int>>>(), "number | null"},
      {&typeOf<std::shared_ptr<const std::string>>(), "string | null"},
      {&typeOf<std::vector<std::optional<int>>>(), "(number | null)[]"},
      {&typeOf<std::optional<std::vector<int>>>(), "number[] | null"},
      // Maps.
      {&typeOf<std::map<int, std::string>>(), "Record<number, string>"},
      {&typeOf<std::unordered_map<double, int>>(), "Record<number, number>"},
      {&typeOf<std::map<std::string, bool>>(), "Record<string, boolean>"},
      {&typeOf<std::map<std::string, std::vector<std::optional<int>>>>(), "Record<string, (number | null)[]>"},
      {&textKeyMap(), "Record<string, boolean>"},
      // Special types.
      {&typeOf<nanoseconds>(), "number"},
      {&typeOf<milliseconds>(), "number"},
      {&typeOf<sys_time<microseconds>>(), "string"},
      {&typeOf<wexa::JSON>(), "unknown"},
      {&textKey(), "string"},
      {&jsonAndText(), "unknown"},
      // What cannot cross.
      {&typeOf<std::complex<double>>(), "unknown"},
      {&typeOf<std::function<void()>>(), "unknown"},
      {&typeOf<int*>(), "unknown"},
      {&typeOf<wexa::Channel<int>>(), "unknown"},
      {&typeOf<std::string_view>(), "unknown"},
      // Named types.
      {&typeOf<tsgentest::Node>(), "Node"},
      {&typeOf<std::vector<tsgentest::Node>>(), "Node[]"},
      {&typeOf<tsgentest::Level>(), "Level"},
      {&typeOf<std::vector<tsgentest::Level>>(), "Level[]"},
      {&typeOf<std::map<tsgentest::Level, int>>(), "Record<number, number>"},
      {&typeOf<tsgentest::PairIB>(), "PairIntBool"},
      {&anonymous(), "{ Name: string; l: number }"},
  };
  for (const auto& [t, want] : cases) {
    tsgen::Generator g(nullptr);
    EXPECT_EQ(g.ts(*t), want) << t->spelling;
  }
}

// The declarations a generator made, joined in name order.
std::string declarationsOf(const tsgen::Generator& g) {
  std::string out;
  for (const auto& [name, text] : g.declarations()) out += text;
  return out;
}

TEST(TsgenTypes, RecordDeclarations) {
  struct Case {
    const Type* type;
    std::string want;
  };
  const std::vector<Case> cases = {
      {&typeOf<tsgentest::Node>(),
       "export interface Node {\n  name: string;\n  children: Node[];\n  parent?: Node;\n}\n"},
      {&typeOf<tsgentest::Tagged>(),
       "export type Level = -1 | 0 | 1;\n"
       "export interface Node {\n  name: string;\n  children: Node[];\n  parent?: Node;\n}\n"
       "export interface Tagged {\n"
       "  maybe?: number;\n"
       "  count: string;\n"
       "  qp: number | null;\n"
       "  ratio?: string;\n"
       "  flag: boolean;\n"
       "  \"first-name\": string;\n"
       "  link: Node | null;\n"
       "  lvl: string;\n"
       "}\n"},
      // Same depth, both untagged: Name is dropped.
      {&typeOf<tsgentest::BothUntagged>(), "export interface BothUntagged {\n  l: number;\n  r: number;\n  own: number;\n}\n"},
      // Same depth, one tagged: it wins.
      {&typeOf<tsgentest::OneTagged>(), "export interface OneTagged {\n  l: number;\n  Name: string;\n}\n"},
      // The shallower field wins.
      {&typeOf<tsgentest::ShallowWins>(), "export interface ShallowWins {\n  l: number;\n  Name: string;\n}\n"},
      // Fields reached through an embedded pointer are optional.
      {&typeOf<tsgentest::ThroughPointer>(),
       "export interface ThroughPointer {\n  Name?: string;\n  l?: number;\n  extra: number | null;\n}\n"},
      {&typeOf<tsgentest::Empty>(), "export interface Empty {}\n"},
      {&typeOf<tsgentest::Plain>(), "export type Plain = number;\n"},
      {&typeOf<tsgentest::PairIB>(), "export interface PairIntBool {\n  first: number;\n  second: boolean;\n}\n"},
  };
  for (const auto& c : cases) {
    tsgen::Generator g(nullptr);
    g.ts(*c.type);
    EXPECT_EQ(declarationsOf(g), c.want) << c.type->spelling;
  }
}

TEST(TsgenTypes, SameNameInOtherNamespacesIsPrefixed) {
  tsgen::Generator g(nullptr);
  EXPECT_EQ(g.ts(typeOf<store::Item>()), "Item");
  EXPECT_EQ(g.ts(typeOf<api::Item>()), "ApiItem");
  EXPECT_EQ(g.ts(typeOf<store::Item>()), "Item") << "a name, once given, stays";

  tsgen::Generator taken(nullptr);
  EXPECT_EQ(taken.ts(typeOf<other::ApiItem>()), "ApiItem");
  EXPECT_EQ(taken.ts(typeOf<store::Item>()), "Item");
  EXPECT_EQ(taken.ts(typeOf<api::Item>()), "ApiItem2");
  EXPECT_EQ(declarationsOf(taken),
            "export interface ApiItem {\n  ok: boolean;\n}\n"
            "export interface ApiItem2 {\n  code: string;\n}\n"
            "export interface Item {\n  id: number;\n}\n");
}

// ---------------------------------------------------------------- the module

tsgen::Method method(std::string name, std::vector<const Type*> params, const Type* result) {
  tsgen::Method m;
  m.name = std::move(name);
  m.params = std::move(params);
  m.channels.assign(m.params.size(), false);
  m.result = result;
  return m;
}

TEST(TsgenModule, EmptyModuleIsTheHeaderAlone) {
  EXPECT_EQ(tsgen::Generate({}, {}, nullptr), "// Code generated by `wexa generate`. DO NOT EDIT.");
}

TEST(TsgenModule, ServicesWithoutTypes) {
  tsgen::Service s;
  s.name = "Clock";
  s.methods.push_back(method("Now", {}, &typeOf<std::string>()));
  s.methods.push_back(method("SetID", {&typeOf<int>(), &typeOf<bool>()}, nullptr));
  EXPECT_EQ(tsgen::Generate({s}, {}, nullptr),
            "// Code generated by `wexa generate`. DO NOT EDIT.\n"
            "\n"
            "import { call } from \"wexa-runtime\";\n"
            "\n"
            "// ---- Services ----\n"
            "\n"
            "export const Clock = {\n"
            "  now(): Promise<string> {\n"
            "    return call(\"Clock.Now\");\n"
            "  },\n"
            "  setID(arg0: number, arg1: boolean): Promise<void> {\n"
            "    return call(\"Clock.SetID\", arg0, arg1);\n"
            "  },\n"
            "} as const;");
}

TEST(TsgenModule, ChannelParameterVariadicAndContext) {
  tsgen::Service s;
  s.name = "$svc";
  auto stream = method("Stream", {&typeOf<std::string>(), &typeOf<std::int64_t>(), &typeOf<double>(),
                                  &typeOf<tsgentest::Node>()},
                       &typeOf<tsgentest::Empty>());
  stream.channels = {false, false, false, true};
  stream.hasCtx = true;
  auto join = method("Join", {&typeOf<std::string>(), &typeOf<std::vector<std::string>>()}, &typeOf<std::string>());
  join.variadic = true;
  auto many = method("Many", {&typeOf<std::vector<std::vector<std::optional<int>>>>()}, nullptr);
  many.variadic = true;
  s.methods = {stream, join, many};
  EXPECT_EQ(tsgen::Generate({s}, {}, nullptr),
            "// Code generated by `wexa generate`. DO NOT EDIT.\n"
            "\n"
            "import { call, type Channel } from \"wexa-runtime\";\n"
            "\n"
            "// ---- Types ----\n"
            "\n"
            "export interface Empty {}\n"
            "\n"
            "export interface Node {\n"
            "  name: string;\n"
            "  children: Node[];\n"
            "  parent?: Node;\n"
            "}\n"
            "\n"
            "// ---- Services ----\n"
            "\n"
            "export const $svc = {\n"
            "  stream(arg0: string, arg1: number, arg2: number, arg3: Channel<Node>): Promise<Empty> {\n"
            "    return call(\"$svc.Stream\", arg0, arg1, arg2, arg3);\n"
            "  },\n"
            "  join(arg0: string, ...arg1: string[]): Promise<string> {\n"
            "    return call(\"$svc.Join\", arg0, ...arg1);\n"
            "  },\n"
            "  many(...arg0: ((number | null)[])[]): Promise<void> {\n"
            "    return call(\"$svc.Many\", ...arg0);\n"
            "  },\n"
            "} as const;");
}

TEST(TsgenModule, EventsSection) {
  const std::vector<tsgen::Event> events = {
      {"user:created", &typeOf<tsgentest::Node>(), {}},
      {"wexa:title-bar", &typeOf<std::map<std::string, double>>(), {}},
      {"9th", &typeOf<std::optional<int>>(), {}},
  };
  EXPECT_EQ(tsgen::Generate({}, events, nullptr),
            "// Code generated by `wexa generate`. DO NOT EDIT.\n"
            "\n"
            "import { event } from \"wexa-runtime\";\n"
            "\n"
            "// ---- Types ----\n"
            "\n"
            "export interface Node {\n"
            "  name: string;\n"
            "  children: Node[];\n"
            "  parent?: Node;\n"
            "}\n"
            "\n"
            "// ---- Events ----\n"
            "\n"
            "/** Events sent by the native side; subscribe with events.name.on(listener). */\n"
            "export const events = {\n"
            "  userCreated: event<Node>(\"user:created\"),\n"
            "  wexaTitleBar: event<Record<string, number>>(\"wexa:title-bar\"),\n"
            "  \"9th\": event<number | null>(\"9th\"),\n"
            "} as const;");
}

TEST(TsgenModule, ServicesAndEventsTogether) {
  tsgen::Service s;
  s.name = "A";
  s.methods.push_back(method("Go", {}, nullptr));
  const std::string out = tsgen::Generate({s}, {{"tick", &typeOf<int>(), {}}}, nullptr);
  EXPECT_EQ(out,
            "// Code generated by `wexa generate`. DO NOT EDIT.\n"
            "\n"
            "import { call, event } from \"wexa-runtime\";\n"
            "\n"
            "// ---- Services ----\n"
            "\n"
            "export const A = {\n"
            "  go(): Promise<void> {\n"
            "    return call(\"A.Go\");\n"
            "  },\n"
            "} as const;\n"
            "\n"
            "// ---- Events ----\n"
            "\n"
            "/** Events sent by the native side; subscribe with events.name.on(listener). */\n"
            "export const events = {\n"
            "  tick: event<number>(\"tick\"),\n"
            "} as const;");
}

// ---------------------------------------------------------------- validate

TEST(TsgenOwnForms, TheModelTheCodecAndTheGenerator) {
  using tsgentest::Version;
  EXPECT_TRUE(typeOf<Version>().textForm);
  EXPECT_FALSE(typeOf<Version>().jsonForm);
  EXPECT_TRUE(typeOf<tsgentest::Blob>().jsonForm);
  EXPECT_TRUE(typeOf<tsgentest::Both>().jsonForm);
  EXPECT_TRUE(typeOf<tsgentest::Both>().textForm);
  EXPECT_TRUE(typeOf<tsgentest::Stamp>().textForm);
  EXPECT_TRUE(wexa::validateType(typeOf<tsgentest::WithOwnForms>()));

  tsgentest::WithOwnForms w;
  w.V = Version(3);
  w.ByVersion = {{Version(10), 1}, {Version(2), 2}};
  w.B = tsgentest::Blob{7};
  w.At.Sec = 5;
  const auto text = wexa::encodeJSON(w);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, R"({"v":"v3","byVersion":{"v10":1,"v2":2},"b":[7],"At":"5"})");
  const auto back = wexa::decodeJSON<tsgentest::WithOwnForms>(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->V, Version(3));
  EXPECT_EQ(back->ByVersion.size(), 2u);
  ASSERT_TRUE(back->B);
  EXPECT_EQ(back->B->n, 7);
  EXPECT_EQ(back->At.Sec, 5);
  const auto bad = wexa::decodeJSON<tsgentest::WithOwnForms>(R"({"v":"x1"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("bad version \"x1\""), std::string::npos) << bad.error().message();
  EXPECT_FALSE(wexa::decodeJSON<tsgentest::WithOwnForms>(R"({"v":3})"));
  EXPECT_FALSE(wexa::decodeJSON<tsgentest::WithOwnForms>(R"({"b":{}})"));

  tsgen::Generator g(nullptr);
  EXPECT_EQ(g.ts(typeOf<tsgentest::WithOwnForms>()), "WithOwnForms");
  EXPECT_EQ(declarationsOf(g),
            "export interface WithOwnForms {\n"
            "  v: string;\n"
            "  byVersion: Record<string, number>;\n"
            "  b: unknown | null;\n"
            "  At: string;\n"
            "}\n");
  EXPECT_EQ(g.ts(typeOf<tsgentest::Both>()), "unknown") << "the JSON form comes first";
}

TEST(TsgenValidate, EncodableAndNot) {
  struct Case {
    const Type* type;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {&typeOf<int>(), ""},
      {&typeOf<tsgentest::Node>(), ""},
      {&typeOf<tsgentest::Tagged>(), ""},
      {&typeOf<std::vector<std::uint8_t>>(), ""},
      {&typeOf<std::chrono::seconds>(), ""},
      {&typeOf<wexa::JSON>(), ""},
      {&textKeyMap(), ""},
      {&jsonAndText(), ""},
      {&typeOf<std::map<tsgentest::Level, std::string>>(), ""},
      {&typeOf<std::map<double, int>>(), ""},
      {&typeOf<std::complex<float>>(), "type std::complex<float> cannot be encoded as JSON"},
      {&typeOf<std::function<int(int)>>(), "type std::function<int(int)> cannot be encoded as JSON"},
      {&typeOf<int*>(), "type int* cannot be encoded as JSON"},
      {&typeOf<wexa::Channel<int>>(), "type wexa::Channel<std::int32_t> cannot be encoded as JSON"},
      {&typeOf<std::vector<std::optional<std::complex<double>>>>(),
       "type std::complex<double> cannot be encoded as JSON"},
      {&typeOf<std::map<bool, int>>(), "map key type bool cannot be encoded as JSON"},
      {&typeOf<std::map<tsgentest::Node, int>>(), "map key type tsgentest::Node cannot be encoded as JSON"},
      {&typeOf<std::string_view>(),
       "type std::basic_string_view<char> cannot be encoded as JSON (use std::string)"},
  };
  for (const auto& c : cases) {
    std::unordered_set<const Type*> seen;
    const auto r = tsgen::validate(*c.type, seen);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.type->spelling << ": " << (r ? "" : r.error().message());
    } else {
      ASSERT_FALSE(r) << c.type->spelling;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

struct Bad {
  std::vector<std::function<void()>> Callbacks;
};
WEXA_RECORD(Bad, (Callbacks, "callbacks"));
struct Outer {
  int Fine = 0;
  Bad Inner;
};
WEXA_RECORD(Outer, (Fine, "fine"), (Inner, "inner"));

TEST(TsgenValidate, RecordFailuresNameTheFieldAndWrap) {
  std::unordered_set<const Type*> seen;
  const auto r = tsgen::validate(typeOf<Outer>(), seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "field Inner: field Callbacks: type std::function<void()> cannot be encoded as JSON");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "field Callbacks: type std::function<void()> cannot be encoded as JSON");
}

TEST(TsgenValidate, ATypeAlreadySeenPasses) {
  std::unordered_set<const Type*> seen{&typeOf<std::complex<double>>()};
  EXPECT_TRUE(tsgen::validate(typeOf<std::complex<double>>(), seen));
  // Binding uses the same check after its own channel check.
  EXPECT_FALSE(wexa::validateType(typeOf<std::complex<double>>()));
  EXPECT_TRUE(wexa::validateType(textKeyMap()));
}

}  // namespace
