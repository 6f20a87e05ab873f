#include "world_service.hpp"

#include <bit>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <set>
#include <thread>

namespace terravo {

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); }

// Equal doubles hash alike: 0.0 and -0.0 compare equal.
std::size_t hashDouble(double d) { return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d)); }

}  // namespace

std::size_t World::keyHash::operator()(const chunkKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.p.Seed);
  mix(h, hashDouble(k.p.Scale));
  mix(h, std::hash<std::int64_t>{}(k.p.Octaves));
  mix(h, hashDouble(k.p.Persistence));
  mix(h, hashDouble(k.p.Lacunarity));
  mix(h, hashDouble(k.p.Amplitude));
  mix(h, hashDouble(k.p.Redistribution));
  mix(h, std::hash<std::int64_t>{}(k.p.SeaLevel));
  mix(h, hashDouble(k.p.Ridges));
  mix(h, k.p.Trees ? 1 : 0);
  mix(h, std::hash<std::int64_t>{}(k.cx));
  mix(h, std::hash<std::int64_t>{}(k.cz));
  return h;
}

World::Result World::chunk(const generator& g, std::int64_t cx, std::int64_t cz) {
  chunkKey key{g.p, cx, cz};
  {
    const std::lock_guard lock(mu);
    if (cache) {
      if (const auto it = cache->find(key); it != cache->end()) return {cx, cz, it->second, true};
    }
  }
  auto data = std::make_shared<const ChunkData>(g.generate(cx, cz));
  {
    const std::lock_guard lock(mu);
    if (!cache || cache->size() > maxCachedChunks) cache.emplace();
    (*cache)[std::move(key)] = data;
  }
  return {cx, cz, std::move(data), false};
}

terravo::Chunk World::Generate(Params p, std::int64_t cx, std::int64_t cz) {
  const auto r = chunk(newGenerator(std::move(p)), cx, cz);
  return {r.x, r.z, std::vector<std::uint8_t>(r.data->begin(), r.data->end()), r.cached};
}

void World::ClearCache() {
  const std::lock_guard lock(mu);
  cache.reset();
}

std::string World::ResolveSeed(std::string seed) { return std::to_string(SeedFromText(seed)); }

namespace {

// A queue of finished chunks with room for a fixed number; put waits while it
// is full, takeAll waits while it is empty and open. Sleepers are counted so
// that a hand-off wakes another thread only when one is waiting: streaming
// cached chunks is otherwise dominated by futex wake-ups.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) : capacity_(capacity) {}
  void put(World::Result r) {
    std::unique_lock lock(mu_);
    if (items_.size() >= capacity_) {
      ++waitingPut_;
      notFull_.wait(lock, [this] { return items_.size() < capacity_; });
      --waitingPut_;
    }
    items_.push_back(std::move(r));
    // The taker is woken for a full queue only (closing wakes it too), so a
    // hand-off carries up to `capacity` chunks instead of one.
    if (waitingTake_ && items_.size() >= capacity_) notEmpty_.notify_one();
  }
  // Moves every finished chunk into `out` (emptied first); false once the
  // queue is closed and drained.
  bool takeAll(std::vector<World::Result>& out) {
    out.clear();
    std::unique_lock lock(mu_);
    if (items_.empty() && !closed_) {
      waitingTake_ = true;
      notEmpty_.wait(lock, [this] { return items_.size() >= capacity_ || closed_; });
      waitingTake_ = false;
    }
    if (items_.empty()) return false;
    std::move(items_.begin(), items_.end(), std::back_inserter(out));
    items_.clear();
    if (waitingPut_) notFull_.notify_all();
    return true;
  }
  void close() {
    const std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<World::Result> items_;
  std::size_t capacity_;
  std::size_t waitingPut_ = 0;
  bool waitingTake_ = false;
  bool closed_ = false;
};

// Milliseconds with three decimals, truncated to whole microseconds.
double millisSince(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<double>(us.count()) / 1000;
}

std::optional<std::int64_t> scanInt(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  std::size_t n = 0;
  if (n < s.size() && (s[n] == '+' || s[n] == '-')) ++n;
  const std::size_t digits = n;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == digits) return std::nullopt;
  const auto v = parseInt64(s.substr(0, n));
  if (v) s.remove_prefix(n);
  return v;
}

}  // namespace

std::optional<ChunkPos> parseChunkKey(std::string_view text) {
  const auto x = scanInt(text);
  if (!x || text.empty() || text.front() != ',') return std::nullopt;
  text.remove_prefix(1);
  const auto z = scanInt(text);
  if (!z) return std::nullopt;
  return ChunkPos{*x, *z};
}

wexa::Result<StreamStats> World::Stream(const wexa::CallContext& ctx, Params p, std::int64_t cx, std::int64_t cz,
                                        std::int64_t radius, std::vector<std::string> skip,
                                        wexa::Channel<terravo::Chunk> ch) {
  const auto start = std::chrono::steady_clock::now();
  if (radius > maxRadius) return wexa::fail(fmt::format("radius {} is above the maximum of {}", radius, maxRadius));
  auto [derived, cancel] = wexa::withCancel(ctx);
  const generator g = newGenerator(std::move(p));

  std::set<std::pair<std::int64_t, std::int64_t>> skipped;
  for (const auto& s : skip) {
    if (const auto k = parseChunkKey(s)) skipped.emplace(k->x, k->z);
  }
  std::vector<ChunkPos> order;
  for (const auto& pos : spiral(cx, cz, radius)) {
    if (!skipped.contains({pos.x, pos.z})) order.push_back(pos);
  }

  const auto workers = static_cast<std::size_t>(std::max(1U, std::thread::hardware_concurrency()));
  StreamStats stats;
  stats.Workers = static_cast<std::int64_t>(workers);
  stats.Seed = std::to_string(g.seed);

  // Workers take the coordinates in spiral order, one at a time, until they
  // run out or the stream is cancelled; the last one to finish closes the
  // result queue.
  ResultQueue results(workers);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{workers};
  double genMillis = 0;
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    pool.emplace_back([&, derived = derived] {
      for (;;) {
        if (derived.Done()) break;
        const std::size_t job = next.fetch_add(1);
        if (job >= order.size()) break;
        results.put(chunk(g, order[job].x, order[job].z));
      }
      if (running.fetch_sub(1) == 1) {
        genMillis = millisSince(start);
        results.close();
      }
    });
  }

  std::optional<wexa::Error> err;
  std::vector<World::Result> taken;
  taken.reserve(workers);
  while (results.takeAll(taken)) {
    for (auto& r : taken) {
      if (err) continue;
      if (!r.cached) ++stats.Generated;
      ++stats.Chunks;
      auto sent = ch.Send(terravo::Chunk{r.x, r.z, std::vector<std::uint8_t>(r.data->begin(), r.data->end()),
                                         r.cached});
      if (!sent) {
        err = sent.error();
        cancel();
      }
    }
  }
  pool.clear();  // joins; every worker has ended
  stats.GenMillis = genMillis;
  stats.Millis = millisSince(start);
  cancel();
  if (err) return wexa::fail(*err);
  return stats;
}

std::size_t World::cached() const {
  const std::lock_guard lock(mu);
  return cache ? cache->size() : 0;
}

}  // namespace terravo
