// Microbenchmarks of the generator's hot paths: make bench.
#include <benchmark/benchmark.h>

#include "world.hpp"

namespace {

using namespace terravo;

Params viewerDefaults(bool trees) {
  Params p;
  p.Seed = "wexa";
  p.Scale = 96;
  p.Octaves = 5;
  p.Persistence = 0.5;
  p.Lacunarity = 2;
  p.Amplitude = 40;
  p.Redistribution = 1.4;
  p.SeaLevel = 40;
  p.Ridges = 0.8;
  p.Trees = trees;
  return p;
}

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
  const auto octaves = state.range(0);
  double x = 0.37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.FBM(x, x * 0.5 - 3.1, octaves, 0.5, 2));
    x += 0.013;
  }
}
BENCHMARK(BM_FBM)->Arg(3)->Arg(5);

void BM_NewGenerator(benchmark::State& state) {
  const Params p = viewerDefaults(true);
  for (auto _ : state) benchmark::DoNotOptimize(newGenerator(p));
}
BENCHMARK(BM_NewGenerator);

void BM_Generate(benchmark::State& state) {
  const generator g = newGenerator(viewerDefaults(state.range(0) != 0));
  std::int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.generate(i % 64 - 32, i / 64 - 32));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Generate)->ArgName("trees")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
