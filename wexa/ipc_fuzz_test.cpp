// Bounded randomized inputs for the inbound router and the call decoder: no
// crash, no hang, and no reply to anything that is not a well-formed call.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"

namespace {

using wexa::testing::Harness;

using wexa::testing::HooksGuard;

// Random texts built from the pieces messages are made of, plus raw bytes.
std::string randomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "\"t\"", "\"call\"", "\"id\"", "\"k\"", "\"m\"", "\"a\"",
      "\"dom-ready\"", "\"drop\"", "\"chan-ack\"", "1", "-1", "1e309", "0.5", "null", "true", "\"x\"", "\xff",
      "\xE2\x80\xA8", " ", "\"c\"", "\"n\"", "9223372036854775808", "\"wexa:window.Close\""};
  std::string s;
  const int n = std::uniform_int_distribution(0, 24)(rng);
  for (int i = 0; i < n; ++i) {
    if (std::uniform_int_distribution(0, 9)(rng) == 0) {
      s.push_back(static_cast<char>(std::uniform_int_distribution(0, 255)(rng)));
    } else {
      s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    }
  }
  return s;
}

// A valid call with one random change: a byte replaced, removed or inserted.
std::string mutatedCall(std::mt19937& rng) {
  std::string s = R"({"t":"call","id":7,"k":"tok","m":"Fuzz.Twice","a":[21]})";
  const auto at = std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng);
  const auto byte = static_cast<char>(std::uniform_int_distribution(0, 255)(rng));
  switch (std::uniform_int_distribution(0, 2)(rng)) {
    case 0: s[at] = byte; break;
    case 1: s.erase(at, 1); break;
    default: s.insert(at, 1, byte); break;
  }
  return s;
}

struct Fuzz {
  int Twice(int x) { return 2 * x; }
};
WEXA_SERVICE(Fuzz, Twice);

TEST(InboundFuzz, GarbageGetsNoReplyAndNothingCrashes) {
  HooksGuard guard;
  wexa::detail::resetBindingsForTesting();
  wexa::detail::hooks().isTrusted = [](const std::string&, const std::vector<std::string>&) { return true; };
  Harness h;
  h.start();
  h.waitReady();
  ASSERT_TRUE(wexa::Bind(std::make_shared<Fuzz>()));
  auto w = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  mw->navigate("wexa://localhost/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  h.onMainThread([] {});

  std::mt19937 rng(20261215);
  // Through the router: texts that are not calls never produce a reply.
  h.onMainThread([&] {
    for (int i = 0; i < 3000; ++i) {
      std::string text = randomText(rng);
      if (text.starts_with(R"({"t":"call",)")) continue;
      w->route(w->secret() + text);
      w->route(text);  // without the secret
    }
  });
  h.onMainThread([] {});
  EXPECT_EQ(mw->evalCount.load(), 0U);

  // Straight into the call path: at most one reply per message, and a reply
  // only for a message that still reads as a call.
  int replies = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = i % 2 == 0 ? mutatedCall(rng) : randomText(rng);
    const auto before = w->pageContext();
    wexa::detail::handleCall(w, text, before, true);
    h.onMainThread([] {});
    const auto evaluated = mw->evaluated();
    if (static_cast<int>(evaluated.size()) > replies) {
      ASSERT_EQ(static_cast<int>(evaluated.size()), replies + 1) << text;
      ++replies;
      const auto doc = wexa::parseJSON(text);
      ASSERT_TRUE(doc && doc->is_object()) << "a reply to a text that is not an object: " << text;
    }
  }
  EXPECT_GT(replies, 0);
  wexa::detail::resetBindingsForTesting();
}

}  // namespace
