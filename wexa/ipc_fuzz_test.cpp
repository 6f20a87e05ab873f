// Bounded fuzzing of the call path: call messages mutated from a small corpus
// go through decodeCall and the argument codecs of a bound service whose
// parameters are records, lists, maps, optionals, enumerations, byte strings,
// raw JSON and a channel. Every message gets either one reply, whose error is
// one of the forms the call machinery defines, or no reply and one
// "malformed call" line in the error log.
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/channel.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/fuzz.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"

namespace callfuzz {

// Gives Echo and Count an enumeration, both as a record field and as map keys and values, so names
// like "Purple" from the dictionary reach the enum decoder.
enum class Shade : std::uint8_t { Dark, Light, Vivid };
WEXA_ENUM(Shade, Dark, Light, Vivid);

struct Leaf {
  std::optional<std::int32_t> N;
  std::vector<std::string> Tags;
};
// N is optional, and Tags carries the omitempty option, which applies when Echo writes the record
// back.
WEXA_RECORD(Leaf, (N, "n"), (Tags, "tags,omitempty"));

// One field of each kind the argument codecs handle; Small is uint16, so the dictionary's 65535
// and 65536 fall on either side of its range, and Raw takes arbitrary JSON.
struct Shape {
  std::string Name;
  std::map<std::string, Leaf> ByName;
  std::vector<std::uint8_t> Data;
  Shade Hue = Shade::Dark;
  double Ratio = 0;
  std::uint16_t Small = 0;
  std::map<Shade, std::vector<std::int64_t>> ByShade;
  std::optional<Leaf> First;
  wexa::JSON Raw;
};
WEXA_RECORD(Shape, (Name, "name"), (ByName, "byName"), (Data, "data"), (Hue, "hue"), (Ratio, "ratio"),
            (Small, "small,omitempty"), (ByShade, "byShade"), (First, "first"), (Raw, "raw"));

// Each method drives one path: Twice a plain int, Echo a full record round trip, Count lists, maps
// and an optional, Text a CallContext parameter and a failing result, Feed a channel and therefore
// the streaming path of runCall.
struct Fuzz {
  int Twice(int x) { return 2 * x; }
  Shape Echo(Shape s) { return s; }
  std::size_t Count(std::vector<Leaf> leaves, std::map<std::int64_t, Shade> shades, std::optional<std::string> note) {
    return leaves.size() + shades.size() + (note ? note->size() : 0);
  }
  wexa::Result<std::string> Text(const wexa::CallContext&, std::string s, std::vector<std::uint8_t> bytes) {
    // The only error a method itself returns; knownError accepts "refused" for Fuzz.Text alone.
    if (s == "refuse") return wexa::fail("refused");
    return s + std::string(bytes.begin(), bytes.end());
  }
  int Feed(wexa::Channel<std::int64_t> ch, int n) {
    // Sends at most three values whatever n is, so a large fuzzed n adds only a few channel
    // messages; each send's result is discarded.
    for (int i = 0; i < n && i < 3; ++i) (void)ch.Send(i);
    return n;
  }
};
WEXA_SERVICE(Fuzz, Count, Echo, Feed, Text, Twice);

}  // namespace callfuzz

namespace {

namespace fuzz = wexa::testing::fuzz;
using wexa::testing::Harness;
using wexa::testing::HooksGuard;

// Number of mutated messages; the closing checks want more than kInputs / 20, that is over 150, of
// both answered and unanswered ones.
constexpr int kInputs = 3000;

// Builds a well-formed call with id 7 and token "tok"; args is inserted as is, so it must already
// be JSON text, e.g. call("Fuzz.Twice", "[21]") gives
// {"t":"call","id":7,"k":"tok","m":"Fuzz.Twice","a":[21]}.
std::string call(std::string_view method, std::string_view args) {
  return R"({"t":"call","id":7,"k":"tok","m":")" + std::string(method) + R"(","a":)" + std::string(args) + "}";
}

// Seeds cover valid calls, empty and null arguments, a failing method, unbound and plugin names,
// an internal service, ids of the wrong type or beyond int64, a null token, "a" as an object, a
// duplicate key, a top-level list and deep nesting.
std::vector<std::string> corpus() {
  std::vector<std::string> c = {
      call("Fuzz.Twice", "[21]"),
      call("Fuzz.Twice", "[]"),
      call("Fuzz.Echo",
           R"([{"name":"a","byName":{"x":{"n":1,"tags":["p","q"]}},"data":"AAEC","hue":"Light","ratio":0.5,)"
           R"("small":65535,"byShade":{"Vivid":[1,-2]},"first":{"n":null},"raw":{"any":[1,"two",null]}}])"),
      call("Fuzz.Echo", R"([{"data":null,"first":null,"raw":null}])"),
      call("Fuzz.Count", R"([[{"n":2147483647},{"tags":[]}],{"-9223372036854775808":"Dark","7":"Vivid"},"note"])"),
      call("Fuzz.Count", R"([null,null,null])"),
      call("Fuzz.Text", R"(["h\u00e9\u2028llo","/w8="])"),
      call("Fuzz.Text", R"(["refuse",""])"),
      call("Fuzz.Feed", "[1,2]"),
      call("Fuzz.Feed", "[0,0]"),
      call("Fuzz.Missing", "[]"),
      call("plugin:fs.Read", "[]"),
      call("wexa:window.SetTitle", R"(["t"])"),
      R"({"t":"call","id":"7","k":"tok","m":"Fuzz.Twice","a":[1]})",
      R"({"t":"call","id":18446744073709551615,"m":"Fuzz.Twice"})",
      R"({"t":"call","id":-9223372036854775808,"k":null,"m":"Fuzz.Twice","a":{}})",
      R"({"t":"call","id":1,"id":2})",
      R"([{"t":"call"}])",
      // Deep nesting, in the arguments and around the whole message.
      call("Fuzz.Echo", "[{\"raw\":" + fuzz::nested("[", "]", 600) + "}]"),
      call("Fuzz.Count", "[" + fuzz::nested("[", "]", 2000) + "]"),
      call("Fuzz.Echo", "[" + fuzz::nested(R"({"first":)", "}", 1000, "null") + "]"),
      fuzz::nested(R"({"a":)", "}", 10000, "1"),
  };
  return c;
}

// Tokens the mutator splices into seeds: numbers near integer limits, the message's keys and
// method names, Shape's field and Shade names, short data strings, raw byte sequences and runs of
// brackets, including long nested ones.
const std::vector<std::string> kDictionary = fuzz::jsonTokens({"2.0",
                                                               "65535",
                                                               "65536",
                                                               "2147483648",
                                                               "-2147483649",
                                                               "18446744073709551616",
                                                               "\"t\"",
                                                               "\"id\"",
                                                               "\"k\"",
                                                               "\"m\"",
                                                               "\"a\"",
                                                               "\"call\"",
                                                               "\"Fuzz.Echo\"",
                                                               "\"Fuzz.Count\"",
                                                               "\"Fuzz.Feed\"",
                                                               "\"Fuzz.Text\"",
                                                               "\"plugin:\"",
                                                               "\"name\"",
                                                               "\"byName\"",
                                                               "\"data\"",
                                                               "\"hue\"",
                                                               "\"Dark\"",
                                                               "\"Vivid\"",
                                                               "\"Purple\"",
                                                               "\"ratio\"",
                                                               "\"small\"",
                                                               "\"byShade\"",
                                                               "\"first\"",
                                                               "\"raw\"",
                                                               "\"n\"",
                                                               "\"tags\"",
                                                               "\"AAEC\"",
                                                               "\"A===\"",
                                                               "\"_-8\"",
                                                               "\\udc00x",
                                                               "\xC0\xAF",
                                                               "\xED\xA0\x80",
                                                               "\xF4\x90\x80\x80",
                                                               "[[[[[[[[",
                                                               "]]]]]]]]",
                                                               "{\"n\":{\"n\":{\"n\":",
                                                               fuzz::nested("[", "]", 700),
                                                               fuzz::nested("[", "", 3000)});

// Whether a failure reply's text has one of the forms the call path writes.
bool knownError(const std::string& e, const std::string& method, std::size_t args) {
  // The argument form is accepted for positions 1 up to the argument count, or position 1 when
  // there are none, since a missing first argument is reported too; e.g. with 2 arguments "invalid
  // argument 3: ..." fails the check.
  static const std::regex argument(R"(invalid argument ([0-9]+): (.+))");
  std::smatch m;
  if (std::regex_match(e, m, argument)) {
    const auto position = std::stoul(m[1].str());
    return position >= 1 && position <= std::max<std::size_t>(args, 1);
  }
  // The two forms notBound writes: the plain one for any name, the plugin one only when the method
  // name starts with "plugin:".
  if (e == "method " + method + " is not bound") return true;
  if (method.starts_with("plugin:") && e.starts_with("the ") &&
      e.ends_with(" plugin is not used: call wexa.Use with it before App.Run")) {
    return true;
  }
  if (method == "Fuzz.Text" && e == "refused") return true;
  // Anything else must be a pruning refusal or another "invalid call: " message with text after
  // the prefix, whose length is 14.
  return e.starts_with("invalid call: ") && e.size() > 14;
}

// The messages of one batch, "__wexa.receive([...])".
std::vector<wexa::JSON> messages(const std::string& script) {
  // Strips the 15-character head and the closing parenthesis and parses the rest as a JSON array;
  // a script in another form records a test failure and yields no messages.
  constexpr std::string_view head = "__wexa.receive(";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(")")) << script;
  const auto batch = wexa::parseJSON(std::string_view(script).substr(head.size(), script.size() - head.size() - 1));
  EXPECT_TRUE(batch && batch->is_array()) << script;
  if (!batch || !batch->is_array()) return {};
  return {batch->begin(), batch->end()};
}

// The lines of log that say "wexa: malformed call from window <id>: <reason>".
// Read line by line rather than with std::regex over the whole log, whose
// matcher recurses once per character and overflows a 2 MiB stack (the
// main thread's size on Windows) on a log this long.
std::ptrdiff_t malformedLines(const std::string& log) {
  // A line counts when the lead is followed by at least one digit, then ": " and at least one more
  // character; e.g. "... window 3: bad" counts, while "... window : bad" and "... window 3: " do
  // not.
  static constexpr std::string_view lead = "wexa: malformed call from window ";
  std::ptrdiff_t n = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string_view line = std::string_view(log).substr(at, end - at);
    // Moves past the newline; on the last line end is the log size, so at passes it and the loop
    // stops.
    at = end + 1;
    const auto found = line.find(lead);
    if (found == std::string_view::npos) continue;
    std::size_t i = found + lead.size();
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i > digits && line.substr(i).starts_with(": ") && line.size() > i + 2) ++n;
  }
  return n;
}

// Binds Fuzz, captures every script the page evaluates, then hands each mutated message straight
// to handleCall on the test thread and checks what it queued before sending the next.
TEST(CallFuzz, EveryCallGetsOneWellFormedReplyOrIsLoggedAsMalformed) {
  HooksGuard guard;
  // Starts from the framework's bindings only, so binding Fuzz cannot fail on a name left by an
  // earlier test.
  wexa::detail::resetBindingsForTesting();
  wexa::detail::hooks().isTrusted = [](const std::string&, const std::vector<std::string>&) { return true; };
  Harness h;
  auto [w, mw] = wexa::testing::openReadyPage(h);
  ASSERT_TRUE(wexa::Bind(std::make_shared<callfuzz::Fuzz>()));
  std::vector<std::string> scripts;  // main thread, then read once it is idle
  h.onMainThread([&, mw = mw] {
    mw->keepEvaluated = false;
    // Scripts are appended on the main thread, so they are read and cleared there too.
    mw->onEval = [&](const std::string& s) { scripts.push_back(s); };
  });

  const auto seeds = corpus();
  // Seeded with a fixed value and fed the seeds and dictionary above.
  fuzz::Mutator m(20261215, kDictionary);
  int replies = 0;
  int unanswered = 0;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(seeds);
    SCOPED_TRACE(fuzz::printable(text));
    // Called directly rather than through the hook's worker thread, so the reply, if any, is
    // queued before handleCall returns.
    wexa::detail::handleCall(w, text, w->pageContext(), true);
    h.onMainThread([] {});
    std::vector<wexa::JSON> batch;
    // Collects every message from the scripts evaluated since the last message.
    h.onMainThread([&] {
      for (const auto& s : scripts) {
        for (auto& msg : messages(s)) batch.push_back(std::move(msg));
      }
      scripts.clear();
    });
    int found = 0;
    for (const auto& msg : batch) {
      ASSERT_TRUE(msg.is_object());
      if (msg.value("t", "") == "chan") continue;  // a Feed call's channel data and end
      ASSERT_EQ(msg.value("t", ""), "reply") << msg.dump();
      ++found;
      // A message nested too deep is answered (with an "invalid call" error)
      // when its outer object reads; any other reply is to a readable object.
      const auto pruned = wexa::parseJSONPruned(text);
      ASSERT_TRUE(pruned && pruned->value.is_object()) << "a reply to a text that is not an object";
      const auto doc = wexa::parseJSON(text);
      if (!doc) {
        ASSERT_TRUE(pruned->pruned) << msg.dump();
        ASSERT_TRUE(msg.value("e", "").starts_with("invalid call: ")) << msg.dump();
        continue;
      }
      // sendReply always writes an integer id and a string "k", even for a null or missing token,
      // since K then stays empty.
      ASSERT_TRUE(msg.contains("id") && msg["id"].is_number_integer()) << msg.dump();
      ASSERT_TRUE(msg.contains("k") && msg["k"].is_string()) << msg.dump();
      if (msg.value("ok", false)) {
        ASSERT_TRUE(msg.contains("v")) << msg.dump();
        continue;
      }
      const auto e = msg.value("e", "");
      const auto method = doc->value("m", "");
      // The argument count comes from the message's own "a" list, 0 when it is missing or not a
      // list, for knownError's position check.
      const auto args = doc->contains("a") && (*doc)["a"].is_array() ? (*doc)["a"].size() : 0;
      EXPECT_TRUE(knownError(e, method, args)) << "error " << wexa::JSON(e).dump();
    }
    // Each handleCall queues at most one reply; Feed's channel messages are skipped above and not
    // counted.
    ASSERT_LE(found, 1) << "more than one reply to one call";
    replies += found;
    // A message with no reply is one decodeCall rejected, which must appear as a log line counted
    // below.
    unanswered += 1 - found;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // One "malformed call" line, with a reason, for every message left unanswered.
  EXPECT_EQ(malformedLines(log), unanswered);
  // Both outcomes must be common, so the mutated messages reach both the run path and the decode
  // failures.
  EXPECT_GT(replies, kInputs / 20);
  EXPECT_GT(unanswered, kInputs / 20);
  // Leaves only the framework's bindings for later tests.
  wexa::detail::resetBindingsForTesting();
}

}  // namespace
