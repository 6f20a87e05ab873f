// Bounded fuzzing of the inbound router (Window::route): whole page messages,
// the secret included, mutated from a small corpus of the messages the bridge
// sends (calls, "dom-ready", "drag", "dblclick", "drop", "chan-ack",
// "chan-close") while a stream holds a live channel (@C in the corpus stands
// for its id, @N for a plausible message number). Texts without the right
// secret, and texts that are neither calls nor JSON objects, change nothing;
// call messages reach the call path exactly as sent; every batch the host
// evaluates stays valid script; and the channel still closes cleanly after.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/channel.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/fuzz.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"

namespace routefuzz {

// Streams 16 KiB values until the page closes the channel, at most 80 of them
// (1.25 MiB: past the unacknowledged window, so acknowledgements matter).
struct Hold {
  int Stream(wexa::Channel<std::string> ch) {
    const std::string value(16 * 1024, 'x');
    int n = 0;
    while (n < 80 && ch.Send(value)) ++n;
    return n;
  }
};
WEXA_SERVICE(Hold, Stream);

}  // namespace routefuzz

namespace {

namespace fuzz = wexa::testing::fuzz;
using wexa::testing::Harness;
using wexa::testing::HooksGuard;

constexpr int kInputs = 5000;
constexpr std::string_view kCallPrefix = R"({"t":"call",)";

std::string streamCall(std::int64_t id, std::int64_t channel) {
  return R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":"Hold.Stream","a":[)" +
         std::to_string(channel) + "]}";
}

const std::vector<std::string> kCorpus = {
    R"({"t":"dom-ready"})",
    R"({"t":"drag"})",
    R"({"t":"dblclick"})",
    R"({"t":"drop","x":12,"y":34})",
    R"({"t":"drop","x":-2147483648.5,"y":1e300})",
    R"({"t":"chan-ack","c":@C,"k":"tok","n":1})",
    R"({"t":"chan-ack","c":@C,"k":"tok","n":9223372036854775807})",
    R"({"t":"chan-ack","c":@C,"k":"tok","n":-9223372036854775808})",
    R"({"t":"chan-ack","c":@C,"k":"tok","n":@N})",
    R"({"t":"chan-close","c":@C,"k":"tok"})",
    R"({"t":"chan-close","c":7,"k":"other"})",
    R"({"t":"call","id":1,"k":"tok","m":"Hold.Stream","a":[1]})",
    R"({"t":"call"})",
    R"({"t":"event","n":"x","p":{}})",
    R"({"t":null,"x":null,"c":null})",
    "[" + fuzz::nested("[", "]", 600) + "]",
    fuzz::nested(R"({"t":)", "}", 5000, R"("drag")"),
};

const std::vector<std::string> kDictionary = fuzz::jsonTokens({"1",
                                                               "-9223372036854775809",
                                                               "\"t\"",
                                                               "\"x\"",
                                                               "\"y\"",
                                                               "\"c\"",
                                                               "\"k\"",
                                                               "\"n\"",
                                                               "\"tok\"",
                                                               "\"drag\"",
                                                               "\"dblclick\"",
                                                               "\"drop\"",
                                                               "\"dom-ready\"",
                                                               "\"chan-ack\"",
                                                               "\"chan-close\"",
                                                               "\"call\"",
                                                               "@C",
                                                               "@N",
                                                               std::string(kCallPrefix),
                                                               fuzz::nested("[", "", 800),
                                                               fuzz::nested(R"({"c":)", "", 700)});

// Whether the host evaluated a well-formed batch; read in full when small
// (batches of stream data are the host's own encoding, and long).
bool validBatch(const std::string& script) {
  constexpr std::string_view head = "__wexa.receive(";
  if (!script.starts_with(head) || !script.ends_with(")")) return false;
  if (script.size() > 16 * 1024) return true;
  const auto batch = wexa::parseJSON(std::string_view(script).substr(head.size(), script.size() - head.size() - 1));
  return batch && batch->is_array() && !batch->empty();
}

class RouteFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    wexa::detail::hooks().isTrusted = [](const std::string&, const std::vector<std::string>&) { return true; };
    const auto call = wexa::detail::hooks().handleCall;
    ASSERT_TRUE(call);
    // Only the test's own stream calls run; fuzzed calls are recorded (the
    // call path has fuzz tests of its own).
    wexa::detail::hooks().handleCall = [this, call](std::shared_ptr<wexa::Window> window, std::string text,
                                                    wexa::Context ctx, bool trusted) {
      // The test's own stream call is known by when it comes, not by its
      // text: the corpus holds the same text, and a mutated copy of it that
      // arrives before the stream has answered is a fuzzed call like any other.
      if (std::exchange(ownCall, false)) return call(std::move(window), std::move(text), std::move(ctx), trusted);
      forwarded.push_back(std::move(text));
    };
    std::tie(w, mw) = wexa::testing::openReadyPage(h);
    ASSERT_TRUE(wexa::Bind(std::make_shared<routefuzz::Hold>()));
    mw->setDroppedFiles({"/tmp/a b.txt", "/tmp/\xC3\xA9\xE2\x80\xA8.png"});
    h.onMainThread([this] {
      mw->keepEvaluated = false;
      mw->onEval = [this](const std::string& s) {
        ++evals;
        if (!validBatch(s)) invalid.push_back(s.substr(0, 300));
        for (auto at = s.find(R"("t":"reply")"); at != std::string::npos; at = s.find(R"("t":"reply")", at + 1)) {
          ++replies;
        }
      };
    });
  }

  void TearDown() override { wexa::detail::resetBindingsForTesting(); }

  // Main thread: starts a stream on a new channel once the previous one has
  // answered.
  void restartStream() {
    if (replies < streams) return;
    ++streams;
    channel = streams;
    ownCall = true;
    w->route(w->secret() + streamCall(nextCall++, channel));
    EXPECT_FALSE(ownCall) << "the stream call did not reach the call path";
  }

  // The live channel's id for @C, a number near the messages sent for @N.
  std::string fill(std::string text, fuzz::Mutator& m) const {
    for (std::size_t at; (at = text.find("@C")) != std::string::npos;) text.replace(at, 2, std::to_string(channel));
    for (std::size_t at; (at = text.find("@N")) != std::string::npos;)
      text.replace(at, 2, std::to_string(m.below(100)));
    return text;
  }

  void waitReplies() {
    for (int i = 0; i < 10000 && replies < streams; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  HooksGuard guard;
  Harness h;
  std::shared_ptr<wexa::Window> w;
  wexa::testing::MemoryWindow* mw = nullptr;
  // Main thread.
  std::vector<std::string> forwarded;
  std::vector<std::string> invalid;
  std::atomic<int> evals{0};
  std::atomic<int> replies{0};
  int streams = 0;
  bool ownCall = false;  // set while restartStream routes the stream call
  std::int64_t nextCall = 1;
  std::int64_t channel = 0;
};

TEST_F(RouteFuzz, MessagesWithoutTheSecretOrNotObjectsChangeNothing) {
  fuzz::Mutator m(1, kDictionary);
  std::string wrong = w->secret();
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  const auto callsBefore = mw->calls().size();
  const int evalsBefore = evals;
  h.onMainThread([&] {
    for (int i = 0; i < kInputs / 2; ++i) {
      const std::string text = fill(m.next(kCorpus), m);
      w->route(text);
      w->route(wrong + text);
      w->route(w->secret().substr(0, m.below(w->secret().size())) + text);
      const auto doc = wexa::parseJSON(text);
      if (!(doc && doc->is_object()) && !(text.size() > kCallPrefix.size() && text.starts_with(kCallPrefix))) {
        w->route(w->secret() + text);
      }
    }
  });
  h.onMainThread([] {});
  EXPECT_EQ(mw->calls().size(), callsBefore) << mw->calls().back();
  EXPECT_EQ(evals, evalsBefore);
  h.onMainThread([&] { EXPECT_TRUE(forwarded.empty()) << fuzz::printable(forwarded.front()); });
}

TEST_F(RouteFuzz, MutatedMessagesAroundALiveChannel) {
  fuzz::Mutator m(2, kDictionary);
  std::vector<std::string> calls;  // the texts that should reach the call path
  for (int round = 0; round < kInputs / 100; ++round) {
    h.onMainThread([&] {
      restartStream();
      for (int i = 0; i < 100; ++i) {
        const std::string text = fill(m.next(kCorpus), m);
        if (text.size() > kCallPrefix.size() && text.starts_with(kCallPrefix)) calls.push_back(text);
        w->route(w->secret() + text);
      }
    });
  }
  h.onMainThread([&] {
    EXPECT_EQ(forwarded, calls) << "call messages reach the call path as sent, and nothing else does";
    EXPECT_TRUE(invalid.empty()) << invalid.front();
  });

  // The channel machinery still works: the page closes the live stream's
  // channel (a new stream's, when the last one has answered) and it answers.
  int started = 0;
  h.onMainThread([&] {
    restartStream();
    started = streams;
    w->route(w->secret() + R"({"t":"chan-close","c":)" + std::to_string(channel) + R"(,"k":"tok"})");
  });
  waitReplies();
  EXPECT_EQ(replies.load(), started);
}

}  // namespace
