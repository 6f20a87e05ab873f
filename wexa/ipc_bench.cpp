// The host's hot path for replies and events: encoding a value, queueing the
// message and building the batch text.
#include <benchmark/benchmark.h>

#include <chrono>

#include "wexa/app.hpp"
#include "wexa/codec.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/window.hpp"

namespace {

struct Payload {
  std::int64_t x = 0;
  std::int64_t z = 0;
  std::vector<std::uint8_t> data;
  bool cached = false;
};
WEXA_RECORD(Payload, (x, "x"), (z, "z"), (data, "data"), (cached, "cached"));

Payload payload() {
  Payload p;
  p.x = -12;
  p.z = 40;
  p.data.resize(2048);
  for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return p;
}

// Encoding a reply's value: a record with 2 KiB of bytes (Base64 in JSON).
void BM_EncodeReplyValue(benchmark::State& state) {
  const Payload p = payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = wexa::encodeJSON(p);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeReplyValue);

// Queueing messages for a page and delivering them in batches of 64: the
// encoded value is copied into the message and then into the batch text.
void BM_EnqueueAndFlush(benchmark::State& state) {
  wexa::testing::Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  mw->keepEvaluated = false;
  const std::string value = *wexa::encodeJSON(payload());
  std::int64_t id = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      std::string head = R"({"t":"reply","id":)" + std::to_string(++id) + R"(,"k":"token","ok":true,"v":)";
      bytes += head.size() + value.size() + 1;
      w->enqueue(false, {std::move(head), value, "}"});
    }
    h.onMainThread([&] { w->flush(); });
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["batches"] = static_cast<double>(mw->evalCount.load());
}
BENCHMARK(BM_EnqueueAndFlush)->Unit(benchmark::kMicrosecond);

// An event: its payload encoded and queued for a ready page.
void BM_EventSmall(benchmark::State& state) {
  wexa::testing::Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  mw->keepEvaluated = false;
  h.onMainThread([&] { w->domReadyReceived(); });
  int n = 0;
  for (auto _ : state) {
    w->sendEvent("progress", *wexa::encodeJSON(++n));
    if (n % 64 == 0) h.onMainThread([&] { w->flush(); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSmall);

}  // namespace

BENCHMARK_MAIN();
