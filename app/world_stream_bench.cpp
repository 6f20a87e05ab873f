// World.Stream end to end on the in-memory backend: the call, the generator
// workers, the channel with its acknowledgements and the outbound batches,
// with a page that acknowledges as it receives.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "wexa/app.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"
#include "world_service.hpp"

namespace {

using namespace terravo;

void BM_Stream(benchmark::State& state) {
  const std::int64_t radius = state.range(0);
  const bool warm = state.range(1) != 0;
  wexa::testing::Harness h;
  h.start();
  h.waitReady();
  auto world = std::make_shared<World>();
  (void)wexa::Bind(world);
  auto w = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  mw->keepEvaluated = false;
  std::unique_ptr<wexa::testing::AckingPage> page;
  h.onMainThread([&] { page = std::make_unique<wexa::testing::AckingPage>(*mw, w->secret(), "tok"); });
  mw->navigate("wexa://localhost/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  const std::string params =
      R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
      R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})";
  int id = 0;
  const auto run = [&] {
    ++id;
    const std::size_t before = page->replies();
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":"World.Stream","a":[)" +
                    params + ",0,0," + std::to_string(radius) + ",[]," + std::to_string(id) + "]}");
    page->waitReplies(before);
  };
  if (warm) run();
  const std::size_t receivedBefore = page->received();
  const std::size_t bytesBefore = page->bytes();
  for (auto _ : state) {
    if (!warm) world->ClearCache();
    run();
  }
  const auto chunks = static_cast<double>(page->received() - receivedBefore);
  state.counters["chunks/s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
  state.counters["us/chunk"] =
      benchmark::Counter(chunks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.SetBytesProcessed(static_cast<std::int64_t>(page->bytes() - bytesBefore));
  h.onMainThread([&] { mw->onEval = nullptr; });
}
BENCHMARK(BM_Stream)
    ->ArgNames({"radius", "warm"})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
