// World.Stream through the real call path, with the page played by the test
// on the in-memory backend.
#include <chrono>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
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

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    std::tie(w, mw) = wexa::testing::openReadyPage(h);
    ASSERT_TRUE(wexa::Bind(world));
  }
  void TearDown() override { wexa::detail::resetBindingsForTesting(); }

  // Calls World.Stream and returns every batch up to its reply.
  std::string stream(int id, const std::string& args) {
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(id) +
                    R"(,"k":"tok","m":"World.Stream","a":)" + args + "}");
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
  EXPECT_NE(first.find(R"("workers":)" + std::to_string(std::max(1U, std::thread::hardware_concurrency()))),
            std::string::npos);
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
  // Radius 20 without acknowledgements: the stream stalls at the byte window
  // until the page closes the channel.
  mw->postMessage(w->secret() + R"({"t":"call","id":1,"k":"tok","m":"World.Stream","a":[)" + params +
                  ",0,0,20,[],7]}");
  std::size_t seen = 0;
  for (int i = 0; i < 2000 && seen < 100; ++i) {
    std::string all;
    for (const auto& b : mw->evaluated()) all += b;
    seen = count(all, R"({"t":"chan","c":7,"k":"tok",)");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen, 100U);
  mw->postMessage(w->secret() + R"({"t":"chan-close","c":7,"k":"tok"})");
  std::string all;
  for (int i = 0; i < 2000; ++i) {
    all.clear();
    for (const auto& b : mw->evaluated()) all += b;
    if (all.find(R"({"t":"reply","id":1,)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(all.find(R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"wexa: channel closed"})"), std::string::npos);
  const auto replyAt = all.find(R"({"t":"reply","id":1,)");
  EXPECT_EQ(all.find(R"({"t":"chan","c":7,)", replyAt), std::string::npos) << "nothing after the close";
  EXPECT_LT(count(all, R"({"t":"chan","c":7,"k":"tok","p":)"), 1600U);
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
