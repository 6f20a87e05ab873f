/*
 * Tests custom URL scheme serving: registering scheme names through Protocol.Handle, and how
 * serveScheme or a window's SchemeRequest turns a handler's ResponseWriter calls into responder
 * calls. Each test records responder calls through RecordingResponder, or through DirectResponder,
 * which also accepts body bytes on the handler's thread. It waits with waitFinished until Finish
 * or Fail arrives, then checks the sequence of call kinds, statuses, headers and bytes, and the
 * thread each call came from. Protocols starts a harness backend and records its main thread id in
 * SetUp. Both fixtures reset the scheme registry before and after each test, so registrations do
 * not carry over between tests.
 */
#include "wexa/protocol.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/internal/testing/failing_threads.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/window.hpp"

namespace {

using wexa::Protocol;
using wexa::http::Request;
using wexa::http::ResponseWriter;
using wexa::testing::Harness;
namespace platform = wexa::platform;

// The size that bodies are cut into before they reach a responder; PieceBoundaries and the
// streaming tests state their sizes in multiples of it.
constexpr std::size_t piece = wexa::schemePieceSize;

// What a responder was asked to do, and on which thread.
struct Call {
  std::string kind;  // "Respond", "Write", "WriteBody", "Finish", "Fail"
  // Set only for Respond; 0 for every other kind.
  int status = 0;
  platform::Header header;
  // Body bytes for Write and WriteBody; for Fail, the bytes of the error message, so text() can
  // read it back.
  std::vector<std::uint8_t> bytes;
  // Filled in by add from the calling thread, so tests can check which thread made each call.
  std::thread::id thread;
};

// Records every call; waitFinished blocks until Finish or Fail.
class RecordingResponder : public platform::SchemeResponder {
 public:
  void Respond(int status, const platform::Header& header) override { add({"Respond", status, header, {}, {}}); }
  void Write(std::span<const std::uint8_t> bytes) override {
    // onWrite sees the count before this Write is counted, so the first Write passes 0;
    // LargeBodyStreams uses that to stall only the first one.
    if (onWrite) onWrite(writes.load());
    add({"Write", 0, {}, {bytes.begin(), bytes.end()}, {}});
    // Raised only after the call is recorded, so writes never counts a Write that waitFinished
    // could not yet see; the producer compares it with the pieces it has handed over.
    ++writes;
  }
  void Finish() override { add({"Finish", 0, {}, {}, {}}); }
  void Fail(const wexa::Error& err) override { add({"Fail", 0, {}, {err.message().begin(), err.message().end()}, {}}); }

  std::vector<Call> waitFinished() {
    std::unique_lock lock(mu);
    // Waits until the last recorded call is Finish or Fail, then returns a copy of every call made
    // so far; a call recorded after that point would not be waited for.
    cv.wait(lock, [this] { return !calls.empty() && (calls.back().kind == "Finish" || calls.back().kind == "Fail"); });
    return calls;
  }

  // Runs on the main thread before each Write is recorded, with the number
  // of Writes completed so far.
  std::function<void(int)> onWrite;
  std::atomic<int> writes{0};

 protected:
  // Protected so that DirectResponder records WriteBody under the same lock and wakes the same
  // waiters.
  void add(Call c) {
    c.thread = std::this_thread::get_id();
    {
      const std::lock_guard lock(mu);
      calls.push_back(std::move(c));
    }
    // Notifies after the lock is released, so a woken waitFinished does not block again on mu at
    // once.
    cv.notify_all();
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
};

// A responder that also takes the body directly from the handler's thread;
// WriteBody fails from the call numbered failAt on (0: never).
class DirectResponder final : public RecordingResponder, public platform::SchemeBodyWriter {
 public:
  wexa::Result<void> WriteBody(std::span<const std::uint8_t> bytes) override {
    add({"WriteBody", 0, {}, {bytes.begin(), bytes.end()}, {}});
    // The count starts at 1 after the prefix increment, so failAt = 1 fails the very first
    // WriteBody after recording it, and failAt = 0 never matches.
    if (++bodyCalls == failAt) return wexa::fail("pipe closed");
    return {};
  }
  int failAt = 0;
  int bodyCalls = 0;  // the handler's thread only
};

std::vector<std::string> kinds(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.kind);
  return out;
}

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Bytes whose position in the body can be told from their value.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> b(n);
  // Each byte depends only on its position from + i, so a piece delivered at the wrong offset or
  // in the wrong order differs from pattern's output for that offset; from lets a test rebuild
  // piece i on its own.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(((from + i) * 7 + (from + i) / 4093) & 0xFF);
  return b;
}

class Protocols : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears registrations before the harness starts, so a window created in a test sees only that
    // test's schemes.
    wexa::detail::resetProtocolsForTesting();
    h.start();
    h.waitReady();
    // Records the id of the harness's main thread; tests compare the thread of each responder call
    // against it.
    h.onMainThread([this] { mainThread = std::this_thread::get_id(); });
  }
  void TearDown() override { wexa::detail::resetProtocolsForTesting(); }

  // Serves one request on a worker thread through serveScheme, as the
  // window's request would be.
  template <typename R = RecordingResponder>
  std::shared_ptr<R> serve(wexa::http::Handler handler, std::string url = "proto://localhost/",
                           std::stop_token stop = {}) {
    // The test keeps this pointer to wait on; the detached worker reaches the same responder
    // through the request.
    auto r = std::make_shared<R>();
    platform::SchemeRequest req;
    req.Context = std::move(stop);
    req.Method = "GET";
    req.URL = std::move(url);
    req.Responder = r;
    // Detached: the test waits on the responder rather than joining the thread, so the worker may
    // still be unwinding after waitFinished returns.
    std::thread([handler = std::move(handler), req = std::move(req)]() mutable {
      wexa::serveScheme(nullptr, std::move(handler), std::move(req));
    }).detach();
    return r;
  }

  Harness h;
  std::thread::id mainThread;
};

// Every test starts and ends with no scheme registered: a registration of
// "wexa" would otherwise replace the embedded front end for the rest of the
// binary.
class ProtocolSchemes : public ::testing::Test {
 protected:
  void SetUp() override { wexa::detail::resetProtocolsForTesting(); }
  void TearDown() override { wexa::detail::resetProtocolsForTesting(); }
};

// Each name is registered in turn; accepted names must then report as handled, and refused ones
// must give the exact message. Names are folded to lower case: "Chunk" is listed as "chunk", and
// "HTTP" is refused as the reserved "http".
TEST_F(ProtocolSchemes, NamesAndTheReservedSet) {
  struct Case {
    const char* name;
    const char* err;  // nullptr: accepted
  };
  const Case cases[] = {
      {"Chunk", nullptr},
      {"x+y-z.9", nullptr},
      {"wexa", nullptr},
      {"", "wexa: invalid scheme \"\""},
      {"1abc", "wexa: invalid scheme \"1abc\""},
      {"my_scheme", "wexa: invalid scheme \"my_scheme\""},
      {"\xC3\xA9", "wexa: invalid scheme \"\xC3\xA9\""},
      {"a b", "wexa: invalid scheme \"a b\""},
      {"HTTP", "wexa: scheme \"http\" is reserved"},
      {"javascript", "wexa: scheme \"javascript\" is reserved"},
      {"webkit", "wexa: scheme \"webkit\" is reserved"},
  };
  for (const auto& c : cases) {
    const auto r = Protocol.Handle(c.name, [](ResponseWriter&, const Request&) {});
    if (c.err == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_TRUE(Protocol.IsHandled(c.name)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.err);
      // For the empty name only the refusal is checked; IsHandled is not asked about it.
      if (*c.name != '\0') {
        EXPECT_FALSE(Protocol.IsHandled(c.name)) << c.name;
      }
    }
  }
  // Lookups fold case too: "Chunk", registered above, answers to "CHUNK".
  EXPECT_TRUE(Protocol.IsHandled("CHUNK"));
  EXPECT_FALSE(Protocol.IsHandled("http"));

  const auto names = Protocol.schemes();
  // Each accepted name appears exactly once, in lower case, including "wexa", which was registered
  // in this test.
  EXPECT_EQ(std::count(names.begin(), names.end(), "wexa"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "chunk"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "x+y-z.9"), 1);
}

TEST_F(ProtocolSchemes, WexaIsListedEvenWhenNotRegistered) {
  ASSERT_FALSE(Protocol.IsHandled("wexa"));
  // With nothing registered, "wexa" is still listed; after registering "chunk", it is expected
  // after "chunk".
  EXPECT_EQ(Protocol.schemes(), std::vector<std::string>{"wexa"});
  ASSERT_TRUE(Protocol.Handle("chunk", [](ResponseWriter&, const Request&) {}));
  EXPECT_EQ(Protocol.schemes(), (std::vector<std::string>{"chunk", "wexa"}));
  // Registered, it is still listed once.
  ASSERT_TRUE(Protocol.Handle("WEXA", [](ResponseWriter&, const Request&) {}));
  EXPECT_EQ(Protocol.schemes(), (std::vector<std::string>{"chunk", "wexa"}));
}

// A body written in three parts reaches the responder as a single Write, after one Respond
// carrying the first status and the header as it stood at Flush. Every responder call runs on the
// main thread, while the handler runs on a thread of its own.
TEST_F(Protocols, WindowRequestSmallBodyInOnePiece) {
  std::thread::id handlerThread;
  Request seen;
  ASSERT_TRUE(Protocol.Handle("proto-small", [&](ResponseWriter& w, const Request& r) {
    handlerThread = std::this_thread::get_id();
    seen = r;
    w.Header().Set("X-Test", "yes");
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(201);
    w.WriteHeader(500);  // ignored: the first status counts
    for (const char* part : {"{\"a\":", "1,", "\"b\":2}"}) ASSERT_TRUE(wexa::http::WriteString(w, part));
    w.Flush();
    w.Header().Set("X-Late", "1");  // after the header went out: must not reach the backend
  }));
  auto win = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  // A window created after the registration receives proto-small among the schemes passed to its
  // backend window.
  EXPECT_NE(std::find(mw->options().Schemes.begin(), mw->options().Schemes.end(), "proto-small"),
            mw->options().Schemes.end());

  auto r = std::make_shared<RecordingResponder>();
  platform::SchemeRequest req;
  req.Method = "POST";
  // A mixed-case scheme in the URL must still find the handler registered in lower case.
  req.URL = "Proto-Small://localhost/a/b%20c?x=1";
  req.Headers = {{"Content-Length", {"12"}}, {"Accept", {"*/*"}}};
  req.RequestBody = std::make_shared<wexa::http::MemoryBody>("hello world!");
  req.Responder = r;
  // Delivered on the main thread, as the backend would; the handler must then run elsewhere, which
  // is checked below.
  h.onMainThread([&] { mw->handler().SchemeRequest(std::move(req)); });
  const auto calls = r->waitFinished();

  ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "Write", "Finish"}));
  for (const auto& c : calls) EXPECT_EQ(c.thread, mainThread) << c.kind;
  EXPECT_EQ(calls[0].status, 201);
  EXPECT_EQ(calls[0].header, (platform::Header{{"Content-Type", {"application/json"}}, {"X-Test", {"yes"}}}));
  EXPECT_EQ(text(calls[1].bytes), "{\"a\":1,\"b\":2}");

  EXPECT_NE(handlerThread, mainThread);
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(seen.Method, "POST");
  // The handler sees the path and query as sent, still escaped.
  EXPECT_EQ(seen.RequestURI, "/a/b%20c?x=1");
  // RemoteAddr names the window: "wexa:" followed by its ID.
  EXPECT_EQ(seen.RemoteAddr, "wexa:" + std::to_string(win->ID()));
  EXPECT_EQ(seen.ContentLength, 12);
  EXPECT_EQ(seen.Header.Get("Accept"), "*/*");
  EXPECT_EQ(wexa::http::ReadAll(seen.Body.get()).value_or("?"), "hello world!");
}

// Requests that never reach a handler get a plain-text status, with Respond followed directly by
// Finish: 404 for an unregistered scheme, 400 for a URL or method that does not parse.
TEST_F(Protocols, ErrorStatuses) {
  ASSERT_TRUE(Protocol.Handle("proto-err", [](ResponseWriter& w, const Request&) {
    (void)wexa::http::WriteString(w, "should not run");
  }));
  auto win = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  struct Case {
    const char* method;
    const char* url;
    int status;
  };
  const Case cases[] = {
      {"GET", "proto-unknown://localhost/x", 404},  // no handler for the scheme
      {"GET", "proto-err://localhost/%zz", 400},    // the URL does not parse
      {"BAD METHOD", "proto-err://localhost/", 400},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<RecordingResponder>();
    platform::SchemeRequest req;
    req.Method = c.method;
    req.URL = c.url;
    req.Responder = r;
    // req is moved inside the lambda; it is declared anew on each iteration, so each case moves a
    // filled request.
    h.onMainThread([&] { mw->handler().SchemeRequest(std::move(req)); });
    const auto calls = r->waitFinished();
    ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "Finish"})) << c.url;
    EXPECT_EQ(calls[0].status, c.status) << c.url;
    EXPECT_EQ(calls[0].header, (platform::Header{{"Content-Type", {"text/plain; charset=utf-8"}}})) << c.url;
  }
}

// While FailingThreads is in scope, the request gets no thread and is ended with Fail alone, with
// no Respond. Once that scope ends, the next request is served normally, so the failure leaves
// nothing blocked.
TEST_F(Protocols, ARequestWithNoThreadToRunOnFailsAndTheNextIsServed) {
  ASSERT_TRUE(Protocol.Handle("proto-ok", [](ResponseWriter& w, const Request&) { (void)wexa::http::WriteString(w, "ok"); }));
  auto win = wexa::NewWindow({});
  auto* mw = h.backend().windows().back();
  const auto request = [&] {
    auto r = std::make_shared<RecordingResponder>();
    platform::SchemeRequest req;
    req.Method = "GET";
    req.URL = "proto-ok://localhost/";
    req.Responder = r;
    h.onMainThread([&] { mw->handler().SchemeRequest(std::move(req)); });
    return r->waitFinished();
  };
  {
    const wexa::testing::FailingThreads none;
    const auto calls = request();
    ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Fail"}));
    EXPECT_TRUE(text(calls[0].bytes).starts_with("wexa: cannot start a thread for the request: ")) << text(calls[0].bytes);
  }
  const auto calls = request();
  ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "Write", "Finish"}));
  EXPECT_EQ(text(calls[1].bytes), "ok");
}

// When the handler sets no Content-Type, one is chosen from the first bytes written, or text/plain
// when nothing is written. A type the handler sets is kept even over HTML-looking content, and a
// 204 carries none.
TEST_F(Protocols, ContentTypeIsSniffedWhenUnset) {
  struct Case {
    const char* name;
    wexa::http::Handler handler;
    int status;
    const char* type;  // nullptr: no Content-Type
  };
  const Case cases[] = {
      {"nothing written", [](ResponseWriter&, const Request&) {}, 200, "text/plain; charset=utf-8"},
      {"html", [](ResponseWriter& w, const Request&) { (void)wexa::http::WriteString(w, "<!DOCTYPE html><p>hi"); }, 200,
       "text/html; charset=utf-8"},
      {"png",
       [](ResponseWriter& w, const Request&) { (void)wexa::http::WriteString(w, std::string("\x89PNG\r\n\x1a\n\0\0", 10)); },
       200, "image/png"},
      {"type set", [](ResponseWriter& w, const Request&) {
         w.Header().Set("Content-Type", "text/css");
         (void)wexa::http::WriteString(w, "<html>");
       }, 200, "text/css"},
      {"no content", [](ResponseWriter& w, const Request&) { w.WriteHeader(204); }, 204, nullptr},
  };
  for (const auto& c : cases) {
    const auto calls = serve(c.handler)->waitFinished();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].kind, "Respond") << c.name;
    EXPECT_EQ(calls[0].status, c.status) << c.name;
    const auto it = calls[0].header.find("Content-Type");
    if (c.type == nullptr) {
      EXPECT_EQ(it, calls[0].header.end()) << c.name;
    } else {
      ASSERT_NE(it, calls[0].header.end()) << c.name;
      EXPECT_EQ(it->second, std::vector<std::string>{c.type}) << c.name;
    }
  }
}

// Sizes on either side of one piece, and across several, show that the body is cut at exact piece
// boundaries with a short last piece: 2 * piece + 5 gives Writes of piece, piece and 5.
TEST_F(Protocols, PieceBoundaries) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> writes;  // sizes of the responder's Write calls
  };
  const Case cases[] = {
      {piece - 1, {piece - 1}},
      {piece, {piece}},
      {piece + 1, {piece, 1}},
      {2 * piece + 5, {piece, piece, 5}},
  };
  for (const auto& c : cases) {
    // Written in uneven slices so that pieces do not follow the handler's writes.
    const auto data = pattern(c.size);
    const auto calls = serve([&](ResponseWriter& w, const Request&) {
                         // Slices of 100003 bytes do not line up with piece, so a piece is
                         // generally built from parts of several handler writes.
                         for (std::size_t at = 0; at < data.size(); at += 100003) {
                           const auto n = std::min<std::size_t>(100003, data.size() - at);
                           const auto got = w.Write({data.data() + at, n});
                           ASSERT_TRUE(got);
                           // Each Write must report every byte of its slice as accepted.
                           EXPECT_EQ(*got, n);
                         }
                       })->waitFinished();
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls.front().kind, "Respond");
    EXPECT_EQ(calls.back().kind, "Finish");
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> body;
    // Every call between the first (Respond) and the last (Finish) must be a Write; their sizes
    // and their concatenation are compared.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
      ASSERT_EQ(calls[i].kind, "Write");
      sizes.push_back(calls[i].bytes.size());
      body.insert(body.end(), calls[i].bytes.begin(), calls[i].bytes.end());
    }
    EXPECT_EQ(sizes, c.writes) << c.size;
    EXPECT_TRUE(body == data) << c.size;
  }
}

// The handler writes 40 pieces while the main thread's first Write is held. Streaming must let at
// least four pieces be handed over without the main thread, never more than four, and must deliver
// pieces in order while the handler is still writing.
TEST_F(Protocols, LargeBodyStreamsWithAtMostFourPiecesQueued) {
  constexpr int pieces = 40;  // 10 MiB
  std::atomic<int> handed{0};
  std::atomic<int> maxOutstanding{0};
  std::atomic<bool> handlerReturned{false};
  std::mutex mu;
  std::condition_variable cv;

  auto r = std::make_shared<RecordingResponder>();
  // The first Write holds the main thread until the handler has handed over
  // four pieces, so that a writer without back-pressure would run ahead.
  r->onWrite = [&](int done) {
    // Only the first Write is stalled; later ones go ahead at once.
    if (done != 0) return;
    EXPECT_FALSE(handlerReturned.load()) << "pieces must reach the responder while the handler writes";
    std::unique_lock lock(mu);
    // Released only once four Writes have returned to the handler, so if fewer than four could be
    // queued the test would hang here.
    cv.wait(lock, [&] { return handed.load() >= 4; });
  };
  platform::SchemeRequest req;
  req.URL = "proto://localhost/big";
  req.Responder = r;
  std::thread([&, req = std::move(req)]() mutable {
    wexa::serveScheme(nullptr,
                      [&](ResponseWriter& w, const Request&) {
                        for (int i = 0; i < pieces; ++i) {
                          const auto data = pattern(piece, static_cast<std::size_t>(i) * piece);
                          ASSERT_TRUE(w.Write(data));
                          {
                            // handed is raised under mu, so the wait predicate cannot miss the
                            // change between its check and its sleep.
                            const std::lock_guard lock(mu);
                            ++handed;
                          }
                          cv.notify_all();
                          // Pieces accepted by Write but not yet recorded by the responder; the
                          // highest value seen must stay at most four.
                          const int outstanding = handed.load() - r->writes.load();
                          if (outstanding > maxOutstanding) maxOutstanding = outstanding;
                        }
                        // Read by onWrite: had it been set before the first Write, the whole body
                        // would have been taken before any piece went out.
                        handlerReturned = true;
                      },
                      std::move(req));
  }).detach();
  const auto calls = r->waitFinished();

  EXPECT_LE(maxOutstanding.load(), 4);
  // One Respond, one Write per piece and one Finish: each handler write of exactly one piece
  // becomes exactly one responder Write.
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(pieces + 2));
  EXPECT_EQ(calls.front().kind, "Respond");
  EXPECT_EQ(calls.front().status, 200);
  EXPECT_EQ(calls.back().kind, "Finish");
  for (int i = 0; i < pieces; ++i) {
    const auto& c = calls[static_cast<std::size_t>(i) + 1];
    ASSERT_EQ(c.kind, "Write");
    EXPECT_TRUE(c.bytes == pattern(piece, static_cast<std::size_t>(i) * piece)) << "piece " << i;
  }
  for (const auto& c : calls) EXPECT_EQ(c.thread, mainThread) << c.kind;
}

// A responder that is also a SchemeBodyWriter gets the body through WriteBody on the handler's
// thread, cut into pieces like Write (piece, piece, 1000), while Respond and Finish still come
// from the main thread.
TEST_F(Protocols, DirectBodyWriterRunsOnTheHandlerThread) {
  std::thread::id handlerThread;
  const auto data = pattern(2 * piece + 1000);
  auto r = serve<DirectResponder>([&](ResponseWriter& w, const Request&) {
    handlerThread = std::this_thread::get_id();
    ASSERT_TRUE(w.Write(data));
  });
  const auto calls = r->waitFinished();

  ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "WriteBody", "WriteBody", "WriteBody", "Finish"}));
  EXPECT_EQ(calls[0].thread, mainThread);
  EXPECT_EQ(calls[4].thread, mainThread);
  std::vector<std::uint8_t> body;
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(calls[i].thread, handlerThread);
    body.insert(body.end(), calls[i].bytes.begin(), calls[i].bytes.end());
  }
  EXPECT_EQ(calls[1].bytes.size(), piece);
  EXPECT_EQ(calls[3].bytes.size(), 1000U);
  EXPECT_TRUE(body == data);
}

// With failAt = 1 the first WriteBody fails: that Write and the next both return the same error,
// no second WriteBody is made, and the response still ends with Finish.
TEST_F(Protocols, FailedBodyWriterStopsTheResponse) {
  std::vector<wexa::Result<std::size_t>> results;
  auto r = std::make_shared<DirectResponder>();
  r->failAt = 1;
  platform::SchemeRequest req;
  req.URL = "proto://localhost/";
  req.Responder = r;
  std::thread([&, req = std::move(req)]() mutable {
    wexa::serveScheme(nullptr,
                      [&](ResponseWriter& w, const Request&) {
                        const auto data = pattern(piece + 10);
                        results.push_back(w.Write(data));
                        results.push_back(w.Write(data));
                      },
                      std::move(req));
  }).detach();
  const auto calls = r->waitFinished();

  EXPECT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "WriteBody", "Finish"}));
  ASSERT_EQ(results.size(), 2U);
  for (const auto& res : results) {
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "pipe closed");
  }
}

// A handler that throws, with a std::exception or anything else, is logged to stderr with its URL.
// If no status was fixed yet, the response becomes a bare 500 without the handler's headers;
// otherwise the response already begun is finished as it stood.
TEST_F(Protocols, ThrowingHandlerGets500UnlessAStatusWasFixed) {
  struct Case {
    const char* name;
    wexa::http::Handler handler;
    int status;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"before any status",
       [](ResponseWriter& w, const Request&) {
         w.Header().Set("X-Partial", "1");
         throw std::runtime_error("boom");
       },
       500, {"Respond", "Finish"}},
      {"after writing",
       [](ResponseWriter& w, const Request&) {
         (void)wexa::http::WriteString(w, "half");
         throw std::runtime_error("boom");
       },
       200, {"Respond", "Write", "Finish"}},
      {"not an exception", [](ResponseWriter&, const Request&) { throw 42; }, 500, {"Respond", "Finish"}},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto calls = serve(c.handler, "proto://localhost/fault")->waitFinished();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kinds(calls), c.calls) << c.name;
    EXPECT_EQ(calls[0].status, c.status) << c.name;
    EXPECT_FALSE(calls[0].header.contains("X-Partial")) << c.name;
    EXPECT_NE(log.find("wexa: panic serving proto://localhost/fault: "), std::string::npos) << c.name << log;
  }
}

// Once the request's stop token is triggered, further writes fail with "context canceled". The
// bytes written before still reach the responder, and the response ends with Finish rather than
// Fail.
TEST_F(Protocols, CancelledRequestFailsFurtherWrites) {
  std::stop_source stop;
  std::vector<wexa::Result<std::size_t>> results;
  const auto calls = serve(
                         [&](ResponseWriter& w, const Request& req) {
                           results.push_back(wexa::http::WriteString(w, "before"));
                           stop.request_stop();  // the page abandons the request
                           // The handler's Request carries the token passed in through
                           // SchemeRequest.Context.
                           EXPECT_TRUE(req.Context.stop_requested());
                           results.push_back(wexa::http::WriteString(w, "after"));
                         },
                         "proto://localhost/", stop.get_token())
                         ->waitFinished();

  ASSERT_EQ(results.size(), 2U);
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message(), "context canceled");
  ASSERT_EQ(kinds(calls), (std::vector<std::string>{"Respond", "Write", "Finish"}));
  EXPECT_EQ(text(calls[1].bytes), "before");
}

}  // namespace
