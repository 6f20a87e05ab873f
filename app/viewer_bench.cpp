// Figures of the viewer as a user sees them, from the real program on the
// real web engine (a private X server when there is no display), printed:
// start to first chunk drawn, the default view at 1400 x 900 drawn by the
// picture workers and by the page itself (time after the data arrived, the
// longest gap between frames while it fills), frame times while panning
// across fresh land, the built-in transport benchmark with the engine's
// floor, and the memory of the web process (also at rest, once the picture
// workers have stopped).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "program.hpp"
#include "wexa/app.hpp"
#include "wexa/frontend.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/process_memory.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"
#include "wexa/json.hpp"
#include "wexa/window.hpp"
#include "wexa_frontend_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

wexa::JSON eval(wexa::Window& w, const std::string& body) {
  auto r = w.Page()->Eval(body);
  if (!r) {
    std::fprintf(stderr, "viewer bench: %s\n", r.error().message().c_str());
    // On the scenario's thread while the main loop runs: leave without
    // running destructors under it.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return *r;
}

// The proportional set size of this process's web processes, in MiB (the
// kernel cuts "WebKitWebProcess" to 15 characters).
double webProcessPss() {
  long kib = 0;
  for (const auto& p : wexa::gtk::testing::descendants(::getpid())) {
    if (p.name.find("WebProces") != std::string::npos) kib += wexa::gtk::testing::pssKiB(p.pid);
  }
  return static_cast<double>(kib) / 1024;
}

// Regenerates the view from the host's warm cache and follows it frame by
// frame: when its data had arrived, when every picture was on the canvas,
// and the longest gap between two frames meanwhile.
void fill(wexa::Window& w, bool workers) {
  const auto r = eval(w, std::string(R"(
    const t = window.__terravo;
    t.usePictureWorkers()") + (workers ? "true" : "false") + R"();
    await t.idle();
    const gaps = [];
    let last = 0, running = true;
    const tick = (ts) => { if (last) gaps.push(ts - last); last = ts; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const start = performance.now();
    t.regenerate();
    let dataAt = 0;
    for (;;) {
      await new Promise((r) => setTimeout(r, 4));
      if (!dataAt && !t.loading && t.loadedCount > 0) dataAt = performance.now();
      if (dataAt && t.fullyDrawn) break;
    }
    const drawnAt = performance.now();
    running = false;
    gaps.sort((a, b) => a - b);
    return { data: dataAt - start, drawn: drawnAt - dataAt, chunks: t.loadedCount, render: t.state.stats.renderMillis,
             longest: gaps[gaps.length - 1] || 0, pictures: t.pictures };)");
  std::printf("default view, pictures by the %s (%s): %d chunks, data after %.0f ms, all drawn %.0f ms later "
              "(rendu iso %.0f ms), longest frame gap %.0f ms\n",
              workers ? "workers" : "page", r["pictures"].get<std::string>().c_str(), r["chunks"].get<int>(),
              r["data"].get<double>(), r["drawn"].get<double>(), r["render"].get<double>(), r["longest"].get<double>());
}

// Holds the right arrow for three seconds over land not generated yet.
void pan(wexa::Window& w) {
  const auto r = eval(w, R"(
    const t = window.__terravo;
    t.goTo(100000, 100000);
    await t.idle();
    const gaps = [];
    let last = 0, running = true;
    const tick = (ts) => { if (last) gaps.push(ts - last); last = ts; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    await new Promise((r) => setTimeout(r, 3000));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight' }));
    running = false;
    await t.idle();
    gaps.sort((a, b) => a - b);
    const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
    return { frames: gaps.length, p50: at(0.5), p95: at(0.95), longest: gaps[gaps.length - 1] };)");
  std::printf("panning 3 s over fresh land: %d frames, frame time p50 %.1f ms, p95 %.1f ms, longest %.0f ms\n",
              r["frames"].get<int>(), r["p50"].get<double>(), r["p95"].get<double>(), r["longest"].get<double>());
}

// Where the start went, from the page's own timeline (milliseconds since the
// epoch, as the program's start is taken): the engine beginning to load the
// page, the page ready, the first chunk data, the first pictures on screen.
void startUp(wexa::Window& w, double startEpochMs) {
  const auto r = eval(w, R"js(
    const at = (t) => performance.timeOrigin + t;
    const nav = performance.getEntriesByType('navigation')[0];
    const mark = (name) => at(performance.getEntriesByName(name)[0]?.startTime ?? NaN);
    return [at(0), at(nav.domContentLoadedEventEnd), mark('terravo:first-data'), mark('terravo:first-drawn')];)js");
  const auto since = [&](std::size_t i) { return r[i].is_number() ? r[i].get<double>() - startEpochMs : -1.0; };
  std::printf("start-up: page load begins %.0f ms, page ready %.0f ms, first chunk data %.0f ms, "
              "first pictures drawn %.0f ms after program start\n",
              since(0), since(1), since(2), since(3));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    wexa::gtk::testing::ensureDisplay();
    std::printf("(no display: measured on a private Xvfb)\n");
  }
  const Clock::time_point start = Clock::now();
  const double startEpochMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  wexa::SetFrontend(terravo::frontendTree());
  auto world = std::make_shared<terravo::World>();
  if (!terravo::wireProgram(world)) return 1;
  wexa::gtk::testing::runWindowed(
      [] {
        auto w = wexa::NewWindow(terravo::mainWindowOptions());
        if (w) w->SetSize(1400, 900);
        return w;
      },
      [&](wexa::Window& w) {
        wexa::gtk::testing::waitUntil(w, "typeof window.__terravo === 'object' && window.__terravo.chunksDrawn > 0",
                                      3000);
        std::printf("program start to first chunks drawn: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        startUp(w, startEpochMs);
        eval(w, "await window.__terravo.idle(); return 0");
        std::printf("web process PSS, default view loaded: %.0f MiB\n", webProcessPss());
        // The picture workers stop after 2 s without work.
        eval(w, "await new Promise((r) => setTimeout(r, 3000)); return 0");
        std::printf("web process PSS, 3 s later (at rest): %.0f MiB\n", webProcessPss());
        fill(w, false);
        std::printf("web process PSS, pictures drawn by the page: %.0f MiB\n", webProcessPss());
        fill(w, true);
        std::printf("web process PSS, pictures drawn by the workers: %.0f MiB\n", webProcessPss());
        pan(w);
        for (const auto& line : eval(w, "return await window.__terravo.runBenchmark()")) {
          std::printf("benchmark: %s\n", line.get<std::string>().c_str());
        }
      });
  return 0;
}
