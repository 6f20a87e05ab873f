/*
 * Tests the host's call channel end to end with a `Calc` service bound into an in-memory window.
 * The fixture opens a ready page and binds the service. Each test posts call messages through
 * `call`, prefixed with the window's secret. It then compares the batch the host evaluates back,
 * wrapped by `reply`. The fixture's trust hook reads the `trust` member on every check, so a test
 * can switch trust off and on partway through. `service->ran` shows whether a refused call ever
 * reached a method.
 */
#include "wexa/ipc.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/failing_threads.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/window.hpp"

namespace calc {

// Its reply value is a JSON object with the member names given to WEXA_RECORD, e.g.
// {"total":6,"notes":["x"]}.
struct Sum {
  std::int64_t total = 0;
  std::vector<std::string> notes;
};
WEXA_RECORD(Sum, (total, "total"), (notes, "notes"));

struct Calc {
  // Counts runs of Add and Total. It is atomic because calls run on threads started for them,
  // apart from the test's own thread.
  std::atomic<int> ran{0};
  std::int64_t Add(std::int64_t a, std::int64_t b) {
    ++ran;
    return a + b;
  }
  Sum Total(std::vector<std::int64_t> xs, std::string note) {
    ++ran;
    Sum s;
    for (const auto x : xs) s.total += x;
    if (!note.empty()) s.notes.push_back(note);
    return s;
  }
  // A failed Result is sent back as "ok":false, with its message as "e".
  wexa::Result<std::string> Echo(std::string s) {
    if (s == "fail") return wexa::fail("echo refused");
    return s;
  }
  void Nothing() {}
  // The exception's text comes back as "panic: kaboom".
  int Explode() { throw std::runtime_error("kaboom"); }
  // The CallContext is supplied by the host rather than read from the arguments, so WindowID takes
  // "[]". It answers -1 when no caller window is found.
  std::int64_t WindowID(const wexa::CallContext& ctx) {
    const auto w = wexa::CallerWindow(ctx);
    return w ? w->ID() : -1;
  }
};
WEXA_SERVICE(Calc, Add, Echo, Explode, Nothing, Total, WindowID);

struct Empty {
  int unused = 0;
};
// With no methods listed, binding this type fails; Binding.Rules checks the message.
WEXA_SERVICE(Empty);

}  // namespace calc

namespace {

using wexa::testing::Harness;
using wexa::testing::MemoryWindow;

using wexa::testing::HooksGuard;

class Calls : public ::testing::Test {
 protected:
  // Bindings are reset first so that binding `service` under the name Calc cannot collide with an
  // earlier test. The hook captures `this`, so later changes to `trust` take effect.
  void SetUp() override {
    wexa::detail::resetBindingsForTesting();
    wexa::detail::hooks().isTrusted = [this](const std::string&, const std::vector<std::string>&) { return trust; };
    std::tie(w, mw) = wexa::testing::openReadyPage(h);
    ASSERT_TRUE(wexa::Bind(service));
  }
  void TearDown() override { wexa::detail::resetBindingsForTesting(); }

  // Sends one call and returns the batch that carried its reply, waiting for
  // it at most `tries` times 5 ms.
  std::string call(const std::string& id, const std::string& method, const std::string& args, int tries = 400) {
    // The reply is taken to be the first batch evaluated after this count.
    const auto before = mw->evaluated().size();
    // The id is spliced in as raw JSON, so passing "\"1\"" yields a string id, which the host
    // treats as malformed.
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + id + R"(,"k":"tok","m":")" + method + R"(","a":)" +
                    args + "}");
    for (int i = 0; i < tries; ++i) {
      const auto e = mw->evaluated();
      if (e.size() > before) return e.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sentinel returned when nothing was evaluated within the wait.
    return "(no reply)";
  }
  static std::string reply(const std::string& body) { return "__wexa.receive([" + body + "])"; }

  HooksGuard guard;
  bool trust = true;
  Harness h;
  std::shared_ptr<wexa::Window> w;
  MemoryWindow* mw = nullptr;
  std::shared_ptr<calc::Calc> service = std::make_shared<calc::Calc>();
};

TEST_F(Calls, RepliesWithResultsAndErrors) {
  EXPECT_EQ(call("1", "Calc.Add", "[2,40]"), reply(R"({"t":"reply","id":1,"k":"tok","ok":true,"v":42})"));
  // The missing second argument decodes as 0, so 2+0 gives 2.
  EXPECT_EQ(call("2", "Calc.Add", "[2]"), reply(R"({"t":"reply","id":2,"k":"tok","ok":true,"v":2})"))
      << "missing arguments are zero";
  // Only the first two are read: 1+2 gives 3.
  EXPECT_EQ(call("3", "Calc.Add", "[1,2,3,4]"), reply(R"({"t":"reply","id":3,"k":"tok","ok":true,"v":3})"))
      << "extra arguments are ignored";
  EXPECT_EQ(call("4", "Calc.Total", R"([[1,2,3],"x"])"),
            reply(R"({"t":"reply","id":4,"k":"tok","ok":true,"v":{"total":6,"notes":["x"]}})"));
  // No vector and an empty note, so total stays 0 and notes stays empty.
  EXPECT_EQ(call("5", "Calc.Total", "[]"),
            reply(R"({"t":"reply","id":5,"k":"tok","ok":true,"v":{"total":0,"notes":[]}})"));
  // A void method replies with null.
  EXPECT_EQ(call("6", "Calc.Nothing", "[]"), reply(R"({"t":"reply","id":6,"k":"tok","ok":true,"v":null})"));
  EXPECT_EQ(call("7", "Calc.Echo", "[\"a\xE2\x80\xA8z\"]"),
            reply(R"({"t":"reply","id":7,"k":"tok","ok":true,"v":"a\u2028z"})"));
  EXPECT_EQ(call("8", "Calc.Echo", R"(["fail"])"), reply(R"({"t":"reply","id":8,"k":"tok","ok":false,"e":"echo refused"})"));
  // The whole reply: the argument's number and the decoder's reason.
  EXPECT_EQ(call("9", "Calc.Add", R"(["two"])"),
            reply(R"({"t":"reply","id":9,"k":"tok","ok":false,"e":"invalid argument 1: want an integer, not string"})"));
  // Arguments are numbered from 1, so the second one is "argument 2".
  EXPECT_EQ(call("11", "Calc.Add", R"([1,"two"])"),
            reply(R"({"t":"reply","id":11,"k":"tok","ok":false,"e":"invalid argument 2: want an integer, not string"})"));
  // Ids are echoed as given; their order does not matter.
  EXPECT_EQ(call("10", "Calc.WindowID", "[]"),
            reply(R"({"t":"reply","id":10,"k":"tok","ok":true,"v":)" + std::to_string(w->ID()) + "}"));
}

TEST_F(Calls, UnknownNamesAndPlugins) {
  EXPECT_EQ(call("1", "Calc.Missing", "[]"),
            reply(R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"method Calc.Missing is not bound"})"));
  // A "plugin:" name reaches a plugin rather than a bound service; an unused plugin gets this
  // error.
  EXPECT_EQ(call("2", "plugin:store.Get", "[]"),
            reply(R"({"t":"reply","id":2,"k":"tok","ok":false,"e":"the store plugin is not used: call wexa.Use with it before App.Run"})"));
}

TEST_F(Calls, AnExceptionBecomesAPanicReplyAndTheApplicationGoesOn) {
  EXPECT_EQ(call("1", "Calc.Explode", "[]"), reply(R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"panic: kaboom"})"));
  EXPECT_EQ(call("2", "Calc.Add", "[1,1]"), reply(R"({"t":"reply","id":2,"k":"tok","ok":true,"v":2})"));
}

TEST_F(Calls, ACallWithNoThreadToRunOnGetsAFailedReplyAndTheApplicationGoesOn) {
  {
    // While this object lives, thread creation is refused. Both calls below ask for a thread,
    // which gives 2 refusals, but only the well-formed one is answered.
    const wexa::testing::FailingThreads threads;
    EXPECT_EQ(call("1", "Calc.Add", "[2,40]"),
              reply(R"({"t":"reply","id":1,"k":"tok","ok":false,)"
                    R"("e":"wexa: cannot start a thread for the call: Resource temporarily unavailable"})"));
    EXPECT_EQ(call(R"("2")", "Calc.Add", "[1,2]"), "(no reply)") << "a malformed call is only logged";
    EXPECT_EQ(threads.refusals(), 2);
  }
  // Neither refused call reached Add.
  EXPECT_EQ(service->ran.load(), 0);
  // With the refusing threads gone, calls run again.
  EXPECT_EQ(call("3", "Calc.Add", "[1,1]"), reply(R"({"t":"reply","id":3,"k":"tok","ok":true,"v":2})"));
}

TEST_F(Calls, UntrustedPagesAreRefusedWithoutRunningTheMethod) {
  trust = false;
  // The page moves to another origin and reports ready, while the hook now answers false.
  mw->navigate("https://elsewhere.test/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  const std::string r = call("1", "Calc.Add", "[1,2]");
  EXPECT_NE(r.find(R"("ok":false,"e":"this page is not allowed to call host methods)"), std::string::npos) << r;
  EXPECT_NE(r.find("TrustedOrigins"), std::string::npos);
  EXPECT_EQ(service->ran.load(), 0);
}

TEST_F(Calls, MalformedCallsGetNoReply) {
  EXPECT_EQ(call(R"("1")", "Calc.Add", "[1,2]"), "(no reply)");
  EXPECT_EQ(service->ran.load(), 0);
}

// An argument nested far deeper than any real value: the text parses in
// linear time, but copying or printing the value would recurse once per level.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Although the arguments are too deep, the reply still carries id 1 and the token, so the refusal
// reaches the caller.
TEST_F(Calls, DeeplyNestedArgumentsGetAnErrorReply) {
  const std::string refused =
      reply(R"({"t":"reply","id":1,"k":"tok","ok":false,"e":"invalid call: values nested deeper than 512 levels"})");
  // Reading a million levels takes seconds in a sanitizer build.
  EXPECT_EQ(call("1", "Calc.Total", "[" + nested(1'000'000) + "]", 12'000), refused);
  // Here the excess depth sits in an object inside an argument.
  EXPECT_EQ(call("1", "Calc.Total", R"([[1],"x",{"deep":)" + nested(600) + "}]"), refused);
  EXPECT_EQ(service->ran.load(), 0);
  // 510 levels inside the message's two are within the limit: the
  // argument's own decoder answers.
  const std::string r = call("2", "Calc.Total", "[" + nested(510) + "]");
  EXPECT_NE(r.find(R"("id":2,"k":"tok","ok":false,"e":"invalid argument 1: )"), std::string::npos) << r;
  EXPECT_EQ(call("3", "Calc.Add", "[1,2]"), reply(R"({"t":"reply","id":3,"k":"tok","ok":true,"v":3})"));
}

TEST_F(Calls, AnUntrustedPageFloodingDeepMessagesIsRefusedAndTheProcessGoesOn) {
  trust = false;
  mw->navigate("https://elsewhere.test/");
  // The flood is 16 calls and 16 acknowledgements, each nested a million levels deep.
  const std::string deep = nested(1'000'000);
  for (int i = 0; i < 16; ++i) {
    mw->postMessage(w->secret() + R"({"t":"call","id":)" + std::to_string(i) + R"(,"k":"tok","m":"Calc.Add","a":[)" +
                    deep + "]}");
    mw->postMessage(w->secret() + R"({"t":"chan-ack","c":1,"k":"tok","n":)" + deep + "}");
  }
  // Every call is refused for want of trust; the acknowledgements are dropped.
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const auto& batch : mw->evaluated()) {
      for (auto at = batch.find("not allowed"); at != std::string::npos; at = batch.find("not allowed", at + 1)) ++n;
    }
    return n;
  };
  // This waits at most 3000 × 20 ms, one minute, for all 16 refusals.
  for (int i = 0; i < 3000 && refusals() < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(refusals(), 16u);
  trust = true;
  // Trust is restored and the page returns to the host origin, so a normal call must succeed.
  mw->navigate("wexa://localhost/");
  EXPECT_EQ(call("99", "Calc.Add", "[1,2]"), reply(R"({"t":"reply","id":99,"k":"tok","ok":true,"v":3})"));
  // Only call 99 ran; none of the flooded calls did.
  EXPECT_EQ(service->ran.load(), 1);
}

// "wexa:window." names reach the framework's window controls without any Bind.
TEST_F(Calls, FrameworkWindowControls) {
  EXPECT_EQ(call("1", "wexa:window.SetTitle", R"(["Terravo"])"),
            reply(R"({"t":"reply","id":1,"k":"tok","ok":true,"v":null})"));
  EXPECT_EQ(w->Title(), "Terravo");
  EXPECT_EQ(call("2", "wexa:window.IsMaximized", "[]"), reply(R"({"t":"reply","id":2,"k":"tok","ok":true,"v":false})"));
  // Only the effect is checked, through IsMaximized, which was false just before.
  call("3", "wexa:window.ToggleMaximize", "[]");
  EXPECT_TRUE(w->IsMaximized());
}

TEST(Binding, Rules) {
  wexa::detail::resetBindingsForTesting();
  auto svc = std::make_shared<calc::Calc>();
  EXPECT_EQ(wexa::Bind(std::shared_ptr<calc::Calc>()).error().message(), "wexa: cannot bind nil");
  // Identifiers may not contain hyphens or non-ASCII letters, while "$", "_" and later digits are
  // accepted.
  EXPECT_EQ(wexa::BindAs("my-calc", svc).error().message(), "wexa: service name \"my-calc\" is not a valid identifier");
  EXPECT_EQ(wexa::BindAs("été", svc).error().message(), "wexa: service name \"été\" is not a valid identifier");
  EXPECT_TRUE(wexa::BindAs("$calc", svc));
  EXPECT_TRUE(wexa::BindAs("_calc2", svc));
  EXPECT_TRUE(wexa::Bind(svc));
  // The same object may be bound under several names, but a second Bind under its own type name is
  // refused.
  EXPECT_EQ(wexa::Bind(svc).error().message(), "wexa: a service named Calc is already bound");
  EXPECT_TRUE(wexa::detail::lookupMethod("Calc.Add"));
  EXPECT_TRUE(wexa::detail::lookupMethod("$calc.Total"));
  EXPECT_FALSE(wexa::detail::lookupMethod("Calc.add")) << "names are case-sensitive";
  // Framework methods resolve even though they were never bound here.
  EXPECT_TRUE(wexa::detail::lookupMethod("wexa:window.Close"));
  EXPECT_EQ(wexa::Bind(std::make_shared<calc::Empty>()).error().message(),
            "wexa: calc::Empty has no exported methods to bind");
  // Resets again so that later tests see no leftover bindings.
  wexa::detail::resetBindingsForTesting();
}

}  // namespace
