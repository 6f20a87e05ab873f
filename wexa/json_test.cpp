/*
 * Tests the host's JSON readers. The strict and lenient readers refuse bad text and nesting past
 * maxJSONDepth with a one-line reason that has the library's bracketed prefix removed. The pruned
 * and ordered readers instead cut containers that are too deep and keep the rest. Sibling objects
 * and names that differ only in case are allowed.
 */
#include "wexa/json.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ParseJSON, ReadsNestedValues) {
  const auto v = wexa::parseJSON(R"({"a":[1,{"b":"x"}],"B":2.5})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["a"][1]["b"], "x");
  EXPECT_EQ((*v)["B"], 2.5);
}

TEST(ParseJSON, RefusesBadText) {
  struct Case {
    const char* text;
    const char* wantInError;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate member name \"a\""},
      {R"({"x":{"a":1,"a":2}})", "duplicate member name \"a\""},
      {"{\"a\":\"\xff\"}", "UTF-8"},
      {"{\"a\":1", "parse error"},
      {"{} trailing", "parse error"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    const auto v = wexa::parseJSON(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().find(c.wantInError), std::string::npos) << c.text << " -> " << v.error();
    EXPECT_EQ(v.error().find("[json.exception"), std::string::npos) << v.error();
  }
}

TEST(ParseJSON, SameNameInSiblingObjectsOrDifferentCaseIsFine) {
  EXPECT_TRUE(wexa::parseJSON(R"([{"a":1},{"a":2}])"));
  EXPECT_TRUE(wexa::parseJSON(R"({"a":{"a":1},"b":{"a":2}})"));
  // Names are compared case-sensitively, so "a" and "A" are distinct.
  EXPECT_TRUE(wexa::parseJSON(R"({"a":1,"A":2})"));
}

// Returns an empty string on success, so a reader's result can be compared as text.
template <typename T>
std::string errorOf(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

std::string nested(int depth, const char* inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ParseJSON, NestingIsBoundedByEveryReader) {
  using Reader = std::string (*)(const std::string&);  // the error, empty when read
  const std::pair<const char*, Reader> readers[] = {
      {"strict", [](const std::string& t) { return errorOf(wexa::parseJSON(t)); }},
      {"lenient", [](const std::string& t) { return errorOf(wexa::parseJSONLenient(t)); }},
  };
  // Builds 513 nested objects, one level past the limit, to cover objects as well as arrays.
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 513; ++i) s += R"({"a":)";
    s += "1";
    for (int i = 0; i < 513; ++i) s += "}";
    return s;
  }();
  for (const auto& [name, read] : readers) {
    // 512 arrays around a number is exactly the limit and is accepted; 513 is refused.
    EXPECT_EQ(read(nested(wexa::maxJSONDepth, "1")), "") << name;
    for (const std::string& text : {nested(513), nested(1'000'000), deepObject}) {
      EXPECT_EQ(read(text), "nesting deeper than 512 levels") << name << ", " << text.size() << " bytes";
    }
  }
}

TEST(ParseJSONPruned, CutsTooDeepValuesAndKeepsTheRest) {
  const auto v = wexa::parseJSONPruned(R"({"id":7,"a":[1,)" + nested(1'000'000) + R"(],"k":"tok"})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->pruned);
  EXPECT_EQ(v->value["id"], 7);
  EXPECT_EQ(v->value["k"], "tok");

  // One object plus 511 arrays makes 512 levels, so nothing is cut.
  const auto fine = wexa::parseJSONPruned(R"({"a":)" + nested(511) + "}");
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->pruned);

  // The other rules still hold.
  EXPECT_FALSE(wexa::parseJSONPruned(R"({"a":1,"a":2})"));
  // Dropping the first '[' leaves the brackets unbalanced, so this is a parse error that pruning
  // does not excuse.
  EXPECT_FALSE(wexa::parseJSONPruned(nested(600).substr(1)));
}

TEST(ParseOrderedJSONLenient, KeepsWhatIsShallowEnoughInTheTextsOrder) {
  // The repeated "w" is accepted here, and the last value wins, giving {"w":3}.
  const auto v = wexa::parseOrderedJSONLenient(R"({"b":{"w":1},"junk":)" + nested(1'000'000) + R"(,"a":{"w":2,"w":3}})");
  ASSERT_TRUE(v) << v.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "junk", "a"}));
  EXPECT_EQ(v->at("b").dump(), R"({"w":1})");
  EXPECT_EQ(v->at("a").dump(), R"({"w":3})");
  // The member keeps the levels within the limit; what lies deeper is cut.
  int depth = 1;
  // The top object plus 511 kept arrays reach 512 levels. The innermost kept array is empty
  // because its child was cut, so the walk stops with a count of 511.
  for (const auto* at = &v->at("junk"); !at->empty(); at = &at->front()) ++depth;
  EXPECT_EQ(depth, wexa::maxJSONDepth - 1);
}

}  // namespace
