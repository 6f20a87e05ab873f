// End-to-end tests of the GTK backend: real windows and real WebKit web
// views on a private X server, driven through the framework as a program
// would drive them. Each test runs in its own process (one application run
// per process).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "wexa/app.hpp"
#include "wexa/channel.hpp"
#include "wexa/fileserver.hpp"
#include "wexa/frontend.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/bridge/bridge.hpp"
#include "wexa/internal/linux/backend.hpp"
#include "wexa/internal/linux/gl_devices.hpp"
#include "wexa/internal/linux/window.hpp"
#include "wexa/internal/linux/scheme.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/testing/recording_handlers.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/ipc.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window.hpp"

namespace probe {

// A service bound to the framework for the tests below. The counter is atomic, so Adds reads a
// whole value whichever thread ran Add.
struct Probe {
  std::atomic<int> adds{0};
  // Counts each call before returning the sum: Add(2, 40) returns 42 and raises adds to 1. The
  // first test uses that count to show that a forged message ran no call.
  std::int64_t Add(std::int64_t a, std::int64_t b) {
    ++adds;
    return a + b;
  }
  int Adds() { return adds.load(); }
  // Always fails; the page sees the text as the rejection's message, so Refuse("no") rejects with
  // "refused: no".
  wexa::Result<std::string> Refuse(std::string why) { return wexa::fail("refused: " + why); }
  // Sends n values of size bytes, then ends the call with the count sent.
  wexa::Result<std::int64_t> Stream(std::int64_t n, std::int64_t size, wexa::Channel<std::string> ch) {
    // The value is built once and every Send reuses it. The first failed Send ends the call with
    // its error, so a channel closed by the page stops the stream early. With n of 0 or less
    // nothing is sent and 0 is returned.
    const std::string value(static_cast<std::size_t>(size), 'x');
    std::int64_t sent = 0;
    for (; sent < n; ++sent) {
      if (auto r = ch.Send(value); !r) return wexa::fail(r.error());
    }
    return sent;
  }
};
// The tests reach these members from the page as 'Probe.Add', 'Probe.Adds', 'Probe.Refuse' and
// 'Probe.Stream'.
WEXA_SERVICE(Probe, Add, Adds, Refuse, Stream);

}  // namespace probe

namespace {

using namespace std::chrono_literals;

// The inline script runs before any other script on the page and records typeof wexa. The first
// test can then tell whether the bridge was there at document start ("object") rather than added
// after the load.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title>
<script>window.__bridgeAtStart = typeof wexa;</script>
</head><body><p>probe page</p></body></html>)";

// Deterministic body bytes: byte i is (i * 7 + i / 4096) mod 251.
std::uint8_t bodyByte(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + i / 4096) % 251); }

void serveProbeScheme() {
  auto r = wexa::Protocol.Handle("probe", [](wexa::http::ResponseWriter& w, const wexa::http::Request& req) {
    const std::string path = req.URL.Path;
    // Both the root and /index.html serve the probe page.
    if (path == "/index.html" || path == "/") {
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      wexa::http::WriteString(w, kIndex);
    } else if (path == "/data.json") {
      w.Header().Set("Content-Type", "application/json");
      w.Header().Set("X-Probe", "yes");
      w.Header().Set("Access-Control-Allow-Origin", "*");
      w.Header().Set("Access-Control-Expose-Headers", "X-Probe");
      wexa::http::WriteString(w, R"({"answer":42,"method":")" + req.Method + R"("})");
    } else if (path == "/big") {
      // 10 MiB in 64 KiB pieces, flushed as they are made.
      w.Header().Set("Content-Type", "application/x-probe-bytes");
      // total is 10 << 20 = 10485760 bytes and a piece is 64 << 10 = 65536 bytes, so the loop
      // writes exactly 160 pieces.
      const std::size_t total = 10u << 20;
      std::vector<std::uint8_t> piece(64u << 10);
      for (std::size_t at = 0; at < total; at += piece.size()) {
        // Bytes are indexed by their position in the whole body (at + i), so the pattern runs on
        // across piece borders. The page checks it with the same formula.
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = bodyByte(at + i);
        // A failed Write ends the handler without sending the rest.
        if (!w.Write(piece)) return;
        w.Flush();
      }
    } else if (path == "/upload") {
      // Reads the body in small pieces and answers "<bytes>:<first wrong byte or -1>".
      std::size_t total = 0;
      // -1 means every byte matched. Once a mismatch is found, only its first offset is kept, but
      // the loop still counts the rest of the body.
      long long bad = -1;
      std::byte buf[4000];
      for (;;) {
        // Read gives the number of bytes read; 0 marks the end of the body. A read error answers
        // 500 with its message.
        auto n = req.Body->Read(buf);
        if (!n) return wexa::http::Error(w, n.error().message(), 500);
        if (*n == 0) break;
        for (std::size_t i = 0; i < *n && bad < 0; ++i) {
          // Offsets are taken in the whole body. Worked numbers: byte 4095 is (28665 + 0) % 251 =
          // 51 and byte 4096 is (28672 + 1) % 251 = 59. Reads of 4000 bytes do not line up with
          // the 4096-byte steps, so both offsets are exercised.
          if (buf[i] != std::byte{bodyByte(total + i)}) bad = static_cast<long long>(total + i);
        }
        total += *n;
      }
      // A 16 MiB upload with every byte correct answers "16777216:-1".
      wexa::http::WriteString(w, std::to_string(total) + ":" + std::to_string(bad));
    } else if (path == "/echo") {
      // The body may be absent. A read error or the end of the body both stop reading, and
      // whatever was read so far is echoed, e.g. "POST:hello".
      std::string body;
      if (req.Body) {
        std::byte buf[4096];
        for (;;) {
          auto n = req.Body->Read(buf);
          if (!n || *n == 0) break;
          body.append(reinterpret_cast<const char*>(buf), *n);
        }
      }
      w.Header().Set("Content-Type", "text/plain");
      wexa::http::WriteString(w, req.Method + ":" + body);
    } else {
      // Any other path, such as /missing, answers 404.
      wexa::http::NotFound(w, req);
    }
  });
  // A failed ASSERT in a void helper only returns from the helper; the calling test carries on.
  ASSERT_TRUE(r) << r.error().message();
}

using wexa::gtk::testing::evalOrFail;
using wexa::gtk::testing::privateDataFolders;

// Runs the application; once it is ready, opens a window on url and runs the
// scenario on another thread, then quits.
void runProgram(const std::string& url, const std::function<void(wexa::Window&)>& scenario) {
  // The application name is set before the run starts.
  wexa::App.SetName("Wexa Linux Test");
  wexa::gtk::testing::runWindowed(
      [&] {
        wexa::WindowOptions o;
        o.Title = "probe";
        o.URL = url;
        // The window opens at 640 by 480 on the given URL.
        o.Width = 640;
        o.Height = 480;
        return wexa::NewWindow(o);
      },
      scenario);
}

// Shorter name for evalOrFail, used by every scenario below.
wexa::JSON eval(wexa::Window& w, const std::string& body) { return evalOrFail(w, body); }

// Both conditions sit in one expression, so a complete about:blank document cannot satisfy the
// wait on its own.
void waitLoaded(wexa::Window& w) {
  // The blank document a web view starts with is complete too: wait for the
  // page that was asked for.
  ASSERT_TRUE(wexa::gtk::testing::waitUntil(
      w, "location.href !== 'about:blank' && document.readyState === 'complete'", 200))
      << "the page did not finish loading";
}

// ---------------------------------------------------------------- tests through the framework

TEST(LinuxBackend, BridgeIsInstalledAtDocumentStartAndCallsRoundTrip) {
  // The service is bound, and the scheme registered, before the run, so both are ready when the
  // page loads.
  auto svc = std::make_shared<probe::Probe>();
  ASSERT_TRUE(wexa::Bind(svc));
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // "object" shows that the bridge existed before the page's first inline script ran.
    EXPECT_EQ(eval(w, "return window.__bridgeAtStart"), "object");
    EXPECT_EQ(eval(w, "return wexa.platform"), "linux");
    EXPECT_EQ(eval(w, "return await wexa.call('Probe.Add', 2, 40)"), 42);
    // A failed call rejects with the host's message.
    EXPECT_EQ(eval(w, "try { await wexa.call('Probe.Refuse', 'no'); return 'resolved' } catch (e) { return e.message }"),
              "refused: no");
    // A message posted without the bridge's secret is dropped: no call runs.
    eval(w, R"(window.webkit.messageHandlers.wexa.postMessage(JSON.stringify({t: "call", id: 99, m: "Probe.Add", a: [1, 1]})); return 0)");
    // Only the Add(2, 40) call ran. If the forged message with id 99 had been accepted, Adds would
    // return 2.
    EXPECT_EQ(eval(w, "return await wexa.call('Probe.Adds')"), 1);
    // The document's title became the window's.
    EXPECT_EQ(w.Title(), "Probe");
  });
}

// Page script that replaces the built-ins the bridge might call (and so
// would see what the bridge hands them) makes calls, streams and closes
// channels: the secret must never reach it, and everything still works.
TEST(LinuxBackend, PageScriptReplacingBuiltInsNeverSeesTheSecret) {
  auto svc = std::make_shared<probe::Probe>();
  ASSERT_TRUE(wexa::Bind(svc));
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // Every spied built-in records each string it receives, as this or as an argument, into seen,
    // then forwards the call to the original. The finally block restores the originals, so later
    // evaluations and the bridge go back to the real functions.
    const auto got = eval(w, R"(
      const seen = [];
      let spied = 0;
      const note = (v) => { if (typeof v === 'string') seen[seen.length] = v; };
      const restore = [];
      const spy = (owner, name) => {
        const original = owner[name];
        restore[restore.length] = () => { owner[name] = original; };
        owner[name] = function (...args) {
          spied++;
          note(this);
          for (let i = 0; i < args.length; i++) note(args[i]);
          return Reflect.apply(original, this, args);
        };
      };
      for (const [owner, name] of [
        [Function.prototype, 'call'], [Function.prototype, 'apply'], [Function.prototype, 'bind'],
        [JSON, 'stringify'], [JSON, 'parse'], [window, 'String'], [window, 'setTimeout'],
        [Array, 'isArray'], [Array, 'from'], [Array.prototype, 'push'], [Array.prototype, 'shift'],
        [Array.prototype, 'slice'], [Array.prototype, 'indexOf'], [Map.prototype, 'get'],
        [Map.prototype, 'set'], [Map.prototype, 'delete'], [Set.prototype, 'add'], [WeakMap.prototype, 'get'],
        [WeakMap.prototype, 'set'], [Object, 'create'], [Object, 'freeze'], [Object, 'defineProperty'],
        [Promise, 'resolve'], [String.prototype, 'concat'],
      ]) spy(owner, name);
      let results;
      try {
        const sum = await wexa.call('Probe.Add', 2, 40);
        let n = 0;
        const ch = wexa.channel((v) => { n += v.length; });
        const sent = await wexa.call('Probe.Stream', 600, 2048, ch);
        const early = wexa.channel();
        const stopped = wexa.call('Probe.Stream', 100000, 16, early);
        early.close();
        let stopError = '';
        try { await stopped; } catch (e) { stopError = e.message; }
        const off = wexa.on('probe', () => {});
        off();
        Math.max.call(null, 1);  // the spies are live
        results = [sum, sent, n, stopError, spied > 0];
      } finally {
        for (const undo of restore) undo();
      }
      return { results, seen };)");
    // 600 sends of 2048 bytes deliver 1228800 bytes to the callback. The early channel is closed
    // just after its call starts, so that Stream call fails with the close error. spied > 0 proves
    // that the spies were live while the bridge worked.
    EXPECT_EQ(got["results"], wexa::JSON::parse(R"([42, 600, 1228800, "wexa: channel closed", true])"));
    ASSERT_TRUE(got["seen"].is_array());
    for (const auto& text : got["seen"]) {
      // Each string the spies caught is searched for the window's secret; a single hit fails the
      // test.
      ASSERT_EQ(text.get<std::string>().find(w.secret()), std::string::npos) << "page script saw " << text;
    }
  });
}

TEST(LinuxBackend, ChannelsStreamWithAcknowledgements) {
  auto svc = std::make_shared<probe::Probe>();
  ASSERT_TRUE(wexa::Bind(svc));
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // 3 MiB through one channel: more than the unacknowledged window, so the
    // host waits for the page's acknowledgements on the way.
    const auto got = eval(w, R"(
      let n = 0, bytes = 0;
      const ch = wexa.channel((v) => { n++; bytes += v.length; });
      const sent = await wexa.call('Probe.Stream', 1536, 2048, ch);
      return [sent, n, bytes];)");
    EXPECT_EQ(got, wexa::JSON::parse("[1536, 1536, 3145728]"));
  });
}

TEST(LinuxBackend, SchemeServesHeadersJSONPostsAndAStreamedBody) {
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // Reads status, both headers and the JSON body. The method shows that fetch defaults to GET.
    const auto json = eval(w, R"(
      const r = await fetch('probe://localhost/data.json');
      return [r.status, r.headers.get('Content-Type'), r.headers.get('X-Probe'), await r.json()];)");
    EXPECT_EQ(json, wexa::JSON::parse(R"([200, "application/json", "yes", {"answer": 42, "method": "GET"}])"));
    EXPECT_EQ(eval(w, "const r = await fetch('probe://localhost/echo', {method: 'POST', body: 'hello'}); return await r.text()"),
              "POST:hello");
    // The handler's NotFound branch answers 404.
    EXPECT_EQ(eval(w, "const r = await fetch('probe://localhost/missing'); return r.status"), 404);
    // The 10 MiB body, checked byte by byte in the page.
    const auto big = eval(w, R"(
      const r = await fetch('probe://localhost/big');
      const b = new Uint8Array(await r.arrayBuffer());
      let bad = -1;
      for (let i = 0; i < b.length; i++) {
        if (b[i] !== (i * 7 + Math.floor(i / 4096)) % 251) { bad = i; break; }
      }
      return [b.length, bad, r.headers.get('Content-Type')];)");
    // 10485760 is 10 << 20, the size the handler wrote.
    EXPECT_EQ(big, wexa::JSON::parse(R"([10485760, -1, "application/x-probe-bytes"])"));
  });
}

// The page's bytes, as bodyByte makes them.
const char* kMakeBody = R"(
  const makeBody = (n) => {
    const b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = (i * 7 + Math.floor(i / 4096)) % 251;
    return b;
  };)";

TEST(LinuxBackend, SchemeHandlerReadsALargePostBodyInOrder) {
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // 16 << 20 = 16777216 bytes go up. The handler reads them 4000 bytes at a time and answers
    // "<bytes>:<first bad or -1>".
    EXPECT_EQ(eval(w, std::string(kMakeBody) + R"(
      const r = await fetch('probe://localhost/upload', {method: 'POST', body: makeBody(16 << 20)});
      return [r.status, await r.text()];)"),
              wexa::JSON::parse(R"([200, "16777216:-1"])"));
  });
}

TEST(LinuxBackend, FrontEndPageFetchesFromAnotherScheme) {
  serveProbeScheme();
  auto fs = std::make_shared<wexa::http::MemoryFS>();
  ASSERT_TRUE(fs->Add("index.html", "<!doctype html><title>front</title><p>front end</p>"));
  wexa::SetFrontend(fs);
  runProgram("wexa://localhost/", [&](wexa::Window& w) {
    waitLoaded(w);
    EXPECT_EQ(eval(w, "return location.href"), "wexa://localhost/");
    EXPECT_EQ(eval(w, "const r = await fetch('probe://localhost/data.json'); return (await r.json()).answer"), 42);
    // The same rules as for any other origin: a response that does not allow
    // other origins stays unreadable.
    EXPECT_EQ(eval(w, "try { await fetch('probe://localhost/index.html'); return 'read' } catch (e) { return 'refused' }"),
              "refused");
  });
}

TEST(LinuxBackend, EvalReturnsValuesAndErrors) {
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // A null value means the script must fail, and error is a piece its message must contain.
    struct Case {
      const char* script;
      const char* value;  // JSON, or null when an error is expected
      const char* error;  // a piece of the error's message
    };
    const Case cases[] = {
        {"1 + 2", "3", nullptr},  // an expression: retried as a function body
        {"return {a: [1, 'x']}", R"({"a": [1, "x"]})", nullptr},
        {"document.title", R"("Probe")", nullptr},
        {"await Promise.resolve(7)", "7", nullptr},
        {"undefined", "null", nullptr},
        {"throw new Error('boom')", nullptr, "boom"},
        {"return Promise.reject(new TypeError('bad type'))", nullptr, "bad type"},
        {"null.x", nullptr, "null is not an object"},
        {"this is not javascript", nullptr, "SyntaxError"},
    };
    for (const auto& c : cases) {
      // Page()->Eval is called directly rather than through eval, so failing cases can be
      // inspected instead of ending the test.
      auto r = w.Page()->Eval(c.script);
      if (c.value != nullptr) {
        ASSERT_TRUE(r) << c.script << ": " << r.error().message();
        EXPECT_EQ(*r, wexa::JSON::parse(c.value)) << c.script;
      } else {
        ASSERT_FALSE(r) << c.script << " gave " << r->dump();
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.script << ": " << r.error().message();
        // No source location in front of the description.
        EXPECT_EQ(r.error().message().find(":1: "), std::string::npos) << r.error().message();
      }
    }
  });
}

TEST(LinuxBackend, CapturesThePageAsPNG) {
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // CapturePage answers with bytes; isPNG only checks that they are a PNG image.
    auto png = w.CapturePage();
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_TRUE(wexa::gtk::testing::isPNG(*png));
  });
}

TEST(LinuxBackend, NavigationAndNewWindowDecisionsAreApplied) {
  serveProbeScheme();
  std::atomic<int> opens{0};
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // Cancels every navigation whose URL contains "blocked".
    w.Page()->OnWillNavigate([](wexa::NavigateEvent& e) {
      if (e.URL.find("blocked") != std::string::npos) e.PreventDefault();
    });
    eval(w, "location.href = 'probe://localhost/blocked.html'; return 0");
    // The pause gives a navigation time to happen. A blocked one leaves the page at /index.html.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(eval(w, "return location.pathname"), "/index.html");

    // The handler counts both window.open calls; a URL containing "refuse" is turned down by
    // returning nullopt.
    w.Page()->SetWindowOpenHandler([&](const wexa::WindowOpenRequest& req) -> std::optional<wexa::WindowOptions> {
      ++opens;
      if (req.URL.find("refuse") != std::string::npos) return std::nullopt;
      wexa::WindowOptions o;
      o.Title = "popup";
      return o;
    });
    // A refused window is closed for the page.
    eval(w, "window.__refused = window.open('probe://localhost/refuse.html'); return 0");
    // The refused window object must end up closed on the page's side.
    ASSERT_TRUE(wexa::gtk::testing::waitUntil(w, "window.__refused.closed", 200));
    eval(w, "window.open('probe://localhost/data.json'); return 0");
    std::shared_ptr<wexa::Window> popup;
    // Polls up to 200 times, 20 ms apart, for any window other than w.
    for (int i = 0; i < 200 && !popup; ++i) {
      for (auto& other : wexa::Windows()) {
        if (other.get() != &w) popup = other;
      }
      if (!popup) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(popup) << "no window opened";
    // Two opens reached the handler: the refused one and the accepted one.
    EXPECT_EQ(opens.load(), 2);
    // The popup may not have committed its URL yet, so it is polled the same way.
    for (int i = 0; i < 200 && popup->Page()->URL() != "probe://localhost/data.json"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(popup->Page()->URL(), "probe://localhost/data.json");
  });
}

// A window opened by the page's script: the handler sees the name and the
// size the page asked for, its zero size takes that size, and the window
// loads the URL. (The page's own window object is closed: see openRequested.)
TEST(LinuxBackend, OpenedWindowTakesTheNameAndSizeThePageAskedFor) {
  serveProbeScheme();
  runProgram("probe://localhost/index.html", [&](wexa::Window& w) {
    waitLoaded(w);
    // The handler's writes and the scenario's later read of asked both go through mu.
    std::mutex mu;
    std::vector<std::tuple<std::string, std::string, int, int>> asked;
    w.Page()->SetWindowOpenHandler([&](const wexa::WindowOpenRequest& req) -> std::optional<wexa::WindowOptions> {
      const std::lock_guard lock(mu);
      asked.emplace_back(req.URL, req.FrameName, req.Width, req.Height);
      return wexa::WindowOptions{};
    });
    // The features also give left and top, but only URL, name, width and height are recorded here.
    eval(w, "window.open('probe://localhost/index.html?popup', 'popup', 'width=500,height=400,left=10,top=20'); "
            "return 0");
    std::shared_ptr<wexa::Window> popup;
    for (int i = 0; i < 400 && !popup; ++i) {
      for (auto& other : wexa::Windows()) {
        if (other.get() != &w) popup = other;
      }
      if (!popup) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(popup) << "no window opened";
    {
      const std::lock_guard lock(mu);
      EXPECT_EQ(asked, (std::vector<std::tuple<std::string, std::string, int, int>>{
                           {"probe://localhost/index.html?popup", "popup", 500, 400}}));
    }
    ASSERT_TRUE(wexa::gtk::testing::waitUntil(*popup, "location.search === '?popup' && document.readyState === 'complete'", 200));
    // The popup's inner size matches the requested 500 by 400, and the bridge is installed in it
    // too.
    EXPECT_EQ(eval(*popup, "return [innerWidth, innerHeight, wexa.platform]"),
              wexa::JSON::parse(R"([500, 400, "linux"])"));
  });
}

}  // namespace

// ---------------------------------------------------------------- the contract, below the framework

namespace direct {

// Records what the backend reports for the window; the other callbacks do nothing. loads counts
// LoadFinished, which SetUp waits on.
struct WindowEvents final : wexa::platform::WindowHandler {
  int loads = 0;
  int closed = 0;
  std::vector<std::string> downloads;  // SchemeDownload URLs
  std::vector<wexa::platform::SchemeRequest> requests;
  void Blurred() override {}
  void Closed() override { ++closed; }
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<wexa::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string&, int, const std::string&) override {}
  void LoadFinished() override { ++loads; }
  void Maximized() override {}
  void Message(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::vector<wexa::platform::NewWindowRequest> opened;  // every new window asked for, all refused
  // Returning nullptr refuses every new window. The tests then check that the page's window object
  // is null or closed.
  wexa::platform::Window* NewWindow(const wexa::platform::NewWindowRequest& request) override {
    opened.push_back(request);
    return nullptr;
  }
  // Every permission request is denied.
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string& url) override { downloads.push_back(url); }
  // With serve set, every request is answered at once with a small page
  // naming its URL; otherwise requests wait here for the test.
  bool serve = false;
  // With serve unset, the request and its responder are kept unanswered, so a test can answer it,
  // or fail it, step by step.
  void SchemeRequest(wexa::platform::SchemeRequest request) override {
    if (!serve) {
      requests.push_back(std::move(request));
      return;
    }
    const std::string html = "<!doctype html><title>served</title><p>" + request.URL;
    request.Responder->Respond(200, {{"Content-Type", {"text/html; charset=utf-8"}}});
    request.Responder->Write(std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
    request.Responder->Finish();
  }
  // Always allows closing, so Close is never held back by this handler.
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const wexa::platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override {}
  std::vector<wexa::platform::Navigation> navigations;  // every navigation asked about
  // Records every navigation asked about and allows all of them.
  bool WillNavigate(const wexa::platform::Navigation& nav) override {
    navigations.push_back(nav);
    return true;
  }
};

// One backend and one window on a page of the "probe" scheme, pumped by hand.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    privateDataFolders();
    ASSERT_TRUE(backend.Init(app, {"Contract Test", ""}));
    wexa::platform::WindowOptions o;
    o.Width = 400;
    o.Height = 300;
    o.Resizable = o.Movable = o.Closable = o.Focusable = true;
    o.Schemes = {"probe"};
    adjust(o);
    auto w = backend.NewWindow(o, events);
    ASSERT_TRUE(w) << w.error().message();
    window = *w;
    window->LoadHTML(page(), "probe://localhost/page.html");
    window->Show();
    pumpUntil([&] { return events.loads > 0; });
  }
  void TearDown() override {
    // If an ASSERT in SetUp returned before the window was made, window is still null and nothing
    // is closed.
    if (window) window->Close();
  }
  // Hook for subclasses, run on the options just before the window is made.
  virtual void adjust(wexa::platform::WindowOptions&) {}
  virtual std::string page() { return "<!doctype html><title>contract</title><p>contract page</p>"; }
  template <typename F>
  bool pumpUntil(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      backend.Step();
    }
    return true;
  }
  // Runs an asynchronous function body; its result or error.
  wexa::Result<std::string> call(const std::string& body) {
    // The callback fills out while steps are pumped. If no answer comes within 20 s, the EXPECT
    // fails and a "no answer" error is returned instead.
    std::optional<wexa::Result<std::string>> out;
    window->CallAsyncFunction(body, [&](wexa::Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(pumpUntil([&] { return out.has_value(); })) << body;
    return out ? *out : wexa::Result<std::string>(wexa::fail("no answer"));
  }

  // Members are destroyed in reverse order: window first, then backend, so events and app outlive
  // both.
  wexa::testing::RecordingApp app;
  WindowEvents events;
  wexa::gtk::Backend backend;
  std::shared_ptr<wexa::platform::Window> window;
};

TEST_F(Contract, AsyncFunctionsAnswerStringsAndExceptionDescriptions) {
  struct Case {
    const char* body;
    const char* value;  // null: an error is expected
    const char* error;  // the whole message, or its beginning for parse errors
  };
  // A result that is not a string comes back as the empty string. A parse error is only checked by
  // the start of its message.
  const Case cases[] = {
      {"return 'text'", "text", nullptr},
      {"return await Promise.resolve('later')", "later", nullptr},
      {"return 42", "", nullptr},  // not a string: the empty string
      {"throw new Error('boom')", nullptr, "Error: boom"},
      {"throw new TypeError('bad type')", nullptr, "TypeError: bad type"},
      {"return (", nullptr, "SyntaxError"},
  };
  for (const auto& c : cases) {
    auto r = call(c.body);
    if (c.value != nullptr) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().message();
      EXPECT_EQ(*r, c.value) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // For thrown errors the whole message must be given, e.g. "TypeError: bad type".
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.body << ": " << r.error().message();
    }
  }
}

// Each entry is one device's extension string. Only lists in which every device carries the exact
// token EGL_MESA_device_software count as software only. "softwarex", an empty string and an empty
// list do not.
TEST(GLDevices, SoftwareOnlyWhenEveryDeviceIsASoftwareRasterizer) {
  const std::string_view software = "EGL_MESA_device_software";
  const std::string_view gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    std::vector<std::string_view> devices;
    bool softwareOnly;
  };
  const Case cases[] = {
      {{software}, true},
      {{"EGL_EXT_device_query_name EGL_MESA_device_software"}, true},
      {{gpu, software}, false},  // a GPU beside the rasterizer: the engine takes the GPU
      {{gpu}, false},
      {{}, false},  // EGL knows no device: the engine's own choice stands
      {{"EGL_MESA_device_softwarex"}, false},
      {{""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexa::gtk::onlySoftwareDevices(c.devices), c.softwareOnly) << ::testing::PrintToString(c.devices);
  }
}

// Mesa's software rasterizer, as on a machine without a GPU: web views are
// made without hardware acceleration, and pages still draw.
class SoftwareGL : public Contract {
 protected:
  // The variable is set before Contract::SetUp, so the backend is initialised with it. The last
  // argument of 1 overwrites any earlier value, and the variable stays set for the rest of the
  // process.
  void SetUp() override {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    Contract::SetUp();
  }
  std::string page() override {
    // A margin-free, fully green page, so the middle pixel of any capture is #0a8040.
    return "<!doctype html><style>html,body{margin:0;height:100%;background:#0a8040}</style>";
  }
};

TEST_F(SoftwareGL, WebViewsDrawWithoutHardwareAcceleration) {
  EXPECT_TRUE(wexa::gtk::glIsSoftwareOnly());
  // The cast relies on this backend's windows being NativeWindow, which gives access to the WebKit
  // view.
  auto* view = std::static_pointer_cast<wexa::gtk::NativeWindow>(window)->view();
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  std::optional<wexa::Result<wexa::platform::Bytes>> png;
  // The capture is answered asynchronously, so it is pumped until a result arrives.
  window->CapturePage([&](wexa::Result<wexa::platform::Bytes> r) { png = std::move(r); });
  ASSERT_TRUE(pumpUntil([&] { return png.has_value(); }));
  ASSERT_TRUE(*png) << png->error().message();
  // The PNG is decoded with a GdkPixbufLoader. The pixbuf belongs to the loader and is released
  // with it by the final unref.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png->value().data(), png->value().size(), nullptr));
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(picture, nullptr);
  // The address of the middle pixel is row height/2 times rowstride plus column width/2 times
  // channels. For a 400 by 300 RGBA capture with a 1600-byte stride, that is 150 * 1600 + 200 * 4
  // = 240800.
  const guchar* middle = gdk_pixbuf_get_pixels(picture) +
                         gdk_pixbuf_get_height(picture) / 2 * gdk_pixbuf_get_rowstride(picture) +
                         gdk_pixbuf_get_width(picture) / 2 * gdk_pixbuf_get_n_channels(picture);
  // Only the first three channels are compared, and they must match the page's colour exactly.
  EXPECT_EQ((std::array<int, 3>{middle[0], middle[1], middle[2]}), (std::array<int, 3>{0x0a, 0x80, 0x40}));
  g_object_unref(loader);
}

TEST_F(Contract, ExceptionDescriptionLosesOnlyTheSourceLocation) {
  const std::pair<const char*, const char*> cases[] = {
      {"probe://localhost/page.html:1: SyntaxError: Unexpected token", "SyntaxError: Unexpected token"},
      {":1: Error: boom", "Error: boom"},
      {"Error: no location: 12 here", "Error: no location: 12 here"},
      {"file:///a:b/c.js:17: TypeError: x:1: y", "TypeError: x:1: y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wexa::gtk::exceptionDescription(in), out) << in;
}

TEST_F(Contract, PrintsToPDFWithoutADialog) {
  std::optional<wexa::Result<wexa::platform::Bytes>> pdf;
  wexa::platform::PDFOptions o;
  // 8.27 by 11.69 is A4 in inches, with a 0.4-inch margin on every side.
  o.PageWidth = 8.27;
  o.PageHeight = 11.69;
  o.MarginTop = o.MarginBottom = o.MarginLeft = o.MarginRight = 0.4;
  window->PrintToPDF(o, [&](wexa::Result<wexa::platform::Bytes> r) { pdf = std::move(r); });
  // PDF output gets up to 60 s of pumping, three times the default limit.
  ASSERT_TRUE(pumpUntil([&] { return pdf.has_value(); }, 60s));
  ASSERT_TRUE(*pdf) << pdf->error().message();
  ASSERT_GT((*pdf)->size(), 100u);
  // The file must be more than 100 bytes and start with the PDF header "%PDF-".
  EXPECT_EQ(std::string((*pdf)->begin(), (*pdf)->begin() + 5), "%PDF-");
}

TEST_F(Contract, CallsOutstandingWhenTheWindowCloses) {
  std::vector<std::string> errors;
  // The first call waits on a promise that never settles, so only the window's closing can answer
  // it.
  window->CallAsyncFunction("await new Promise(() => {}); return 'never'", [&](wexa::Result<std::string> r) {
    errors.push_back(r ? "value: " + *r : r.error().message());
  });
  window->CapturePage([&](wexa::Result<wexa::platform::Bytes> r) {
    errors.push_back(r ? "bytes" : r.error().message());
  });
  window->Close();
  EXPECT_EQ(events.closed, 1);
  // Both outstanding callbacks have run with errWindowDestroyed by the time Close returns, with no
  // Step in between.
  EXPECT_EQ(errors, (std::vector<std::string>{wexa::gtk::errWindowDestroyed, wexa::gtk::errWindowDestroyed}));
  // After the close, calls answer at once; late completions find nothing.
  window->CallAsyncFunction("return 'x'", [&](wexa::Result<std::string> r) {
    errors.push_back(r ? *r : r.error().message());
  });
  // Three steps give any late completion the chance to run. The size check shows that only the
  // post-close call's answer was added.
  for (int i = 0; i < 3; ++i) backend.Step();
  EXPECT_EQ(errors.size(), 3u);
  // Resetting window here means TearDown finds it null and does not close it again.
  window.reset();
}

// A page opening windows: the request names the window and carries the
// position and size the page asked for (0 for what it left out); a refused
// window is closed for the page.
TEST_F(Contract, NewWindowRequestsCarryTheNameAndFeatures) {
  struct Case {
    const char* open;  // script that opens a window and keeps it in window.__w when it can
    const char* url;
    const char* name;
    int x, y, width, height;
  };
  const Case cases[] = {
      {"window.__w = window.open('probe://localhost/a', 'name', 'width=500,height=400,left=10,top=20')",
       "probe://localhost/a", "name", 10, 20, 500, 400},
      {"window.__w = window.open('probe://localhost/b')", "probe://localhost/b", "", 0, 0, 0, 0},
      {"window.__w = window.open('probe://localhost/c', 'c', 'left=30')", "probe://localhost/c", "c", 30, 0, 0, 0},
      {"window.__w = null; const a = document.createElement('a'); a.href = 'probe://localhost/d'; "
       "a.target = 'linked'; document.body.append(a); a.click()",
       "probe://localhost/d", "linked", 0, 0, 0, 0},
  };
  // For each case, exactly one request must arrive, with every feature the page left out reported
  // as 0. The link with a target gives no window object, so __w is set to null by hand. Because
  // NewWindow refuses every request, the page must then see a null or closed window.
  for (const auto& c : cases) {
    events.opened.clear();
    window->Eval(c.open);
    ASSERT_TRUE(pumpUntil([&] { return !events.opened.empty(); })) << c.open;
    ASSERT_EQ(events.opened.size(), 1u) << c.open;
    const auto& got = events.opened.front();
    EXPECT_EQ(got.URL, c.url) << c.open;
    EXPECT_EQ(got.FrameName, c.name) << c.open;
    EXPECT_EQ((std::array{got.X, got.Y, got.Width, got.Height}), (std::array{c.x, c.y, c.width, c.height})) << c.open;
    EXPECT_TRUE(pumpUntil([&] {
      auto r = call("return String(window.__w === null || window.__w.closed)");
      return r && *r == "true";
    })) << c.open;
  }
}

// The page fetches url; the test answers the request with answer(responder).
class Responder : public Contract {
 protected:
  // serve is unset, so the request waits in events. Returns its responder, or nullptr if none
  // arrived within 20 s.
  std::shared_ptr<wexa::platform::SchemeResponder> fetchPending(const std::string& script) {
    events.requests.clear();
    window->Eval(script);
    EXPECT_TRUE(pumpUntil([&] { return !events.requests.empty(); }));
    return events.requests.empty() ? nullptr : events.requests.back().Responder;
  }
  // An empty answer means the page has not set __result yet, so scripts must store a non-empty
  // value. After the default limit the empty string is returned.
  std::string pageResult() {
    std::string out;
    pumpUntil([&] {
      auto r = call("return window.__result === undefined ? '' : String(window.__result)");
      out = r ? *r : "";
      return !out.empty();
    });
    return out;
  }
};

TEST_F(Responder, RequestsCarryMethodURLAndCanonicalHeaders) {
  // The page sends the header name in lower case; the request must carry it in canonical form,
  // "X-Custom-Thing".
  fetchPending("fetch('probe://localhost/x/y?q=1', {method: 'PUT', headers: {'x-custom-thing': 'v'}, body: 'abc'})");
  ASSERT_FALSE(events.requests.empty());
  const auto& req = events.requests.back();
  EXPECT_EQ(req.Method, "PUT");
  EXPECT_EQ(req.URL, "probe://localhost/x/y?q=1");
  ASSERT_TRUE(req.Headers.contains("X-Custom-Thing"));
  EXPECT_EQ(req.Headers.at("X-Custom-Thing"), std::vector<std::string>{"v"});
  ASSERT_TRUE(req.RequestBody);
  std::byte buf[16];
  // The three-byte body fits in a single Read of the 16-byte buffer.
  auto n = req.RequestBody->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *n), "abc");
  // Finishing lets the page's fetch settle rather than wait.
  req.Responder->Finish();
}

TEST_F(Responder, FinishWithoutRespondIsAnEmpty200AndLaterCallsAreIgnored) {
  auto r = fetchPending(
      "fetch('probe://localhost/a').then(async (x) => { window.__result = x.status + ':' + (await x.text()).length })");
  ASSERT_TRUE(r);
  // Finish with no Respond gives the page an empty 200. The Write and Fail after it must change
  // nothing, so the result is "200:0".
  r->Finish();
  const std::uint8_t late[] = {'x'};
  r->Write(late);
  r->Fail(wexa::Error("too late"));
  EXPECT_EQ(pageResult(), "200:0");
}

TEST_F(Responder, FailBeforeRespondIsA502WithTheMessage) {
  auto r = fetchPending(
      "fetch('probe://localhost/b').then(async (x) => { window.__result = x.status + ':' + (await x.text()) })");
  ASSERT_TRUE(r);
  // With no response started, Fail becomes a 502 whose body is the error's text.
  r->Fail(wexa::Error("handler broke"));
  EXPECT_EQ(pageResult(), "502:handler broke");
}

TEST_F(Responder, FailAfterRespondBreaksTheBody) {
  auto r = fetchPending(
      "fetch('probe://localhost/c').then(async (x) => { try { await x.text(); window.__result = 'whole' } "
      "catch (e) { window.__result = 'broken' } })");
  ASSERT_TRUE(r);
  // Headers and part of the body are already out, so the later Fail can only break the body, and
  // text() rejects.
  r->Respond(200, {{"Content-Type", {"text/plain"}}});
  const std::uint8_t part[] = {'p', 'a', 'r', 't'};
  r->Write(part);
  r->Fail(wexa::Error("lost the source"));
  EXPECT_EQ(pageResult(), "broken");
}

TEST_F(Responder, AbandonedRequestStopsItsContext) {
  auto r = fetchPending(
      "window.__ctl = new AbortController(); fetch('probe://localhost/slow', {signal: window.__ctl.signal})"
      ".catch(() => { window.__result = 'aborted' })");
  ASSERT_TRUE(r);
  // The request's stop context is copied before the abort, so it can be watched afterwards.
  const auto context = events.requests.back().Context;
  r->Respond(200, {{"Content-Type", {"text/plain"}}});
  const std::uint8_t part[] = {'a'};
  r->Write(part);
  window->Eval("window.__ctl.abort()");
  EXPECT_EQ(pageResult(), "aborted");
  // The page's abort must reach the host as a stop request on that context within 5 s.
  EXPECT_TRUE(pumpUntil([&] { return context.stop_requested(); }, 5s));
  r->Finish();
}

// A request reaches the handler before its body has been read: the body
// comes from WebKit a piece at a time through the main loop, which keeps
// turning (a closure scheduled there runs while the body is read here), and
// every byte arrives in order.
TEST_F(Responder, LargeBodiesArriveAPieceAtATimeThroughTheMainLoop) {
  // The handler gets the request before the 16 MiB body is read. A zero-interval timeout counts
  // main loop turns, and turns taken inside each Read show that reading drives the loop.
  auto r = fetchPending(std::string(kMakeBody) +
                        "fetch('probe://localhost/upload', {method: 'POST', body: makeBody(16 << 20)})"
                        ".then((x) => { window.__result = String(x.status) })");
  ASSERT_TRUE(r);
  const auto body = events.requests.back().RequestBody;
  ASSERT_TRUE(body);
  int turns = 0;
  const guint tick = g_timeout_add(
      0,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &turns);
  // 100000 is not a multiple of 4096, so reads end at varying points of the byte pattern.
  std::vector<std::byte> buf(100000);
  std::size_t total = 0;
  long long bad = -1;
  int turnsWhileReading = 0;
  for (;;) {
    const int before = turns;
    auto n = body->Read(buf);
    turnsWhileReading += turns - before;
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n && bad < 0; ++i) {
      if (buf[i] != std::byte{bodyByte(total + i)}) bad = static_cast<long long>(total + i);
    }
    total += *n;
  }
  // The source is removed before the test returns, so the callback never writes to the local turns
  // once it is gone.
  g_source_remove(tick);
  EXPECT_EQ(total, 16u << 20);
  EXPECT_EQ(bad, -1);
  EXPECT_GT(turnsWhileReading, 0);
  r->Finish();
  EXPECT_EQ(pageResult(), "200");
}

TEST_F(Responder, DocumentDownloadBecomesASchemeDownload) {
  window->LoadURL("probe://localhost/file.bin");
  ASSERT_TRUE(pumpUntil([&] { return !events.requests.empty(); }));
  auto r = events.requests.back().Responder;
  // The leading space and the capital "Attachment" must still be read as an attachment.
  r->Respond(200, {{"Content-Disposition", {" Attachment; filename=x.bin"}}});
  const std::uint8_t body[] = {1, 2, 3};
  r->Write(body);
  r->Finish();
  // The document load became a scheme download of its URL and did not navigate.
  EXPECT_EQ(events.downloads, std::vector<std::string>{"probe://localhost/file.bin"});
  // The page stayed where it was.
  EXPECT_EQ(call("return location.href"), "probe://localhost/page.html");

  // The same response to a fetch is delivered as it is.
  events.downloads.clear();
  auto f = fetchPending(
      "fetch('probe://localhost/other.bin').then(async (x) => { window.__result = x.status + ':' + "
      "(await x.arrayBuffer()).byteLength })");
  ASSERT_TRUE(f);
  // The same header on a fetch response is delivered to the page as is, and no download is
  // reported.
  f->Respond(200, {{"Content-Disposition", {"attachment; filename=x.bin"}}});
  f->Write(body);
  f->Finish();
  EXPECT_EQ(pageResult(), "200:3");
  EXPECT_TRUE(events.downloads.empty());
}

// A page with a link and a frame, its scheme requests answered at once.
class Navigations : public Contract {
 protected:
  void SetUp() override {
    // serve must be set before Contract::SetUp, whose first load waits for the iframe's request to
    // be answered too.
    events.serve = true;
    Contract::SetUp();
  }
  std::string page() override {
    return "<!doctype html><title>navigations</title><a id=l href='probe://localhost/next.html'>next</a>"
           "<iframe id=f src='probe://localhost/frame.html'></iframe>";
  }
  // Waits until the frame shows url, fully loaded.
  bool frameShows(const std::string& url) {
    // The frame is same-origin, so its document is readable. Its URL is returned only once it is
    // complete, otherwise the empty string, which keeps the pump going.
    return pumpUntil([&] {
      auto r = call("const d = document.getElementById('f').contentDocument; "
                    "return d && d.readyState === 'complete' ? d.URL : ''");
      return r && *r == url;
    });
  }
};

// The main frame's navigations are asked about, with whether the user
// started them and whether they reload; a frame's say that they are not the
// main frame's (the framework lets those through unasked) and leave the
// window's loading state alone; the program's own loads are never asked.
TEST_F(Navigations, FramesReloadsLinksAndTheProgramsOwnLoads) {
  ASSERT_TRUE(frameShows("probe://localhost/frame.html"));
  // A navigation inside the frame must leave the window's URL and loading state untouched.
  window->Eval("document.getElementById('f').contentWindow.location.href = 'probe://localhost/frame2.html'");
  ASSERT_TRUE(frameShows("probe://localhost/frame2.html"));
  EXPECT_FALSE(window->IsLoading());
  EXPECT_EQ(window->URL(), "probe://localhost/page.html");

  window->Eval("document.getElementById('l').click()");
  ASSERT_TRUE(pumpUntil([&] { return window->URL() == "probe://localhost/next.html" && !window->IsLoading(); }));
  const int loads = events.loads;
  // Reloading counts as a new finished load, which is how its end is detected.
  window->Reload(false);
  ASSERT_TRUE(pumpUntil([&] { return events.loads > loads; }));
  window->LoadURL("probe://localhost/own.html");
  ASSERT_TRUE(pumpUntil([&] { return window->URL() == "probe://localhost/own.html" && !window->IsLoading(); }));

  struct Expected {
    const char* url;
    bool mainFrame;
    bool reload;
    std::optional<bool> userInitiated;  // none: not this test's business
  };
  // Neither the first LoadHTML nor LoadURL of own.html appears here; only navigations started by
  // the page or by a reload are asked about.
  const Expected expected[] = {
      {"probe://localhost/frame.html", false, false, std::nullopt},
      {"probe://localhost/frame2.html", false, false, std::nullopt},
      {"probe://localhost/next.html", true, false, true},
      {"probe://localhost/next.html", true, true, std::nullopt},
  };
  // The exact count proves that the program's own load of own.html was never asked about.
  ASSERT_EQ(events.navigations.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& got = events.navigations[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.URL, want.url) << i;
    EXPECT_EQ(got.IsMainFrame, want.mainFrame) << i << " " << got.URL;
    EXPECT_EQ(got.IsReload, want.reload) << i << " " << got.URL;
    if (want.userInitiated) {
      EXPECT_EQ(got.UserInitiated, *want.userInitiated) << i << " " << got.URL;
    }
  }
}

// The bridge script's behaviours that need a real engine: drag regions,
// file drops and find in page.
class BridgeInEngine : public Contract {
 protected:
  void adjust(wexa::platform::WindowOptions& o) override {
    // Installs the bridge script with the secret "s3cret", so the messages it posts can be matched
    // exactly.
    o.UserScripts.push_back({wexa::bridge::Script("linux", 7, "test", "s3cret"), false, false});
  }
  std::string page() override {
    return R"(<!doctype html><title>bridge</title>
      <div id="bar" style="--app-region: drag; height: 40px">title <button id="b">x</button></div>
      <p>needle one, Needle two, needle three</p>)";
  }
  std::vector<std::string> messagesAfter(const std::string& script) {
    // Messages are cleared first, so only those caused by this script are returned.
    events.messages.clear();
    EXPECT_TRUE(call(script + "; return 'done'"));
    // Messages of the page go out before the evaluation's answer.
    return events.messages;
  }
};

TEST_F(BridgeInEngine, DragRegionsAskToMoveTheWindow) {
  // detail is the click count of the mousedown: 1 for a single press, 2 for a double click.
  const auto press = [](const char* id, int detail) {
    return std::string("document.getElementById('") + id +
           "').dispatchEvent(new MouseEvent('mousedown', {button: 0, detail: " + std::to_string(detail) +
           ", bubbles: true}))";
  };
  // Each bridge message is the secret followed by JSON: a press on the bar asks to drag, and a
  // double press asks for dblclick.
  EXPECT_EQ(messagesAfter(press("bar", 1)), std::vector<std::string>{R"(s3cret{"t":"drag"})"});
  EXPECT_EQ(messagesAfter(press("bar", 2)), std::vector<std::string>{R"(s3cret{"t":"dblclick"})"});
  // Controls inside a drag region stay controls.
  EXPECT_TRUE(messagesAfter(press("b", 1)).empty());
}

TEST_F(BridgeInEngine, DroppedFilesAreAnnouncedToTheHost) {
  // A drop that carries a file is announced with its client coordinates, here 10 and 20.
  const auto got = messagesAfter(R"(
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.txt'));
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, clientX: 10, clientY: 20, bubbles: true, cancelable: true})))");
  EXPECT_EQ(got, std::vector<std::string>{R"(s3cret{"t":"drop","x":10,"y":20})"});
  // Without files, a drop is the page's own business.
  EXPECT_TRUE(messagesAfter("document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: new DataTransfer(), bubbles: true}))").empty());
}

TEST_F(BridgeInEngine, FindInPageCountsAndSteps) {
  // 'needle' matches three times ignoring case. next moves the active match from 1 to 2, and
  // backward returns it to 1. matchCase leaves the two lowercase matches, and 'absent' gives 0 and
  // 0. stopFind ends the search before the page answers.
  const auto found = call(R"(
    const f = (t, o) => JSON.stringify(window.__wexa.find(t, o));
    const r = [f('needle'), f('needle', {next: true}), f('needle', {next: true, backward: true}),
               f('needle', {matchCase: true}), f('absent')];
    window.__wexa.stopFind();
    return r.join(' '))");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found,
            R"({"matches":3,"active":1} {"matches":3,"active":2} {"matches":3,"active":1} )"
            R"({"matches":2,"active":1} {"matches":0,"active":0})");
}

TEST(Backend, NameFoldersAndThreads) {
  wexa::gtk::Backend b;
  // IsMainThread is true on the thread that made the backend and false on any other thread.
  EXPECT_EQ(b.Name(), "linux/webkitgtk");
  EXPECT_TRUE(b.IsMainThread());
  bool other = true;
  std::thread([&] { other = b.IsMainThread(); }).join();
  EXPECT_FALSE(other);
  // Path separators, ':' and the listed characters each become '_', so "x<>\"\\|?*y" gives
  // "x_______y". An empty name or ".." falls back to "Wexa".
  const std::pair<const char*, const char*> names[] = {
      {"Terravo", "Terravo"}, {"a/b:c", "a_b_c"}, {"", "Wexa"}, {"x<>\"\\|?*y", "x_______y"}, {"..", "Wexa"}};
  for (const auto& [in, out] : names) EXPECT_EQ(wexa::gtk::Backend::dataFolderName(in), out) << in;
}

TEST(Backend, SignalsMergeIntoOneDispatchAndWakeEndsAStep) {
  privateDataFolders();
  wexa::testing::RecordingApp app;
  wexa::gtk::Backend b;
  ASSERT_TRUE(b.Init(app, {"Loop Test", ""}));
  // All 100 signals arrive from another thread before any Step runs.
  std::thread([&] {
    for (int i = 0; i < 100; ++i) b.Signal();
  }).join();
  // Up to ten steps are allowed for the dispatch, and the signals must have merged into a single
  // one.
  for (int i = 0; i < 10 && app.dispatches == 0; ++i) b.Step();
  EXPECT_EQ(app.dispatches, 1);
  // A Step with nothing to do returns when woken, well before its bound.
  std::atomic<bool> stepped{false};
  // Keeps waking every 5 ms until Step returns, so the Step below can only end by being woken.
  std::thread waker([&] {
    while (!stepped.load()) {
      b.Wake();
      std::this_thread::sleep_for(5ms);
    }
  });
  b.Step();
  stepped = true;
  waker.join();
  // Quit ends Run after Ready was reported once, also when asked from inside.
  app.ready = 0;
  // Quit is asked from inside the running loop, and G_SOURCE_REMOVE makes the idle callback run
  // only once.
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<wexa::gtk::Backend*>(data)->Quit();
        return G_SOURCE_REMOVE;
      },
      &b);
  ASSERT_TRUE(b.Run());
  EXPECT_EQ(app.ready, 1);
}

}  // namespace direct
