// Figures of the GTK backend with the real web engine, measured by a page
// and printed: start to first page, call round trips, replies through the
// batched outbound queue, channel throughput, scheme requests, a streamed
// body, and the memory of the whole process tree. Runs on the desktop, or on
// a private X server when there is no display.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "wexa/app.hpp"
#include "wexa/channel.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/linux/testing/process_memory.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"
#include "wexa/ipc.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window.hpp"

namespace bench {

// Measures the GTK backend from inside a real page and prints the results: startup time, call
// round trips, batched replies, channel throughput, scheme fetches, a 10 MiB streamed body, and
// the memory of the whole process tree. A bound service supplies the calls the page makes, and a
// "bench" scheme handler serves the bodies. Once the app is ready it opens one window; a worker
// thread waits for that page to load, runs each measurement by evaluating script in it, and then
// quits the app.
struct Bench {
  int Nop() { return 0; }
  // Sends n copies of a string of `size` bytes and returns n. It stops at the first failed send
  // and returns that error.
  wexa::Result<std::int64_t> Stream(std::int64_t n, std::int64_t size, wexa::Channel<std::string> ch) {
    const std::string value(static_cast<std::size_t>(size), 'A');  // Base64 text of 2 KiB
    for (std::int64_t i = 0; i < n; ++i) {
      if (auto r = ch.Send(value); !r) return wexa::fail(r.error());
    }
    return n;
  }
};
// Binds Nop and Stream as services, which the page calls as 'Bench.Nop' and 'Bench.Stream'.
WEXA_SERVICE(Bench, Nop, Stream);

}  // namespace bench

namespace {

using Clock = std::chrono::steady_clock;
// Set during static initialisation, before main runs, so the first-page figure includes the
// process's own startup.
const Clock::time_point started = Clock::now();

// Proportional set size of this process and all its descendants, in KiB.
long treePSS() {
  // Sums this process and every descendant, which includes the web engine's helper processes.
  long total = wexa::gtk::testing::pssKiB(::getpid());
  for (const auto& p : wexa::gtk::testing::descendants(::getpid())) total += wexa::gtk::testing::pssKiB(p.pid);
  return total;
}

wexa::JSON eval(wexa::Window& w, const std::string& body) {
  auto r = w.Page()->Eval(body);
  if (!r) {
    std::fprintf(stderr, "bench: %s\n", r.error().message().c_str());
    // A failed evaluation is printed and yields an empty JSON value.
    return {};
  }
  return *r;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    wexa::gtk::testing::ensureDisplay();
    std::printf("(no display: measured on a private Xvfb)\n");
  }
  if (auto r = wexa::Bind(std::make_shared<bench::Bench>()); !r) wexa::fatal(r.error().message());
  const std::string twoKiB(2048, 'b');
  const std::string page = "<!doctype html><title>bench</title><p>bench</p>";
  auto handled = wexa::Protocol.Handle("bench", [&](wexa::http::ResponseWriter& w, const wexa::http::Request& req) {
    if (req.URL.Path == "/2k") {
      w.Header().Set("Content-Type", "application/octet-stream");
      wexa::http::WriteString(w, twoKiB);
    } else if (req.URL.Path == "/big") {
      w.Header().Set("Content-Type", "application/octet-stream");
      // Forty 256 KiB pieces make the 10 MiB body. Writing stops early if the reader has gone
      // away.
      std::vector<std::uint8_t> piece(256u << 10, 7);
      for (int i = 0; i < 40; ++i) {
        if (!w.Write(piece)) return;
      }
    } else {
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      wexa::http::WriteString(w, page);
    }
  });
  if (!handled) wexa::fatal(handled.error().message());

  // Declared outside the ready callback so the thread outlives it; the jthread joins when main
  // returns.
  std::jthread worker;
  wexa::App.SetName("Wexa Bench");
  wexa::App.WhenReady([&] {
    wexa::WindowOptions o;
    o.URL = "bench://localhost/";
    o.Width = 800;
    o.Height = 600;
    auto w = wexa::NewWindow(o);
    worker = std::jthread([w] {
      for (;;) {
        // Polls every 2 ms from its own thread until the page has finished loading.
        auto r = w->Page()->Eval("return document.readyState");
        if (r && *r == "complete") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const double firstPage = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      std::printf("start to first page loaded: %.0f ms\n", firstPage);

      // The page's clock is coarse (a millisecond): time blocks of ten calls.
      const auto rtt = eval(*w, R"(
        const t = [];
        for (let i = 0; i < 50; i++) await wexa.call('Bench.Nop');
        for (let b = 0; b < 200; b++) {
          const s = performance.now();
          for (let i = 0; i < 10; i++) await wexa.call('Bench.Nop');
          t.push((performance.now() - s) / 10);
        }
        t.sort((a, b) => a - b);
        return [t[100], t[198]];)");
      std::printf("call round trip: median %.3f ms, 99th percentile %.3f ms (200 blocks of 10 calls)\n",
                  rtt[0].get<double>(), rtt[1].get<double>());

      // Starts all 20000 calls before awaiting any, so their replies pile up in the outbound
      // queue.
      const auto burst = eval(*w, R"(
        const n = 20000, s = performance.now();
        await Promise.all(Array.from({length: n}, () => wexa.call('Bench.Nop')));
        return n / ((performance.now() - s) / 1000);)");
      std::printf("replies through the batched queue: %.0f messages/s (20000 calls in flight)\n", burst.get<double>());

      // 10000 values of 2048 bytes make about 19.5 MiB. Dividing by 1048576 and the elapsed
      // seconds gives MB/s.
      const auto channel = eval(*w, R"(
        let bytes = 0;
        const ch = wexa.channel((v) => { bytes += v.length; });
        const s = performance.now();
        await wexa.call('Bench.Stream', 10000, 2048, ch);
        const secs = (performance.now() - s) / 1000;
        return [bytes / 1048576 / secs, 10000 / secs];)");
      std::printf("channel: %.1f MB/s of 2 KiB Base64 values (%.0f values/s)\n", channel[0].get<double>(),
                  channel[1].get<double>());

      // Eight workers share the `next` counter, so 4000 requests run with eight in flight.
      const auto scheme = eval(*w, R"(
        const total = 4000; let next = 0;
        const s = performance.now();
        const worker = async () => { while (next < total) { next++; const r = await fetch('bench://localhost/2k'); await r.arrayBuffer(); } };
        await Promise.all(Array.from({length: 8}, worker));
        return total / ((performance.now() - s) / 1000);)");
      std::printf("scheme requests: %.0f/s for 2 KiB bodies, 8 in flight\n", scheme.get<double>());

      const auto big = eval(*w, R"(
        const runs = [];
        for (let i = 0; i < 5; i++) {
          const s = performance.now();
          const b = await (await fetch('bench://localhost/big')).arrayBuffer();
          runs.push(b.byteLength / 1048576 / ((performance.now() - s) / 1000));
        }
        runs.sort((a, b) => a - b);
        return runs[2];)");
      // With five sorted runs, runs[2] is the median.
      std::printf("streamed body: %.0f MB/s for 10 MiB (median of 5)\n", big.get<double>());

      std::printf("memory of the process tree: %.1f MiB (sum of PSS)\n", static_cast<double>(treePSS()) / 1024);
      // Ends App.Run, so main returns and the worker is joined.
      wexa::App.Quit();
    });
  });
  if (auto r = wexa::App.Run(); !r) {
    std::fprintf(stderr, "bench: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
