// The World service that pages call ("World.Generate", ...): one process-wide
// chunk cache in front of the terrain generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "wexa/channel.hpp"
#include "wexa/codec.hpp"
#include "wexa/ipc.hpp"
#include "world.hpp"

namespace terravo {

// One chunk as the page receives it; data is Base64 in JSON.
struct Chunk {
  std::int64_t X = 0;
  std::int64_t Z = 0;
  std::vector<std::uint8_t> Data;
  bool Cached = false;
};
WEXA_RECORD(Chunk, (X, "x"), (Z, "z"), (Data, "data"), (Cached, "cached"));

// Statistics of one stream.
struct StreamStats {
  std::int64_t Chunks = 0;     // chunks handed to the channel
  std::int64_t Generated = 0;  // of those, chunks that were not cache hits
  double GenMillis = 0;        // from the start until the last worker finished
  double Millis = 0;           // from the start until the last chunk was handed over
  std::int64_t Workers = 0;    // worker threads used
  std::string Seed;            // the numeric seed, in decimal
};
WEXA_RECORD(StreamStats, (Chunks, "chunks"), (Generated, "generated"), (GenMillis, "genMillis"),
            (Millis, "millis"), (Workers, "workers"), (Seed, "seed"));

// The cache holds at most this many entries (plus the one that overflows it):
// when a store finds more, the whole cache is dropped at once.
inline constexpr std::size_t maxCachedChunks = 8192;

class World {
 public:
  // The bytes of one chunk, shared with the cache and never modified.
  struct Result {
    std::int64_t x = 0;
    std::int64_t z = 0;
    std::shared_ptr<const ChunkData> data;
    bool cached = false;
  };

  // The chunk from the cache, or generated (without holding the cache lock)
  // and stored.
  Result chunk(const generator& g, std::int64_t cx, std::int64_t cz);

  // ---- bound methods

  // The chunk at (cx, cz) for the parameters, from the cache when present.
  terravo::Chunk Generate(Params p, std::int64_t cx, std::int64_t cz);
  // Empties the cache.
  void ClearCache();
  // The number a seed text stands for, as decimal text.
  std::string ResolveSeed(std::string seed);
  // The logical processors available to this process, at least 1. The page
  // sizes its own pools by it: its engine may report a rounded figure.
  std::int64_t Processors();
  // Streams the square of side 2*radius around (cx, cz), nearest first,
  // skipping the chunks the page holds ("x,z" texts), generated on one
  // worker per available processor. Fails with the channel's error when the
  // page closes the channel or goes away; a radius above maxRadius is refused.
  wexa::Result<StreamStats> Stream(const wexa::CallContext& ctx, Params p, std::int64_t cx, std::int64_t cz,
                                   std::int64_t radius, std::vector<std::string> skip, wexa::Channel<terravo::Chunk> ch);

  // Entries in the cache (0 when absent).
  std::size_t cached() const;

 private:
  struct chunkKey {
    Params p;
    std::int64_t cx = 0;
    std::int64_t cz = 0;
    bool operator==(const chunkKey&) const = default;
  };
  struct keyHash {
    std::size_t operator()(const chunkKey& k) const noexcept;
  };

  mutable std::mutex mu;
  std::optional<std::unordered_map<chunkKey, std::shared_ptr<const ChunkData>, keyHash>> cache;
};

WEXA_SERVICE(World, ClearCache, Generate, Processors, ResolveSeed, Stream);

// The logical processors available to this process (its affinity mask,
// where the system keeps one), at least 1: one stream worker each.
std::size_t availableProcessors();

// How a run of streamChunks ended.
struct StreamRun {
  std::optional<wexa::Error> err;  // the first failed delivery, or workers that could not start
  double genMillis = 0;            // from the start until the last worker ended
};

// The engine of Stream. `workers` threads fetch the chunks at `order`, each
// taking the next position in turn, and the calling thread delivers every
// finished chunk as soon as there is one, in the order they finish, while at
// most `workers` finished chunks wait. Fetching stops when ctx ends or at the
// first failed delivery; once the workers have finished the chunks they had
// taken (later ones are dropped), that error is returned. When a worker
// cannot start, nothing is delivered and the run fails; an exception thrown
// by fetch in a worker is rethrown here.
StreamRun streamChunks(const wexa::Context& ctx, std::span<const ChunkPos> order, std::size_t workers,
                       std::chrono::steady_clock::time_point start, const std::function<World::Result(ChunkPos)>& fetch,
                       const std::function<wexa::Result<void>(const World::Result&)>& deliver);

// Reads "%d,%d": an integer (spaces before it and a sign allowed), a comma
// right after it, and a second integer; whatever follows is ignored.
std::optional<ChunkPos> parseChunkKey(std::string_view text);

}  // namespace terravo
