/*
 * Puts one process-wide chunk cache in front of the generator and streams square batches of chunks
 * to a page. World::chunk looks a key up under the mutex, generates outside it and stores the
 * result, and Generate and Stream both go through it. Stream turns a centre and radius into a
 * position list (minus the skipped "x,z" texts) and hands it to streamChunks. That function runs
 * worker threads that fetch into a bounded StreamQueue while the calling thread delivers each
 * result. availableProcessors sets the worker count, and the pool guard stops, releases and joins
 * the workers on every exit path.
 */
#include "world_service.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <exception>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "stream_queue.hpp"
#include "wexa/thread.hpp"

namespace terravo {

namespace {

// Folds v into h in place. The shifts make the result depend on the order of the calls, so the
// key's fields are always mixed in one fixed sequence.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); }

// Equal doubles hash alike: 0.0 and -0.0 compare equal.
std::size_t hashDouble(double d) { return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d)); }

}  // namespace

// Every field of the key goes in, matching the defaulted == that compares all members. A field
// left out would still hash equal keys alike and would only add collisions.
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

// Generation happens between the two locked sections, so workers generate in parallel. Two threads
// missing on the same key both generate and both store; the later store replaces the earlier one,
// and both callers report cached as false.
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
    // The check runs before the insert, so the map reaches maxCachedChunks + 1 entries. The next
    // store of a new key then starts from an empty map holding just that chunk. Storing a key that
    // is already present can also trigger the reset.
    if (!cache || cache->size() > maxCachedChunks) cache.emplace();
    (*cache)[std::move(key)] = data;
  }
  return {cx, cz, std::move(data), false};
}

terravo::Chunk World::Generate(Params p, std::int64_t cx, std::int64_t cz) {
  const auto r = chunk(newGenerator(std::move(p)), cx, cz);
  // Copies the bytes out of the shared, immutable buffer into the record's own vector, leaving the
  // cached entry untouched.
  return {r.x, r.z, std::vector<std::uint8_t>(r.data->begin(), r.data->end()), r.cached};
}

void World::ClearCache() {
  const std::lock_guard lock(mu);
  cache.reset();
}

std::string World::ResolveSeed(std::string seed) { return std::to_string(SeedFromText(seed)); }

std::int64_t World::Processors() { return static_cast<std::int64_t>(availableProcessors()); }

namespace {

// Milliseconds with three decimals, truncated to whole microseconds.
double millisSince(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // Example: 12345 microseconds become 12.345.
  return static_cast<double>(us.count()) / 1000;
}

// Skips leading whitespace, then needs an optional sign and at least one digit. s advances past
// the number only when parseInt64 accepts it, and a bare sign or no digits leaves s where it was.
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
  // The comma must follow the first number directly; scanInt allows spaces only before each
  // number. So "3, -4" gives (3, -4), while "3 ,4" is refused.
  if (!x || text.empty() || text.front() != ',') return std::nullopt;
  text.remove_prefix(1);
  const auto z = scanInt(text);
  if (!z) return std::nullopt;
  return ChunkPos{*x, *z};
}

std::size_t availableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  // Counts the CPUs in this process's affinity mask; the max guards against a count of 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#elif defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    // An empty mask falls through to the generic count below.
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  }
#endif
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  return std::max(1U, std::thread::hardware_concurrency());
}

StreamRun streamChunks(const wexa::Context& ctx, std::span<const ChunkPos> order, std::size_t workers,
                       std::chrono::steady_clock::time_point start, const std::function<World::Result(ChunkPos)>& fetch,
                       const std::function<wexa::Result<void>(const World::Result&)>& deliver) {
  // derived ends when ctx ends or when cancel is called, which happens here on a worker exception,
  // on a failed delivery and in the pool guard.
  auto [derived, cancel] = wexa::withCancel(ctx);
  // Its capacity of `workers` bounds how many finished chunks can wait for delivery.
  StreamQueue<World::Result> results(workers);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{workers};
  double genMillis = 0;
  std::mutex failedMu;
  std::exception_ptr failed;  // the first exception of a worker

  // Each worker takes the positions in turn until they run out or the run
  // is cancelled; the last one to end closes the result queue.
  const auto work = [&, derived = derived] {
    try {
      for (;;) {
        if (derived.Done()) break;
        // fetch_add gives each index to exactly one worker. Indices past the end stop whoever
        // draws them.
        const std::size_t job = next.fetch_add(1);
        if (job >= order.size()) break;
        // A refused put ends this worker; after abandon, any other workers stop on their next put.
        if (!results.put(fetch(order[job]))) break;
      }
    } catch (...) {
      {
        const std::lock_guard lock(failedMu);
        if (!failed) failed = std::current_exception();
      }
      cancel();
    }
    // fetch_sub returns the previous count, so only the last worker to end sees 1. It writes
    // genMillis before closing the queue, and the delivering loop reads genMillis only after take
    // reports the close.
    if (running.fetch_sub(1) == 1) {
      genMillis = millisSince(start);
      results.close();
    }
  };

  // However the run ends, the workers are stopped, released from a full
  // queue and joined before what they share goes away.
  struct pool {
    const std::function<void()>& cancel;
    StreamQueue<World::Result>& results;
    std::vector<std::thread> threads;
    ~pool() {
      cancel();
      results.abandon();
      for (auto& t : threads) t.join();
    }
  } threads{cancel, results, {}};
  threads.threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.threads.push_back(wexa::startThread(work));
    } catch (const std::system_error& e) {
      // The early return still runs the pool destructor, which cancels and joins the workers that
      // did start.
      return {wexa::Error(fmt::format("cannot start the stream's workers: {}", e.code().message())), 0};
    }
  }

  StreamRun run;
  // take waits for a result and returns none only once the queue is closed. Results that arrive
  // after an error are still taken, so no worker stays blocked on a full queue.
  while (auto r = results.take()) {
    if (run.err) continue;  // dropped after a failed delivery
    if (auto sent = deliver(*r); !sent) {
      run.err = sent.error();
      cancel();
    }
  }
  // Closed: every worker has ended.
  if (failed) std::rethrow_exception(failed);
  run.genMillis = genMillis;
  return run;
}

wexa::Result<StreamStats> World::Stream(const wexa::CallContext& ctx, Params p, std::int64_t cx, std::int64_t cz,
                                        std::int64_t radius, std::vector<std::string> skip,
                                        wexa::Channel<terravo::Chunk> ch) {
  const auto start = std::chrono::steady_clock::now();
  if (radius > maxRadius) return wexa::fail(fmt::format("radius {} is above the maximum of {}", radius, maxRadius));
  const generator g = newGenerator(std::move(p));

  std::set<std::pair<std::int64_t, std::int64_t>> skipped;
  for (const auto& s : skip) {
    // Texts that do not parse are ignored rather than refused.
    if (const auto k = parseChunkKey(s)) skipped.emplace(k->x, k->z);
  }
  std::vector<ChunkPos> order;
  for (const auto& pos : spiral(cx, cz, radius)) {
    if (!skipped.contains({pos.x, pos.z})) order.push_back(pos);
  }

  const std::size_t workers = availableProcessors();
  StreamStats stats;
  stats.Workers = static_cast<std::int64_t>(workers);
  stats.Seed = std::to_string(g.seed);
  // deliver runs only on the calling thread, so stats needs no lock even though fetch runs on the
  // workers.
  const auto run = streamChunks(
      ctx, order, workers, start, [&](ChunkPos pos) { return chunk(g, pos.x, pos.z); },
      [&](const Result& r) {
        if (!r.cached) ++stats.Generated;
        ++stats.Chunks;
        return ch.Send(terravo::Chunk{r.x, r.z, std::vector<std::uint8_t>(r.data->begin(), r.data->end()), r.cached});
      });
  stats.GenMillis = run.genMillis;
  stats.Millis = millisSince(start);
  // On a delivery error the counts gathered so far are discarded.
  if (run.err) return wexa::fail(*run.err);
  return stats;
}

std::size_t World::cached() const {
  const std::lock_guard lock(mu);
  return cache ? cache->size() : 0;
}

}  // namespace terravo
