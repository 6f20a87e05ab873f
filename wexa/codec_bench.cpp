// Microbenchmarks of the JSON codec and Base64: build/bin/wexa-codec-bench.
#include <benchmark/benchmark.h>

#include <random>

#include "wexa/codec.hpp"

namespace benchcodec {

// The record a chunk stream sends, and the parameters a page sends.
struct Chunk {
  std::int64_t X = 0;
  std::int64_t Z = 0;
  std::vector<std::uint8_t> Data;
  bool Cached = false;
};
WEXA_RECORD(Chunk, (X, "x"), (Z, "z"), (Data, "data"), (Cached, "cached"));

struct Params {
  std::string Seed;
  double Scale = 0;
  std::int64_t Octaves = 0;
  double Persistence = 0;
  double Lacunarity = 0;
  double Amplitude = 0;
  double Redistribution = 0;
  std::int64_t SeaLevel = 0;
  double Ridges = 0;
  bool Trees = false;
};
WEXA_RECORD(Params, (Seed, "seed"), (Scale, "scale"), (Octaves, "octaves"), (Persistence, "persistence"),
            (Lacunarity, "lacunarity"), (Amplitude, "amplitude"), (Redistribution, "redistribution"),
            (SeaLevel, "seaLevel"), (Ridges, "ridges"), (Trees, "trees"));

}  // namespace benchcodec

namespace {

using namespace benchcodec;

// Seeded with a fixed value, so every run and every benchmark gets the same 2048 bytes, each in
// 0..13 from rng() % 14.
std::vector<std::uint8_t> chunkBytes() {
  std::vector<std::uint8_t> data(2048);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 14);
  return data;
}

void BM_Base64Encode2048(benchmark::State& state) {
  const auto data = chunkBytes();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations time the encoding rather than the
    // growth of the buffer.
    out.clear();
    wexa::appendBase64(out, data);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the raw input bytes, not the longer Base64 text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode2048);

void BM_Base64Decode2048(benchmark::State& state) {
  // Encoded once outside the loop so only decoding is timed; the 2048 below is the size chunkBytes
  // returns.
  const std::string text = wexa::encodeBase64(chunkBytes());
  for (auto _ : state) benchmark::DoNotOptimize(wexa::decodeBase64(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2048));
}
BENCHMARK(BM_Base64Decode2048);

// One chunk record into a buffer that is reused, as a channel's sender does.
void BM_EncodeChunk(benchmark::State& state) {
  // Aggregate order follows the members: X = -12, Z = 40, the 2048 bytes, Cached = true.
  Chunk c{-12, 40, chunkBytes(), true};
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(wexa::appendJSON(out, c));
  }
  // Since out is cleared each pass, its final size is one encoded record, so this counts output
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeChunk);

// The keys match those bound to Params above; the two raw literals join into one object.
const std::string paramsText =
    R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
    R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})";

void BM_DecodeParams(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wexa::decodeJSON<Params>(paramsText));
}
BENCHMARK(BM_DecodeParams);

// The strict parse alone, the larger part of the above.
void BM_ParseParams(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wexa::parseJSON(paramsText));
}
BENCHMARK(BM_ParseParams);

void BM_EncodeParams(benchmark::State& state) {
  // Values fill the members in declared order, the same numbers as paramsText.
  const Params p{"wexa", 96, 5, 0.5, 2, 40, 1.4, 40, 0.8, true};
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(wexa::appendJSON(out, p));
  }
}
BENCHMARK(BM_EncodeParams);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
