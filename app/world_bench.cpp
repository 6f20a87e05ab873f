// Microbenchmarks of the generator's hot paths: make bench.
#include <benchmark/benchmark.h>

#include "chunk_scheme.hpp"
#include "wexa/http.hpp"
#include "world.hpp"
#include "world_service.hpp"

namespace {

using namespace terravo;


// x moves by 0.013 each iteration, so each call samples a different point instead of repeating one
// input.
void BM_Noise2(benchmark::State& state) {
  const Perlin p = NewPerlin(42);
  double x = 0.37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.Noise2(x, x * 0.5 - 3.1));
    x += 0.013;
  }
}
BENCHMARK(BM_Noise2);

void BM_FBM(benchmark::State& state) {
  const Perlin p = NewPerlin(42);
  // The octave count comes from the registered arguments, 3 and 5.
  const auto octaves = state.range(0);
  double x = 0.37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.FBM(x, x * 0.5 - 3.1, octaves, 0.5, 2));
    x += 0.013;
  }
}
BENCHMARK(BM_FBM)->Arg(3)->Arg(5);

void BM_NewGenerator(benchmark::State& state) {
  const Params p = viewerDefaults();
  for (auto _ : state) benchmark::DoNotOptimize(newGenerator(p));
}
BENCHMARK(BM_NewGenerator);

void BM_Generate(benchmark::State& state) {
  Params p = viewerDefaults();
  // Argument 0 or 1 turns the tree pass off or on, so the pair of runs shows what trees cost.
  p.Trees = state.range(0) != 0;
  const generator g = newGenerator(p);
  std::int64_t i = 0;
  for (auto _ : state) {
    // cx cycles through -32 to 31 while cz rises by one every 64 iterations. For example i = 65
    // gives (-31, -31).
    benchmark::DoNotOptimize(g.generate(i % 64 - 32, i / 64 - 32));
    ++i;
  }
  // One item is one generated chunk.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Generate)->ArgName("trees")->Arg(0)->Arg(1);

const std::string viewerQuery =
    "p=%7B%22seed%22%3A%22wexa%22%2C%22scale%22%3A96%2C%22octaves%22%3A5%2C%22persistence%22%3A0.5%2C"
    "%22lacunarity%22%3A2%2C%22amplitude%22%3A40%2C%22redistribution%22%3A1.4%2C%22seaLevel%22%3A40%2C"
    "%22ridges%22%3A0.8%2C%22trees%22%3Atrue%7D";

// Single-chunk requests answered from a warm cache (the handler in process:
// URL and query parsing, parameter decoding, cache look-up, the write).
void BM_ChunkEndpointWarm(benchmark::State& state) {
  const auto world = std::make_shared<World>();
  const auto handler = serveChunk(world);
  std::vector<wexa::http::Request> requests;
  // 64 requests over an 8x8 grid, coordinates (i % 8, i / 8), all with the same parameters.
  for (int i = 0; i < 64; ++i) {
    requests.push_back(*wexa::http::NewRequest("GET", "chunk://localhost/" + std::to_string(i % 8) + "/" +
                                                          std::to_string(i / 8) + "?" + viewerQuery));
  }
  // Untimed warm-up pass: every chunk is stored, so the timed loop measures cache hits only.
  for (const auto& r : requests) {
    wexa::http::ResponseRecorder rec;
    handler(rec, r);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    wexa::http::ResponseRecorder rec;
    handler(rec, requests[i++ % requests.size()]);
    // Keeps the response body from being optimized away.
    benchmark::DoNotOptimize(rec.Body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChunkEndpointWarm);

// A radius-20 batch (1600 chunks, 3.3 MB): cold (the cache emptied before
// each request) and warm.
void BM_BatchRadius20(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const auto world = std::make_shared<World>();
  const auto handler = serveChunk(world);
  const auto request = *wexa::http::NewRequest("GET", "chunk://localhost/batch/0/0/20?" + viewerQuery);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Cold runs empty the cache each time, so all 1600 chunks are regenerated. In warm runs only
    // the first iteration generates.
    if (!warm) world->ClearCache();
    wexa::http::ResponseRecorder rec;
    handler(rec, request);
    // Summed over all iterations to report throughput.
    bytes += rec.Body.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BatchRadius20)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
