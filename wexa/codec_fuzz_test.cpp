// Bounded fuzzing of the JSON codec's decoding into described types: records
// (nested, recursive, embedded), lists, maps with text, integer and
// enumeration keys, optionals, pointers, enumerations, byte strings, fixed
// arrays, durations, times and raw JSON, strictly and leniently. A text is
// either refused with a one-line error, or decoded into a value that encodes,
// and whose encoding decodes again to the same encoding.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/codec.hpp"
#include "wexa/internal/testing/fuzz.hpp"

namespace codecfuzz {

enum class Shade : std::int8_t { Dark = -1, Light = 0, Vivid = 9 };
WEXA_ENUM(Shade, Dark, Light, Vivid);

struct Leaf {
  std::optional<std::int32_t> N;
  std::vector<std::string> Tags;
  float F = 0;
};
WEXA_RECORD(Leaf, (N, "n"), (Tags, "tags,omitempty"), (F, "f,omitzero"));

struct Base {
  std::int64_t ID = 0;
  std::string Name;
};
WEXA_RECORD(Base, (ID, "id"), (Name, "name"));

struct Shape {
  Base Own;
  std::map<std::string, Leaf> ByName;
  std::unordered_map<std::uint16_t, std::string> ByNumber;
  std::map<Shade, std::vector<std::int64_t>> ByShade;
  std::vector<std::uint8_t> Data;
  std::array<std::uint8_t, 3> Fixed{};
  Shade Hue = Shade::Light;
  double Ratio = 0;
  std::uint8_t Small = 0;
  int Quoted = 0;
  std::optional<Leaf> First;
  std::unique_ptr<Leaf> Owned;
  std::chrono::milliseconds Wait{};
  std::chrono::system_clock::time_point At{};
  wexa::JSON Raw;
};
WEXA_RECORD(Shape, (Own, ",embed"), (ByName, "byName"), (ByNumber, "byNumber"), (ByShade, "byShade"), (Data, "data"),
            (Fixed, "fixed"), (Hue, "hue"), (Ratio, "ratio"), (Small, "small,omitempty"), (Quoted, "q,string"),
            (First, "first"), (Owned, "owned"), (Wait, "wait"), (At, "at"), (Raw, "raw"));

struct Node {
  std::string Name;
  std::vector<Node> Kids;
  std::shared_ptr<const Node> Link;
};
WEXA_RECORD(Node, (Name, "name"), (Kids, "kids,omitempty"), (Link, "link,omitempty"));

}  // namespace codecfuzz

namespace {

namespace fuzz = wexa::testing::fuzz;
using namespace codecfuzz;

constexpr int kInputs = 1000;  // per type and setting

const std::vector<std::string> kCorpus = {
    R"({"id":-3,"name":"a","byName":{"x":{"n":1,"tags":["p"],"f":1.5}},"byNumber":{"65535":"m","0":""},)"
    R"("byShade":{"Dark":[1,-2],"Vivid":[]},"data":"AAEC/w==","fixed":[1,2,255],"hue":"Vivid","ratio":-0.25,)"
    R"("small":255,"q":"12","first":{"n":null},"owned":{"tags":[]},"wait":1500000000,)"
    R"("at":"2026-12-15T21:35:25.123456789+01:00","raw":{"any":[1,"two",null,{"\u2028":true}]}})",
    R"({"ID":1,"NAME":"b","BYNAME":{},"Hue":"Dark","data":null,"first":null,"owned":null,"raw":null})",
    R"({"name":"root","kids":[{"name":"a","kids":[{"name":"b"}]},{"name":"c","link":{"name":"d"}}]})",
    R"([[1,2,3],[],null,[-9223372036854775808,9223372036854775807]])",
    R"({"a":"AAEC","b":"","c":null,"d":"_-8"})",
    R"({"-1":[{"n":2147483647}],"0":[],"9":null})",
    R"(["Dark",null,"Light","Vivid"])",
    R"({"n":-2147483648,"tags":["\ud83d\ude00","\u0000"],"f":3.4028234e38})",
    R"({"id":1,"id":2})",
    R"("")",
    "null",
    "[" + fuzz::nested("[", "]", 600) + "]",
    R"({"raw":)" + fuzz::nested(R"({"a":)", "}", 2000, "1") + "}",
    fuzz::nested(R"({"kids":[)", "]}", 600, "{}"),
    fuzz::nested(R"({"link":)", "}", 1000, "null"),
    fuzz::nested("[", "]", 10000),
};

const std::vector<std::string> kDictionary = fuzz::jsonTokens({"2.0",
                                                               "1e2",
                                                               "-1e309",
                                                               "255",
                                                               "256",
                                                               "65535",
                                                               "65536",
                                                               "2147483648",
                                                               "-2147483649",
                                                               "18446744073709551616",
                                                               "3.5e38",
                                                               "\"id\"",
                                                               "\"name\"",
                                                               "\"byName\"",
                                                               "\"byNumber\"",
                                                               "\"byShade\"",
                                                               "\"data\"",
                                                               "\"fixed\"",
                                                               "\"hue\"",
                                                               "\"ratio\"",
                                                               "\"small\"",
                                                               "\"q\"",
                                                               "\"first\"",
                                                               "\"owned\"",
                                                               "\"wait\"",
                                                               "\"at\"",
                                                               "\"raw\"",
                                                               "\"kids\"",
                                                               "\"link\"",
                                                               "\"n\"",
                                                               "\"tags\"",
                                                               "\"f\"",
                                                               "\"Dark\"",
                                                               "\"Vivid\"",
                                                               "\"Purple\"",
                                                               "\"-1\"",
                                                               "\"AAEC\"",
                                                               "\"A===\"",
                                                               "\"A\"",
                                                               "\"2026-02-30T25:00:00Z\"",
                                                               "\"1e3\"",
                                                               "\"0x10\"",
                                                               "\\udc00",
                                                               "\xC0\xAF",
                                                               "\xED\xA0\x80",
                                                               "\xF4\x90\x80\x80",
                                                               "[[[[[[[[",
                                                               "]]]]]]]]",
                                                               R"({"kids":[{"kids":[)",
                                                               fuzz::nested("[", "]", 700),
                                                               fuzz::nested(R"({"link":)", "", 1000)});

template <typename T>
void fuzzDecoding(std::uint64_t seed, bool lenient) {
  SCOPED_TRACE(lenient ? "lenient" : "strict");
  fuzz::Mutator m(seed, kDictionary);
  const wexa::DecodeOptions options{lenient};
  int decoded = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(kCorpus);
    SCOPED_TRACE(fuzz::printable(text));
    auto v = wexa::decodeJSON<T>(text, options);
    if (!v) {
      const std::string& e = v.error().message();
      ASSERT_FALSE(e.empty());
      ASSERT_EQ(e.find('\n'), std::string::npos) << e;
      continue;
    }
    ++decoded;
    const auto once = wexa::encodeJSON(*v);
    ASSERT_TRUE(once) << once.error().message();
    const auto again = wexa::decodeJSON<T>(*once);
    ASSERT_TRUE(again) << *once << ": " << again.error().message();
    const auto twice = wexa::encodeJSON(*again);
    ASSERT_TRUE(twice) << twice.error().message();
    ASSERT_EQ(*twice, *once);
  }
  EXPECT_GT(decoded, 0);
}

TEST(CodecFuzz, Records) {
  fuzzDecoding<Shape>(11, false);
  fuzzDecoding<Shape>(12, true);
}

TEST(CodecFuzz, RecursiveRecords) {
  fuzzDecoding<Node>(21, false);
  fuzzDecoding<std::optional<Node>>(22, true);
}

TEST(CodecFuzz, ListsMapsAndOptionals) {
  fuzzDecoding<std::vector<std::optional<std::vector<std::int64_t>>>>(31, false);
  fuzzDecoding<std::map<std::string, std::vector<std::uint8_t>>>(32, false);
  fuzzDecoding<std::map<std::int8_t, std::vector<Leaf>>>(33, false);
  fuzzDecoding<std::vector<std::optional<Shade>>>(34, false);
  fuzzDecoding<std::map<Shade, std::unique_ptr<Leaf>>>(35, true);
}

TEST(CodecFuzz, RawJSON) { fuzzDecoding<wexa::JSON>(41, false); }

}  // namespace
