// The framework end to end on the Windows backend: the application, its
// windows, bound services, channels and scheme handlers run on the real
// backend, whose web views are the fake runtime's. The tests play the page
// through the fake's control interface as the bridge script would: they read
// the script the backend injected, post web messages with the window's
// secret, read what the host evaluated, and make requests for custom schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "wexa/app.hpp"
#include "wexa/channel.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/testing/harness.hpp"
#include "wexa/internal/windows/win32.hpp"
#include "wexa/ipc.hpp"
#include "wexa/json.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window.hpp"

namespace e2e {

struct Calc {
  std::atomic<int> ran{0};
  std::int64_t Add(std::int64_t a, std::int64_t b) {
    ++ran;
    return a + b;
  }
  wexa::Result<std::string> Echo(std::string s) {
    ++ran;
    if (s == "fail") return wexa::fail("echo refused");
    return s;
  }
};
WEXA_SERVICE(Calc, Add, Echo);

struct Streamer {
  // Sends n values of size bytes each; returns how many went out.
  wexa::Result<std::int64_t> Many(wexa::Channel<std::string> ch, std::int64_t n, std::int64_t size) {
    const std::string value(static_cast<std::size_t>(size), 'x');
    for (std::int64_t i = 0; i < n; ++i) {
      if (auto r = ch.Send(value); !r) return wexa::fail(r.error());
    }
    return n;
  }
};
WEXA_SERVICE(Streamer, Many);

}  // namespace e2e

namespace {

using wexa::JSON;
namespace win32 = wexa::windows::win32;

// Polls pred until it holds, at most about half a minute (an emulator is
// slow).
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 1500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The quoted argument of a journal entry `WebView.<method>("...")` as the
// journal writes it (line breaks as \n, nothing else escaped); none when the
// entry is another.
std::optional<std::string> argumentOf(const std::string& entry, const std::string& method) {
  const std::string head = "WebView." + method + "(\"";
  if (!entry.starts_with(head) || !entry.ends_with("\")")) return std::nullopt;
  return entry.substr(head.size(), entry.size() - head.size() - 2);
}

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    wexa::detail::resetProtocolsForTesting();
    h.onMainThread([] { fakeWebView2_reset(); });
    h.start();
    h.waitReady();
  }
  void TearDown() override {
    wexa::detail::resetBindingsForTesting();
    wexa::detail::resetProtocolsForTesting();
  }

  // Opens a window on the front end and plays its page up to DOM-ready, as
  // the bridge does; the secret comes from the script the backend injected.
  void open(wexa::WindowOptions options = {}) {
    options.URL = "wexa://localhost/";
    w = wexa::NewWindow(options);
    // The journal is this test's alone: the web view that got the bridge
    // script is the newest one.
    std::string bridge;
    ASSERT_TRUE(eventually([&] {
      for (const std::string& e : journal()) {
        if (auto script = argumentOf(e, "AddScriptToExecuteOnDocumentCreated");
            script && script->find("\"secret\":") != std::string::npos) {
          bridge = *script;
        }
      }
      return !bridge.empty();
    })) << "the window's web view got no bridge script";
    h.onMainThread([&] { webview = fakeWebView2_webView(fakeWebView2_webViewCount() - 1); });
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bridge, m, std::regex(R"re("secret":"([A-Z2-7]+)")re")))
        << "no bridge script among the document scripts";
    secret = m[1];
    EXPECT_EQ(secret, w->secret());
    const std::vector<std::string> j = journal();
    EXPECT_NE(std::find(j.begin(), j.end(), R"(WebView.Navigate("http://wexa.localhost/"))"), j.end())
        << "the front end is asked for on its web host";
    ASSERT_EQ(navigate(L"http://wexa.localhost/", false), 0);
    post(R"({"t":"dom-ready"})");
  }

  std::vector<std::string> journal() {
    std::vector<std::string> out;
    h.onMainThread([&] { out = fakeWebView2Journal(); });
    return out;
  }

  // A main-frame navigation played to its end unless refused; the
  // handlers' Cancel.
  int navigate(const std::wstring& uri, bool user) {
    int cancel = 0;
    h.onMainThread([&] {
      cancel = fakeWebView2_navigationStarting(webview, uri.c_str(), user ? 1 : 0);
      if (cancel != 0) return;
      fakeWebView2_contentLoading(webview);
      fakeWebView2_navigationCompleted(webview, 1, 0);
    });
    return cancel;
  }

  // Posts a web message from the page, with the window's secret.
  void post(const std::string& json) { postRaw(secret + json); }
  void postRaw(const std::string& text) {
    const std::wstring message = win32::u16(text);
    h.onMainThread([&] { fakeWebView2_webMessage(webview, message.c_str(), nullptr, 0); });
  }

  // The scripts the host evaluated in the page, in order.
  std::vector<std::string> evaluated() {
    std::vector<std::string> out;
    for (const std::string& e : journal()) {
      if (auto s = argumentOf(e, "ExecuteScript")) out.push_back(std::move(*s));
    }
    return out;
  }

  // Calls a method as the page does and gives the evaluated script that
  // carried the reply to the call's id.
  std::string call(int id, const std::string& method, const std::string& args) {
    post(R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"tok","m":")" + method + R"(","a":)" + args + "}");
    return replyScript(id);
  }
  std::string replyScript(int id) {
    const std::string key = R"({"t":"reply","id":)" + std::to_string(id) + ",";
    std::string found = "(no reply)";
    eventually([&] {
      for (const std::string& s : evaluated()) {
        if (s.find(key) != std::string::npos) found = s;
      }
      return found != "(no reply)";
    });
    return found;
  }
  static std::string batch(const std::string& body) { return "__wexa.receive([" + body + "])"; }

  wexa::testing::Harness h;
  std::shared_ptr<wexa::Window> w;
  void* webview = nullptr;
  std::string secret;
};

// ---------------------------------------------------------------- calls

TEST_F(Framework, ACallFromThePageReachesTheServiceAndItsReplyIsEvaluated) {
  auto calc = std::make_shared<e2e::Calc>();
  ASSERT_TRUE(wexa::Bind(calc));
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(call(1, "Calc.Add", "[2,40]"), batch(R"({"t":"reply","id":1,"k":"tok","ok":true,"v":42})"));
  // Text beyond ASCII crosses both ways: UTF-16 in the web view, UTF-8 in
  // the framework.
  EXPECT_EQ(call(2, "Calc.Echo", "[\"h\xC3\xA9llo \xF0\x9F\x8C\x8D\"]"),
            batch("{\"t\":\"reply\",\"id\":2,\"k\":\"tok\",\"ok\":true,\"v\":\"h\xC3\xA9llo \xF0\x9F\x8C\x8D\"}"));
  EXPECT_EQ(call(3, "Calc.Echo", R"(["fail"])"),
            batch(R"({"t":"reply","id":3,"k":"tok","ok":false,"e":"echo refused"})"));
  EXPECT_EQ(call(4, "Calc.Missing", "[]"),
            batch(R"({"t":"reply","id":4,"k":"tok","ok":false,"e":"method Calc.Missing is not bound"})"));
  EXPECT_EQ(calc->ran.load(), 3);
}

TEST_F(Framework, MessagesWithoutTheWindowsSecretAreRefused) {
  auto calc = std::make_shared<e2e::Calc>();
  ASSERT_TRUE(wexa::Bind(calc));
  ASSERT_NO_FATAL_FAILURE(open());
  std::string wrong = secret;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  const std::string body = R"({"t":"call","id":1,"k":"tok","m":"Calc.Add","a":[1,2]})";
  postRaw(wrong + body);                     // another secret
  postRaw(body);                             // none
  postRaw(secret.substr(1) + body);          // a shifted one
  postRaw(secret.substr(0, 10));             // a prefix only
  h.onMainThread([&] { fakeWebView2_webMessage(webview, nullptr, nullptr, 0); });  // not a string
  // Messages are routed in order: once a later call is answered, the
  // refused ones have been dropped.
  EXPECT_EQ(call(2, "Calc.Add", "[20,22]"), batch(R"({"t":"reply","id":2,"k":"tok","ok":true,"v":42})"));
  for (const std::string& s : evaluated()) EXPECT_EQ(s.find(R"("id":1,)"), std::string::npos) << s;
  EXPECT_EQ(calc->ran.load(), 1);
}

// ---------------------------------------------------------------- trust

TEST_F(Framework, PagesOfForeignOriginsAreRefusedAfterANavigation) {
  auto calc = std::make_shared<e2e::Calc>();
  ASSERT_TRUE(wexa::Bind(calc));
  ASSERT_TRUE(wexa::Protocol.Handle("app", [](wexa::http::ResponseWriter&, const wexa::http::Request&) {}));
  wexa::WindowOptions options;
  options.Page.TrustedOrigins = {"https://partner.test"};
  ASSERT_NO_FATAL_FAILURE(open(options));
  std::vector<std::string> asked;
  bool refuse = false;
  w->Page()->OnWillNavigate([&](wexa::NavigateEvent& e) {
    asked.push_back(e.URL);
    if (refuse) e.PreventDefault();
  });

  // Each page navigates itself (a link the user followed), gets the bridge
  // with the same secret as every document does, and calls.
  struct Case {
    const wchar_t* uri;  // as the web view sees it
    std::string url;     // as the application sees it
    bool trusted;
  };
  const Case cases[] = {
      {L"https://elsewhere.test/", "https://elsewhere.test/", false},
      {L"http://wexa.localhost/again", "wexa://localhost/again", true},
      {L"http://evil.localhost/", "http://evil.localhost/", false},  // not a scheme of the window's
      {L"https://wexa.localhost/", "https://wexa.localhost/", false},
      {L"http://wexa.localhost.evil.test/", "http://wexa.localhost.evil.test/", false},
      {L"http://app.localhost/page", "app://localhost/page", true},  // a scheme the application serves
      {L"https://partner.test/x", "https://partner.test/x", true},    // listed in TrustedOrigins
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const int ranBefore = calc->ran.load();
    ASSERT_EQ(navigate(c.uri, true), 0);
    EXPECT_EQ(w->Page()->URL(), c.url);
    EXPECT_EQ(w->isTrusted(), c.trusted);
    post(R"({"t":"dom-ready"})");
    ++id;
    const std::string r = call(id, "Calc.Add", "[1,2]");
    if (c.trusted) {
      EXPECT_EQ(r, batch(R"({"t":"reply","id":)" + std::to_string(id) + R"(,"k":"tok","ok":true,"v":3})"));
      EXPECT_EQ(calc->ran.load(), ranBefore + 1);
    } else {
      EXPECT_NE(r.find(R"(,"k":"tok","ok":false,"e":"this page is not allowed to call host methods)"),
                std::string::npos)
          << r;
      EXPECT_EQ(calc->ran.load(), ranBefore) << "the method ran for an untrusted page";
    }
    // Back to the front end, trusted again.
    ASSERT_EQ(navigate(L"http://wexa.localhost/", true), 0);
    ASSERT_TRUE(w->isTrusted());
  }
  std::vector<std::string> want;
  for (const Case& c : cases) want.insert(want.end(), {c.url, "wexa://localhost/"});
  EXPECT_EQ(asked, want) << "each navigation the page starts asks the application";

  // A navigation the application refuses is cancelled, and the page keeps
  // its origin and its trust.
  refuse = true;
  EXPECT_EQ(navigate(L"https://elsewhere.test/", true), 1);
  EXPECT_EQ(w->Page()->URL(), "wexa://localhost/");
  EXPECT_TRUE(w->isTrusted());
  EXPECT_EQ(call(100, "Calc.Add", "[1,1]"), batch(R"({"t":"reply","id":100,"k":"tok","ok":true,"v":2})"));
}

// ---------------------------------------------------------------- channels

// The page's side of channel 5: the data messages it saw, in order, each
// with whether it asked for an acknowledgement, and the call's reply.
struct ChannelView {
  std::vector<bool> asks;
  bool ended = false;
  std::optional<JSON> reply;
};

class Channels : public Framework {
 protected:
  // What the page has seen of channel 5 so far; the evaluated scripts are
  // read once each.
  const ChannelView& view() {
    const std::vector<std::string> all = evaluated();
    for (; seen_ < all.size(); ++seen_) {
      const std::string& s = all[seen_];
      constexpr std::string_view head = "__wexa.receive(";
      if (!s.starts_with(head) || !s.ends_with(")")) continue;
      const JSON messages = JSON::parse(s.substr(head.size(), s.size() - head.size() - 1), nullptr, false);
      if (!messages.is_array()) {
        ADD_FAILURE() << "not a batch: " << s.substr(0, 200);
        continue;
      }
      for (const JSON& m : messages) {
        if (m.value("t", "") == "chan" && m.value("c", 0) == 5 && m.value("k", "") == "tok") {
          if (m.contains("end")) {
            view_.ended = true;
          } else {
            view_.asks.push_back(m.value("a", 0) == 1);
          }
        } else if (m.value("t", "") == "reply" && m.value("id", 0) == 1) {
          view_.reply = m;
        }
      }
    }
    return view_;
  }
  // Acknowledges the n-th data message, as the bridge does for those that ask.
  void ack(std::size_t n) { post(R"({"t":"chan-ack","c":5,"k":"tok","n":)" + std::to_string(n) + "}"); }

  // What one of Many's 1000-byte values counts against the byte window, and
  // the messages that fill the window and that reach the first request for
  // an acknowledgement.
  static std::int64_t messageSize() {
    return static_cast<std::int64_t>(std::string_view(R"({"t":"chan","c":5,"k":"tok","p":)").size()) + 1002 + 2;
  }
  static std::size_t windowMessages() {
    return static_cast<std::size_t>((wexa::channelWindow + messageSize() - 1) / messageSize());
  }
  static std::size_t firstAsk() {
    return static_cast<std::size_t>((wexa::channelAskEvery + messageSize() - 1) / messageSize());
  }

  // Waits until the page has seen at least n data messages, then gives the
  // sender time to overrun its window if it would.
  const ChannelView& settleAt(std::size_t n) {
    eventually([&] { return view().asks.size() >= n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return view();
  }

 private:
  std::size_t seen_ = 0;
  ChannelView view_;
};

TEST_F(Channels, TheHostStopsAtTheWindowUntilThePageAcknowledges) {
  ASSERT_TRUE(wexa::Bind(std::make_shared<e2e::Streamer>()));
  ASSERT_NO_FATAL_FAILURE(open());
  post(R"({"t":"call","id":1,"k":"tok","m":"Streamer.Many","a":[5,3000,1000]})");

  // Nothing acknowledged: the sender stops when the window is full.
  const ChannelView& blocked = settleAt(windowMessages());
  ASSERT_EQ(blocked.asks.size(), windowMessages());
  EXPECT_FALSE(blocked.reply);
  // A request for an acknowledgement every channelAskEvery bytes.
  for (std::size_t i = 0; i < blocked.asks.size(); ++i) {
    EXPECT_EQ(blocked.asks[i], (i + 1) % firstAsk() == 0) << "message " << i + 1;
  }

  // An acknowledgement with another call's token frees nothing.
  post(R"({"t":"chan-ack","c":5,"k":"other","n":100000})");
  EXPECT_EQ(settleAt(windowMessages()).asks.size(), windowMessages());

  // The first request acknowledged: the sender goes on exactly as far as
  // the bytes it freed.
  ack(firstAsk());
  const ChannelView& partly = settleAt(firstAsk() + windowMessages());
  ASSERT_EQ(partly.asks.size(), firstAsk() + windowMessages());
  EXPECT_FALSE(partly.reply);

  // The page acknowledges each request as it sees it: the stream completes.
  std::size_t acked = firstAsk();
  ASSERT_TRUE(eventually([&] {
    const ChannelView& v = view();
    for (; acked < v.asks.size(); ++acked) {
      if (v.asks[acked]) ack(acked + 1);
    }
    return v.reply.has_value();
  }));
  const ChannelView& done = view();
  ASSERT_EQ(done.asks.size(), 3000U);
  for (std::size_t i = 0; i < done.asks.size(); ++i) {
    EXPECT_EQ(done.asks[i], (i + 1) % firstAsk() == 0) << "message " << i + 1;
  }
  EXPECT_TRUE(done.ended);
  EXPECT_EQ(done.reply->dump(), R"({"id":1,"k":"tok","ok":true,"t":"reply","v":3000})");
}

// ---------------------------------------------------------------- custom schemes

struct Answer {
  bool answered = false;
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class Schemes : public Framework {
 protected:
  // Makes a request of the page for uri and returns its handle.
  void* request(const std::wstring& uri, const std::wstring& method, const std::wstring& headers,
                const std::string& body) {
    void* r = nullptr;
    h.onMainThread([&] {
      r = fakeWebView2_webResourceRequested(webview, uri.c_str(), method.c_str(), headers.c_str(),
                                            body.empty() ? nullptr : body.data(), body.size(), 3);
    });
    requests_.push_back(r);
    return r;
  }
  Answer answer(void* r) {
    Answer a;
    h.onMainThread([&] {
      FakeResponse out;
      fakeWebView2_webResourceResponse(r, &out);
      a.answered = out.answered != 0;
      if (out.hasResponse == 0) return;
      a.status = out.status;
      a.reason = win32::wstr(out.reason);
      a.headers = win32::wstr(out.headers);
      a.body.assign(out.body, out.body + out.bodySize);
    });
    return a;
  }
  Answer waitAnswer(void* r) {
    Answer a;
    eventually([&] { return (a = answer(r)).answered; });
    return a;
  }
  void TearDown() override {
    h.onMainThread([&] {
      for (void* r : requests_) fakeWebView2_releaseWebResourceRequest(r);
    });
    Framework::TearDown();
  }

 private:
  std::vector<void*> requests_;
};

// Bytes whose position in the body can be told from their value.
std::string pattern(std::size_t n, std::size_t from) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(((from + i) * 7 + (from + i) / 4093) & 0xFF);
  return b;
}

TEST_F(Schemes, AHandlersStreamedResponseReachesThePage) {
  // Three writes that cross the framework's pieces, the second flushed.
  const std::size_t sizes[] = {1000, wexa::schemePieceSize + 3, 2 * wexa::schemePieceSize};
  std::string whole;
  for (const std::size_t n : sizes) whole += pattern(n, whole.size());

  // What the handler saw, and a gate it waits at after each write; shared,
  // as the handler's thread may outlive a failed test.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool goOn = false;
    int written = 0;
    wexa::http::Request seen;
    std::string seenBody;
    void open() {
      const std::lock_guard lock(mu);
      goOn = true;
      cv.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  struct Opener {
    std::shared_ptr<Shared> s;
    ~Opener() { s->open(); }
  } opener{shared};
  ASSERT_TRUE(wexa::Protocol.Handle("app", [shared, whole, sizes](wexa::http::ResponseWriter& rw,
                                                                  const wexa::http::Request& r) {
    shared->seen = r;
    shared->seenBody = wexa::http::ReadAll(r.Body.get()).value_or("(unreadable)");
    rw.Header().Set("Content-Type", "application/octet-stream");
    rw.Header().Set("X-Served-By", "framework");
    rw.Header().Add("X-Twice", "a");
    rw.Header().Add("X-Twice", "b");
    rw.WriteHeader(201);
    std::size_t at = 0;
    for (const std::size_t n : sizes) {
      const std::string_view part(whole.data() + at, n);
      at += n;
      EXPECT_TRUE(wexa::http::WriteString(rw, part));
      if (at == sizes[0] + sizes[1]) rw.Flush();
      std::unique_lock lock(shared->mu);
      ++shared->written;
      shared->cv.notify_all();
      shared->cv.wait(lock, [&] { return shared->goOn; });
    }
  }));
  ASSERT_NO_FATAL_FAILURE(open());

  void* r = request(L"http://app.localhost/files/a%20b?x=1", L"POST",
                    L"Content-Type: text/plain\r\nX-Request: one", "the request body");
  {
    std::unique_lock lock(shared->mu);
    ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::minutes(1), [&] { return shared->written == 1; }));
  }
  // The handler has written and waits: the page's request waits as well.
  EXPECT_FALSE(answer(r).answered);
  shared->open();
  const Answer a = waitAnswer(r);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.reason, "Created");
  for (const char* line : {"Content-Type: application/octet-stream\r\n", "X-Served-By: framework\r\n",
                           "X-Twice: a\r\nX-Twice: b\r\n"}) {
    EXPECT_NE(a.headers.find(line), std::string::npos) << line << " in\n" << a.headers;
  }
  ASSERT_EQ(a.body.size(), whole.size());
  EXPECT_TRUE(a.body == whole) << "the body's pieces are out of order or changed";

  const wexa::http::Request& seen = shared->seen;
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.URL.String(), "app://localhost/files/a%20b?x=1");
  EXPECT_EQ(seen.RequestURI, "/files/a%20b?x=1");
  EXPECT_EQ(seen.RemoteAddr, "wexa:" + std::to_string(w->ID()));
  EXPECT_EQ(seen.Header.Get("X-Request"), "one");
  EXPECT_EQ(seen.Header.Get("Content-Type"), "text/plain");
  EXPECT_EQ(shared->seenBody, "the request body");
}

TEST_F(Schemes, StatusesAndFailuresOfHandlers) {
  ASSERT_TRUE(wexa::Protocol.Handle("app", [](wexa::http::ResponseWriter& rw, const wexa::http::Request& r) {
    if (r.URL.Path == "/missing") {
      rw.Header().Set("Content-Type", "text/plain; charset=utf-8");
      rw.WriteHeader(404);
      (void)wexa::http::WriteString(rw, "no such page");
    } else if (r.URL.Path == "/throws") {
      throw std::runtime_error("handler broke");
    } else if (r.URL.Path == "/html") {
      (void)wexa::http::WriteString(rw, "<!DOCTYPE html><p>hi");
    }
  }));
  ASSERT_NO_FATAL_FAILURE(open());
  struct Case {
    const wchar_t* uri;
    int status;
    std::string reason;
    std::string contentType;
    std::string bodyStart;
  };
  const Case cases[] = {
      {L"http://app.localhost/missing", 404, "Not Found", "text/plain; charset=utf-8", "no such page"},
      {L"http://app.localhost/throws", 500, "Internal Server Error", "", ""},
      {L"http://app.localhost/html", 200, "OK", "text/html; charset=utf-8", "<!DOCTYPE html><p>hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::narrow(c.uri));
    const Answer a = waitAnswer(request(c.uri, L"GET", L"", ""));
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reason, c.reason);
    if (!c.contentType.empty()) {
      EXPECT_NE(a.headers.find("Content-Type: " + c.contentType + "\r\n"), std::string::npos) << a.headers;
    }
    EXPECT_TRUE(a.body.starts_with(c.bodyStart)) << a.body;
  }
  // A request for a URL of no scheme of the window's is the web view's own.
  const Answer other = answer(request(L"http://elsewhere.localhost/x", L"GET", L"", ""));
  EXPECT_TRUE(other.answered);
  EXPECT_EQ(other.status, 0) << "the backend answered a request that is not its own";
}

}  // namespace
