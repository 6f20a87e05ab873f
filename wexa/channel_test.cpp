/*
 * Drives a bound Streamer service through an in-memory page and checks what the page sees. Each
 * test posts page messages (calls, chan-ack, chan-close), each prefixed with the window secret,
 * then polls the script batches the host evaluated. view() turns those batches into one channel's
 * PageView: which data messages asked for an acknowledgement, whether an end message and a reply
 * came, and in what order. The fixture binds a fresh service for every test. The unit tests at the
 * end cover an unattached Channel, the finishedChannels id set, and Bind refusing Channels nested
 * inside other types.
 */
#include "wexa/channel.hpp"

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/testing/failing_threads.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"

namespace streams {

// Its methods run on the call's own thread while the test thread reads sawCancelled, which is why
// sawCancelled is atomic.
struct Streamer {
  std::atomic<bool> sawCancelled{false};

  // Stops at the first refused send and returns that error, so the call's reply carries it.
  wexa::Result<void> Three(wexa::Channel<int> ch) {
    for (int i = 1; i <= 3; ++i) {
      if (auto r = ch.Send(i); !r) return r;
    }
    // Returning normally lets the host send the end message before the reply.
    return {};
  }
  // Sends n values of size bytes each; returns how many went out.
  wexa::Result<std::int64_t> Many(wexa::Channel<std::string> ch, std::int64_t n, std::int64_t size) {
    // Every value is size copies of 'x'. Encoded as a JSON string, it gains two quotes, which
    // messageSize counts.
    const std::string value(static_cast<std::size_t>(size), 'x');
    for (std::int64_t i = 0; i < n; ++i) {
      // fail() moves the Result<void> error into a Result<std::int64_t>, so the reply carries the
      // channel error rather than the count.
      if (auto r = ch.Send(value); !r) return wexa::fail(r.error());
    }
    return n;
  }
  bool Cancelled(const wexa::CallContext& ctx, wexa::Channel<int> ch) {
    // Records whether the context was already done on entry. ACloseThatOvertakesTheCall expects
    // this to be true.
    sawCancelled = ctx.Done();
    // Returns false when the send is refused, as it is on a channel the page closed before the
    // call.
    return ch.Send(1).has_value();
  }
  // Sends one value, closes twice, and reports whether a send after the
  // closes was refused as closed.
  bool CloseTwice(wexa::Channel<int> ch) {
    if (!ch.Send(1)) return false;
    ch.Close();
    ch.Close();
    const auto after = ch.Send(2);
    return !after && after.error().Is(wexa::errChannelClosed());
  }
};
// Registers the listed methods, which the page calls as "Streamer.<name>".
WEXA_SERVICE(Streamer, Cancelled, CloseTwice, Many, Three);

struct Bad1 {
  // A Channel inside a vector. ChannelsAnywhereButAParameterAreRefused expects Bind to refuse it.
  void Lists(std::vector<wexa::Channel<int>>) {}
};
WEXA_SERVICE(Bad1, Lists);

// A record whose field is a Channel, used through Bad2::Held, which Bind must refuse as well.
struct Holder {
  wexa::Channel<int> Ch;
};
WEXA_RECORD(Holder, (Ch, "ch"));
struct Bad2 {
  void Held(Holder) {}
};
WEXA_SERVICE(Bad2, Held);

}  // namespace streams

namespace {

using wexa::testing::Harness;
using wexa::testing::HooksGuard;
using wexa::testing::MemoryWindow;

// A page played by the test: the data messages of one channel as the page
// sees them.
struct PageView {
  std::vector<bool> asks;  // per data message (numbered from 1): asked for an acknowledgement
  bool ended = false;
  bool replied = false;
  std::string reply;
  std::vector<std::string> order;  // "data", "end", "reply"
};

// Scans every message object (each "{"t":" start) in every batch. A data message of the channel
// with token "tok" is classified by the 10 characters after its prefix: exactly "end":true, or a
// data payload that starts with "a":1 when it asks for an acknowledgement. A run of data messages
// adds one "data" entry to order, so order records phases rather than counts. Replies of any id
// are recorded, and the last one found wins.
PageView view(const std::vector<std::string>& batches, int channel) {
  PageView v;
  const std::string data = R"({"t":"chan","c":)" + std::to_string(channel) + R"(,"k":"tok",)";
  for (const auto& b : batches) {
    // Advancing at past each match keeps find from returning the same start again.
    for (std::size_t at = 0; (at = b.find(R"({"t":)", at)) != std::string::npos; ++at) {
      if (b.compare(at, data.size(), data) == 0) {
        const std::string rest = b.substr(at + data.size(), 10);
        if (rest.starts_with(R"("end":true)")) {
          v.ended = true;
          v.order.emplace_back("end");
        } else {
          v.asks.push_back(rest.starts_with(R"("a":1)"));
          if (v.order.empty() || v.order.back() != "data") v.order.emplace_back("data");
        }
      } else if (b.compare(at, 15, R"({"t":"reply","i)") == 0) {
        v.replied = true;
        // The reply text runs up to the first '}', which is enough for the flat replies these
        // tests compare.
        v.reply = b.substr(at, b.find('}', at) - at + 1);
        v.order.emplace_back("reply");
      }
    }
  }
  return v;
}

class Channels : public ::testing::Test {
 protected:
  // Bindings are cleared first so every test binds its own Streamer. openReadyPage supplies the
  // window and its in-memory page.
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    std::tie(w, mw) = wexa::testing::openReadyPage(h);
    ASSERT_TRUE(wexa::Bind(service));
  }
  void TearDown() override { wexa::detail::resetBindingsForTesting(); }

  void send(const std::string& json) { mw->postMessage(w->secret() + json); }
  void call(const std::string& method, const std::string& args) {
    // Every call made through this helper uses call id 1 and token "tok".
    send(R"({"t":"call","id":1,"k":"tok","m":"Streamer.)" + method + R"(","a":)" + args + "}");
  }
  // Waits until pred holds for the page's view of channel 5.
  PageView waitFor(const std::function<bool(const PageView&)>& pred) {
    // Polls up to 1000 times at 5 ms, about 5 s. It returns the last view even when pred never
    // held, so the caller's assertions report what was seen.
    for (int i = 0; i < 1000; ++i) {
      auto v = view(mw->evaluated(), 5);
      if (pred(v)) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return view(mw->evaluated(), 5);
  }

  // What one of Many's 1000-byte values counts against the byte window (its
  // prefix, the quoted value and 2), and how many such messages fill it.
  static std::int64_t messageSize() {
    // The prefix is 32 characters, so one message counts 32 + 1002 + 2 = 1036 bytes.
    return static_cast<std::int64_t>(std::string_view(R"({"t":"chan","c":5,"k":"tok","p":)").size()) + 1002 + 2;
  }
  // Ceiling division. With a channelWindow of 0x100000 (1048576) bytes, ceil(1048576 / 1036) =
  // 1013 messages fill the window.
  static std::int64_t windowMessages() { return (wexa::channelWindow + messageSize() - 1) / messageSize(); }

  HooksGuard guard;
  Harness h;
  std::shared_ptr<wexa::Window> w;
  MemoryWindow* mw = nullptr;
  std::shared_ptr<streams::Streamer> service = std::make_shared<streams::Streamer>();
};

// Three sends 1, 2 and 3 on channel 5. A void method replies with v null after the end message.
TEST_F(Channels, DataThenEndThenReply) {
  call("Three", "[5]");
  const auto v = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_EQ(v.asks.size(), 3U);
  EXPECT_EQ(v.order, (std::vector<std::string>{"data", "end", "reply"}));
  EXPECT_EQ(v.reply, R"({"t":"reply","id":1,"k":"tok","ok":true,"v":null})");
  std::string all;
  for (const auto& b : mw->evaluated()) all += b;
  // The values arrive in order, whatever batches carried them.
  const auto p1 = all.find(R"({"t":"chan","c":5,"k":"tok","p":1})");
  const auto p2 = all.find(R"({"t":"chan","c":5,"k":"tok","p":2})");
  const auto p3 = all.find(R"({"t":"chan","c":5,"k":"tok","p":3})");
  // Only p3 is asserted found. A missing p1 or p2 is npos, the largest value, so the ordering
  // checks fail instead.
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
}

TEST_F(Channels, NotAChannel) {
  int id = 0;
  // 0, a string, no argument and a negative number are all refused as "not a Channel" for argument
  // 1. Each request gets its own id so its reply can be told apart.
  for (const char* args : {"[0]", R"(["x"])", "[]", "[-3]"}) {
    ++id;
    send(R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":"Streamer.Three","a":)" + args + "}");
    const std::string want = R"({"t":"reply","id":)" + std::to_string(id) +
                             R"(,"k":"tok","ok":false,"e":"invalid argument 1: not a Channel"})";
    bool found = false;
    for (int i = 0; i < 400 && !found; ++i) {
      for (const auto& b : mw->evaluated()) found = found || b.find(want) != std::string::npos;
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(found) << args;
  }
}

TEST_F(Channels, AcknowledgementRequestsAndTheByteWindow) {
  // ceil(524288 / 1036) = 507, so message 507 is the first to ask. The sender stops at message
  // 1013, before the second ask at message 1014.
  const std::int64_t firstAsk = (wexa::channelAskEvery + messageSize() - 1) / messageSize();
  const std::int64_t blockedAt = windowMessages();
  call("Many", "[5, 3000, 1000]");
  auto v = waitFor([&](const PageView& p) { return static_cast<std::int64_t>(p.asks.size()) >= blockedAt; });
  // The extra 100 ms shows that the sender stays stopped rather than having only been slow.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  v = view(mw->evaluated(), 5);
  ASSERT_EQ(static_cast<std::int64_t>(v.asks.size()), blockedAt) << "the worker waits at 1 MiB unacknowledged";
  EXPECT_FALSE(v.replied);
  for (std::int64_t i = 0; i < blockedAt; ++i) {
    EXPECT_EQ(v.asks[static_cast<std::size_t>(i)], i + 1 == firstAsk || i + 1 == 2 * firstAsk) << "message " << i + 1;
  }
  // The page acknowledges every asking message it got, as it goes.
  std::size_t acked = 0;
  // acked persists across rounds, so each asking message is acknowledged once, by its 1-based
  // number, until the reply arrives.
  for (int round = 0; round < 400 && !v.replied; ++round) {
    for (; acked < v.asks.size(); ++acked) {
      if (v.asks[acked]) send(R"({"t":"chan-ack","c":5,"k":"tok","n":)" + std::to_string(acked + 1) + "}");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    v = view(mw->evaluated(), 5);
  }
  ASSERT_TRUE(v.replied);
  EXPECT_EQ(v.asks.size(), 3000U);
  EXPECT_EQ(v.reply, R"({"t":"reply","id":1,"k":"tok","ok":true,"v":3000})");
}

TEST_F(Channels, AcknowledgementsWithAForeignTokenAreIgnored) {
  call("Many", "[5, 3000, 1000]");
  // Until the sender waits at the byte window.
  const auto blockedAt = static_cast<std::size_t>(windowMessages());
  auto v = waitFor([&](const PageView& p) { return p.asks.size() >= blockedAt; });
  ASSERT_EQ(v.asks.size(), blockedAt);
  // The acknowledgement carries the token "other" and would cover every message. It must leave the
  // sender waiting.
  send(R"({"t":"chan-ack","c":5,"k":"other","n":100000})");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto after = view(mw->evaluated(), 5);
  EXPECT_EQ(after.asks.size(), v.asks.size());
  EXPECT_FALSE(after.replied);
  send(R"({"t":"chan-close","c":5,"k":"tok"})");  // ends the stream
  const auto closed = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_EQ(closed.reply, R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"wexa: channel closed"})");
  EXPECT_FALSE(closed.ended) << "a page-side close sends no end message";
}

TEST_F(Channels, ACloseThatOvertakesTheCall) {
  // The close reaches the host before the call that names channel 5. The method therefore starts
  // cancelled, its send is refused, and no data goes out.
  send(R"({"t":"chan-close","c":5,"k":"tok"})");
  call("Cancelled", "[5]");
  const auto v = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_TRUE(service->sawCancelled.load()) << "the method starts with its context cancelled";
  EXPECT_EQ(v.reply, R"({"t":"reply","id":1,"k":"tok","ok":true,"v":false})");
  EXPECT_TRUE(v.asks.empty());
}

// Page-side closes that crossed the end of their channel (the host had
// finished and forgotten it) are not kept as early closes: however many there
// are, a real early close still finds room.
TEST_F(Channels, ClosesOfFinishedChannelsLeaveRoomForEarlyCloses) {
  // Each call uses its own channel id and finishes before its page-side close is sent. These
  // closes cross finished channels and must not use up the room kept for early closes.
  constexpr int finished = static_cast<int>(wexa::maxClosedEarly) + 100;
  for (int id = 1; id <= finished; ++id) {
    const std::string sid = std::to_string(id);
    send(R"({"t":"call","id":)" + sid + R"(,"k":"tok","m":"Streamer.Cancelled","a":[)" + sid + "]}");
  }
  const auto replies = [&] {
    std::size_t n = 0;
    for (const auto& b : mw->evaluated()) {
      for (std::size_t at = 0; (at = b.find(R"({"t":"reply",)", at)) != std::string::npos; ++at) ++n;
    }
    return n;
  };
  // A generous bound: each call runs on a thread of its own, and starting
  // a thousand threads is slow under an emulator.
  for (int i = 0; i < 24000 && replies() < static_cast<std::size_t>(finished); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(replies(), static_cast<std::size_t>(finished));
  // Sent only after every reply, so each close refers to a channel the host has already finished.
  for (int id = 1; id <= finished; ++id) send(R"({"t":"chan-close","c":)" + std::to_string(id) + R"(,"k":"tok"})");

  const std::string next = std::to_string(finished + 1);
  send(R"({"t":"chan-close","c":)" + next + R"(,"k":"tok"})");
  // Cleared so the check at the end reflects only the last call.
  service->sawCancelled = false;
  send(R"({"t":"call","id":)" + next + R"(,"k":"tok","m":"Streamer.Cancelled","a":[)" + next + "]}");
  const std::string want = R"({"t":"reply","id":)" + next + R"(,"k":"tok","ok":true,"v":false})";
  bool found = false;
  for (int i = 0; i < 1000 && !found; ++i) {
    for (const auto& b : mw->evaluated()) found = found || b.find(want) != std::string::npos;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string seen;
  for (const auto& b : mw->evaluated()) {
    // Keeps 80 characters after the last mention of the id, for the failure message.
    if (const auto at = b.find(R"("id":)" + next + ","); at != std::string::npos) seen = b.substr(at, 80);
  }
  EXPECT_TRUE(found) << "the early close of channel " << next << " was dropped; the page saw " << seen;
  EXPECT_TRUE(service->sawCancelled.load());
}

TEST_F(Channels, ARepeatedCloseOfAnAttachedChannelIsANoOp) {
  // Expects one data message, one end and a true reply. The second Close must not produce a second
  // end.
  call("CloseTwice", "[5]");
  const auto v = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_EQ(v.reply, R"({"t":"reply","id":1,"k":"tok","ok":true,"v":true})");
  EXPECT_EQ(v.order, (std::vector<std::string>{"data", "end", "reply"}));
  EXPECT_EQ(v.asks.size(), 1U);
  std::string all;
  for (const auto& b : mw->evaluated()) all += b;
  const std::string end = R"({"t":"chan","c":5,"k":"tok","end":true})";
  const auto first = all.find(end);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(all.find(end, first + 1), std::string::npos) << "a second end message";
}

TEST_F(Channels, NavigatingAwayEndsTheStream) {
  call("Many", "[5, 3000, 1000]");
  waitFor([](const PageView& p) { return p.asks.size() >= 100; });
  // Navigating while values are still flowing must end the call with the channel-closed error.
  mw->navigate("wexa://localhost/again");
  const auto v = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_NE(v.reply.find("wexa: channel closed"), std::string::npos) << v.reply;
}

TEST_F(Channels, NavigatingAwayEndsAStalledStreamWithNoThreadToSpare) {
  // The sender waits at the byte window; when the page goes, the channel's
  // watcher cannot start a thread and the main loop closes the channel.
  call("Many", "[5, 3000, 1000]");
  const auto stalled =
      waitFor([](const PageView& p) { return p.asks.size() >= static_cast<std::size_t>(windowMessages()); });
  ASSERT_EQ(stalled.asks.size(), static_cast<std::size_t>(windowMessages()));
  // While threads is alive, starting a thread is refused. refusals() == 1 shows the watcher tried
  // once and the stream still ended.
  const wexa::testing::FailingThreads threads;
  mw->navigate("wexa://localhost/again");
  const auto v = waitFor([](const PageView& p) { return p.replied; });
  EXPECT_EQ(v.reply, R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"wexa: channel closed"})");
  EXPECT_EQ(v.asks.size(), static_cast<std::size_t>(windowMessages())) << "nothing sent after the page went";
  EXPECT_EQ(threads.refusals(), 1);
}

// Many streams at once, the page acknowledging as it receives and closing
// some of them midway: every call ends, every stream the page left open
// ends with its end message before its reply.
TEST_F(Channels, ConcurrentStreamsAndPageCloses) {
  // The acking page is created on the main thread. Twelve calls each stream 300 values of 2000
  // bytes on channels 1 to 12, and channels 2, 5, 8 and 11 are closed 3 ms apart while they run.
  std::unique_ptr<wexa::testing::AckingPage> page;
  h.onMainThread([&] { page = std::make_unique<wexa::testing::AckingPage>(*mw, w->secret(), "tok"); });
  constexpr int streams = 12;
  for (int id = 1; id <= streams; ++id) {
    send(R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":"Streamer.Many","a":[)" + std::to_string(id) +
         ",300,2000]}");
  }
  for (int id = 2; id <= streams; id += 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    send(R"({"t":"chan-close","c":)" + std::to_string(id) + R"(,"k":"tok"})");
  }
  std::string all;
  // Polls up to 3000 × 5 ms until all twelve replies are present.
  for (int i = 0; i < 3000; ++i) {
    all.clear();
    for (const auto& b : mw->evaluated()) all += b;
    int replies = 0;
    for (int id = 1; id <= streams; ++id) {
      replies += all.find(R"({"t":"reply","id":)" + std::to_string(id) + ",") != std::string::npos ? 1 : 0;
    }
    if (replies == streams) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int id = 1; id <= streams; ++id) {
    const std::string sid = std::to_string(id);
    const auto reply = all.find(R"({"t":"reply","id":)" + sid + ",");
    ASSERT_NE(reply, std::string::npos) << "stream " << id << " never ended";
    // A stream the page closed may still have finished before the close arrived, so its outcome is
    // read from the reply rather than assumed.
    const bool closedByPage = id % 3 == 2;
    // complete holds when the ok reply with v 300 is the first reply found for this id.
    const bool complete = all.find(R"({"t":"reply","id":)" + sid + R"(,"k":"tok","ok":true,"v":300})") == reply;
    if (!closedByPage) {
      EXPECT_TRUE(complete) << "stream " << id;
    }
    const auto end = all.find(R"({"t":"chan","c":)" + sid + R"(,"k":"tok","end":true})");
    if (complete) {
      ASSERT_NE(end, std::string::npos) << "stream " << id << " lost its end message";
      EXPECT_LT(end, reply) << "stream " << id;
    } else {
      EXPECT_EQ(end, std::string::npos) << "a page-side close sends no end message";
      EXPECT_EQ(all.find(R"({"t":"reply","id":)" + sid + R"(,"k":"tok","ok":false,"e":"wexa: channel closed"})"),
                reply);
    }
  }
  EXPECT_GT(page->received(), 0U);
  // Clears mw->onEval on the main thread before page is destroyed at the end of the test.
  h.onMainThread([&] { mw->onEval = nullptr; });
}

TEST(ChannelsUnit, AnUnattachedChannelIsClosed) {
  // A Channel not attached to any call has a null c_, so Send fails and Close does nothing.
  wexa::Channel<int> c;
  EXPECT_TRUE(c.Send(1).error().Is(wexa::errChannelClosed()));
  c.Close();
  EXPECT_TRUE(c.Send(1).error().Is(wexa::errChannelClosed()));
}

TEST(ChannelsUnit, FinishedIDs) {
  // Trace: add(3) keeps {3} above mark 0. add(1) moves the mark to 1. 0 and -2 are ignored. add(2)
  // moves the mark to 2 and then to 3.
  wexa::finishedChannels f;
  for (const std::int64_t id : {0, -1, 1}) EXPECT_FALSE(f.has(id)) << id;
  // Out of order, as calls on threads of their own finish.
  for (const std::int64_t id : {3, 1, 0, -2}) f.add(id);
  EXPECT_TRUE(f.has(1));
  EXPECT_FALSE(f.has(2));
  EXPECT_TRUE(f.has(3));
  EXPECT_FALSE(f.has(0));
  f.add(2);
  for (const std::int64_t id : {1, 2, 3}) EXPECT_TRUE(f.has(id)) << id;

  // Id 4 never comes: the ids above it are capped, the lowest forgotten.
  const auto cap = static_cast<std::int64_t>(wexa::maxFinishedAboveMark);
  // Inserts cap + 1 ids above the mark while 4 is missing. The set exceeds the cap by one, so the
  // lowest id, 5, is dropped.
  for (std::int64_t id = 5; id <= 5 + cap; ++id) f.add(id);
  EXPECT_FALSE(f.has(4));
  EXPECT_FALSE(f.has(5)) << "the lowest above the mark is forgotten";
  EXPECT_TRUE(f.has(6));
  EXPECT_TRUE(f.has(5 + cap));
  EXPECT_TRUE(f.has(3));

  f.clear();
  for (const std::int64_t id : {1, 3, 6}) EXPECT_FALSE(f.has(id)) << id;
}

TEST(ChannelsBinding, ChannelsAnywhereButAParameterAreRefused) {
  // Bind fails as a whole, and lookupMethod shows that Bad1.Lists was not registered.
  wexa::detail::resetBindingsForTesting();
  const auto lists = wexa::Bind(std::make_shared<streams::Bad1>());
  ASSERT_FALSE(lists);
  EXPECT_TRUE(lists.error().message().starts_with("wexa: Bad1.Lists: parameter 1: type ")) << lists.error().message();
  EXPECT_NE(lists.error().message().find("holds a Channel, which can only be a parameter"), std::string::npos);
  const auto held = wexa::Bind(std::make_shared<streams::Bad2>());
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().message().find("holds a Channel, which can only be a parameter"), std::string::npos)
      << held.error().message();
  EXPECT_FALSE(wexa::detail::lookupMethod("Bad1.Lists"));
  wexa::detail::resetBindingsForTesting();
}

}  // namespace
