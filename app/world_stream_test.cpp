// World.Stream: its engine on its own, and the whole call through the real
// call path with the page played by the test on the in-memory backend.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "stream_queue.hpp"
#include "wexa/app.hpp"
#include "wexa/internal/testing/failing_threads.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"
#include "world_service.hpp"

namespace {

using namespace terravo;

TEST(ChunkKeys, ScanLikeThePage) {
  struct Case {
    const char* text;
    std::optional<ChunkPos> want;
  };
  const Case cases[] = {
      {"3,4", ChunkPos{3, 4}},     {"-3,+4", ChunkPos{-3, 4}}, {" 3,4", ChunkPos{3, 4}},
      {"3, 4", ChunkPos{3, 4}},    {"3,4x", ChunkPos{3, 4}},   {"3 ,4", std::nullopt},
      {"3;4", std::nullopt},       {"34", std::nullopt},       {"x,4", std::nullopt},
      {"3,", std::nullopt},        {"", std::nullopt},         {"99999999999999999999,1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseChunkKey(c.text), c.want) << '"' << c.text << '"';
}

TEST(StreamQueue, AWaitingTakerGetsTheFirstItemAtOnce) {
  // Room for two: one item is handed on without waiting for a second.
  StreamQueue<int> q(2);
  auto taken = std::async(std::launch::async, [&] { return q.take(); });
  for (int i = 0; i < 20000 && !q.takerWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(q.takerWaiting());
  ASSERT_TRUE(q.put(7));
  const bool handedOn = taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  q.close();  // releases a taker still waiting
  EXPECT_TRUE(handedOn) << "the taker waited for a full queue";
  EXPECT_EQ(taken.get(), 7);
}

TEST(StreamQueue, ClosingAndAbandoning) {
  StreamQueue<int> q(2);
  ASSERT_TRUE(q.put(1));
  ASSERT_TRUE(q.put(2));
  q.close();
  EXPECT_EQ(q.take(), 1) << "a closed queue hands on what is left";
  EXPECT_EQ(q.take(), 2);
  EXPECT_EQ(q.take(), std::nullopt);

  // A worker waits at a full queue when the taker gives up.
  StreamQueue<int> full(1);
  ASSERT_TRUE(full.put(1));
  auto waiting = std::async(std::launch::async, [&] { return full.put(2); });
  full.abandon();
  EXPECT_FALSE(waiting.get()) << "the waiting put is released and its item dropped";
  EXPECT_FALSE(full.put(3));
}

// Positions (0, 0), (1, 0), ... (n - 1, 0).
std::vector<ChunkPos> row(std::int64_t n) {
  std::vector<ChunkPos> out;
  for (std::int64_t x = 0; x < n; ++x) out.push_back({x, 0});
  return out;
}

World::Result made(ChunkPos pos) { return {pos.x, pos.z, nullptr, false}; }

TEST(StreamEngine, EachChunkIsHandedOnAsSoonAsItIsDone) {
  // Two workers, two chunks. The first one is made only once the second has
  // been delivered: a queue that waits for a full load before handing any on
  // would hold the second back until the first is done.
  std::promise<void> secondDelivered;
  const auto released = secondDelivered.get_future().share();
  std::atomic<bool> heldBack{false};
  std::vector<std::int64_t> delivered;
  const auto run = streamChunks(
      wexa::Context{}, row(2), 2, std::chrono::steady_clock::now(),
      [&](ChunkPos pos) {
        if (pos.x == 0 && released.wait_for(std::chrono::seconds(20)) != std::future_status::ready) heldBack = true;
        return made(pos);
      },
      [&](const World::Result& r) -> wexa::Result<void> {
        delivered.push_back(r.x);
        if (r.x == 1) secondDelivered.set_value();
        return {};
      });
  EXPECT_FALSE(run.err);
  EXPECT_FALSE(heldBack) << "the finished chunk waited for the slow one";
  EXPECT_EQ(delivered, (std::vector<std::int64_t>{1, 0}));
}

TEST(StreamEngine, WorkersThatCannotStartFailTheRun) {
  // Four workers over more chunks than the queue holds: the ones that did
  // start fill it and wait, and must still be released and joined.
  for (const int started : {0, 1, 3}) {
    const wexa::testing::FailingThreads threads(started);
    std::atomic<int> fetched{0};
    int delivered = 0;
    const auto run = streamChunks(
        wexa::Context{}, row(100), 4, std::chrono::steady_clock::now(),
        [&](ChunkPos pos) {
          ++fetched;
          return made(pos);
        },
        [&](const World::Result&) -> wexa::Result<void> {
          ++delivered;
          return {};
        });
    ASSERT_TRUE(run.err) << started;
    EXPECT_EQ(run.err->message(), "cannot start the stream's workers: Resource temporarily unavailable") << started;
    EXPECT_EQ(threads.refusals(), 1) << started;
    EXPECT_EQ(delivered, 0) << started;
    EXPECT_LE(fetched.load(), 4 + started) << started << ": room for 4 and one in each started worker's hands";
  }
}

TEST(StreamEngine, AnExceptionEndsTheRunAndReachesTheCaller) {
  // Thrown while making a chunk (on a worker) or while delivering one (on
  // the calling thread), with the other workers waiting at a full queue.
  struct Case {
    const char* name;
    std::int64_t badFetch;    // position x whose making throws; -1: none
    std::int64_t badDeliver;  // position x whose delivery throws; -1: none
  };
  const Case cases[] = {{"worker", 3, -1}, {"first worker", 0, -1}, {"delivery", -1, 0}, {"later delivery", -1, 5}};
  for (const auto& c : cases) {
    std::atomic<int> fetched{0};
    // Later positions wait for the throw: a worker that took the bad one
    // and was not scheduled for a while must not let the others finish
    // the whole row first.
    std::atomic<bool> thrown{false};
    try {
      (void)streamChunks(
          wexa::Context{}, row(200), 4, std::chrono::steady_clock::now(),
          [&](ChunkPos pos) {
            ++fetched;
            if (pos.x == c.badFetch) {
              thrown = true;
              throw std::runtime_error("out of memory");
            }
            if (c.badFetch >= 0 && pos.x > c.badFetch) {
              while (!thrown.load()) std::this_thread::yield();
            }
            return made(pos);
          },
          [&](const World::Result& r) -> wexa::Result<void> {
            if (r.x == c.badDeliver) throw std::runtime_error("out of memory");
            return {};
          });
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "out of memory") << c.name;
    }
    EXPECT_LT(fetched.load(), 200) << c.name << ": the workers went on to the end";
  }
}

// The processors the calling thread (on Windows: the process) may run on.
std::vector<int> allowedProcessors() {
  std::vector<int> out;
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return out;
  for (int i = 0; i < static_cast<int>(sizeof process * 8); ++i) {
    if ((process >> i) & 1) out.push_back(i);
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.push_back(i);
  }
#endif
  return out;
}

// Lets the main thread's new threads run on the given processors only; true
// when that worked. On Windows the mask is the whole process's.
bool restrictTo(const std::vector<int>& cpus, wexa::testing::Harness& h) {
#if defined(_WIN32)
  (void)h;
  DWORD_PTR mask = 0;
  for (const int c : cpus) mask |= DWORD_PTR{1} << c;
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int c : cpus) CPU_SET(c, &set);
  int rc = -1;
  h.onMainThread([&] { rc = sched_setaffinity(0, sizeof set, &set); });
  return rc == 0;
#endif
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    std::tie(w, mw) = wexa::testing::openReadyPage(h);
    ASSERT_TRUE(wexa::Bind(world));
  }
  void TearDown() override { wexa::detail::resetBindingsForTesting(); }

  // Calls World.Stream and returns every batch up to its reply.
  std::string stream(int id, const std::string& args) { return call(id, "World.Stream", args); }

  // Calls a bound method and returns every batch up to its reply.
  std::string call(int id, const std::string& method, const std::string& args) {
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":")" + method +
                    R"(","a":)" + args + "}");
    const std::string reply = R"({"t":"reply","id":)" + std::to_string(id) + ",";
    for (int i = 0; i < 2000; ++i) {
      std::string all;
      for (const auto& b : mw->evaluated()) all += b;
      if (all.find(reply) != std::string::npos) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "(no reply)";
  }
  static std::size_t count(const std::string& all, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = all.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  wexa::testing::HooksGuard guard;
  wexa::testing::Harness h;
  std::shared_ptr<wexa::Window> w;
  wexa::testing::MemoryWindow* mw = nullptr;
  std::shared_ptr<World> world = std::make_shared<World>();
};

const std::string params = R"({"seed":"42","scale":40,"octaves":2,"amplitude":20,"seaLevel":10,"trees":true})";

TEST_F(Streams, ChunksThenEndThenStatsAndThenFromTheCache) {
  const std::string first = stream(1, "[" + params + ",0,0,2,[],7]");
  EXPECT_EQ(count(first, R"({"t":"chan","c":7,"k":"tok","p":{"x":)"), 16U);
  EXPECT_EQ(count(first, R"("cached":false})"), 16U);
  const auto end = first.find(R"({"t":"chan","c":7,"k":"tok","end":true})");
  const auto reply = first.find(R"({"t":"reply","id":1,"k":"tok","ok":true,"v":{"chunks":16,"generated":16,)");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(reply, std::string::npos) << first;
  EXPECT_LT(end, reply);
  EXPECT_NE(first.find(R"("seed":"42"})"), std::string::npos);
  const std::string second = stream(2, "[" + params + ",0,0,2,[],8]");
  EXPECT_NE(second.find(R"({"t":"reply","id":2,"k":"tok","ok":true,"v":{"chunks":16,"generated":0,)"),
            std::string::npos);
}

TEST_F(Streams, SkipListAndRadius) {
  // Everything skipped: nothing streamed.
  const std::string all = stream(1, "[" + params + R"(,0,0,1,["-1,-1","0,-1","-1, 0","0,0x"],7])");
  EXPECT_EQ(count(all, R"({"t":"chan","c":7,"k":"tok","p":)"), 0U);
  EXPECT_NE(all.find(R"({"t":"reply","id":1,"k":"tok","ok":true,"v":{"chunks":0,"generated":0,)"), std::string::npos);
  // Malformed entries are ignored: the chunk is streamed.
  const std::string some = stream(2, "[" + params + R"(,0,0,1,["-1 ,-1","0;-1"],8])");
  EXPECT_EQ(count(some, R"({"t":"chan","c":8,"k":"tok","p":)"), 4U);
  const std::string big = stream(3, "[" + params + ",0,0,65,[],9]");
  EXPECT_NE(big.find(R"({"t":"reply","id":3,"k":"tok","ok":false,"e":"radius 65 is above the maximum of 64"})"),
            std::string::npos);
}

TEST_F(Streams, ClosingTheChannelEndsTheStreamPromptly) {
  // Radius 20 (1600 chunks) and no acknowledgements. The second
  // acknowledgement request rides on the message that fills the byte
  // window, after which the stream cannot send until the page closes the
  // channel.
  mw->postMessage(w->secret() + R"({"t":"call","id":1,"k":"tok","m":"World.Stream","a":[)" + params +
                  ",0,0,20,[],7]}");
  const std::string asks = R"({"t":"chan","c":7,"k":"tok","a":1,)";
  const auto dataMessages = [&](const std::string& all) {
    return count(all, R"({"t":"chan","c":7,"k":"tok","p":)") + count(all, asks);
  };
  std::string all;
  for (int i = 0; i < 4000 && count(all, asks) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    all.clear();
    for (const auto& b : mw->evaluated()) all += b;
  }
  ASSERT_EQ(count(all, asks), 2U) << "the stream never filled the byte window";
  const std::size_t sent = dataMessages(all);
  ASSERT_LT(sent, 1600U);

  mw->postMessage(w->secret() + R"({"t":"chan-close","c":7,"k":"tok"})");
  for (int i = 0; i < 2000 && all.find(R"({"t":"reply","id":1,)") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    all.clear();
    for (const auto& b : mw->evaluated()) all += b;
  }
  const auto replyAt = all.find(R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"wexa: channel closed"})");
  ASSERT_NE(replyAt, std::string::npos) << "the call did not end";
  EXPECT_EQ(dataMessages(all), sent) << "chunks sent after the close";
  EXPECT_EQ(all.find(R"({"t":"chan","c":7,"k":"tok","end":true})"), std::string::npos)
      << "the page closed the channel: no end message";
  EXPECT_EQ(all.find(R"({"t":"chan","c":7,)", replyAt), std::string::npos) << "channel traffic after the reply";
  // The workers stopped at the close: besides the chunks sent, at most the
  // one being sent, a full queue and one in each worker's hands were made.
  const std::size_t workers = availableProcessors();
  EXPECT_LE(world->cached(), sent + 1 + 2 * workers);
}

TEST_F(Streams, OneWorkerPerAvailableProcessorAndThePageIsToldHowMany) {
  // The call's thread inherits the processors of the main thread, so
  // restricting those restricts the stream and the count the page is given.
  // The last round restores them all.
  const auto cpus = allowedProcessors();
  ASSERT_FALSE(cpus.empty());
  int id = 0;
  for (const std::size_t n : {std::size_t{1}, cpus.size()}) {
    ASSERT_TRUE(restrictTo({cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(n)}, h)) << n;
    ++id;
    const std::string all = stream(id, "[" + params + ",0,0,1,[]," + std::to_string(id) + "]");
    const auto reply = all.find(R"({"t":"reply","id":)" + std::to_string(id) + ",");
    ASSERT_NE(reply, std::string::npos) << n;
    const std::string stats = all.substr(reply, all.find('}', reply) - reply);
    EXPECT_NE(stats.find(R"("workers":)" + std::to_string(n) + ","), std::string::npos) << n << ": " << stats;
    ++id;
    const std::string told = call(id, "World.Processors", "[]");
    EXPECT_NE(told.find(R"({"t":"reply","id":)" + std::to_string(id) + R"(,"k":"tok","ok":true,"v":)" +
                        std::to_string(n) + "}"),
              std::string::npos)
        << n << ": " << told;
  }
}

TEST_F(Streams, AStreamWhoseWorkersCannotStartFailsAndTheNextOneRuns) {
  {
    // The call's own thread starts, the stream's workers do not.
    const wexa::testing::FailingThreads threads(1);
    const std::string all = stream(1, "[" + params + ",0,0,2,[],7]");
    EXPECT_NE(all.find(R"({"t":"reply","id":1,"k":"tok","ok":false,)"
                       R"("e":"cannot start the stream's workers: Resource temporarily unavailable"})"),
              std::string::npos)
        << all;
    EXPECT_EQ(count(all, R"({"t":"chan","c":7,"k":"tok","p":)"), 0U);
    EXPECT_EQ(threads.refusals(), 1);
  }
  const std::string all = stream(2, "[" + params + ",0,0,2,[],8]");
  EXPECT_EQ(count(all, R"({"t":"chan","c":8,"k":"tok","p":)"), 16U);
}

TEST_F(Streams, ConcurrentStreamsAndClosesEachEndOnce) {
  // Twelve streams at once. Every third one is large and never acknowledged,
  // so it stalls at the byte window until the page closes its channel as soon
  // as it has seen a chunk of it. Every call replies exactly once, an open
  // stream ends with its end message before its reply, and no channel
  // carries anything after its call replied.
  constexpr int n = 12;
  for (int i = 1; i <= n; ++i) {
    const int radius = i % 3 == 0 ? 20 : 3;
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(i) +
                    R"(,"k":"tok","m":"World.Stream","a":[)" + params + "," + std::to_string(i) + ",0," +
                    std::to_string(radius) + ",[]," + std::to_string(100 + i) + "]}");
  }
  std::vector<bool> closed(n + 1, false);
  std::string all;
  int replied = 0;
  for (int round = 0; round < 4000 && replied < n; ++round) {
    all.clear();
    for (const auto& b : mw->evaluated()) all += b;
    replied = 0;
    for (int i = 1; i <= n; ++i) {
      if (all.find(R"({"t":"reply","id":)" + std::to_string(i) + ",") != std::string::npos) ++replied;
      const std::string data = R"({"t":"chan","c":)" + std::to_string(100 + i) + R"(,"k":"tok","p":)";
      if (i % 3 == 0 && !closed[i] && all.find(data) != std::string::npos) {
        closed[i] = true;
        mw->postMessage(w->secret() + R"({"t":"chan-close","c":)" + std::to_string(100 + i) + R"(,"k":"tok"})");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(replied, n) << "a stream never replied";
  for (int i = 1; i <= n; ++i) {
    const std::string c = std::to_string(100 + i);
    const std::string reply = R"({"t":"reply","id":)" + std::to_string(i) + ",";
    EXPECT_EQ(count(all, reply), 1U) << i;
    const auto replyAt = all.find(reply);
    EXPECT_EQ(all.find(R"({"t":"chan","c":)" + c + ",", replyAt), std::string::npos) << i;
    const std::size_t chunks = count(all, R"({"t":"chan","c":)" + c + R"(,"k":"tok","p":)");
    if (i % 3 != 0) {
      EXPECT_EQ(chunks, 36U) << i;
      const auto end = all.find(R"({"t":"chan","c":)" + c + R"(,"k":"tok","end":true})");
      ASSERT_NE(end, std::string::npos) << i;
      EXPECT_LT(end, replyAt) << i;
      EXPECT_NE(all.find(reply + R"("k":"tok","ok":true,"v":{"chunks":36,)"), std::string::npos) << i;
    } else {
      EXPECT_NE(all.find(reply + R"("k":"tok","ok":false,"e":"wexa: channel closed"})"), std::string::npos) << i;
      EXPECT_GT(chunks, 0U) << i;
      EXPECT_LT(chunks, 1600U) << i;
    }
  }
}

}  // namespace
