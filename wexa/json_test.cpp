#include "wexa/json.hpp"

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
  EXPECT_TRUE(wexa::parseJSON(R"({"a":1,"A":2})"));
}

}  // namespace
