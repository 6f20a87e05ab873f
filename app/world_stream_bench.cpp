// World.Stream end to end on the in-memory backend: the call, the generator
// workers, the channel with its acknowledgements and the outbound batches,
// with a page that acknowledges as it receives. A second benchmark isolates
// the host's part of each chunk: encoding it and queueing it on the channel.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "wexa/app.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/ipc.hpp"
#include "wexa/window.hpp"
#include "world_service.hpp"

namespace terravo_bench {

// Sends one cached chunk n times, as Stream hands a cached chunk to its
// channel, and records the calling thread's time per send.
struct Sender {
  std::shared_ptr<const terravo::ChunkData> data;
  std::atomic<double> microsPerSend{0};

  wexa::Result<void> Send(std::int64_t n, wexa::Channel<terravo::Chunk> ch) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < n; ++i) {
      auto sent = ch.Send(terravo::Chunk{i, 0, std::vector<std::uint8_t>(data->begin(), data->end()), true});
      if (!sent) return sent;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    microsPerSend = spent.count() / static_cast<double>(n);
    return {};
  }
};
WEXA_SERVICE(Sender, Send);

}  // namespace terravo_bench

namespace {

using namespace terravo;

double processCPUMicros() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

const std::string params =
    R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
    R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})";

// A ready window on the in-memory backend whose page acknowledges channel
// data as asked; call() posts a call and waits for its reply.
struct Page {
  wexa::testing::Harness h;
  std::shared_ptr<wexa::Window> w;
  wexa::testing::MemoryWindow* mw = nullptr;
  std::unique_ptr<wexa::testing::AckingPage> acks;
  int id = 0;

  Page() {
    h.start();
    h.waitReady();
    w = wexa::NewWindow({});
    mw = h.backend().windows().back();
    mw->keepEvaluated = false;
    h.onMainThread([&] { acks = std::make_unique<wexa::testing::AckingPage>(*mw, w->secret(), "tok"); });
    mw->navigate("wexa://localhost/");
    mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  }
  ~Page() {
    h.onMainThread([&] { mw->onEval = nullptr; });
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // args: the JSON arguments before the channel, which gets the call's id.
  void call(const std::string& method, const std::string& args) {
    ++id;
    const std::size_t before = acks->replies();
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":")" + method +
                    R"(","a":[)" + args + "," + std::to_string(id) + "]}");
    acks->waitReplies(before);
  }
};

template <class S>
bool bindFresh(benchmark::State& state, std::shared_ptr<S> service) {
  wexa::detail::resetBindingsForTesting();
  if (const auto bound = wexa::Bind(std::move(service)); !bound) {
    state.SkipWithError(bound.error().message().c_str());
    return false;
  }
  return true;
}

void BM_Stream(benchmark::State& state) {
  const std::int64_t radius = state.range(0);
  const bool warm = state.range(1) != 0;
  Page page;
  // Each run binds its own World, whose cache it clears for the cold case.
  auto world = std::make_shared<World>();
  if (!bindFresh(state, world)) return;
  const std::string args = params + ",0,0," + std::to_string(radius) + ",[]";
  if (warm) page.call("World.Stream", args);
  const int dispatchesBefore = page.h.backend().dispatches();
  const double cpuBefore = processCPUMicros();
  const std::size_t receivedBefore = page.acks->received();
  const std::size_t bytesBefore = page.acks->bytes();
  for (auto _ : state) {
    if (!warm) world->ClearCache();
    page.call("World.Stream", args);
  }
  const auto chunks = static_cast<double>(page.acks->received() - receivedBefore);
  state.counters["chunks/s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
  state.counters["us/chunk"] =
      benchmark::Counter(chunks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  // Processor time of every thread of the process (workers, the call, the
  // main loop, the kernel's share of their hand-offs) per chunk, and how
  // many main-loop wake-ups (page evaluations) the chunks took.
  state.counters["cpu us/chunk"] = (processCPUMicros() - cpuBefore) / chunks;
  state.counters["flushes/chunk"] = (page.h.backend().dispatches() - dispatchesBefore) / chunks;
  state.SetBytesProcessed(static_cast<std::int64_t>(page.acks->bytes() - bytesBefore));
}
BENCHMARK(BM_Stream)
    ->ArgNames({"radius", "warm"})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The host's time per chunk for encoding and queueing: a cached chunk sent
// 1,600 times from the call's thread while the main loop flushes to the page.
void BM_EncodeAndQueue(benchmark::State& state) {
  Page page;
  auto sender = std::make_shared<terravo_bench::Sender>();
  sender->data = std::make_shared<const ChunkData>(newGenerator(Params{}).generate(0, 0));
  if (!bindFresh(state, sender)) return;
  constexpr std::int64_t n = 1600;
  double micros = 0;
  for (auto _ : state) {
    page.call("Sender.Send", std::to_string(n));
    micros += sender->microsPerSend;
  }
  state.counters["us/chunk"] = micros / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeAndQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
