#include "world_service.hpp"

#include <gtest/gtest.h>

#include <span>

#include "chunk_scheme.hpp"
#include "cli_runner.hpp"
#include "program.hpp"
#include "wexa/http.hpp"
#include "wexa/ipc.hpp"
#include "wexa/protocol.hpp"

namespace {

using namespace terravo;
namespace http = wexa::http;

// A single octave keeps generation cheap, so the overflow test can store thousands of chunks.
Params cheap() {
  Params p;
  p.Seed = "cache";
  p.Scale = 40;
  p.Octaves = 1;
  p.Amplitude = 20;
  p.SeaLevel = 10;
  return p;
}

TEST(World, CacheHitsAndClearing) {
  World world;
  const Chunk first = world.Generate(cheap(), 3, -4);
  EXPECT_FALSE(first.Cached);
  EXPECT_EQ(first.X, 3);
  EXPECT_EQ(first.Z, -4);
  ASSERT_EQ(first.Data.size(), chunkBytes);
  // A cached chunk must carry the same bytes as a fresh generate of the same position.
  const auto want = newGenerator(cheap()).generate(3, -4);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), first.Data.begin()));
  const Chunk again = world.Generate(cheap(), 3, -4);
  EXPECT_TRUE(again.Cached);
  EXPECT_EQ(again.Data, first.Data);
  // Parameters that the clamps make equal share entries.
  Params half = cheap();
  half.Scale = 40;
  // newGenerator clamps Octaves -2 to 1, so the key equals cheap()'s key and the lookup hits.
  half.Octaves = -2;
  EXPECT_TRUE(world.Generate(half, 3, -4).Cached);
  Params other = cheap();
  other.Seed = "other";
  EXPECT_FALSE(world.Generate(other, 3, -4).Cached);
  world.ClearCache();
  EXPECT_EQ(world.cached(), 0U);
  EXPECT_FALSE(world.Generate(cheap(), 3, -4).Cached);
}

TEST(World, TheWholeCacheIsDroppedWhenItOverflows) {
  World world;
  Params p = cheap();
  const generator g = newGenerator(p);
  // Stores 8193 distinct chunks. Each check before a store sees at most 8192 entries, so no reset
  // happens yet.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(maxCachedChunks) + 1; ++i) {
    ASSERT_FALSE(world.chunk(g, i, 0).cached);
  }
  EXPECT_EQ(world.cached(), maxCachedChunks + 1);
  EXPECT_TRUE(world.chunk(g, 0, 0).cached);
  // This store finds 8193 entries, above the limit, so the map is replaced first and ends up
  // holding only this chunk.
  EXPECT_FALSE(world.chunk(g, -1, -1).cached);  // the 8194th distinct chunk
  EXPECT_EQ(world.cached(), 1U);
  EXPECT_FALSE(world.chunk(g, 0, 0).cached) << "chunks stored before the reset are gone";
}

TEST(World, ResolveSeed) {
  World world;
  EXPECT_EQ(world.ResolveSeed(""), "0");
  // Integer texts map to their own value, negatives included, and the empty text maps to 0.
  EXPECT_EQ(world.ResolveSeed("42"), "42");
  EXPECT_EQ(world.ResolveSeed("-7"), "-7");
  EXPECT_EQ(world.ResolveSeed("abcdefghijklmnop"), "-2093879032");
}

TEST(World, RecordsInJSON) {
  Chunk c{-1, 2, {0xFF, 0x00, 0x10}, true};
  // Field names come from the WEXA_RECORD lists, and the three data bytes come out as four Base64
  // characters.
  EXPECT_EQ(*wexa::encodeJSON(c), R"({"x":-1,"z":2,"data":"/wAQ","cached":true})");
  StreamStats s{144, 100, 12.345, 15.5, 2, "-7"};
  EXPECT_EQ(*wexa::encodeJSON(s),
            R"({"chunks":144,"generated":100,"genMillis":12.345,"millis":15.5,"workers":2,"seed":"-7"})");
}

struct SchemeCase {
  std::string url;
  int status;
  std::string body;  // for errors: the message; empty: check elsewhere
};

// Each call builds a new handler over the given world, so cache state carried between calls lives
// in the world, not in the handler.
http::ResponseRecorder get(const std::shared_ptr<World>& world, const std::string& url) {
  auto req = http::NewRequest("GET", url);
  EXPECT_TRUE(req) << url;
  http::ResponseRecorder rec;
  serveChunk(world)(rec, *req);
  return rec;
}

// Each case is refused with its status and message, as plain text the
// engine will not sniff.
void expectRefusals(const std::shared_ptr<World>& world, std::span<const SchemeCase> cases) {
  for (const auto& c : cases) {
    const auto rec = get(world, c.url);
    EXPECT_EQ(rec.Code, c.status) << c.url;
    EXPECT_EQ(rec.Body, c.body) << c.url;
    EXPECT_EQ(rec.ResultHeader().Get("Content-Type"), "text/plain; charset=utf-8") << c.url;
    EXPECT_EQ(rec.ResultHeader().Get("X-Content-Type-Options"), "nosniff") << c.url;
  }
}

TEST(ChunkScheme, Errors) {
  const auto world = std::make_shared<World>();
  // Non-integer octaves count as unusable parameters. Missing or bad p is reported before any path
  // error, so a malformed path with no p still gets the parameter message.
  const SchemeCase cases[] = {
      {"chunk://localhost/0/0", 400, "want ?p=<params>\n"},
      {"chunk://localhost/0/0?p=", 400, "want ?p=<params>\n"},
      {"chunk://localhost/0/0?p=%7B%22octaves%22%3A2.5%7D", 400, "want ?p=<params>\n"},
      {"chunk://localhost/x/y/z?q=1", 400, "want ?p=<params>\n"},  // p is checked first
      {"chunk://localhost/1/x?p=%7B%7D", 400, "bad chunk coordinates\n"},
      {"chunk://localhost/1/%201?p=%7B%7D", 400, "bad chunk coordinates\n"},
      {"chunk://localhost/batch/1/2?p=%7B%7D", 400, "want /<cx>/<cz>?p=<params>\n"},
      {"chunk://localhost/Batch/0/0/1?p=%7B%7D", 400, "want /<cx>/<cz>?p=<params>\n"},
      {"chunk://localhost/batch/0/x/1?p=%7B%7D", 400, "bad batch coordinates\n"},
      {"chunk://localhost/batch/0/0/65?p=%7B%7D", 400, "radius 65 is above the maximum of 64\n"},
      {"chunk://localhost/3//4?p=%7B%7D", 400, "want /<cx>/<cz>?p=<params>\n"},
      {"chunk://localhost/?p=%7B%7D", 400, "want /<cx>/<cz>?p=<params>\n"},
  };
  expectRefusals(world, cases);
}

TEST(ChunkScheme, SingleChunks) {
  const auto world = std::make_shared<World>();
  // Extra slashes around the path parts are tolerated, and the "+3" form of the same coordinate
  // reaches the same cache entry.
  const auto rec = get(world, "chunk://localhost//3/4//?p=%7B%7D");
  ASSERT_EQ(rec.Code, 200) << rec.Body;
  const auto want = newGenerator(Params{}).generate(3, 4);
  EXPECT_EQ(rec.Body, std::string(want.begin(), want.end()));
  EXPECT_EQ(rec.ResultHeader().Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(rec.ResultHeader().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(rec.ResultHeader().Get("Access-Control-Expose-Headers"), "X-Cached");
  EXPECT_EQ(rec.ResultHeader().Get("X-Cached"), "false");
  EXPECT_EQ(get(world, "chunk://localhost/+3/4?p=%7B%7D").ResultHeader().Get("X-Cached"), "true");
}

TEST(ChunkScheme, Batches) {
  const auto world = std::make_shared<World>();
  const auto rec = get(world, "chunk://localhost/batch/0/0/1?p=%7B%7D");
  ASSERT_EQ(rec.Code, 200) << rec.Body;
  // A radius-1 batch is the 2x2 square: four entries of 2056 bytes, each an 8-byte prefix followed
  // by the chunk bytes. The first prefix is all 0xFF bytes and the fourth is all zero bytes,
  // followed by chunk (0, 0).
  ASSERT_EQ(rec.Body.size(), 8224U);
  EXPECT_EQ(rec.Body.substr(0, 8), std::string(8, '\xff'));
  EXPECT_EQ(rec.ResultHeader().Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(rec.ResultHeader().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(rec.ResultHeader().Has("X-Cached"));
  const auto last = newGenerator(Params{}).generate(0, 0);
  EXPECT_EQ(rec.Body.substr(3 * 2056, 8), std::string(8, '\0'));
  EXPECT_EQ(rec.Body.substr(3 * 2056 + 8), std::string(last.begin(), last.end()));
  // Radius 0 or a negative radius gives success with an empty body.
  for (const char* empty : {"chunk://localhost/batch/0/0/0?p=%7B%7D", "chunk://localhost/batch/0/0/-3?p=%7B%7D"}) {
    const auto e = get(world, empty);
    EXPECT_EQ(e.Code, 200) << empty;
    EXPECT_TRUE(e.Body.empty()) << empty;
  }
  // The batch shares the cache with single chunks.
  EXPECT_EQ(get(world, "chunk://localhost/-1/-1?p=%7B%7D").ResultHeader().Get("X-Cached"), "true");
}

// The floor endpoint: the asked number of bytes, always the same ones, for
// plain decimal sizes from 1 to 4 MiB; no parameters needed.
TEST(ChunkScheme, Floor) {
  const auto world = std::make_shared<World>();
  const auto full = get(world, "chunk://localhost/floor/4194304");
  ASSERT_EQ(full.Code, 200) << full.Body;
  ASSERT_EQ(full.Body.size(), maxFloorBytes);
  // 4194304 bytes is 4 MiB, the largest size accepted, and the buffer is not one repeated byte.
  EXPECT_NE(full.Body.find_first_not_of(full.Body[0]), std::string::npos) << "one repeated byte";
  const std::pair<std::string, std::size_t> good[] = {
      {"chunk://localhost/floor/1", 1},
      {"chunk://localhost/floor/296064", 296064},
      {"chunk://localhost//floor/2056//", 2056},
      {"chunk://localhost/floor/007", 7},
      {"chunk://localhost/floor/3?p=%7B%7D", 3},
      {"chunk://localhost/floor/4194303?p=", 4194303},
  };
  for (const auto& [url, n] : good) {
    const auto rec = get(world, url);
    ASSERT_EQ(rec.Code, 200) << url << ": " << rec.Body;
    EXPECT_EQ(rec.Body.size(), n) << url;
    // Every smaller size returns a prefix of that same buffer.
    EXPECT_TRUE(rec.Body == full.Body.substr(0, n)) << url << ": not the one buffer's bytes";
    EXPECT_EQ(rec.ResultHeader().Get("Content-Type"), "application/octet-stream") << url;
    EXPECT_EQ(rec.ResultHeader().Get("Access-Control-Allow-Origin"), "*") << url;
    EXPECT_FALSE(rec.ResultHeader().Has("X-Cached")) << url;
    EXPECT_FALSE(rec.ResultHeader().Has("Cache-Control")) << url;
  }
  const std::string refused = "want /floor/<bytes> with 1 to 4194304 bytes\n";
  const SchemeCase bad[] = {
      {"chunk://localhost/floor/0", 400, refused},
      {"chunk://localhost/floor/000", 400, refused},
      {"chunk://localhost/floor/4194305", 400, refused},
      {"chunk://localhost/floor/99999999", 400, refused},
      {"chunk://localhost/floor/18446744073709551617", 400, refused},  // 2^64 + 1 wraps to 1
      {"chunk://localhost/floor/+5", 400, refused},
      {"chunk://localhost/floor/-5", 400, refused},
      {"chunk://localhost/floor/%205", 400, refused},
      {"chunk://localhost/floor/5x", 400, refused},
      {"chunk://localhost/floor/0x10", 400, refused},
      {"chunk://localhost/floor/1e3", 400, refused},
      {"chunk://localhost/floor/1.5", 400, refused},
      {"chunk://localhost/floor", 400, refused},
      {"chunk://localhost/floor/", 400, refused},
      {"chunk://localhost/floor/5/6", 400, refused},
      {"chunk://localhost/Floor/5", 400, "want ?p=<params>\n"},  // not the floor: a chunk path
  };
  expectRefusals(world, bad);
}

// A request that is still running while the program winds down: the
// handler keeps serving after every other holder of the world let it go.
TEST(ChunkScheme, AHandlerOutlivesTheWorldsOtherHolders) {
  auto world = std::make_shared<World>();
  const auto handler = serveChunk(world);
  // Only the handler still holds the world when the request runs.
  world.reset();
  http::ResponseRecorder rec;
  handler(rec, *http::NewRequest("GET", "chunk://localhost/batch/0/0/1?p=%7B%7D"));
  ASSERT_EQ(rec.Code, 200) << rec.Body;
  EXPECT_EQ(rec.Body.size(), 4U * 2056);
}

// The program's wiring: once the entry point's reference and the service
// binding are gone, the registered chunk handler still holds the world.
TEST(Wiring, TheChunkSchemeHoldsTheWorld) {
  // Clears the global binding and protocol registries so this test sees only its own wiring.
  wexa::detail::resetBindingsForTesting();
  wexa::detail::resetProtocolsForTesting();
  auto world = std::make_shared<World>();
  const std::weak_ptr<World> weak = world;
  ASSERT_TRUE(wireProgram(world));
  world.reset();
  wexa::detail::resetBindingsForTesting();
  EXPECT_FALSE(weak.expired()) << "a chunk request still running would use a freed world";
  // Dropping the protocol registrations releases the handler, and with it the last owner of the
  // world.
  wexa::detail::resetProtocolsForTesting();
  EXPECT_TRUE(weak.expired()) << "nothing but the handler held it";
}

TEST(ChunkScheme, BatchBytesMatchTheCommandLineTool) {
  const auto world = std::make_shared<World>();
  const std::string params =
      R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
      R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})";
  // Radius 3 gives a 6x6 square, hence 36 entries of 2056 bytes from both the endpoint and the
  // tool.
  const auto rec = get(world, "chunk://localhost/batch/-3/7/3?p=" + wexa::http::QueryEscape(params));
  ASSERT_EQ(rec.Code, 200) << rec.Body;
  const auto run = terravo::test_cli::run({"batch", params, "-3", "7", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& cli = run.out;
  EXPECT_EQ(cli.size(), 36U * 2056);
  EXPECT_TRUE(cli == rec.Body) << "the endpoint and terravo-cli disagree";
}

}  // namespace
