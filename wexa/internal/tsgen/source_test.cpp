// The declaration scanner, the enumerator evaluator and the source lookups.
#include "wexa/internal/tsgen/source.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "wexa/codec.hpp"

namespace {

namespace tsgen = wexa::tsgen;
using What = tsgen::Declaration::What;

// Returns the first declaration in source order that matches kind, enclosing scope and name
// exactly, or null when none does; callers test for null to check that something was not reported.
const tsgen::Declaration* find(const tsgen::ScannedFile& f, What what, std::string_view enclosing,
                               std::string_view name) {
  for (const auto& d : f.decls) {
    if (d.what == what && d.enclosing == enclosing && d.name == name) return &d;
  }
  return nullptr;
}

TEST(SourceScanner, ClassesFieldsAndTheirComments) {
  const auto f = tsgen::scanSource(R"(#include <string>
#define TWO 2 \
  // not a comment of anything

namespace a::b {

// Unrelated, then a blank line.

// The point of it all.
// Second line.
struct Point {
  int X = 0;  // across
  // Down.
  int Y{0};
  std::map<std::string, int> M;
  int Bits : 3;   /* three bits */
  int P, Q = 1;
  const char* S = "}; struct Fake {";
  std::string R = R"x(no "struct" here })x";
  char C = '}';
};

/** Block comment
 * with a star,
 *   indented.
 */
template <typename T, int N = (3 > 2)>
class Box final : public Base<T> {
 public:
  T Value;
 private:
  struct Inner {
    int Deep;  // deep
  };
};

}  // namespace a::b

namespace {
struct Hidden {};
}
struct Global {};
)");
  const auto* point = find(f, What::Class, "a::b", "Point");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->doc, "The point of it all.\nSecond line.");
  EXPECT_EQ(point->line, 11);
  EXPECT_EQ(point->endLine, 21);

  struct Field {
    std::string name, doc, trailing;
  };
  // Each field needs its own entry. P and Q share one declaration, and Bits carries a bit-field
  // width and a block trailing comment.
  const std::vector<Field> fields = {
      {"X", "", "across"}, {"Y", "Down.", ""}, {"M", "", ""}, {"Bits", "", "three bits"},
      {"P", "", ""},       {"Q", "", ""},      {"S", "", ""}, {"R", "", ""},
      {"C", "", ""},
  };
  for (const auto& want : fields) {
    const auto* d = find(f, What::Variable, "a::b::Point", want.name);
    ASSERT_NE(d, nullptr) << want.name;
    EXPECT_EQ(d->doc, want.doc) << want.name;
    EXPECT_EQ(d->trailing, want.trailing) << want.name;
  }
  EXPECT_EQ(find(f, What::Class, "a::b", "Fake"), nullptr) << "text inside literals is not code";

  const auto* box = find(f, What::Class, "a::b", "Box");
  ASSERT_NE(box, nullptr);
  // The doc is taken from above the template head. Only the " * " markers are stripped, so the
  // extra two spaces of indentation before "indented." stay.
  EXPECT_EQ(box->doc, "Block comment\nwith a star,\n  indented.");
  EXPECT_NE(find(f, What::Variable, "a::b::Box", "Value"), nullptr);
  const auto* deep = find(f, What::Variable, "a::b::Box::Inner", "Deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->trailing, "deep");
  // Declarations in an unnamed namespace are reported under the scope text "(anonymous
  // namespace)".
  EXPECT_NE(find(f, What::Class, "(anonymous namespace)", "Hidden"), nullptr);
  EXPECT_NE(find(f, What::Class, "", "Global"), nullptr);
}

// Covers constructors with init lists and bodies, and unnamed, defaulted and array parameters. It
// also covers (void), pure and defaulted members, a std::function field and a member template.
TEST(SourceScanner, FunctionsAndParameterNames) {
  const auto f = tsgen::scanSource(R"(
namespace svc {
class World {
 public:
  World() : cache_{}, n_(0) { if (x) { y(); } }
  // Generates one chunk.
  Chunk Generate(Params p, std::int64_t cx, std::int64_t cz);
  wexa::Result<Stats> Stream(const wexa::CallContext& ctx, Params p, std::vector<std::string> skip,
                             wexa::Channel<Chunk> ch);
  void Unnamed(int, const std::string&, std::map<int, int>, unsigned long, const Foo);
  void Defaults(int a = 1, std::vector<int> b = {1, 2}, char c[4] = nullptr);
  void Nothing(void);
  virtual int Pure() const = 0;
  bool operator==(const World&) const = default;
  std::function<void(int)> callback;
  template <typename T>
  T Get(T fallback) const { return fallback; }
};
Chunk World::Generate(Params params, std::int64_t x, std::int64_t z) { return {}; }
}  // namespace svc
)");
  struct Case {
    std::string enclosing, name;
    std::vector<std::string> params;
    std::string doc;
  };
  const std::vector<Case> cases = {
      {"svc::World", "Generate", {"p", "cx", "cz"}, "Generates one chunk."},
      {"svc::World", "Stream", {"ctx", "p", "skip", "ch"}, ""},
      {"svc::World", "Unnamed", {"", "", "", "", ""}, ""},
      {"svc::World", "Defaults", {"a", "b", "c"}, ""},
      {"svc::World", "Nothing", {}, ""},
      {"svc::World", "Pure", {}, ""},
      {"svc::World", "Get", {"fallback"}, ""},
      {"svc::World", "World", {}, ""},
  };
  // Nothing has an empty list, so "(void)" yields no parameter. Unnamed parameters keep their
  // position with "" entries.
  for (const auto& c : cases) {
    const auto* d = find(f, What::Function, c.enclosing, c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->params, c.params) << c.name;
    EXPECT_EQ(d->doc, c.doc) << c.name;
  }
  EXPECT_NE(find(f, What::Variable, "svc::World", "callback"), nullptr);
  // The out-of-class definition is found under its class too, after the declaration.
  std::vector<std::vector<std::string>> generates;
  for (const auto& d : f.decls) {
    if (d.what == What::Function && d.name == "Generate") generates.push_back(d.params);
  }
  // Both the in-class declaration and the out-of-class definition are kept, in source order, each
  // with its own parameter names.
  EXPECT_EQ(generates, (std::vector<std::vector<std::string>>{{"p", "cx", "cz"}, {"params", "x", "z"}}));
}

TEST(SourceScanner, VariablesSpanTheirLines) {
  const auto f = tsgen::scanSource(R"(namespace ev {
// A user was created.
inline const auto UserCreated =
    wexa::DeclareEvent<User>("user:created");
auto lambda = [](int a) { return a; };
}
)");
  const auto* d = find(f, What::Variable, "ev", "UserCreated");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->line, 3);
  EXPECT_EQ(d->endLine, 4);
  EXPECT_EQ(d->doc, "A user was created.");
  EXPECT_NE(find(f, What::Variable, "ev", "lambda"), nullptr);
}

TEST(SourceScanner, Enumerators) {
  const auto f = tsgen::scanSource(R"(
enum class Color : std::uint8_t { Red, Green = 5, Blue, };
enum Old { A = 1 << 2, B = A | 1, C = Old::B + 1, D [[deprecated]] = (C - 2) * 3 };
enum class Odd { X = 8 / 2 };
enum class Opaque : int;
)");
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> values;
  };
  // Color: Red is implicit 0, Green is 5 and Blue follows as 6; the trailing comma adds nothing.
  // Old: A = 1<<2 = 4, B = 4|1 = 5, C = Old::B+1 = 6, and D skips its attribute to get (6-2)*3 =
  // 12. Odd uses division, which the evaluator rejects, so the whole enum yields no values.
  const std::vector<Case> cases = {
      {"Color", std::vector<std::string>{"0", "5", "6"}},
      {"Old", std::vector<std::string>{"4", "5", "6", "12"}},
      {"Odd", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* d = find(f, What::Enum, "", c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(tsgen::enumeratorValues(*d), c.values) << c.name;
  }
  EXPECT_EQ(find(f, What::Enum, "", "Opaque"), nullptr) << "an opaque declaration has no enumerators";
}

// The shift operator appears in the cases as two "<" tokens separated by a space, so the evaluator
// receives it in that form.
std::vector<std::string> tokens(std::string_view text) {
  // Splits on spaces; good enough for the expressions below.
  std::vector<std::string> out;
  std::string cur;
  for (const char c : text) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

TEST(SourceScanner, EvaluatingEnumeratorValues) {
  const std::map<std::string, std::int64_t> earlier = {{"A", 3}, {"B", -2}};
  // With earlier A = 3 and B = -2, "A * B" gives -6 and "E :: A + 1" gives 4, because E is the
  // enum name passed in. C is not among the earlier names, so it fails.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"0x1F", 31},
      {"0b101", 5},
      {"017", 15},
      {"1'000'000", 1000000},
      {"7u", 7},
      {"8ull", 8},
      {"- 5", -5},
      {"+ 5", 5},
      {"- - 5", 5},
      {"1 + 2 * 3", 7},
      {"( 1 + 2 ) * 3", 9},
      {"1 < < 4", 16},
      {"1 < < 2 + 1", 8},  // + binds tighter than <<
      {"1 | 2 < < 1", 5},
      {"A * B", -6},
      {"E :: A + 1", 4},
      {"1 < < 62", std::int64_t{1} << 62},
      {"1 < < 63", std::nullopt},
      {"1 < < - 1", std::nullopt},
      {"4 / 2", std::nullopt},
      {"5 % 2", std::nullopt},
      {"1 & 3", std::nullopt},
      {"~ 0", std::nullopt},
      {"C", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775807 + 1", std::nullopt},
      {"0x", std::nullopt},
      {"08", std::nullopt},
      {"'a'", std::nullopt},
      {"( 1", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"1 | | 2", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(tsgen::evalEnumerator(tokens(text), earlier, "E"), want) << text;
  }
}

// Unterminated literals, comments, templates and bodies, along with stray bytes including a NUL,
// must all be passed over. Each input yields at most three declarations.
TEST(SourceScanner, ReadsAnythingWithoutFailing) {
  const std::vector<std::string> odd = {
      "", "}}}", "{{{", "struct", "enum class", "namespace {", "template <", "int f(", "\"unterminated",
      "R\"x(raw never closed", "/* open comment", "class X : {", "a::b::c;", "#define X {",
      std::string("\0\xff\xfe", 3), "enum E { A = , B };", "struct S { int x; ",
  };
  for (const auto& text : odd) {
    const auto f = tsgen::scanSource(text);
    EXPECT_LE(f.decls.size(), 3u) << text;
  }
}

// ---------------------------------------------------------------- lookups over files

class SourcesOnDisk : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name so that parallel runs and different
  // tests never share files. Anything left from an earlier run is removed first.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("wexa-tsgen-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    // The "other" subdirectory holds a file that lies outside the directory of any noted location.
    std::filesystem::create_directories(dir / "other");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The stream is a temporary, so the file is flushed and closed before write returns.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::string path(const std::string& name) { return (dir / name).string(); }

  std::filesystem::path dir;
};

TEST_F(SourcesOnDisk, TypesFieldsAndEnumsFromTheDirectory) {
  write("a.hpp", "namespace n {\n// Described here.\nstruct Rec {\n  int F;  // the f\n};\n}\n");
  write("b.hpp", "namespace n {\n// Levels.\nenum class Level { Low, High = 4 };\n}\n");
  // The "_test" stem keeps this file out of directory scans.
  write("b_test.cpp", "namespace n {\n// From a test.\nenum class Hidden { A };\n}\n");
  write("other/c.hpp", "namespace n {\n// Elsewhere.\nenum class Far { A };\n}\n");
  const std::string a = path("a.hpp");

  wexa::Type rec;
  rec.kind = wexa::Kind::Record;
  rec.name = "Rec";
  rec.nameSpace = "n";
  // Only rec carries a location; level, hidden and far are found solely through the directory
  // noted for namespace n.
  rec.where = {a, 3};
  wexa::Type level;
  level.kind = wexa::Kind::Int;
  level.name = "Level";
  level.nameSpace = "n";
  wexa::Type hidden = level;
  hidden.name = "Hidden";
  wexa::Type far = level;
  far.name = "Far";
  wexa::Type wrongNamespace = level;
  wrongNamespace.nameSpace = "m";

  tsgen::Sources s;
  // Without a location nothing is known about the namespace yet.
  EXPECT_EQ(s.enumerators(level), std::nullopt);
  // Noting rec records the directory of a.hpp for namespace n. From then on, lookups for any type
  // in n search that directory.
  s.noteType(rec);
  EXPECT_EQ(s.typeDoc(rec), "Described here.");
  EXPECT_EQ(s.fieldDoc(rec, "F"), "the f");
  EXPECT_EQ(s.fieldDoc(rec, "G"), "");
  EXPECT_EQ(s.typeDoc(level), "Levels.");
  // Low is implicit 0 and High is 4.
  EXPECT_EQ(s.enumerators(level), (std::vector<std::string>{"0", "4"}));
  EXPECT_EQ(s.enumerators(hidden), std::nullopt) << "test files are not read";
  EXPECT_EQ(s.enumerators(far), std::nullopt) << "only the noted directories are read";
  // Namespace m has no noted directory, so nothing is searched.
  EXPECT_EQ(s.enumerators(wrongNamespace), std::nullopt);

  // Each file is read once, however often it is asked about.
  const std::size_t reads = s.filesRead();
  EXPECT_EQ(s.typeDoc(level), "Levels.");
  EXPECT_EQ(s.fieldDoc(rec, "F"), "the f");
  EXPECT_EQ(s.filesRead(), reads);
  // b_test.cpp is skipped and other/c.hpp is never listed. The first enumerators call read
  // nothing, since no directory was known yet.
  EXPECT_EQ(reads, 2u) << "a.hpp and b.hpp";
}

TEST_F(SourcesOnDisk, MethodsEventsAndMissingFiles) {
  write("svc.hpp",
        "namespace n {\n"
        "// The service.\n"
        "class Svc {\n"
        " public:\n"
        "  // Adds.\n"
        "  int Add(const wexa::CallContext& c, int a, int) const;\n"
        "};\n"
        "// Ticks.\n"
        "inline const auto Tick = wexa::DeclareEvent<int>(\n"
        "    \"tick\");\n"
        "}\n");
  const std::string file = path("svc.hpp");
  // The line number here does not matter for the method and class lookups below, which search by
  // name.
  const wexa::Location where{file, 7};  // a Location only views its file name
  tsgen::Sources s;
  const auto m = s.method("n", "Svc", "Add", where);
  ASSERT_TRUE(m);
  // The third parameter is unnamed, so its entry is "". The CallContext parameter is kept as an
  // ordinary entry.
  EXPECT_EQ(m->params, (std::vector<std::string>{"c", "a", ""}));
  EXPECT_EQ(m->doc, "Adds.");
  EXPECT_EQ(s.method("n", "Svc", "Missing", where), std::nullopt);
  // The class is declared in n, so the lookup in namespace m finds nothing.
  EXPECT_EQ(s.method("m", "Svc", "Add", where), std::nullopt);
  EXPECT_EQ(s.classDoc("n", "Svc", where), "The service.");
  EXPECT_EQ(s.eventDoc({file, 10}), "Ticks.");
  EXPECT_EQ(s.eventDoc({file, 9}), "Ticks.");
  EXPECT_EQ(s.eventDoc({file, 3}), "");

  const std::string gone = path("gone.hpp");
  // The missing file is skipped, but its directory listing still contains svc.hpp, where Add is
  // found.
  EXPECT_EQ(s.method("n", "Svc", "Add", {gone, 1}).has_value(), true) << "the directory still has svc.hpp";
  EXPECT_EQ(s.eventDoc({gone, 1}), "");
  // The failed read of gone.hpp is cached as a null entry, so asking again does not touch the
  // disk.
  const std::size_t reads = s.filesRead();
  EXPECT_EQ(s.eventDoc({gone, 1}), "");
  EXPECT_EQ(s.filesRead(), reads) << "a failed read is remembered too";
  // Neither the file nor its directory exists, so no candidate file holds Add.
  EXPECT_EQ(s.method("n", "Svc", "Add", {"/nonexistent/dir/x.hpp", 1}), std::nullopt);
}

}  // namespace
